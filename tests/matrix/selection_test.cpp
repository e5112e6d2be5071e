// Choosing the template cell from the qualifying pairs, or by called SNPs.
#include <gtest/gtest.h>

#include "fixtures.hpp"
#include "matrix/selection.hpp"
#include "matrix/template_run.hpp"
#include "matrix_fixtures.hpp"
#include "utils/error.hpp"

namespace {

using testing_support::Captured;
using testing_support::matrixOf;

// The text of a default pair. Three pairs are sought in these tests, so the printed list has three
// records, and this one fills the places without a qualifying pair.
const std::string kEmpty = "(cell1: 0, cell2: 0, coexistSnps: 0, dissimilarity: 0.0)";

// SNPs called gREF by the listed cells and by no other.
struct Block {
  // Indices into the matrix's cells; each must be below the ncells given to blocksMatrix.
  std::vector<std::int64_t> cells;
  std::int64_t snps;
};

// Lays the blocks side by side along the SNPs, so calls of different blocks never overlap. Two
// cells share exactly the SNPs of the blocks that list both, and all other positions stay
// gUnknown.
anchorpick::GenotypeMatrix blocksMatrix(std::int64_t ncells, const std::vector<Block>& blocks) {
  // The matrix is made with its final size, so the SNPs are summed up before any block is filled.
  std::int64_t nsnps = 0;
  for (const auto& b : blocks) nsnps += b.snps;
  auto m = anchorpick::makeGenotypeMatrix(ncells, nsnps);
  std::int64_t start = 0;
  for (const auto& b : blocks) {
    for (std::int64_t c : b.cells)
      for (std::int64_t s = start; s < start + b.snps; ++s) m.cell(c)[s] = suite::gREF;
    start += b.snps;
  }
  return m;
}

// The selected line and templateCell name the same cell twice on purpose: one is what gets
// printed, the other what the function returns.
struct SelectCase {
  const char* name;
  std::int64_t ncells;
  std::vector<Block> blocks;
  std::string pairList;
  std::string selected;
  std::int64_t templateCell;
};

void PrintTo(const SelectCase& c, std::ostream* os) {
  *os << c.name;
}

class Select : public testing::TestWithParam<SelectCase> {};

// Checks the returned cell, the exact output and a silent stderr, since the warning about a
// missing pair must not appear when one qualifies.
TEST_P(Select, UsesThePairWithTheMostCoCalledSnps) {
  const SelectCase& c = GetParam();
  auto m = blocksMatrix(c.ncells, c.blocks);
  Captured out;
  // GoogleTest allows one stderr capture at a time, so each capture has to be ended by
  // GetCapturedStderr before the next one starts.
  testing::internal::CaptureStderr();
  EXPECT_EQ(anchorpick::selectTemplateCell(m, 3, out.file()), c.templateCell);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(out.text(), "cellPairs\n" + c.pairList + "\n" + c.selected + "\n");
}

// The choice has two steps: the pair with the most co-called SNPs, then the cell of that pair with
// more calls. In MostCoCalledWins 1800 beats 1200 although that pair is found second. In
// FirstOnTiesAndTheBetterCoveredCell1 both pairs have 1000, the first stays, and cell 0 wins with
// 1005 calls against 1000. On equal calls cell2 is taken.
INSTANTIATE_TEST_SUITE_P(
    Pairs, Select,
    testing::Values(
        // Cells 2 and 5 share 1500 SNPs; cell 5 has 200 more of its own.
        SelectCase{"OnePair",
                   6,
                   {{{2, 5}, 1500}, {{5}, 200}},
                   "@[(cell1: 2, cell2: 5, coexistSnps: 1500, dissimilarity: 1.0), " + kEmpty +
                       ", " + kEmpty + "]",
                   "selected cell: 5 nSnps: 1700",
                   5},
        SelectCase{"MostCoCalledWins",
                   4,
                   {{{0, 3}, 1200}, {{1, 2}, 1800}},
                   "@[(cell1: 0, cell2: 3, coexistSnps: 1200, dissimilarity: 1.0), "
                   "(cell1: 1, cell2: 2, coexistSnps: 1800, dissimilarity: 1.0), " +
                       kEmpty + "]",
                   "selected cell: 2 nSnps: 1800",
                   2},
        // Equal co-called counts: the first pair; its cell1 has more calls.
        SelectCase{"FirstOnTiesAndTheBetterCoveredCell1",
                   4,
                   {{{0, 1}, 1000}, {{2, 3}, 1000}, {{0}, 5}},
                   "@[(cell1: 0, cell2: 1, coexistSnps: 1000, dissimilarity: 1.0), "
                   "(cell1: 2, cell2: 3, coexistSnps: 1000, dissimilarity: 1.0), " +
                       kEmpty + "]",
                   "selected cell: 0 nSnps: 1005",
                   0},
        SelectCase{"EqualCallsGiveCell2",
                   2,
                   {{{0, 1}, 1000}},
                   "@[(cell1: 0, cell2: 1, coexistSnps: 1000, dissimilarity: 1.0), " + kEmpty +
                       ", " + kEmpty + "]",
                   "selected cell: 1 nSnps: 1000",
                   1}),
    [](const testing::TestParamInfo<SelectCase>& info) { return std::string(info.param.name); });

// This goes to stderr, apart from the pair list and the selected cell, which are written to the
// handle passed in.
const std::string kNoPairWarning =
    "no cell pair qualified; the template cell is chosen by its number of called SNPs\n";

// Five SNPs are far below the 1000 co-called ones that a pair needs, so the choice falls back to
// the call counts. Cells 0 and 2 tie at 5, and the lower index comes first.
TEST(Select, WithoutAPairTheCellAtThreeQuartersOfTheCallOrderIsTaken) {
  // Called SNPs 5, 3, 5, 1: in call order cells 3, 1, 0, 2; position 3 is cell 2.
  auto m = matrixOf({"RRRRR", "RR.R.", "AAAAA", "R...."});
  Captured out;
  testing::internal::CaptureStderr();
  EXPECT_EQ(anchorpick::selectTemplateCell(m, 3, out.file()), 2);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), kNoPairWarning);
  EXPECT_EQ(out.text(), "cellPairs\n@[" + kEmpty + ", " + kEmpty + ", " + kEmpty +
                            "]\nselected cell: 2 nSnps: 5\n");
}

