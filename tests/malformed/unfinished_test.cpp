// snptally runs that fail after they have created their outputs: the exit
// status is not 0, and every matrix file left behind keeps the blank size
// placeholder as its second line, so that no reader takes it for complete.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <map>
#include <string>

#include "snptally_inputs.hpp"

namespace {

namespace fs = std::filesystem;
using namespace malformed;

const std::string kBarcodesTable = kOutDir + "/_barcodes.tsv";
const std::string kSnpsTable = kOutDir + "/_snps.tsv";
const std::string kSummaryTable = kOutDir + "/_summary.tsv";
const std::string kCellsTable = kOutDir + "/_cells.tsv";
const std::string kTables[] = {kBarcodesTable, kSnpsTable, kSummaryTable, kCellsTable};

// The entry lines of a matrix file, in sorted order.
std::vector<std::string> entries(const std::string& text) {
  auto lines = fixtures::lines(text);
  std::vector<std::string> result(lines.size() > 2 ? lines.begin() + 2 : lines.end(), lines.end());
  std::sort(result.begin(), result.end());
  return result;
}

struct Failure {
  const char* name;
  std::string records;   // the VCF's records
  std::string fullDisk;  // a path in the output directory that leads to /dev/full
  int status;
  std::string err;
  bool entriesKept;  // the failure came after the walk: no entry is lost
};

void PrintTo(const Failure& f, std::ostream* out) {
  *out << f.name;
}

std::string fullDiskAt(const std::string& path) {
  return "error writing " + path + ": No space left on device\n";
}

class Unfinished : public testing::TestWithParam<Failure> {};

TEST_P(Unfinished, LeavesNoMatrixThatLooksComplete) {
  const Failure& f = GetParam();
  Workdir intact;
  const auto good = intact.run();
  ASSERT_EQ(good.status, 0) << good.err;

  Workdir work;
  fixtures::makeBgzf(kVcfHeader + f.records, work / kVcf);
  if (!f.fullDisk.empty()) {
    ASSERT_EQ(symlink("/dev/full", (work / f.fullDisk).c_str()), 0);
  }
  const auto r = work.run();
  EXPECT_FALSE(sanitizerReport(r.err)) << r.err;
  EXPECT_EQ(r.status, f.status) << r.err;
  EXPECT_EQ(programMessages(r.err), f.err);
  int left = 0;
  for (const auto& path : kMatrices) {
    SCOPED_TRACE(path);
    const std::string text = work.output(path);
    if (text.empty()) continue;  // the link to the full disk
    ++left;
    const auto lines = fixtures::lines(text);
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[0] + "\n", kBanner);
    EXPECT_EQ(lines[1], kPlaceholder);
    if (f.entriesKept) {
      EXPECT_EQ(entries(text), entries(intact.output(path)));
    }
  }
  EXPECT_GE(left, 2);
  // The tables that describe the matrices are left empty.
  for (const auto& path : kTables) EXPECT_EQ(work.output(path), "") << path;
  // No temporary of the re-sort is left behind.
  for (const auto& entry : fs::directory_iterator(work / kOutDir))
    EXPECT_EQ(entry.path().filename().string().find(".tmp"), std::string::npos) << entry.path();
}

// The last record carries an INFO key that the header lacks: htslib's read
// error code 2, found once the file is exhausted.
const std::string kReadError = kRecords + "chr1\t200\t.\tA\tG\t.\t.\tXX=1\n";

INSTANTIATE_TEST_SUITE_P(
    Runs, Unfinished,
    testing::Values(
        Failure{"VariantReadError", kReadError, "", 2,
                "variant read error code 2 in " + kVcf +
                    "\nlast read variant:chr1\t200\t.\tA\tG\t.\t.\tXX=1\n",
                false},
        Failure{"FullDiskForGt", kRecords, kGt, 1, fullDiskAt(kGt), false},
        Failure{"FullDiskForAnnotation", kRecords, kAnnot, 1, fullDiskAt(kAnnot), true},
        Failure{"FullDiskForTotal", kRecords, kTotal, 1, fullDiskAt(kTotal), false},
        Failure{"FullDiskForAlt", kRecords, kAlt, 1, fullDiskAt(kAlt), false},
        // The tables come after the sorted matrices.
        Failure{"FullDiskForBarcodes", kRecords, kBarcodesTable, 1, fullDiskAt(kBarcodesTable),
                true},
        Failure{"FullDiskForSnps", kRecords, kSnpsTable, 1, fullDiskAt(kSnpsTable), true},
        Failure{"FullDiskForSummary", kRecords, kSummaryTable, 1, fullDiskAt(kSummaryTable), true},
        Failure{"FullDiskForCells", kRecords, kCellsTable, 1, fullDiskAt(kCellsTable), true}),
    [](const testing::TestParamInfo<Failure>& info) { return std::string(info.param.name); });

