// anchorpick's command line: each option changes the run, every bad value is
// a usage error before any work, and --help and --version answer alone.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fixtures.hpp"
#include "matrix_fixtures.hpp"

namespace {

using testing_support::matrixOf;
using testing_support::mtxTextOf;

const std::string kEmpty = "(cell1: 0, cell2: 0, coexistSnps: 0, dissimilarity: 0.0)";
const std::string kNoPair =
    "no cell pair qualified; the template cell is chosen by its number of called SNPs\n";

// Cells 0 and 1 agree on SNPs 0 to 1199, cells 2 and 3 on all 2000 SNPs;
// across the two pairs half the calls agree. The later pair has more
// co-called SNPs.
std::vector<std::string> twoPairCells() {
  std::string first(1200, 'R'), second(2000, 'R');
  first.resize(2000, '.');
  for (std::size_t s = 0; s < second.size(); s += 2) second[s] = 'A';
  return {first, first, second, second};
}

// Cells 0 and 1 (index 2 and 5 of six) share 1500 SNPs, all equal; cell 5
// calls 200 more.
std::vector<std::string> onePairCells() {
  std::string none(1700, '.'), shorter(1500, 'R'), longer(1500, 'R');
  shorter.resize(1700, '.');
  longer.resize(1700, 'A');
  return {none, none, shorter, none, none, longer};
}

// Two cells that agree on 980 of 1000 co-called SNPs.
std::vector<std::string> nearPairCells() {
  std::string a(1000, 'R'), b(1000, 'R');
  for (int s = 0; s < 20; ++s) b[s] = 'A';
  return {a, b};
}

struct EffectCase {
  const char* name;
  std::vector<std::string> cells;
  std::string args;
  std::string pairs;     // the pair list line
  std::string selected;  // the "selected cell: " line and the index line
  std::string err;
};

void PrintTo(const EffectCase& c, std::ostream* os) {
  *os << c.name;
}

class OptionEffect : public testing::TestWithParam<EffectCase> {};

// Each option against the run without it, on a matrix where it matters.
TEST_P(OptionEffect, ChangesTheSelection) {
  const EffectCase& c = GetParam();
  fixtures::TempDir work;
  const std::string matrix = work / "cells.mtx";
  const auto m = matrixOf(c.cells);
  fixtures::writeFile(matrix, mtxTextOf(m));
  auto r = fixtures::run(std::string(PROGRAM_BIN) + " --matrix " + matrix + c.args, work.path());
  EXPECT_EQ(r.status, 0) << r.err;
  std::int64_t entries = 0;
  for (std::int64_t cell = 0; cell < m.ncells; ++cell)
    for (std::int64_t s = 0; s < m.nsnps; ++s) entries += m.at(cell, s) != suite::gUnknown;
  EXPECT_EQ(r.out, matrix + "\nnsnps " + std::to_string(m.nsnps) + "\nncells " +
                       std::to_string(m.ncells) + "\ntotalEntries " + std::to_string(entries) +
                       "\ncellPairs\n" + c.pairs + "\n" + c.selected);
  EXPECT_EQ(r.err, c.err);
}

INSTANTIATE_TEST_SUITE_P(
    Anchorpick, OptionEffect,
    testing::Values(EffectCase{"DefaultsTakeTheLargerPair", twoPairCells(), "",
                               "@[(cell1: 0, cell2: 1, coexistSnps: 1200, dissimilarity: 1.0), "
                               "(cell1: 2, cell2: 3, coexistSnps: 2000, dissimilarity: 1.0), " +
                                   kEmpty + "]",
                               "selected cell: 3 nSnps: 2000\n3\n", ""},
                    // One pair ends the search at the first qualifying pair.
                    EffectCase{"OnePairSought", twoPairCells(), " --pairs 1",
                               "@[(cell1: 0, cell2: 1, coexistSnps: 1200, dissimilarity: 1.0)]",
                               "selected cell: 1 nSnps: 1200\n1\n", ""},
                    EffectCase{"FourPairsSought", twoPairCells(), " --pairs 4",
                               "@[(cell1: 0, cell2: 1, coexistSnps: 1200, dissimilarity: 1.0), "
                               "(cell1: 2, cell2: 3, coexistSnps: 2000, dissimilarity: 1.0), " +
                                   kEmpty + ", " + kEmpty + "]",
                               "selected cell: 3 nSnps: 2000\n3\n", ""},
                    EffectCase{"SharedSnpsJustEnough", onePairCells(), " --min-shared 1500",
                               "@[(cell1: 2, cell2: 5, coexistSnps: 1500, dissimilarity: 1.0), " +
                                   kEmpty + ", " + kEmpty + "]",
                               "selected cell: 5 nSnps: 1700\n5\n", ""},
                    // Called SNPs 0, 0, 1500, 0, 0, 1700: position floor(6 x 0.75) = 4
                    // of the order 0, 1, 3, 4, 2, 5 is cell 2.
                    EffectCase{"TooFewSharedSnps", onePairCells(), " --min-shared 1501",
                               "@[" + kEmpty + ", " + kEmpty + ", " + kEmpty + "]",
                               "selected cell: 2 nSnps: 1500\n2\n", kNoPair},
                    EffectCase{"NearPairMissesTheDefaultLimit", nearPairCells(), "",
                               "@[" + kEmpty + ", " + kEmpty + ", " + kEmpty + "]",
                               "selected cell: 1 nSnps: 1000\n1\n", kNoPair},
                    EffectCase{"WiderLimitTakesTheNearPair", nearPairCells(), " --max-dissim 0.05",
                               "@[(cell1: 0, cell2: 1, coexistSnps: 1000, dissimilarity: 0.98), " +
                                   kEmpty + ", " + kEmpty + "]",
                               "selected cell: 1 nSnps: 1000\n1\n", ""},
                    EffectCase{"ZeroLimitTakesNoPair", twoPairCells(), " --max-dissim 0",
                               "@[" + kEmpty + ", " + kEmpty + ", " + kEmpty + "]",
                               "selected cell: 3 nSnps: 2000\n3\n", kNoPair}),
    [](const testing::TestParamInfo<EffectCase>& info) { return std::string(info.param.name); });

struct BadCase {
  std::string args;
  std::string option;  // what the message must name
};

// Every refused value ends the run with status 2 and one line naming the
// option, before the matrix is even looked at.
TEST(AnchorpickCommandLine, RefusesBadValuesBeforeAnyWork) {
  const BadCase cases[] = {
      {"--pairs 0", "--pairs"},
      {"--pairs -3", "--pairs"},
      {"--pairs x", "--pairs"},
      {"--pairs 2.5", "--pairs"},
      {"--pairs 99999999999999999999", "--pairs"},
      {"--pairs", "--pairs"},
      {"--pairs 3 --pairs 4", "--pairs"},
      {"--min-shared 0", "--min-shared"},
      {"--min-shared ''", "--min-shared"},
      {"--max-dissim -0.01", "--max-dissim"},
      {"--max-dissim 0.51", "--max-dissim"},
      {"--max-dissim nan", "--max-dissim"},
      {"--max-dissim inf", "--max-dissim"},
      {"--max-dissim 0.1x", "--max-dissim"},
      {"--matrix", "--matrix"},
      {"--bogus", "--bogus"},
      {"--stop-index 3", "--stop-index"},
      {"cells.mtx", "cells.mtx"},
  };
  fixtures::TempDir work;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    auto r = fixtures::run(std::string(FIXED_BIN) + " " + c.args, work.path());
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    ASSERT_EQ(fixtures::lines(r.err).size(), 1u) << r.err;
    EXPECT_EQ(r.err.rfind("anchorpick: ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find(c.option), std::string::npos) << r.err;
  }
}

// The program as installed names its default matrix without the path of
// the tree it was built from.
TEST(AnchorpickCommandLine, HelpShowsNoBuildTreePath) {
  fixtures::TempDir work;
  auto r = fixtures::run(std::string(PROGRAM_BIN) + " --help", work.path());
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("--matrix FILE=the build's own test_data/WC_CNV_chr1_nonzero.mtx"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(r.out.find(SUITE_SOURCE_DIR), std::string::npos) << r.out;
}

}  // namespace