// A lone cell is never compared, so the pair search leaves its count unset. The 3 printed here
// shows that its calls are counted all the same.
TEST(Select, ALoneCellIsCounted) {
  auto m = matrixOf({"RR.A"});
  Captured out;
  testing::internal::CaptureStderr();
  EXPECT_EQ(anchorpick::selectTemplateCell(m, 3, out.file()), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), kNoPairWarning);
  EXPECT_EQ(fixtures::lines(out.text()).back(), "selected cell: 0 nSnps: 3");
}

// The error has to come before the "cellPairs" heading is printed, hence the empty output.
TEST(Select, AMatrixWithoutCellsHasNothingToSelect) {
  auto m = matrixOf({});
  Captured out;
  EXPECT_THROW(anchorpick::selectTemplateCell(m, 3, out.file()), suite::FatalError);
  EXPECT_EQ(out.text(), "");
}

// The function orders the cells by rising count, ties by index, and takes position floor(fraction
// x cells). Eight cells at 0.75 give position 6 of the order 7, 6, 5, 4, 3, 2, 1, 0, which is cell
// 1.
TEST(FindCellBynSNPs, ReturnsTheCellNotItsPosition) {
  const std::pair<std::vector<std::int64_t>, std::int64_t> cases[] = {
      {{5, 3, 5, 1}, 2},              // order 3, 1, 0, 2
      {{4, 1, 3, 2}, 0},              // order 1, 3, 2, 0
      {{7}, 0},                       // floor(0.75) = 0
      {{9, 9, 9}, 2},                 // ties by index; floor(2.25) = 2
      {{8, 7, 6, 5, 4, 3, 2, 1}, 1},  // position 6 of the reversed order
  };
  for (const auto& [counts, cell] : cases)
    EXPECT_EQ(anchorpick::findCellBynSNPs(counts, 0.75), cell) << testing::PrintToString(counts);
}

// Compares the path's text only; the file itself is not opened. SUITE_SOURCE_DIR has to be defined
// by the build as a string.
TEST(MtxFile, IsTheSourceDirectorysMatrix) {
  EXPECT_EQ(std::string(anchorpick::mtxFile),
            std::string(SUITE_SOURCE_DIR) + "/test_data/WC_CNV_chr1_nonzero.mtx");
}

}  // namespace
