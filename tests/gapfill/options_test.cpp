// gapfill's command line: each option changes the run, every bad value is a
// usage error before any work, the table of --output, and --help and
// --version answering alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "fixtures.hpp"
#include "haplotype_cells.hpp"
#include "matrix_fixtures.hpp"

namespace {

using testing_support::allRef;
using testing_support::pairCells;

using testing_support::matrixOf;
using testing_support::mtxTextOf;

const std::string kEmpty = "(cell1: 0, cell2: 0, coexistSnps: 0, dissimilarity: 0.0)";
const std::string kNoPair =
    "no cell pair qualified; the template cell is chosen by its number of called SNPs\n";

// Writes the cells' matrix into `dir` and returns its path.
std::string writeMatrix(const fixtures::TempDir& dir, const std::vector<std::string>& cells) {
  const std::string path = dir / "cells.mtx";
  fixtures::writeFile(path, mtxTextOf(matrixOf(cells)));
  return path;
}

// The path line and the size lines that each loading of the matrix prints.
std::string loadLines(const std::string& path, const std::vector<std::string>& cells) {
  std::int64_t entries = 0;
  for (const auto& cell : cells)
    for (char call : cell) entries += call != '.';
  return path + "\nnsnps " + std::to_string(cells.front().size()) + "\nncells " +
         std::to_string(cells.size()) + "\ntotalEntries " + std::to_string(entries) + "\n";
}

std::string calledSnps(const std::string& cell) {
  return std::to_string(cell.size() - std::count(cell.begin(), cell.end(), '.'));
}

fixtures::RunResult runOn(const fixtures::TempDir& work, const std::string& matrix,
                          const std::string& args) {
  return fixtures::run(std::string(PROGRAM_BIN) + " --matrix " + matrix + args, work.path());
}

// Eleven SNPs; the template (cell 0) lacks SNP 5. Voters carry `x` at SNP 5
// and agree with the template at all anchors (same) or at the six nearest
// (weak, probability 0.9878).
const std::string kTemplate = "RRRRR.RRRRR";
std::string same(char x) {
  return std::string("RRRRR") + x + "RRRRR";
}
std::string weak(char x) {
  return std::string("AARRR") + x + "RRRAA";
}
std::string withSnp5(const char* code) {
  return std::string("@[0, 0, 0, 0, 0, ") + code + ", 0, 0, 0, 0, 0]";
}

// Eleven SNPs; the template lacks SNP 0, whose anchors are SNPs 1, 2, 3 ...
// in turn. Near voters agree with the template at the three nearest only.
const std::string kEdgeTemplate = ".RRRRRRRRRR";
std::string near(char x) {
  return x + std::string("RRRAAAAAAA");
}
std::string withSnp0(const char* code) {
  return std::string("@[") + code + ", 0, 0, 0, 0, 0, 0, 0, 0, 0, 0]";
}

// 32 SNPs; the template lacks SNPs 5, 21, 22 and 30, which two agreeing
// cells call gALT.
std::vector<std::string> stopCells() {
  std::string missing(32, 'R'), alt(32, 'R');
  for (int s : {5, 21, 22, 30}) {
    missing[s] = '.';
    alt[s] = 'A';
  }
  return {missing, alt, alt};
}
std::string stopVector(std::initializer_list<int> inferred) {
  std::string text = "@[";
  for (int s = 0; s < 32; ++s) {
    const bool lacking = s == 5 || s == 21 || s == 22 || s == 30;
    const bool filled = std::find(inferred.begin(), inferred.end(), s) != inferred.end();
    text += (s ? ", " : "") + std::string(!lacking ? "0" : filled ? "1" : "-1");
  }
  return text + "]";
}

struct InferenceCase {
  const char* name;
  std::vector<std::string> cells;
  std::string args;
  std::string vector;
};

void PrintTo(const InferenceCase& c, std::ostream* os) {
  *os << c.name;
}

class InferenceOption : public testing::TestWithParam<InferenceCase> {};

// Cell 0 is given as the template, so the whole output is the loading, the
// "template cell: " line and the vector.
TEST_P(InferenceOption, ChangesTheCompletedVector) {
  const InferenceCase& c = GetParam();
  fixtures::TempDir work;
  const std::string matrix = writeMatrix(work, c.cells);
  auto r = runOn(work, matrix, " --template 0" + c.args);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, loadLines(matrix, c.cells) + "template cell: 0 nSnps: " +
                       calledSnps(c.cells.front()) + "\n" + c.vector + "\n");
  EXPECT_EQ(r.err, "");
}

