// Start-up of the programs against stand-in htslib libraries.
#include <gtest/gtest.h>

#include <sstream>

#include "fixtures.hpp"

namespace {

const std::vector<std::string> kPrograms = {SNPTALLY_BIN, ANCHORPICK_BIN, GAPFILL_BIN};

// Every program by name (tests/e2e/CMakeLists.txt lists them).
std::vector<std::string> programNames() {
  std::vector<std::string> names;
  std::stringstream list(STARTUP_PROGRAMS);
  for (std::string name; std::getline(list, name, ',');) names.push_back(name);
  return names;
}

// The line after a start-up failure, without a library and with a loaded one.
const std::string kPackage =
    "Debian's package libhts-dev (the runtime package alone has only libhts.so.3): "
    "apt-get install libhts-dev\n";
const std::string kMissingHint = "libhts.so comes with " + kPackage;
std::string loadedHint(const std::string& fake) {
  return "loaded " + std::string(FAKEHTS_DIR) + "/" + fake +
         "/libhts.so; a current libhts.so comes with " + kPackage;
}

fixtures::RunResult runWith(const std::string& program, const std::string& fake,
                            const std::string& arguments = "") {
  fixtures::TempDir work;
  return fixtures::run(program + arguments, work.path(),
                       {"LD_LIBRARY_PATH=" + std::string(FAKEHTS_DIR) + "/" + fake});
}

TEST(Startup, TooOldOrWrongMajorVersionStopsEveryProgram) {
  for (const auto& program : kPrograms) {
    auto old = runWith(program, "v1_9");
    EXPECT_EQ(old.status, 1) << program;
    EXPECT_EQ(old.err, "htslib 1.10 or newer is required, found version 1.9\n" + loadedHint("v1_9"))
        << program;
    EXPECT_EQ(old.out, "") << program;
    auto major = runWith(program, "v2_0");
    EXPECT_EQ(major.status, 1) << program;
    EXPECT_EQ(major.err, "htslib major version must be 1, found version 2.0\n" + loadedHint("v2_0"))
        << program;
    auto garbled = runWith(program, "v1_x");
    EXPECT_EQ(garbled.status, 1) << program;
    EXPECT_EQ(garbled.err, "invalid integer: x\n" + loadedHint("v1_x")) << program;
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
  EXPECT_EQ(r.err, "could not import: bam_aux_get\n" + loadedHint("no_bam_aux_get"));
  // Programs that bind only hts_version do not miss it.
  for (const auto& program : {ANCHORPICK_BIN, GAPFILL_BIN})
    EXPECT_EQ(runWith(program, "no_bam_aux_get").err.find("could not import"), std::string::npos);
}

TEST(Startup, AMissingLibraryIsNamed) {
  fixtures::TempDir work;
  auto r = fixtures::run(ANCHORPICK_NOLIB_BIN, work.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "could not load: libhts-absent-for-tests.so\n" + kMissingHint);
  EXPECT_EQ(r.out, "");
}

// --help and --version answer without a usable library: the help in full,
// the version with the reason no htslib was loaded. A run still ends with
// the start-up failure, and a bad option is still a usage error.
TEST(Startup, HelpAndVersionNeedNoUsableLibrary) {
  struct Broken {
    std::string fake;    // stand-in library; empty: the build that opens none
    std::string reason;  // the failure's first line
    bool snptallyOnly;
  };
  const std::vector<Broken> broken = {
      {"", "could not load: libhts-absent-for-tests.so", false},
      {"v1_9", "htslib 1.10 or newer is required, found version 1.9", false},
      {"v1_x", "invalid integer: x", false},
      {"no_bam_aux_get", "could not import: bam_aux_get", true},
  };
  fixtures::TempDir work;
  for (const std::string& name : programNames()) {
    const std::string program = std::string(SUITE_BUILD_DIR) + "/" + name;
    const auto help = fixtures::run(program + " --help", work.path());
    ASSERT_EQ(help.status, 0) << name << help.err;
    ASSERT_NE(help.out.find("Exit status: 0 success"), std::string::npos) << name << help.out;
    const auto version = fixtures::run(program + " --version", work.path());
    ASSERT_EQ(version.status, 0) << name;
    const std::size_t cut = version.out.find(" (htslib ");
    ASSERT_NE(cut, std::string::npos) << name << version.out;
    const std::string named = version.out.substr(0, cut);  // "snptally 0.1.0"
    ASSERT_EQ(named.rfind(name + " ", 0), 0u) << version.out;

    for (const Broken& b : broken) {
      if (b.snptallyOnly && name != "snptally") continue;
      const std::string hint = b.fake.empty() ? kMissingHint : loadedHint(b.fake);
      auto runBroken = [&](const std::string& arguments) {
        if (b.fake.empty())
          return fixtures::run(
              std::string(SUITE_BUILD_DIR) + "/tests/" + name + "_nolib" + arguments, work.path());
        return runWith(program, b.fake, arguments);
      };
      const std::string where = name + " with " + (b.fake.empty() ? "no library" : b.fake);

      auto brokenHelp = runBroken(" --help");
      EXPECT_EQ(brokenHelp.status, 0) << where;
      EXPECT_EQ(brokenHelp.out, help.out) << where;
      EXPECT_EQ(brokenHelp.err, "") << where;

      auto brokenVersion = runBroken(" --version");
      EXPECT_EQ(brokenVersion.status, 0) << where;
      EXPECT_EQ(brokenVersion.out, named + " (no htslib loaded: " + b.reason + ")\n") << where;
      EXPECT_EQ(brokenVersion.err, "") << where;

      // A run that would go on to read its inputs; haplomap has no fixed paths.
      auto run = runBroken(name == "haplomap" ? " --in-prefix in --out-prefix out" : "");
      EXPECT_EQ(run.status, 1) << where;
      EXPECT_EQ(run.err, b.reason + "\n" + hint) << where;
      EXPECT_EQ(run.out, "") << where;

      auto usage = runBroken(" --no-such-option");
      EXPECT_EQ(usage.status, 2) << where;
      EXPECT_EQ(usage.err.rfind(name + ": ", 0), 0u) << where << usage.err;
    }
  }
}

}  // namespace
