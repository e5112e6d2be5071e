// Start-up of the three programs against stand-in htslib libraries.
#include <gtest/gtest.h>

#include "fixtures.hpp"

namespace {

const std::vector<std::string> kPrograms = {SNPTALLY_BIN, ANCHORPICK_BIN, GAPFILL_BIN};

fixtures::RunResult runWith(const std::string& program, const std::string& fake) {
  fixtures::TempDir work;
  return fixtures::run(program, work.path(),
                       {"LD_LIBRARY_PATH=" + std::string(FAKEHTS_DIR) + "/" + fake});
}

TEST(Startup, TooOldOrWrongMajorVersionStopsEveryProgram) {
  for (const auto& program : kPrograms) {
    auto old = runWith(program, "v1_9");
    EXPECT_EQ(old.status, 1) << program;
    EXPECT_EQ(old.err, "htslib 1.10 or newer is required, found version 1.9\n") << program;
    EXPECT_EQ(old.out, "") << program;
    auto major = runWith(program, "v2_0");
    EXPECT_EQ(major.status, 1) << program;
    EXPECT_EQ(major.err, "htslib major version must be 1, found version 2.0\n") << program;
    auto garbled = runWith(program, "v1_x");
    EXPECT_EQ(garbled.status, 1) << program;
    EXPECT_EQ(garbled.err, "invalid integer: x\n") << program;
  }
}

TEST(Startup, SupportedVersionsPassTheCheck) {
  for (const auto& program : kPrograms) {
    for (const char* fake : {"v1_10", "v1_10_2", "v1_12_dev"}) {
      auto r = runWith(program, fake);
      EXPECT_EQ(r.err.find("htslib"), std::string::npos) << program << " " << fake << r.err;
      EXPECT_EQ(r.err.find("could not"), std::string::npos) << program << " " << fake << r.err;
    }
  }
}

TEST(Startup, AMissingFunctionIsNamed) {
  auto r = runWith(SNPTALLY_BIN, "no_bam_aux_get");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "could not import: bam_aux_get\n");
  // Programs that bind only hts_version do not miss it.
  for (const auto& program : {ANCHORPICK_BIN, GAPFILL_BIN})
    EXPECT_EQ(runWith(program, "no_bam_aux_get").err.find("could not import"), std::string::npos);
}

TEST(Startup, AMissingLibraryIsNamed) {
  fixtures::TempDir work;
  auto r = fixtures::run(ANCHORPICK_NOLIB_BIN, work.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "could not load: libhts-absent-for-tests.so\n");
  EXPECT_EQ(r.out, "");
}

}  // namespace
