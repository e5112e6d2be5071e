// Loading a genotype matrix file into the dense matrix.
#include <gtest/gtest.h>

#include "fixtures.hpp"
#include "matrix/genotype_matrix.hpp"
#include "matrix_fixtures.hpp"
#include "utils/error.hpp"

namespace {

using testing_support::Captured;

using fixtures::kBanner;

// Pads the text with blanks to 50 characters and ends the line: "3 1 1" gets 45 blanks, "" gets
// 50. The text must not exceed 50 characters, because the subtraction is unsigned and would wrap
// to a huge count.
std::string padded(const std::string& size) {
  return size + std::string(50 - size.size(), ' ') + "\n";
}

// The matrix as one text per cell ('.', 'R', 'A' per SNP).
std::vector<std::string> cellTexts(const anchorpick::GenotypeMatrix& m) {
  std::vector<std::string> cells;
  // The walk goes cell by cell, so a file's column becomes an index in the result and its row a
  // position in that text: the entry "4 2 2" of a 5 x 3 matrix gives cells[1] == "...A.".
  for (std::int64_t c = 0; c < m.ncells; ++c) {
    std::string text;
    // Whatever is neither gREF nor gALT shows as '.', so an entry missing from the file is visible
    // in the expected texts.
    for (auto g : m.cell(c)) text += g == suite::gREF ? 'R' : g == suite::gALT ? 'A' : '.';
    cells.push_back(text);
  }
  return cells;
}

// One intact file with what loading it must print and produce. The cells field holds one string
// per cell, so a matrix of two cells without SNPs is {"", ""} and not an empty vector.
struct LoadCase {
  const char* name;
  std::string file;
  std::string printed;
  std::vector<std::string> cells;
};

// GoogleTest finds this overload by its name and signature; without it a failing case would be
// shown as a dump of the struct's bytes.
void PrintTo(const LoadCase& c, std::ostream* os) {
  *os << c.name;
}

class Load : public testing::TestWithParam<LoadCase> {};

// Runs the loader on text held in memory and compares two results: the size lines it prints to the
// handle it is given, and the whole matrix, so a value stored in a wrong cell fails as well as a
// missing one.
TEST_P(Load, PrintsTheSizeLinesAndFillsTheMatrix) {
  const LoadCase& c = GetParam();
  suite::LineReader in(c.file, "m.mtx");
  Captured out;
  auto loaded = anchorpick::loadGenotypeMatrix(in, out.file());
  EXPECT_EQ(out.text(), c.printed);
  EXPECT_EQ(cellTexts(loaded.gtMtx), c.cells);
}

// In FewerEntriesThanAnnounced the row 3, column 2 entry is absent, which gives cell 1 the text
// "AA.R". In LastRepeatWins the value 2 is stored first and then overwritten by 1, hence 'R'. The
// lambda turns the case name into the test's name, so names must be unique and hold only letters,
// digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Files, Load,
    testing::Values(
        LoadCase{"SizeLineOnly",
                 kBanner + "5 3 0\n",
                 "nsnps 5\nncells 3\ntotalEntries 0\n",
                 {".....", ".....", "....."}},
        // Row 4, column 2 is cell 1, SNP 3.
        LoadCase{"OneAltEntry",
                 kBanner + "5 3 1\n4 2 2\n",
                 "nsnps 5\nncells 3\ntotalEntries 1\n",
                 {".....", "...A.", "....."}},
        LoadCase{"OneRefEntry",
                 kBanner + "5 3 1\n4 2 1\n",
                 "nsnps 5\nncells 3\ntotalEntries 1\n",
                 {".....", "...R.", "....."}},
        LoadCase{"LastRepeatWins",
                 kBanner + "2 1 2\n1 1 2\n1 1 1\n",
                 "nsnps 2\nncells 1\ntotalEntries 2\n",
                 {"R."}},
        // Ten entries announced, seven present: the count is printed, not checked.
        LoadCase{"FewerEntriesThanAnnounced",
                 kBanner + "4 2 10\n1 1 1\n2 1 2\n3 1 1\n4 1 2\n1 2 2\n2 2 2\n4 2 1\n",
                 "nsnps 4\nncells 2\ntotalEntries 10\n",
                 {"RARA", "AA.R"}},
        LoadCase{"TabsBlanksAndCrLf",
                 kBanner + "3\t2  2\r\n1\t1\t2\r\n3   2 \t 1\r\n",
                 "nsnps 3\nncells 2\ntotalEntries 2\n",
                 {"A..", "..R"}},
        LoadCase{"FourthFieldOnTheSizeLine",
                 kBanner + "2 2 1 99\n2 2 1\n",
                 "nsnps 2\nncells 2\ntotalEntries 1\n",
                 {"..", ".R"}},
        // The writer's size line: the size text, then the rest of 50 blanks.
        LoadCase{"WriterPadding",
                 kBanner + padded("3 1 1") + "2 1 2\n",
                 "nsnps 3\nncells 1\ntotalEntries 1\n",
                 {".A."}},
        LoadCase{"BlankLinesAndNoFinalLineFeed",
                 kBanner + "2 1 2\n\n \t\n1 1 1\n   \n2 1 2",
                 "nsnps 2\nncells 1\ntotalEntries 2\n",
                 {"RA"}},
        LoadCase{"ExtraEntryFields",
                 kBanner + "1 1 1\n1 1 2 7 8\n",
                 "nsnps 1\nncells 1\ntotalEntries 1\n",
                 {"A"}},
        LoadCase{"NoSnps", kBanner + "0 2 0\n", "nsnps 0\nncells 2\ntotalEntries 0\n", {"", ""}}),
    [](const testing::TestParamInfo<LoadCase>& info) { return std::string(info.param.name); });

