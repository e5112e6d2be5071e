// Comparing cells on their co-called SNPs and collecting qualifying pairs.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "matrix/pairs.hpp"
#include "matrix_fixtures.hpp"
#include "utils/error.hpp"

namespace {

using anchorpick::CellPair;
using testing_support::matrixOf;
using Counts = std::array<std::int64_t, 4>;

// The four counts are, in order, the calls of the first cell, the calls of the second, the matches
// and the co-called SNPs.
TEST(CountCoexistMatch, CountsCallsMatchesAndCoCalledSnps) {
  // SNP 0 co-called and equal, 1 and 3 called by one cell only, 2 co-called
  // and equal, 4 co-called and different.
  auto m = matrixOf({"R.ARA", "RRA.R"});
  // Each cell has one '.' in five SNPs, so both call 4. SNPs 0, 2 and 4 are called by both, which
  // makes 3 co-called, and only 0 and 2 agree, which makes 2 matches.
  EXPECT_EQ(anchorpick::countCoexistMatch(m.cell(0), m.cell(1)), (Counts{4, 4, 2, 3}));
  // Two SNPs called by both cells but with opposite genotypes: they count as co-called and not as
  // matches.
  auto opposite = matrixOf({"RA..", "AR.."});
  EXPECT_EQ(anchorpick::countCoexistMatch(opposite.cell(0), opposite.cell(1)),
            (Counts{2, 2, 0, 2}));
}

// Lengths around the 240-SNP blocks of the counting loop, with counts far
// beyond a byte, against a plain count.
TEST(CountCoexistMatch, AgreesWithAPlainCountAtEveryLength) {
  // 239, 240 and 241 lie around the end of one block, 480 is two full blocks, and 70001 is 291
  // blocks and a rest of 161. With everything called, that last length also takes the counts past
  // 65535, the limit of 16 bits.
  for (std::size_t n : {0u, 1u, 239u, 240u, 241u, 480u, 1000u, 70001u}) {
    for (int pattern = 0; pattern < 2; ++pattern) {
      std::vector<suite::Genotype> a(n), b(n);
      // The sequence starts from a fixed value that depends on the length alone, so a failure
      // repeats on every run. The arithmetic is unsigned, where wrapping is well defined.
      std::uint32_t state = 12345u + static_cast<std::uint32_t>(n);
      for (std::size_t s = 0; s < n; ++s) {
        state = state * 1103515245u + 12345u;
        // Pattern 0: everything called; pattern 1: all three codes.
        a[s] = pattern == 0 ? suite::gREF : static_cast<suite::Genotype>((state >> 16) % 3);
        // Takes other bits of the state than a[s] does, so that the two cells differ and all kinds
        // of pairings turn up.
        b[s] = pattern == 0 ? suite::gREF : static_cast<suite::Genotype>((state >> 20) % 3);
      }
      // Filled in the same order as the function's result: calls of a, calls of b, matches,
      // co-called.
      Counts expected{0, 0, 0, 0};
      for (std::size_t s = 0; s < n; ++s) {
        expected[0] += a[s] != suite::gUnknown;
        expected[1] += b[s] != suite::gUnknown;
        if (a[s] != suite::gUnknown && b[s] != suite::gUnknown) {
          ++expected[3];
          expected[2] += a[s] == b[s];
        }
      }
      EXPECT_EQ(anchorpick::countCoexistMatch(a, b), expected) << n << " " << pattern;
    }
  }
}

// Cells of unequal length have no SNP-by-SNP counterpart, so the comparison must end with an error
// instead of counting over the shorter one.
TEST(CountCoexistMatch, CellsOfDifferentLengthsAreRefused) {
  std::vector<suite::Genotype> a(3, suite::gREF), b(4, suite::gREF);
  try {
    anchorpick::countCoexistMatch(a, b);
    ADD_FAILURE() << "compared";
  } catch (const suite::FatalError& e) {
    EXPECT_STREQ(e.what(), "cells' genotypes under comparison do not have the same length");
    EXPECT_EQ(e.status(), 1);
  }
}

// Two cells on `coexist` co-called SNPs, agreeing on the first `matches`.
anchorpick::GenotypeMatrix twoCells(std::int64_t coexist, std::int64_t matches) {
  // Every SNP is called in both cells, so the number of SNPs, of co-called SNPs and of each cell's
  // calls are all the same.
  auto m = anchorpick::makeGenotypeMatrix(2, coexist);
  for (std::int64_t s = 0; s < coexist; ++s) {
    m.cell(0)[s] = suite::gREF;
    m.cell(1)[s] = s < matches ? suite::gREF : suite::gALT;
  }
  return m;
}

// A matrix for twoCells and the text of the first pair that the search must return for it; kEmpty
// stands for no qualifying pair.
struct DissimCase {
  std::int64_t coexist;
  std::int64_t matches;
  const char* firstRecord;
};

void PrintTo(const DissimCase& c, std::ostream* os) {
  *os << c.matches << " of " << c.coexist;
}

class Dissimilarity : public testing::TestWithParam<DissimCase> {};

// Two cells form a single pair, yet three are sought and three come back: the list is filled up
// with default pairs. A pair that does not qualify therefore shows as kEmpty in the first place.
TEST_P(Dissimilarity, QualifiesOnlyOutsideTheLimits) {
  const DissimCase& c = GetParam();
  auto m = twoCells(c.coexist, c.matches);
  // Starts from -1, which no count can be, so the check at the end proves that both entries were
  // written, even when the pair does not qualify.
  std::vector<std::int64_t> counts(2, -1);
  auto pairs = anchorpick::findCellPairs(m, 3, counts);
  ASSERT_EQ(pairs.size(), 3u);
  EXPECT_EQ(anchorpick::toText(pairs[0]), c.firstRecord);
  EXPECT_EQ(counts, (std::vector<std::int64_t>{c.coexist, c.coexist}));
}

const char* const kEmpty = "(cell1: 0, cell2: 0, coexistSnps: 0, dissimilarity: 0.0)";

// The value called dissimilarity is matches divided by co-called SNPs, so equal cells give 1.0. A
// pair qualifies below 0.0099 or above 0.9901, both limits excluded: 9 of 1000 is in, 99 of 10000
// is out, 991 of 1000 is in, 9901 of 10000 is out. It also needs at least 1000 co-called SNPs, so
// 999 of 999 fails.
INSTANTIATE_TEST_SUITE_P(
    Boundaries, Dissimilarity,
    testing::Values(
        DissimCase{1000, 1000, "(cell1: 0, cell2: 1, coexistSnps: 1000, dissimilarity: 1.0)"},
        DissimCase{1000, 9,
                   "(cell1: 0, cell2: 1, coexistSnps: 1000, dissimilarity: 0.008999999999999999)"},
        DissimCase{1000, 0, "(cell1: 0, cell2: 1, coexistSnps: 1000, dissimilarity: 0.0)"},
        DissimCase{1000, 991, "(cell1: 0, cell2: 1, coexistSnps: 1000, dissimilarity: 0.991)"},
        DissimCase{1000, 10, kEmpty},     // 0.01
        DissimCase{1000, 990, kEmpty},    // 0.99
        DissimCase{10000, 99, kEmpty},    // exactly 0.0099
        DissimCase{10000, 9901, kEmpty},  // exactly 0.9901
        DissimCase{999, 999, kEmpty}));   // too few co-called SNPs

// Six cells; each block of 1000 SNPs is called (all gREF) by the listed cells
// only, so exactly the pairs inside a block qualify.
anchorpick::GenotypeMatrix sixCells(const std::vector<std::pair<int, int>>& blocks) {
  // Blocks lie one after another, 1000 SNPs each, so four blocks make 4000 SNPs. A thousand is
  // just enough for a pair to qualify, while two cells without a common block share no co-called
  // SNP.
  auto m = anchorpick::makeGenotypeMatrix(6, 1000 * static_cast<std::int64_t>(blocks.size()));
  for (std::int64_t b = 0; b < static_cast<std::int64_t>(blocks.size()); ++b)
    for (std::int64_t s = 1000 * b; s < 1000 * (b + 1); ++s) {
      m.cell(blocks[b].first)[s] = suite::gREF;
      m.cell(blocks[b].second)[s] = suite::gREF;
    }
  return m;
}

// Reduces the pairs to their cell numbers, keeping the order, so that the tests can compare the
// order of discovery.
std::vector<std::pair<std::int64_t, std::int64_t>> cellsOf(const std::vector<CellPair>& pairs) {
  std::vector<std::pair<std::int64_t, std::int64_t>> cells;
  for (const auto& p : pairs) cells.emplace_back(p.cell1, p.cell2);
  return cells;
}

// Cells are compared as (0,1), (0,2) and so on, then (1,2) onward. The third hit is (2,3), and the
// search ends before (2,5), which would qualify too.
TEST(FindCellPairs, KeepsDiscoveryOrderAndStopsAtTheThirdPair) {
  auto m = sixCells({{0, 1}, {0, 4}, {2, 3}, {2, 5}});
  std::vector<std::int64_t> counts(6, -7);
  auto pairs = anchorpick::findCellPairs(m, 3, counts);
  EXPECT_EQ(cellsOf(pairs),
            (std::vector<std::pair<std::int64_t, std::int64_t>>{{0, 1}, {0, 4}, {2, 3}}));
  EXPECT_EQ(pairs[1].coexistSnps, 1000);
  EXPECT_EQ(pairs[1].dissimilarity, 1.0);
  // The counts cover the whole matrix and not just the shared block: cells 0 and 2 are each in two
  // blocks and get 2000, the others 1000.
  EXPECT_EQ(counts, (std::vector<std::int64_t>{2000, 1000, 2000, 1000, 1000, 1000}));
}

// All three pairs are found in cell 0's row, so the search stops at (0,3) and cells 4 and 5 keep
// the -7 they came with. Callers must therefore give counts a meaningful start value. Cell 1 gets
// 2000 because its calls in the block shared with cell 4 count as well.
TEST(FindCellPairs, CellsNeverComparedKeepTheirCounts) {
  auto m = sixCells({{0, 1}, {0, 2}, {0, 3}, {1, 4}});
  std::vector<std::int64_t> counts(6, -7);
  auto pairs = anchorpick::findCellPairs(m, 3, counts);
  EXPECT_EQ(cellsOf(pairs),
            (std::vector<std::pair<std::int64_t, std::int64_t>>{{0, 1}, {0, 2}, {0, 3}}));
  EXPECT_EQ(counts, (std::vector<std::int64_t>{3000, 2000, 1000, 1000, -7, -7}));
}

// With no cell or a single one the list still has three default pairs, whereas seeking 0 pairs
// gives an empty list, even for two cells that would qualify. In each case the counts stay
// untouched.
TEST(FindCellPairs, FewerThanTwoCellsOrNoPairSoughtCompareNothing) {
  for (auto cells : {std::vector<std::string>{}, std::vector<std::string>{"RRA"}}) {
    auto m = matrixOf(cells);
    std::vector<std::int64_t> counts(cells.size(), -7);
    auto pairs = anchorpick::findCellPairs(m, 3, counts);
    EXPECT_EQ(anchorpick::pairListText(pairs),
              std::string("@[") + kEmpty + ", " + kEmpty + ", " + kEmpty + "]");
    EXPECT_EQ(counts, std::vector<std::int64_t>(cells.size(), -7));
  }
  auto m = twoCells(1000, 1000);
  std::vector<std::int64_t> counts(2, -7);
  EXPECT_TRUE(anchorpick::findCellPairs(m, 0, counts).empty());
  EXPECT_EQ(counts, (std::vector<std::int64_t>{-7, -7}));
}

// The ratio 1528/1532 has no short decimal form, so this pins the 16 significant digits inside a
// record. A default pair prints as kEmpty, and an empty list keeps its brackets.
TEST(CellPairText, FieldsInOrderAndTheListInBrackets) {
  CellPair pair{0, 7, 1532, 1528.0 / 1532.0};
  EXPECT_EQ(anchorpick::toText(pair),
            "(cell1: 0, cell2: 7, coexistSnps: 1532, dissimilarity: 0.9973890339425587)");
  EXPECT_EQ(anchorpick::pairListText({pair, CellPair{}}),
            "@[(cell1: 0, cell2: 7, coexistSnps: 1532, dissimilarity: 0.9973890339425587), " +
                std::string(kEmpty) + "]");
  EXPECT_EQ(anchorpick::pairListText({}), "@[]");
}

// At 16 significant digits 0.009 shows its binary rounding, 0.008999999999999999. The ".0" is
// added to plain whole numbers only: "1e+20", "inf" and "nan" stay as they are.
TEST(FormatDouble, SixteenDigitsWithAPointWhereTheTextHasNone) {
  const std::pair<double, const char*> cases[] = {
      {1.0, "1.0"},          {0.0, "0.0"},
      {-2.0, "-2.0"},        {123.0, "123.0"},
      {0.5, "0.5"},          {0.009, "0.008999999999999999"},
      {1e20, "1e+20"},       {std::numeric_limits<double>::infinity(), "inf"},
      {std::nan(""), "nan"},
  };
  for (const auto& [value, text] : cases) EXPECT_EQ(anchorpick::formatDouble(value), text);
}

}  // namespace
