// Start-up of the programs against stand-in htslib libraries.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <utility>

#include "fixtures.hpp"

namespace {

// Every program as the user runs it, with what its start-up shows.
struct Program {
  std::string name;
  std::string bin;
  // Arguments of a run that goes on to read its inputs; haplomap has no
  // fixed paths.
  std::string runArgs;
  // What --help lists, each option with its default.
  std::vector<std::string> helpShows;
  // Reads the matrix at its fixed path in the source directory.
  bool readsSourceMatrix;
};

const std::string kSourceMatrix =
    std::string(SUITE_SOURCE_DIR) + "/test_data/WC_CNV_chr1_nonzero.mtx";

const std::vector<Program> kPrograms = {
    {"snptally",
     SNPTALLY_BIN,
     "",
     {"--bam TEXT=data/WC_CNV_42/WC_CNV_42.bam", "--out-prefix TEXT=test_data/getMtx/",
      "--min-mapq INT=20", "--min-baseq INT=13", "--threads INT=1", "Usage: snptally [OPTIONS]"},
     false},
    {"anchorpick",
     ANCHORPICK_BIN,
     "",
     // The installed program's matrix lies in the tree it was built from.
     {"--matrix FILE=the build's own test_data/WC_CNV_chr1_nonzero.mtx", "--pairs N=3",
      "--min-shared N=1000", "--max-dissim X=0.0099", "--version", "Usage: anchorpick [OPTIONS]"},
     true},
    {"gapfill",
     GAPFILL_BIN,
     "",
     {"--matrix FILE=" + kSourceMatrix, "--pairs N=3", "--min-shared N=1000",
      "--max-dissim X=0.0099", "--all ", "--stop-index N=20", "--error-rate X=0.1",
      "--vote-threshold X=0.99", "--call-threshold X=0.98", "--anchors N=10", "--template CELL",
      "--output FILE", "--snp-annot FILE", "--quiet-vector", "\"snp\\tgenotype\\tstatus\"",
      "\"snp\\tPOS\\tREF\\tALT\\tgenotype\\tstatus\"", "Usage: gapfill [OPTIONS]"},
     true},
    {"haplomap",
     HAPLOMAP_BIN,
     " --in-prefix in --out-prefix out",
     {"--in-prefix P", "--out-prefix Q REQUIRED", "--threads N=1", "--read-error X=0.005",
      "--crossovers X=1", "--window-reads X=15", "--passes N=6", "Usage: haplomap [OPTIONS]"},
     false},
};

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

TEST(Startup, EveryProgramIsInTheTable) {
  std::vector<std::string> named;
  for (const Program& p : kPrograms) named.push_back(p.name);
  EXPECT_EQ(named, programNames());
}

TEST(Startup, TooOldOrWrongMajorVersionStopsEveryProgram) {
  for (const Program& p : kPrograms) {
    const std::string& program = p.name;
    auto old = runWith(p.bin, "v1_9", p.runArgs);
    EXPECT_EQ(old.status, 1) << program;
    EXPECT_EQ(old.err, "htslib 1.10 or newer is required, found version 1.9\n" + loadedHint("v1_9"))
        << program;
    EXPECT_EQ(old.out, "") << program;
    auto major = runWith(p.bin, "v2_0", p.runArgs);
    EXPECT_EQ(major.status, 1) << program;
    EXPECT_EQ(major.err, "htslib major version must be 1, found version 2.0\n" + loadedHint("v2_0"))
        << program;
    auto garbled = runWith(p.bin, "v1_x", p.runArgs);
    EXPECT_EQ(garbled.status, 1) << program;
    EXPECT_EQ(garbled.err, "invalid integer: x\n" + loadedHint("v1_x")) << program;
  }
}

TEST(Startup, SupportedVersionsPassTheCheck) {
  for (const Program& p : kPrograms) {
    const std::string& program = p.name;
    for (const char* fake : {"v1_10", "v1_10_2", "v1_12_dev"}) {
      auto r = runWith(p.bin, fake, p.runArgs);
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
    bool fullTableOnly;  // only the programs that bind the whole table: snptally, haplomap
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
      if (b.fullTableOnly && name != "snptally" && name != "haplomap") continue;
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

// --help lists every option with its default and reads nothing; --version
// names the suite's version and the loaded htslib's.
TEST(Startup, HelpShowsEveryOptionWithItsDefaultAndVersionNamesTheLibrary) {
  const std::vector<std::pair<std::string, std::string>> versions = {
      {"v1_10", "1.10"}, {"v1_10_2", "1.10.2"}, {"v1_12_dev", "1.12-7-g0123abc"}};
  for (const Program& p : kPrograms) {
    fixtures::TempDir work;
    auto help = fixtures::run(p.bin + " --help", work.path());
    EXPECT_EQ(help.status, 0) << p.name;
    EXPECT_EQ(help.err, "") << p.name;
    for (const std::string& shown : p.helpShows)
      EXPECT_NE(help.out.find(shown), std::string::npos) << p.name << ": " << shown;
    // Only the help: no input is read.
    EXPECT_EQ(help.out.find("nsnps"), std::string::npos) << p.name;
    for (const auto& [fake, shown] : versions) {
      auto version = runWith(p.bin, fake, " --version");
      EXPECT_EQ(version.status, 0) << p.name << " " << fake;
      EXPECT_EQ(version.out, p.name + " " SUITE_VERSION " (htslib " + shown + ")\n") << fake;
      EXPECT_EQ(version.err, "") << p.name << " " << fake;
    }
  }
}

// Run as the user runs it, a program of fixed paths reads the matrix in the
// source directory: its first line names it, and the run succeeds when the
// matrix is there and fails naming it when it is not.
TEST(Startup, TheProgramReadsTheSourceDirectorysMatrix) {
  const bool present = std::filesystem::exists(kSourceMatrix);
  for (const Program& p : kPrograms) {
    if (!p.readsSourceMatrix) continue;
    fixtures::TempDir work;
    auto r = fixtures::run(p.bin, work.path());
    ASSERT_FALSE(r.out.empty()) << p.name << r.err;
    EXPECT_EQ(fixtures::lines(r.out).front(), kSourceMatrix) << p.name;
    if (present) {
      EXPECT_EQ(r.status, 0) << p.name << r.err;
    } else {
      EXPECT_EQ(r.status, 1) << p.name;
      EXPECT_EQ(r.err, "cannot open file stream: " + kSourceMatrix + "\n") << p.name;
    }
  }
}

}  // namespace