// A file that must be refused. The message is compared whole, and sizeLinesPrinted tells on which
// side of the printing the failure falls: a bad size line leaves the output empty, while a bad
// entry is met only after the three size lines are out.
struct BadCase {
  const char* name;
  std::string file;
  std::string message;
  bool sizeLinesPrinted;
};

void PrintTo(const BadCase& c, std::ostream* os) {
  *os << c.name;
}

class BadFile : public testing::TestWithParam<BadCase> {};

// Expects a FatalError with the exact text and status 1. An exception of another type is not
// caught here, so GoogleTest reports it as a failure of the case.
TEST_P(BadFile, EndsWithAMessage) {
  const BadCase& c = GetParam();
  suite::LineReader in(c.file, "m.mtx");
  Captured out;
  try {
    anchorpick::loadGenotypeMatrix(in, out.file());
    // Records the failure without leaving the test, so the check of the printed text below still
    // runs.
    ADD_FAILURE() << "loaded without an error";
  } catch (const suite::FatalError& e) {
    EXPECT_EQ(std::string(e.what()), c.message);
    EXPECT_EQ(e.status(), 1);
  }
  // Compares two booleans: the output must be empty exactly when no size lines are expected. Their
  // wording is left to the Load cases.
  EXPECT_EQ(out.text().empty(), !c.sizeLinesPrinted) << out.text();
}