TEST(Unfinished, ACompleteRunLeavesCompleteMatricesOnly) {
  Workdir work;
  const auto r = work.run();
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(work.output(kGt), intactGtMatrix());
  for (const auto& path : kMatrices) EXPECT_NE(fixtures::lines(work.output(path))[1], kPlaceholder);
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(work / kOutDir))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"_AltMtx.mtx", "_barcodes.tsv", "_cells.tsv",
                                             "_gtMtx.mtx", "_snpAnnot.txt", "_snps.tsv",
                                             "_summary.tsv", "_totalMtx.mtx"}));
}

// Links where a fixed temporary name would be (the matrix's name + ".tmp")
// are neither followed nor removed: the sorted matrices take temporaries of
// their own, created exclusively.
TEST(Unfinished, TheResortWritesThroughNoLink) {
  Workdir work;
  fixtures::writeFile(work / "victim", "kept\n");
  for (const auto& path : kMatrices)
    ASSERT_EQ(symlink((work / "victim").c_str(), (work / (path + ".tmp")).c_str()), 0);
  const auto r = work.run();
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(work.output(kGt), intactGtMatrix());
  EXPECT_EQ(fixtures::readFile(work / "victim"), "kept\n");
  for (const auto& path : kMatrices) EXPECT_TRUE(fs::is_symlink(work / (path + ".tmp")));
}

// The files in the output directory that look like temporaries.
int temporaries(const Workdir& work) {
  int n = 0;
  for (const auto& entry : fs::directory_iterator(work / kOutDir))
    if (entry.path().filename().string().find(".tmp.") != std::string::npos) ++n;
  return n;
}

// The final names of the run's files and what each holds, temporaries and
// the lock (which a killed run leaves) aside.
std::map<std::string, std::string> finalFiles(const Workdir& work) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::directory_iterator(work / kOutDir)) {
    const std::string name = entry.path().filename().string();
    if (name.find(".tmp.") == std::string::npos && name != ".lock")
      files[name] = fixtures::readFile(entry.path().string());
  }
  return files;
}

// A run killed at any stage of its output (here after each step: the walk,
// the sorted matrices, the tables, the removal of the earlier run's files,
// each rename) leaves, under the final names, files of one run only: all of
// the earlier run, or some of its own, each complete.
class Killed : public testing::TestWithParam<int> {};

TEST_P(Killed, AtAnyStageLeavesFilesOfOneRun) {
  const int signal = GetParam();
  Workdir work;
  ASSERT_EQ(work.run().status, 0);
  const auto before = finalFiles(work);
  ASSERT_EQ(before.size(), 8u);
  // The next run differs in every file: another ALT, another ID, a third cell.
  fixtures::makeBgzf(kVcfHeader + "chr1\t100\trs1\tA\tC\t.\t.\t.\n", work / kVcf);
  fixtures::writeFile(work / kBarcodes, "AAAA\nCCCC\nGGGG\n");
  std::vector<std::map<std::string, std::string>> killedAt;
  for (int stage = 1; stage < 40; ++stage) {
    fs::remove_all(work / kOutDir);
    fixtures::makeDirs(work / kOutDir);
    for (const auto& [name, text] : before)
      fixtures::writeFile(work / (kOutDir + "/" + name), text);
    const auto r = fixtures::run("timeout 60 " + std::string(SNPTALLY_STAGES_BIN), work.dir.path(),
                                 {"SNPTALLY_STOP_AT_STAGE=" + std::to_string(stage),
                                  "SNPTALLY_STOP_SIGNAL=" + std::to_string(signal)});
    if (r.status == 0) break;
    ASSERT_EQ(r.status, 128 + signal) << "stage " << stage << ": " << r.err;
    killedAt.push_back(finalFiles(work));
    // SIGTERM removes the temporaries on its way out.
    if (signal == SIGTERM) {
      EXPECT_EQ(temporaries(work), 0) << "stage " << stage;
    }
  }
  const auto after = finalFiles(work);
  ASSERT_EQ(after.size(), 8u);
  // The walk, the matrices, the tables, the removal, eight renames.
  EXPECT_GE(killedAt.size(), 12u);
  bool partial = false;
  for (std::size_t k = 0; k < killedAt.size(); ++k) {
    SCOPED_TRACE("killed at stage " + std::to_string(k + 1));
    int old = 0, fresh = 0;
    for (const auto& [name, text] : killedAt[k]) {
      ASSERT_TRUE(before.count(name) == 1 && after.count(name) == 1) << name;
      ASSERT_NE(before.at(name), after.at(name)) << name;
      if (text == before.at(name)) {
        ++old;
      } else {
        EXPECT_EQ(text, after.at(name)) << name;
        ++fresh;
      }
    }
    EXPECT_TRUE(old == 0 || fresh == 0)
        << old << " files of the earlier run, " << fresh << " of the killed one";
    partial = partial || (fresh > 0 && fresh < 8);
  }
  EXPECT_TRUE(partial);
}

