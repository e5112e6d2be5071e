// The anchorpick program, run without arguments as a user runs it, and with
// every option spelled out at its default value, which must change nothing.
// The test variant reads its matrix from the build tree; each case writes it
// there.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>

#include "fixtures.hpp"

namespace {

namespace fs = std::filesystem;

const std::string kMatrix = FIXED_MATRIX;
using fixtures::kBanner;
const std::string kEmpty = "(cell1: 0, cell2: 0, coexistSnps: 0, dissimilarity: 0.0)";

std::string padded(const std::string& size) {
  return size + std::string(50 - size.size(), ' ') + "\n";
}

// Cells 3 and 6 (columns) share SNPs 1 to 1500, cell 6 also has 1501 to 1700.
std::string onePairMatrix() {
  std::string text = kBanner + padded("1700 6 3200");
  for (int row = 1; row <= 1700; ++row) {
    if (row <= 1500) text += std::to_string(row) + " 3 1\n";
    text += std::to_string(row) + " 6 " + (row <= 1500 ? "1" : "2") + "\n";
  }
  return text;
}

// What a case puts at the matrix path: a file, nothing, or a directory.
struct ProgramCase {
  const char* name;
  std::optional<std::string> file;
  bool directory;
  int status;
  std::string out;
  std::string err;
  std::string env;
};

std::string asanOptions(const std::string& extra) {
  const char* inherited = std::getenv("ASAN_OPTIONS");
  return "ASAN_OPTIONS='" + std::string(inherited ? inherited : "") + ":" + extra + "'";
}

// Standard error without the notes that a sanitizer build adds ("==pid==...").
std::string withoutSanitizerNotes(const std::string& err) {
  std::string kept;
  for (const auto& line : fixtures::lines(err))
    if (line.rfind("==", 0) != 0) kept += line + "\n";
  return kept;
}

TEST(Anchorpick, WholeOutputOfEachMatrixFile) {
  const std::string head = kMatrix + "\n";
  const ProgramCase cases[] = {
      // Called SNPs 3, 2, 2 and no pair: in call order cells 1, 2, 0, and
      // position floor(3 x 0.75) = 2 is cell 0.
      {"NoPair", kBanner + padded("4 3 7") + "1 1 1\n2 1 2\n4 1 1\n1 2 2\n3 2 2\n2 3 1\n4 3 2\n",
       false, 0,
       head + "nsnps 4\nncells 3\ntotalEntries 7\ncellPairs\n@[" + kEmpty + ", " + kEmpty + ", " +
           kEmpty + "]\nselected cell: 0 nSnps: 3\n0\n",
       "no cell pair qualified; the template cell is chosen by its number of called SNPs\n", ""},
      {"OnePair", onePairMatrix(), false, 0,
       head +
           "nsnps 1700\nncells 6\ntotalEntries 3200\ncellPairs\n"
           "@[(cell1: 2, cell2: 5, coexistSnps: 1500, dissimilarity: 1.0), " +
           kEmpty + ", " + kEmpty + "]\nselected cell: 5 nSnps: 1700\n5\n",
       "", ""},
      {"Missing", std::nullopt, false, 1, head, "cannot open file stream: " + kMatrix + "\n", ""},
      {"Directory", std::nullopt, true, 1, head, "cannot open file stream: " + kMatrix + "\n", ""},
      {"ValueThree", kBanner + "2 2 1\n1 1 3\n", false, 1,
       head + "nsnps 2\nncells 2\ntotalEntries 1\n",
       "mtx geno is not 1 or 2\n" + kMatrix +
           ": line 3: a count above 2 (3): this looks like a count matrix (_totalMtx.mtx or "
           "_AltMtx.mtx), not the genotype matrix (_gtMtx.mtx): 1 1 3\n",
       ""},
      {"ShortSizeLine", kBanner + "2 2\n", false, 1, head,
       kMatrix + ": line 2: the size line needs three integers (rows, columns, entries)\n", ""},
      {"NoCell", kBanner + "5 0 0\n", false, 1, head + "nsnps 5\nncells 0\ntotalEntries 0\n",
       kMatrix + ": the matrix has no cell, so there is no cell to select\n", ""},
      {"TooLarge", kBanner + "100000000 100000000 0\n", false, 1,
       head + "nsnps 100000000\nncells 100000000\ntotalEntries 0\n",
       kMatrix + ": line 2: cannot allocate the genotype matrix of 100000000 cells x 100000000 "
                 "SNPs: the size line declares more than the 134217728 rows and columns "
                 "together that these programs take\n",
       // Sanitizer builds report a huge allocation instead of failing it.
       asanOptions("allocator_may_return_null=1")},
  };
  fixtures::TempDir work;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(kMatrix);
    fixtures::makeDirs(fs::path(kMatrix).parent_path().string());
    if (c.file) fixtures::writeFile(kMatrix, *c.file);
    if (c.directory) fixtures::makeDirs(kMatrix);
    for (const std::string& args : std::vector<std::string>{
             "", " --matrix '" + kMatrix + "' --pairs 3 --min-shared 1000 --max-dissim 0.0099"}) {
      SCOPED_TRACE(args);
      auto r = fixtures::run(FIXED_BIN + args, work.path(),
                             c.env.empty() ? std::vector<std::string>{} : std::vector{c.env});
      EXPECT_EQ(r.status, c.status);
      EXPECT_EQ(r.out, c.out);
      EXPECT_EQ(withoutSanitizerNotes(r.err), c.err);
    }
  }
  fs::remove_all(kMatrix);
}

}  // namespace