INSTANTIATE_TEST_SUITE_P(
    Files, BadFile,
    testing::Values(
        BadCase{"Empty", "", "cannot read from stream", false},
        BadCase{"BannerOnly", kBanner, "cannot read from stream", false},
        BadCase{"ValueZero", kBanner + "2 2 1\n1 1 0\n", "mtx geno is not 1 or 2", true},
        BadCase{"ValueThree", kBanner + "2 2 1\n1 1 3\n", "mtx geno is not 1 or 2", true},
        BadCase{"EntryNotAnInteger", kBanner + "2 2 1\n1 x 1\n", "invalid integer: x", true},
        BadCase{"ExtraEntryFieldNotAnInteger", kBanner + "2 2 1\n1 1 1 z\n", "invalid integer: z",
                true},
        BadCase{"SizeNotAnInteger", kBanner + "5 3 abc\n", "invalid integer: abc", false},
        BadCase{"FourthSizeFieldNotAnInteger", kBanner + "5 3 0 x\n", "invalid integer: x", false},
        BadCase{"TwoSizes", kBanner + "5 3\n",
                "m.mtx: line 2: the size line needs three integers (rows, columns, entries)",
                false},
        // An unfinished file from the writer: its size line is still blank.
        BadCase{"BlankSizeLine", kBanner + padded(""),
                "m.mtx: line 2: the size line is blank: the matrix file is unfinished (the run "
                "that wrote it did not complete)",
                false},
        BadCase{"NegativeRows", kBanner + "-1 3 0\n",
                "m.mtx: line 2: negative matrix size (rows -1, columns 3)", false},
        BadCase{"NegativeColumns", kBanner + "4 -2 0\n",
                "m.mtx: line 2: negative matrix size (rows 4, columns -2)", false},
        BadCase{"EntryWithOneField", kBanner + "2 2 1\n1 1 1\n7\n",
                "m.mtx: line 4: an entry needs three fields (row, column, value)", true},
        BadCase{"EntryWithTwoFields", kBanner + "2 2 1\n1 1\n",
                "m.mtx: line 3: an entry needs three fields (row, column, value)", true},
        BadCase{"RowZero", kBanner + "2 2 1\n0 1 1\n",
                "m.mtx: line 3: row 0 is outside the matrix (1 to 2)", true},
        BadCase{"RowPastTheEnd", kBanner + "2 2 1\n1 1 1\n3 1 1\n",
                "m.mtx: line 4: row 3 is outside the matrix (1 to 2)", true},
        BadCase{"ColumnZero", kBanner + "2 2 1\n1 0 2\n",
                "m.mtx: line 3: column 0 is outside the matrix (1 to 2)", true},
        BadCase{"ColumnPastTheEnd", kBanner + "2 2 1\n1 3 2\n",
                "m.mtx: line 3: column 3 is outside the matrix (1 to 2)", true},
        BadCase{"EntryInAMatrixWithoutCells", kBanner + "2 0 1\n1 1 2\n",
                "m.mtx: line 3: column 1 is outside the matrix (1 to 0)", true},
        BadCase{"SizeBeyondAnyMemory", kBanner + "9223372036854775807 2 0\n",
                "m.mtx: cannot allocate the genotype matrix of 2 cells x 9223372036854775807 SNPs "
                "(more bytes than fit)",
                true}),
    [](const testing::TestParamInfo<BadCase>& info) { return std::string(info.param.name); });

// The file's codes 1 and 2 map to gREF and gALT. Zero is refused like any other number, so a file
// cannot spell out an unknown genotype; it has to leave the entry out.
TEST(ToBinaryGeno, OnlyOneAndTwoAreCalls) {
  EXPECT_EQ(anchorpick::toBinaryGeno(1), suite::gREF);
  EXPECT_EQ(anchorpick::toBinaryGeno(2), suite::gALT);
  for (std::int64_t bad : {0, 3, -1})
    EXPECT_THROW(anchorpick::toBinaryGeno(bad), suite::FatalError) << bad;
}

// Pins the layout: cell c begins c times the number of SNPs into the buffer. A fresh matrix is all
// gUnknown, which the loader's cases depend on for every position that no entry names.
TEST(GenotypeMatrix, CellsLieSideBySideInOneBuffer) {
  // Cells come first here and SNPs second, the reverse of a matrix file's size line, which gives
  // rows (SNPs) before columns (cells).
  auto m = anchorpick::makeGenotypeMatrix(3, 4);
  EXPECT_EQ(m.cell(1).data(), m.cell(0).data() + 4);
  EXPECT_EQ(m.cell(2).size(), 4u);
  for (std::int64_t c = 0; c < 3; ++c)
    for (auto g : m.cell(c)) EXPECT_EQ(g, suite::gUnknown);
}

}  // namespace
