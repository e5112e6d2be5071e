// The gapfill program, run without arguments as a user runs it, and with
// every option spelled out at its default value, which must change nothing.
// The test variant reads its matrix from the build tree; each case writes it
// there.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

#include "fixtures.hpp"
#include "haplotype_cells.hpp"
#include "matrix_fixtures.hpp"

namespace {

using testing_support::allRef;
using testing_support::pairCells;

namespace fs = std::filesystem;

const std::string kMatrix = FIXED_MATRIX;
const std::string kEmpty = "(cell1: 0, cell2: 0, coexistSnps: 0, dissimilarity: 0.0)";
const std::string kNoPair =
    "no cell pair qualified; the template cell is chosen by its number of called SNPs\n";

// Twelve SNPs. Cell 3 is the template (ten calls; the last of the call
// order 2, 0, 1, 3) and lacks SNPs 4 and 9. Cells 0 and 1 carry its
// haplotype and call SNP 4 gREF and SNP 9 gALT; cell 2 carries the other
// haplotype and calls SNP 9 gREF, an alternative vote.
const std::vector<std::string> kSmall = {".RARRARRAAR.", ".RARRARRAAR.", ".ARA.RAA.R..",
                                         "RRAR.ARRA.RA"};

struct ProgramCase {
  const char* name;
  std::optional<std::string> file;
  int status;
  std::string out;
  std::string err;
};

TEST(Gapfill, WholeOutputOfEachMatrixFile) {
  const std::string head = kMatrix + "\n";
  const std::string emptyPairs = "@[" + kEmpty + ", " + kEmpty + ", " + kEmpty + "]\n";
  const std::string smallLoad = head + "nsnps 12\nncells 4\ntotalEntries 37\n";
  const std::string smallPick = "cellPairs\n" + emptyPairs + "selected cell: 3 nSnps: 10\n";
  const std::string pairLoad = head + "nsnps 1200\nncells 3\ntotalEntries 2427\n";
  const std::string pairPick =
      "cellPairs\n@[(cell1: 0, cell2: 1, coexistSnps: 1197, dissimilarity: 1.0), " + kEmpty + ", " +
      kEmpty + "]\nselected cell: 1 nSnps: 1199\n";
  const ProgramCase cases[] = {
      {"Small", testing_support::mtxTextOf(testing_support::matrixOf(kSmall)), 0,
       smallLoad + smallPick + "3\n" + smallLoad + smallPick +
           "@[0, 0, 1, 0, 0, 1, 0, 0, 1, 1, 0, 1]\n",
       kNoPair + kNoPair},
      {"Pair", testing_support::mtxTextOf(testing_support::matrixOf(pairCells())), 0,
       pairLoad + pairPick + "1\n" + pairLoad + pairPick + allRef(1200) + "\n", ""},
      // anchorpick's run meets the missing file first and ends the program.
      {"Missing", std::nullopt, 1, head, "cannot open file stream: " + kMatrix + "\n"},
      {"NoCell", "%%MatrixMarket matrix coordinate integer general\n3 0 0\n", 1,
       head + "nsnps 3\nncells 0\ntotalEntries 0\n",
       kMatrix + ": the matrix has no cell, so there is no cell to select\n"},
  };
  fixtures::TempDir work;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(kMatrix);
    fixtures::makeDirs(fs::path(kMatrix).parent_path().string());
    if (c.file) fixtures::writeFile(kMatrix, *c.file);
    for (const std::string& args : std::vector<std::string>{
             "",
             " --matrix '" + kMatrix +
                 "' --pairs 3 --min-shared 1000 --max-dissim 0.0099 --stop-index 20"
                 " --error-rate 0.1 --vote-threshold 0.99 --call-threshold 0.98 --anchors 10"}) {
      SCOPED_TRACE(args);
      auto r = fixtures::run(FIXED_BIN + args, work.path());
      EXPECT_EQ(r.status, c.status);
      EXPECT_EQ(r.out, c.out);
      EXPECT_EQ(r.err, c.err);
    }
  }
  fs::remove_all(kMatrix);
}

}  // namespace