INSTANTIATE_TEST_SUITE_P(Signals, Killed, testing::Values(SIGKILL, SIGTERM),
                         [](const testing::TestParamInfo<int>& info) {
                           return std::string(info.param == SIGKILL ? "Kill" : "Term");
                         });

// What SIGKILL leaves behind, the next run on the prefix removes.
TEST(Unfinished, TheNextRunRemovesAKilledRunsTemporaries) {
  Workdir work;
  // Killed once its sorted matrices are written, before any is in place.
  const auto killed = fixtures::run(std::string(SNPTALLY_STAGES_BIN), work.dir.path(),
                                    {"SNPTALLY_STOP_AT_STAGE=3"});
  ASSERT_EQ(killed.status, 128 + SIGKILL) << killed.err;
  EXPECT_EQ(temporaries(work), 5);
  EXPECT_TRUE(finalFiles(work).empty());
  // A user's own file of a temporary's form but for its length stays.
  fixtures::writeFile(work / (kGt + ".tmp.mine"), "kept\n");
  const auto r = work.run();
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(temporaries(work), 1);
  EXPECT_EQ(fixtures::readFile(work / (kGt + ".tmp.mine")), "kept\n");
  EXPECT_EQ(work.output(kGt), intactGtMatrix());
}

// Two runs on one prefix: while the first holds the lock (stopped by
// SIGSTOP at its first stage), the second ends with status 1 and touches
// nothing; the first then goes on to a complete run.
TEST(Unfinished, ASecondRunOnThePrefixFails) {
  Workdir work;
  const std::string pidFile = work / "first.pid";
  ASSERT_EQ(std::system(("cd " + work.dir.path() + " && SNPTALLY_STOP_AT_STAGE=1 " +
                         "SNPTALLY_STOP_SIGNAL=" + std::to_string(SIGSTOP) + " " +
                         SNPTALLY_STAGES_BIN + " >/dev/null 2>&1 & echo $! > " + pidFile)
                            .c_str()),
            0);
  const pid_t first = std::stoi(fixtures::readFile(pidFile));
  // Waits until the first run has stopped itself, holding the lock.
  auto state = [&] {
    const std::string stat = "/proc/" + std::to_string(first) + "/stat";
    if (!fixtures::fileExists(stat)) return '?';
    const std::string text = fixtures::readFile(stat);
    return text[text.rfind(')') + 2];
  };
  for (int i = 0; i < 600 && state() != 'T'; ++i) usleep(100000);
  ASSERT_EQ(state(), 'T');
  const auto second = work.run();
  ::kill(first, SIGCONT);
  EXPECT_EQ(second.status, 1);
  EXPECT_EQ(second.out, "");
  EXPECT_EQ(programMessages(second.err),
            "another snptally run is writing the outputs of --out-prefix " + kOutDir +
                "/ (it holds " + kOutDir +
                "/.lock): wait for it to end, or choose another prefix\n");
  for (int i = 0; i < 600 && state() != '?' && state() != 'Z'; ++i) usleep(100000);
  EXPECT_EQ(work.output(kGt), intactGtMatrix());
  EXPECT_FALSE(fixtures::fileExists(work / (kOutDir + "/.lock")));
}

}  // namespace
