/*
 * Checks which htslib version strings hts::checkVersion accepts, the exact message and status of
 * each refusal, and that the library loaded at run time passes.
 */
#include <gtest/gtest.h>

#include "hts/htslib.hpp"
#include "utils/error.hpp"

namespace {

TEST(Version, AcceptsOneTenAndLater) {
  // Major and minor compare as numbers, so 1.100 passes while 1.9 fails; whatever follows the
  // minor is ignored.
  for (const char* v : {"1.10", "1.10.2", "1.12-7-g0123abc", "1.16", "1.100"})
    EXPECT_NO_THROW(hts::checkVersion(v)) << v;
}

TEST(Version, RejectsOthersWithTheFailedCondition) {
  struct Case {
    const char* version;
    const char* message;
  };
  for (const Case& c : {Case{"1.9", "htslib 1.10 or newer is required, found version 1.9"},
                        Case{"1.9.9-x", "htslib 1.10 or newer is required, found version 1.9.9-x"},
                        Case{"2.0", "htslib major version must be 1, found version 2.0"},
                        Case{"0.10", "htslib major version must be 1, found version 0.10"},
                        Case{"1.x", "invalid integer: x"}, Case{"1", "invalid integer: "}}) {
    try {
      hts::checkVersion(c.version);
      // Unlike FAIL, this does not return, so the remaining cases still run.
      ADD_FAILURE() << "accepted " << c.version;
    } catch (const suite::FatalError& e) {
      EXPECT_STREQ(e.what(), c.message);
      EXPECT_EQ(e.status(), 1);
    }
  }
}

TEST(Version, TheLoadedLibraryPasses) {
  EXPECT_NO_THROW(hts::checkVersion(hts::htslibVersion()));
}

}  // namespace
