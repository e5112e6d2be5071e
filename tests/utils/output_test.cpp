#include "utils/output.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

#include "utils/error.hpp"

namespace {

// Every failure of a program body ends in a status, never in an abort that
// would skip the unwinding of the run's outputs.
TEST(RunMain, EveryExceptionEndsWithAStatus) {
  EXPECT_EQ(suite::runMain([] { return 0; }), 0);
  EXPECT_EQ(suite::runMain([]() -> int { suite::fail("bad input", 2); }), 2);
  EXPECT_EQ(suite::runMain([]() -> int { throw std::bad_alloc(); }), 1);
  bool unwound = false;
  struct Flag {
    bool& set;
    ~Flag() { set = true; }
  };
  EXPECT_EQ(suite::runMain([&]() -> int {
              Flag flag{unwound};
              throw std::length_error("vector too long");
            }),
            1);
  EXPECT_TRUE(unwound);
}

}  // namespace