INSTANTIATE_TEST_SUITE_P(
    Gapfill, InferenceOption,
    testing::Values(
        InferenceCase{"StopRule", stopCells(), "", stopVector({5, 21})},
        InferenceCase{"All", stopCells(), " --all", stopVector({5, 21, 22, 30})},
        InferenceCase{"LaterStop", stopCells(), " --stop-index 21", stopVector({5, 21, 22})},
        InferenceCase{"EarliestStop", stopCells(), " --stop-index 0", stopVector({5})},
        // One vote is a margin of 1: probability 0.9 with error rate 0.1,
        // 0.99 with 0.01.
        InferenceCase{"OneVote", {kTemplate, same('R')}, "", withSnp5("-1")},
        InferenceCase{
            "LowerErrorRate", {kTemplate, same('R')}, " --error-rate 0.01", withSnp5("0")},
        InferenceCase{
            "LowerCallThreshold", {kTemplate, same('R')}, " --call-threshold 0.85", withSnp5("0")},
        InferenceCase{"WeakMatches", {kTemplate, weak('R'), weak('R')}, "", withSnp5("-1")},
        InferenceCase{"LowerVoteThreshold",
                      {kTemplate, weak('R'), weak('R')},
                      " --vote-threshold 0.98",
                      withSnp5("0")},
        // Over ten anchors the near cells carry the other haplotype; over
        // the three nearest, the template's.
        InferenceCase{"TenAnchors", {kEdgeTemplate, near('R'), near('R')}, "", withSnp0("1")},
        InferenceCase{
            "ThreeAnchors", {kEdgeTemplate, near('R'), near('R')}, " --anchors 3", withSnp0("0")}),
    [](const testing::TestParamInfo<InferenceCase>& info) { return std::string(info.param.name); });

struct SelectionCase {
  const char* name;
  std::string args;
  std::string pairs;     // the pair list line of both selections
  std::string selected;  // their "selected cell: " line
  std::string err;
};

void PrintTo(const SelectionCase& c, std::ostream* os) {
  *os << c.name;
}

class SelectionOption : public testing::TestWithParam<SelectionCase> {};

// The selection's values reach both the start-up run of anchorpick and
// gapfill's own selection.
TEST_P(SelectionOption, ChangesBothSelections) {
  const SelectionCase& c = GetParam();
  fixtures::TempDir work;
  const auto cells = pairCells();
  const std::string matrix = writeMatrix(work, cells);
  auto r = runOn(work, matrix, c.args);
  EXPECT_EQ(r.status, 0) << r.err;
  const std::string pick = "cellPairs\n" + c.pairs + "\n" + c.selected + "\n";
  EXPECT_EQ(r.out, loadLines(matrix, cells) + pick + "1\n" + loadLines(matrix, cells) + pick +
                       allRef(1200) + "\n");
  EXPECT_EQ(r.err, c.err + c.err);
}

const std::string kPair = "(cell1: 0, cell2: 1, coexistSnps: 1197, dissimilarity: 1.0)";

INSTANTIATE_TEST_SUITE_P(
    Gapfill, SelectionOption,
    testing::Values(SelectionCase{"Defaults", "",
                                  "@[" + kPair + ", " + kEmpty + ", " + kEmpty + "]",
                                  "selected cell: 1 nSnps: 1199", ""},
                    SelectionCase{"OnePair", " --pairs 1", "@[" + kPair + "]",
                                  "selected cell: 1 nSnps: 1199", ""},
                    // Called SNPs 1198, 1199, 30: position 2 of the order 2, 0, 1.
                    SelectionCase{"TooFewShared", " --min-shared 1198",
                                  "@[" + kEmpty + ", " + kEmpty + ", " + kEmpty + "]",
                                  "selected cell: 1 nSnps: 1199", kNoPair},
                    SelectionCase{"NoDissimilarity", " --max-dissim 0",
                                  "@[" + kEmpty + ", " + kEmpty + ", " + kEmpty + "]",
                                  "selected cell: 1 nSnps: 1199", kNoPair}),
    [](const testing::TestParamInfo<SelectionCase>& info) { return std::string(info.param.name); });

TEST(GapfillTemplate, AGivenCellSkipsBothSelections) {
  fixtures::TempDir work;
  const auto cells = pairCells();
  const std::string matrix = writeMatrix(work, cells);
  auto r = runOn(work, matrix, " --template 0");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            loadLines(matrix, cells) + "template cell: 0 nSnps: 1198\n" + allRef(1200) + "\n");
  EXPECT_EQ(r.err, "");
  // Cell 2 calls SNPs 0 to 29; the pass stops after SNP 30.
  r = runOn(work, matrix, " --template 2");
  ASSERT_EQ(r.status, 0) << r.err;
  std::string expected = "@[";
  for (int s = 0; s < 1200; ++s) expected += std::string(s ? ", " : "") + (s <= 30 ? "0" : "-1");
  EXPECT_EQ(fixtures::lines(r.out).back(), expected + "]");
}

