/*
 * Checks that integer parsing takes a whole field or throws, and that field splitting eats its
 * view from the front.
 */
#include "utils/fields.hpp"

#include <gtest/gtest.h>

#include "utils/error.hpp"

namespace {

TEST(Fields, ParsesSignedDecimalIntegers) {
  EXPECT_EQ(suite::parseInt64("0"), 0);
  EXPECT_EQ(suite::parseInt64("-17"), -17);
  EXPECT_EQ(suite::parseInt64("9223372036854775807"), INT64_MAX);
}

TEST(Fields, RejectsAnythingElseNamingTheField) {
  // The value ending in 808 is INT64_MAX + 1, so overflow must be refused, not wrapped or clamped.
  for (const char* bad : {"", "-", "1x", "x1", "1.5", "9223372036854775808", " 1"}) {
    try {
      suite::parseInt64(bad);
      ADD_FAILURE() << "accepted '" << bad << "'";
    } catch (const suite::FatalError& e) {
      EXPECT_EQ(std::string(e.what()), std::string("invalid integer: ") + bad);
      EXPECT_EQ(e.status(), 1);
    }
  }
}

TEST(Fields, SplitsAtRunsOfWhiteSpace) {
  std::string_view rest = " \t12  -3\v\f4\r\n";
  std::vector<std::string_view> fields;
  // Each call moves rest past the field it returns; an empty field means only white space was
  // left.
  for (auto f = suite::nextField(rest); !f.empty(); f = suite::nextField(rest)) fields.push_back(f);
  EXPECT_EQ(fields, (std::vector<std::string_view>{"12", "-3", "4"}));
  EXPECT_TRUE(suite::isBlankLine(" \t\r"));
  EXPECT_FALSE(suite::isBlankLine(" x "));
}

}  // namespace
