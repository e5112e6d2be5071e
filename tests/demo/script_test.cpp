// scripts/demo with stand-ins for the programs (tests/demo/stand-ins): which
// files it writes, which it refuses to overwrite, and what its markers hold.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "fixtures.hpp"

namespace {

namespace fs = std::filesystem;

const std::string kStandIns = STAND_INS_DIR;

// A project root for the demo and a build folder of stand-ins.
struct Workspace {
  fixtures::TempDir root;
  fixtures::TempDir build;
  fixtures::TempDir elsewhere;  // outside the root, for a link's target

  // With `report`, the build has the report tool too.
  explicit Workspace(bool report = false) {
    fs::create_directories(fs::path(build.path()) / "tools");
    for (const char* program :
         {"snptally", "anchorpick", "gapfill", "haplomap", "tools/simulate", "tools/evaluate"})
      fs::create_symlink(kStandIns + "/" + fs::path(program).filename().string(), build / program);
    if (report) fs::create_symlink(kStandIns + "/snptally-report", build / "snptally-report");
  }

  fixtures::RunResult demo(const std::string& args = "", const std::string& env = "") const {
    std::vector<std::string> assignments = {"SUITE_DEMO_ROOT='" + root.path() + "'",
                                            "SUITE_DEMO_BUILD='" + build.path() + "'",
                                            "SUITE_DEMO_SKIP_SETUP=1"};
    if (!env.empty()) assignments.push_back(env);
    return fixtures::run(std::string(SUITE_SOURCE_DIR) + "/scripts/demo " + args, root.path(),
                         assignments);
  }
};

std::string contents(const std::string& path) {
  return fixtures::fileExists(path) ? fixtures::readFile(path) : "<none>";
}

struct ScriptCase {
  const char* name;
  std::function<void(const Workspace&)> before;  // what the root holds before the run
  std::string args;
  std::string env;
  int status;
  std::string errorText;  // text the run prints on standard error
  std::string keptFile;   // a file of the user's that must keep its text
  std::string keptText;
  bool report = false;  // the build has the report tool
};

void earlierRun(const Workspace& w) {
  ASSERT_EQ(w.demo().status, 0);
}

void usersFile(const Workspace& w, const std::string& path) {
  fixtures::makeDirs(fs::path(w.root / path).parent_path());
  fixtures::writeFile(w.root / path, "my own data\n");
}

const std::string kBam = "data/WC_CNV_42/WC_CNV_42.bam";
const std::string kMatrix = "test_data/WC_CNV_chr1_nonzero.mtx";
const std::string kAnnotation = "test_data/getMtx/_snpAnnot.txt";
const std::string kHaplotypes = "results/demo/demo_haplotypes.tsv";
const std::string kFigure = "results/demo/report/report_cells.png";

std::string allMarkers(const Workspace& w) {
  return contents(w.root / "data/.demo-made") + contents(w.root / "test_data/.demo-made") +
         contents(w.root / "results/.demo-made");
}

TEST(DemoScript, WritesOnlyItsOwnFiles) {
  const ScriptCase cases[] = {
      {"empty root", nullptr, "", "", 0, "", "", ""},
      {"again over an earlier run", earlierRun, "", "", 0, "", "", ""},
      {"another seed over an earlier run", earlierRun, "--seed 5", "", 0, "", "", ""},
      {"the user's BAM", [](const Workspace& w) { usersFile(w, kBam); }, "", "", 1,
       "demo: " + kBam + " holds a file that no earlier demo run wrote", kBam, "my own data\n"},
      {"the user's matrix", [](const Workspace& w) { usersFile(w, kMatrix); }, "", "", 1,
       "demo: " + kMatrix + " holds a file that no earlier demo run wrote", kMatrix,
       "my own data\n"},
      {"a file changed after the demo wrote it",
       [](const Workspace& w) {
         earlierRun(w);
         fixtures::writeFile(w.root / kAnnotation, "edited\n");
       },
       "", "", 1, "demo: " + kAnnotation + " has changed since a demo run wrote it", kAnnotation,
       "edited\n"},
      {"the user's BAM with --force", [](const Workspace& w) { usersFile(w, kBam); }, "--force", "",
       0, "", "", ""},
      {"a directory in the way, even with --force: the user's BAM stays too",
       [](const Workspace& w) {
         usersFile(w, kBam);
         fixtures::makeDirs(w.root / "test_data/demo/report.txt");
       },
       "--force", "", 1, "demo: test_data/demo/report.txt is a directory", kBam, "my own data\n"},
      {"a link to the user's file",
       [](const Workspace& w) {
         fixtures::writeFile(w.elsewhere / "mine.mtx", "my own data\n");
         fixtures::makeDirs(w.root / "test_data");
         fs::create_symlink(w.elsewhere / "mine.mtx", w.root / kMatrix);
       },
       "", "", 1, "demo: " + kMatrix + " is a symbolic link", "", ""},
      {"a link to the user's file with --force",
       [](const Workspace& w) {
         fixtures::writeFile(w.elsewhere / "mine.mtx", "my own data\n");
         fixtures::makeDirs(w.root / "test_data");
         fs::create_symlink(w.elsewhere / "mine.mtx", w.root / kMatrix);
       },
       "--force", "", 0, "", "", ""},
      {"a program that fails", nullptr, "", "DEMO_STAND_IN_FAIL=snptally", 1,
       "snptally ended with status 1; its output is in test_data/demo/snptally.txt", "", ""},
      {"a failed check", nullptr, "", "DEMO_STAND_IN_FAIL=evaluate", 1, "evaluation: checks failed",
       "", ""},
      {"an unknown option", nullptr, "--fast", "", 2,
       "demo: unknown option '--fast' (see scripts/demo --help)", "", ""},
      {"the user's file under the results' prefix",
       [](const Workspace& w) { usersFile(w, kHaplotypes); }, "", "", 1,
       "demo: " + kHaplotypes + " holds a file that no earlier demo run wrote", kHaplotypes,
       "my own data\n"},
      {"with the report tool", nullptr, "", "", 0, "", "", "", true},
      {"with the report tool over an earlier run", earlierRun, "", "", 0, "", "", "", true},
      {"a file of the user's in the report's folder",
       [](const Workspace& w) { usersFile(w, "results/demo/report/mine.png"); }, "", "", 1,
       "demo: results/demo/report/mine.png holds a file that no earlier demo run wrote",
       "results/demo/report/mine.png", "my own data\n", true},
  };
  for (const ScriptCase& c : cases) {
    SCOPED_TRACE(c.name);
    Workspace w(c.report);
    if (c.before) c.before(w);
    const std::string markersBefore = allMarkers(w);
    const fixtures::RunResult run = w.demo(c.args, c.env);
    EXPECT_EQ(run.status, c.status) << run.out << run.err;
    EXPECT_NE(run.err.find(c.errorText), std::string::npos) << run.err;
    if (!c.keptFile.empty()) {
      EXPECT_EQ(contents(w.root / c.keptFile), c.keptText);
      // Refused before anything was written, the markers included.
      EXPECT_EQ(allMarkers(w), markersBefore);
    }
    if (fs::exists(w.elsewhere / "mine.mtx")) {
      EXPECT_EQ(contents(w.elsewhere / "mine.mtx"), "my own data\n");
    }
    if (c.status == 0) {
      const std::string seed = c.args == "--seed 5" ? "5" : "42";
      EXPECT_EQ(contents(w.root / kBam), "reads of seed " + seed + "\n");
      // The fixed-path pipeline: the plain gapfill run, then the complete one
      // with its table of the annotation.
      const std::string reads = "_gtMtx.mtx reads of seed " + seed + "  ";
      EXPECT_NE(run.out.find("  report on: anchorpick on: " + reads + "gapfill on: " + reads +
                             "gapfill --all on: " + reads +
                             "snp\tPOS\tREF\tALT\tgenotype\tstatus table of: _snpAnnot.txt "
                             "reads of seed " +
                             seed +
                             "  \n"
                             "  checks passed\n"),
                std::string::npos)
          << run.out;
      // The new one: snptally's sparse run under the prefix, anchorpick and
      // gapfill --all on its matrix with its SNP table, haplomap on its counts.
      const std::string sparse = "_gtMtx.mtx sparse reads of seed " + seed + "  ";
      EXPECT_NE(
          run.out.find("  report on: anchorpick on: " + sparse + "gapfill --all on: " + sparse +
                       "snp\tPOS\tREF\tALT\tgenotype\tstatus table of: _snps.tsv sparse "
                       "reads of seed " +
                       seed + "  _haplotypes.tsv _totalMtx.mtx sparse reads of seed " + seed +
                       " \n  checks passed\n"),
          std::string::npos)
          << run.out;
      EXPECT_TRUE(fixtures::fileExists(w.root / "results/demo/demo_pairs.tsv"));
      EXPECT_EQ(fixtures::lines(contents(w.root / "data/.demo-made")).size(), 4u);
      EXPECT_EQ(fixtures::lines(contents(w.root / "test_data/.demo-made")).size(), 11u);
      // 8 files of snptally, 5 of haplomap, 2 each of anchorpick and gapfill,
      // the standard output of snptally and haplomap, and the evaluation;
      // with the report tool its page, its output and its figure.
      EXPECT_EQ(fixtures::lines(contents(w.root / "results/.demo-made")).size(),
                c.report ? 23u : 20u);
      const std::string page = "demo: the study's report: results/demo/report/report.html\n";
      EXPECT_EQ(run.out.find(page) != std::string::npos, c.report) << run.out;
      if (c.report) {
        EXPECT_EQ(contents(w.root / "results/demo/report/report.html"),
                  "page of: _haplotypes.tsv _totalMtx.mtx sparse reads of seed " + seed + " \n");
      }
      EXPECT_FALSE(fs::is_symlink(w.root / kMatrix));
    }
    if (c.status == 0 || c.env.rfind("DEMO_STAND_IN_FAIL", 0) == 0) {
      // Every file of the run is in a marker with its current sum, so a later
      // run may overwrite them; a failed run too, for the files it got to.
      const fixtures::RunResult sums = fixtures::run(
          "sha256sum --check --strict data/.demo-made test_data/.demo-made" +
              std::string(fs::exists(w.root / "results/.demo-made") ? " results/.demo-made" : ""),
          w.root.path());
      EXPECT_EQ(sums.status, 0) << sums.out << sums.err;
      EXPECT_EQ(w.demo().status, 0) << "a plain run after it";
    }
  }
}

TEST(DemoScript, UsesOnlyTheBuildsReportTool) {
  // A report program on PATH (an installed one, or another package's) is
  // never run: without the build's own there is no page.
  Workspace w;
  const fs::path bin = fs::path(w.elsewhere.path()) / "bin";
  fixtures::makeDirs(bin);
  for (const char* name : {"report", "snptally-report"}) {
    fixtures::writeFile(bin / name, "#!/bin/sh\ntouch '" + (bin / "ran").string() + "'\n");
    fs::permissions(bin / name, fs::perms::owner_all);
  }
  const fixtures::RunResult run = w.demo("", "PATH='" + bin.string() + "':\"$PATH\"");
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_FALSE(fixtures::fileExists(bin / "ran"));
  EXPECT_FALSE(fs::exists(w.root / "results/demo/report"));
}

TEST(DemoScript, SameOutputEveryRun) {
  Workspace w;
  const fixtures::RunResult first = w.demo();
  const fixtures::RunResult second = w.demo();
  ASSERT_EQ(first.status, 0) << first.err;
  EXPECT_EQ(second.status, 0) << second.err;
  EXPECT_EQ(first.out, second.out);
}

}  // namespace