// Twelve SNPs. Cell 3 is the template (ten calls; the last of the call
// order 2, 0, 1, 3) and lacks SNPs 4 and 9, which the votes give gREF and
// gALT.
const std::vector<std::string> kSmall = {".RARRARRAAR.", ".RARRARRAAR.", ".ARA.RAA.R..",
                                         "RRAR.ARRA.RA"};
const std::string kSmallVector = "@[0, 0, 1, 0, 0, 1, 0, 0, 1, 1, 0, 1]";

std::string smallAnnot(int rows) {
  std::string text = "POS\tREF\tALT\n";
  for (int s = 0; s < rows; ++s) text += std::to_string(1000 + 10 * s) + "\tA\tG\n";
  return text;
}

TEST(GapfillOutput, WritesTheCompletedVectorAsATable) {
  fixtures::TempDir work;
  const std::string matrix = writeMatrix(work, kSmall);
  const std::string pick =
      "cellPairs\n@[" + kEmpty + ", " + kEmpty + ", " + kEmpty + "]\nselected cell: 3 nSnps: 10\n";
  const std::string startup = loadLines(matrix, kSmall) + pick + "3\n";
  const std::string own = loadLines(matrix, kSmall) + pick;
  const std::string statuses[] = {"observed", "observed", "observed", "observed",
                                  "inferred", "observed", "observed", "observed",
                                  "observed", "inferred", "observed", "observed"};
  const std::string codes[] = {"0", "0", "1", "0", "0", "1", "0", "0", "1", "1", "0", "1"};
  std::string plain = "snp\tgenotype\tstatus\n";
  std::string annotated = "snp\tPOS\tREF\tALT\tgenotype\tstatus\n";
  for (int s = 0; s < 12; ++s) {
    plain += std::to_string(s + 1) + "\t" + codes[s] + "\t" + statuses[s] + "\n";
    annotated += std::to_string(s + 1) + "\t" + std::to_string(1000 + 10 * s) + "\tA\tG\t" +
                 codes[s] + "\t" + statuses[s] + "\n";
  }
  fixtures::writeFile(work / "snpAnnot.txt", smallAnnot(12));

  auto r = runOn(work, matrix, " --output table.tsv");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, startup + own + kSmallVector + "\n");
  EXPECT_EQ(fixtures::readFile(work / "table.tsv"), plain);

  r = runOn(work, matrix, " --output table.tsv --quiet-vector");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, startup + own);
  EXPECT_EQ(fixtures::readFile(work / "table.tsv"), plain);

  r = runOn(work, matrix, " --output table.tsv --snp-annot snpAnnot.txt");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, startup + own + kSmallVector + "\n");
  EXPECT_EQ(fixtures::readFile(work / "table.tsv"), annotated);

  // SNPs the pass leaves missing are "unknown".
  const std::string stopMatrix = writeMatrix(work, stopCells());
  r = runOn(work, stopMatrix, " --template 0 --output table.tsv");
  EXPECT_EQ(r.status, 0) << r.err;
  const auto table = fixtures::lines(fixtures::readFile(work / "table.tsv"));
  ASSERT_EQ(table.size(), 33u);
  EXPECT_EQ(table[6], "6\t1\tinferred");
  EXPECT_EQ(table[22], "22\t1\tinferred");
  EXPECT_EQ(table[23], "23\t-1\tunknown");
  EXPECT_EQ(table[31], "31\t-1\tunknown");
  EXPECT_EQ(table[32], "32\t0\tobserved");
}

TEST(GapfillAll, FillsEveryMissingSnpThatTheVotesDecide) {
  fixtures::TempDir work;
  const auto cells = testing_support::haplotypeCells(400, 16);
  const std::string truth = testing_support::templateHaplotype(400);
  const std::string matrix = writeMatrix(work, cells);
  auto r = runOn(work, matrix, " --template 0 --all --output table.tsv --quiet-vector");
  ASSERT_EQ(r.status, 0) << r.err;
  const auto table = fixtures::lines(fixtures::readFile(work / "table.tsv"));
  ASSERT_EQ(table.size(), 401u);
  int inferred = 0;
  for (int s = 0; s < 400; ++s) {
    const std::string code = truth[s] == 'R' ? "0" : "1";
    const bool missing = cells[0][s] == '.';
    inferred += missing;
    EXPECT_EQ(table[s + 1],
              std::to_string(s + 1) + "\t" + code + "\t" + (missing ? "inferred" : "observed"));
  }
  EXPECT_GT(inferred, 150);
  // Without --all, the pass has stopped long before the end.
  r = runOn(work, matrix, " --template 0 --output table.tsv --quiet-vector");
  ASSERT_EQ(r.status, 0) << r.err;
  const int lastMissing = static_cast<int>(cells[0].rfind('.'));
  EXPECT_EQ(fixtures::lines(fixtures::readFile(work / "table.tsv"))[lastMissing + 1],
            std::to_string(lastMissing + 1) + "\t-1\tunknown");
}

struct FailureCase {
  const char* name;
  std::string args;
  int status;
  bool startup;  // anchorpick's run has printed its lines
  bool loaded;   // gapfill's own loading has printed its lines
  std::string err;
};

TEST(GapfillOptions, MistakesFoundInFilesEndTheRun) {
  fixtures::TempDir work;
  const std::string matrix = writeMatrix(work, kSmall);
  fixtures::writeFile(work / "short.txt", smallAnnot(11));
  fixtures::writeFile(work / "header.txt", "snp\tPOS\n");
  const std::string pick = "cellPairs\n@[" + kEmpty + ", " + kEmpty + ", " + kEmpty +
                           "]\nselected cell: 3 nSnps: 10\n3\n";
  const FailureCase cases[] = {
      // The matrix's cells are known only once it is loaded.
      {"TemplateOutside", " --template 4", 2, false, true,
       "gapfill: --template: cell 4 is not in the matrix, whose cells are 0 to 3\n"},
      {"ShortAnnotation", " --output t.tsv --snp-annot short.txt", 1, true, true,
       "short.txt: 11 SNP lines, but the matrix has 12 SNP rows; the annotation must be the "
       "one written with the matrix\n"},
      // Files named on the command line are checked before the matrix.
      {"AnnotationHeader", " --output t.tsv --snp-annot header.txt", 1, false, false,
       "header.txt: line 1: the header must be POS, REF and ALT separated by tabs\n"},
      {"NoAnnotation", " --output t.tsv --snp-annot none.txt", 1, false, false,
       "cannot open file stream: none.txt\n"},
      {"NoOutputDirectory", " --output none/t.tsv", 1, false, false,
       "cannot open file stream: none/t.tsv\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = runOn(work, matrix, c.args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, std::string(c.startup ? loadLines(matrix, kSmall) + pick : "") +
                         (c.loaded ? loadLines(matrix, kSmall) : ""));
    EXPECT_EQ(r.err, c.startup ? kNoPair + c.err : c.err);
  }
}

struct BadCase {
  std::string args;
  std::string option;  // what the message must name
};

// Every refused value ends the run with status 2 and one line naming the
// option, before the matrix is even looked at.
TEST(GapfillCommandLine, RefusesBadValuesBeforeAnyWork) {
  const BadCase cases[] = {
      {"--pairs 0", "--pairs"},
      {"--min-shared -1", "--min-shared"},
      {"--max-dissim 0.6", "--max-dissim"},
      {"--matrix", "--matrix"},
      {"--stop-index -1", "--stop-index"},
      {"--stop-index 2x", "--stop-index"},
      {"--error-rate 0", "--error-rate"},
      {"--error-rate 0.5", "--error-rate"},
      {"--error-rate nan", "--error-rate"},
      {"--vote-threshold 0.49", "--vote-threshold"},
      {"--vote-threshold 1", "--vote-threshold"},
      {"--call-threshold 0.4", "--call-threshold"},
      {"--call-threshold 1.5", "--call-threshold"},
      {"--call-threshold", "--call-threshold"},
      {"--anchors 0", "--anchors"},
      {"--anchors ten", "--anchors"},
      {"--template -1", "--template"},
      {"--template first", "--template"},
      {"--output", "--output"},
      {"--snp-annot a.txt", "--snp-annot"},
      {"--quiet-vector", "--quiet-vector"},
      {"--all=maybe", "--all"},
      // A stop index has no say with --all, a selection value none with a
      // given template: refused rather than silently ignored.
      {"--all --stop-index 20", "--stop-index"},
      {"--template 0 --pairs 3", "--pairs"},
      {"--template 0 --min-shared 10", "--min-shared"},
      {"--template 0 --max-dissim 0.1", "--max-dissim"},
      {"--every", "--every"},
      // The table would be created over an input before it is read.
      {"--matrix in.mtx --output ./in.mtx", "--output"},
      {"--output in.txt --snp-annot ./in.txt", "--output"},
  };
  fixtures::TempDir work;
  fixtures::writeFile(work / "in.txt", "POS\tREF\tALT\n");
  fixtures::writeFile(work / "in.mtx", "%%MatrixMarket matrix coordinate integer general\n");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    auto r = fixtures::run(std::string(FIXED_BIN) + " " + c.args, work.path());
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    ASSERT_EQ(fixtures::lines(r.err).size(), 1u) << r.err;
    EXPECT_EQ(r.err.rfind("gapfill: ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find(c.option), std::string::npos) << r.err;
  }
  EXPECT_EQ(fixtures::readFile(work / "in.txt"), "POS\tREF\tALT\n");
  EXPECT_EQ(fixtures::readFile(work / "in.mtx"),
            "%%MatrixMarket matrix coordinate integer general\n");
}

}  // namespace
