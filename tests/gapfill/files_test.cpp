// The files beside the programs' reports: gapfill's chromosomes (--snps),
// its table written whole or not at all with a summary line, the barcode
// of the template (--barcodes), anchorpick's pair table, and threads that
// change nothing printed.
#include <gtest/gtest.h>

#include <filesystem>

#include "fixtures.hpp"
#include "haplotype_cells.hpp"
#include "matrix_fixtures.hpp"

namespace {

namespace fs = std::filesystem;
using testing_support::matrixOf;
using testing_support::mtxTextOf;

const std::string kAnchorpick = ANCHORPICK_BIN;

fixtures::RunResult runIn(const fixtures::TempDir& work, const std::string& command) {
  return fixtures::run(command, work.path());
}

// Ten SNPs, chr1 the first five and chr2 the rest. The template (cell 0)
// lacks SNP 4, the last of chr1; two cells call it ALT and agree with the
// template on chr1 but not on chr2. Within chr1 their three anchors all
// agree: two ALT votes. Across the border the nearest four anchors split
// two to two, so neither votes and SNP 4 stays unknown.
const std::vector<std::string> kTwoChromosomes = {"RRRR.AAAAA", "RRRRARRRRR", "RRRRARRRRR"};

std::string snpsFile() {
  std::string text = "CHROM\tPOS\tID\tREF\tALT\n";
  for (int s = 0; s < 10; ++s)
    text += std::string(s < 5 ? "chr1" : "chr2") + "\t" + std::to_string(100 + s) + "\t.\tC\tT\n";
  return text;
}

TEST(GapfillSnps, AnchorsNeverCrossIntoAnotherChromosome) {
  fixtures::TempDir work;
  fixtures::writeFile(work / "m.mtx", mtxTextOf(matrixOf(kTwoChromosomes)));
  fixtures::writeFile(work / "snps.tsv", snpsFile());
  const std::string run = std::string(PROGRAM_BIN) + " --matrix m.mtx --template 0 --anchors 3";
  auto crossing = runIn(work, run + " --output t.tsv");
  ASSERT_EQ(crossing.status, 0) << crossing.err;
  EXPECT_NE(crossing.out.find("@[0, 0, 0, 0, -1, 1, 1, 1, 1, 1]"), std::string::npos);
  auto within = runIn(work, run + " --output t.tsv --snps snps.tsv");
  ASSERT_EQ(within.status, 0) << within.err;
  EXPECT_NE(within.out.find("@[0, 0, 0, 0, 1, 1, 1, 1, 1, 1]"), std::string::npos);
  std::string table = "snp\tCHROM\tPOS\tREF\tALT\tgenotype\tstatus\n";
  for (int s = 0; s < 10; ++s)
    table += std::to_string(s + 1) + "\t" + (s < 5 ? "chr1" : "chr2") + "\t" +
             std::to_string(100 + s) + "\tC\tT\t" + (s < 4 ? "0" : "1") + "\t" +
             (s == 4 ? "inferred" : "observed") + "\n";
  EXPECT_EQ(fixtures::readFile(work / "t.tsv"), table);
  EXPECT_EQ(within.err,
            "gapfill: template cell 0: 9 observed, 1 inferred, 0 unknown SNPs; table "
            "t.tsv\n");

  // A chromosome that comes back after another cannot keep its anchors.
  fixtures::writeFile(work / "mixed.tsv",
                      "CHROM\tPOS\tID\tREF\tALT\nchr1\t1\t.\tC\tT\n"
                      "chr2\t2\t.\tC\tT\nchr1\t3\t.\tC\tT\n");
  auto mixed = runIn(work, run + " --output t.tsv --snps mixed.tsv");
  EXPECT_EQ(mixed.status, 1);
  EXPECT_EQ(mixed.err,
            "mixed.tsv: line 4: chromosome chr1 comes back after another one; its "
            "rows must be adjacent\n");
}

TEST(GapfillOutput, ReplacesTheTableOnlyWhenItIsWhole) {
  fixtures::TempDir work;
  fixtures::writeFile(work / "m.mtx", mtxTextOf(matrixOf(kTwoChromosomes)));
  fixtures::writeFile(work / "bad.mtx",
                      "%%MatrixMarket matrix coordinate integer general\n2 2 1\n1 1 3\n");
  fixtures::writeFile(work / "kept.txt", "the user's file\n");
  fs::create_symlink("kept.txt", work / "t.tsv");
  const std::string program = std::string(PROGRAM_BIN) + " --template 0 --output t.tsv";
  for (const char* matrix : {"none.mtx", "bad.mtx"}) {
    SCOPED_TRACE(matrix);
    auto r = runIn(work, program + " --matrix " + std::string(matrix));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(fixtures::readFile(work / "t.tsv"), "the user's file\n");
  }
  // A directory in the table's place is found before the work.
  fs::create_directory(work / "dir.tsv");
  auto dir =
      runIn(work, std::string(PROGRAM_BIN) + " --template 0 --matrix m.mtx --output dir.tsv");
  EXPECT_EQ(dir.status, 1);
  EXPECT_EQ(dir.out, "");
  EXPECT_EQ(dir.err, "cannot open file stream: dir.tsv (it is a directory)\n");
  fs::remove(work / "dir.tsv");
  // A sound run replaces the link, not the file it points to, and leaves
  // no temporary behind.
  auto r = runIn(work, program + " --matrix m.mtx");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_FALSE(fs::is_symlink(work / "t.tsv"));
  EXPECT_EQ(fixtures::readFile(work / "kept.txt"), "the user's file\n");
  EXPECT_EQ(fixtures::lines(fixtures::readFile(work / "t.tsv")).size(), 11u);
  int files = 0;
  for (const auto& entry : fs::directory_iterator(work.path())) files += !entry.is_directory();
  EXPECT_EQ(files, 4);
}

TEST(Barcodes, NameTheTemplateOnStandardErrorOnly) {
  fixtures::TempDir work;
  const auto cells = testing_support::pairCells();
  fixtures::writeFile(work / "m.mtx", mtxTextOf(matrixOf(cells)));
  // snptally's list as given: a comment and a repeated barcode, which take
  // no column.
  fixtures::writeFile(work / "bc.tsv", "#barcodes\nAAAC-1\nAAAG-1\nAAAC-1\nAAAT-1\n");
  fixtures::writeFile(work / "two.tsv", "AAAC-1\nAAAG-1\n");
  const std::string gapfill = std::string(PROGRAM_BIN) + " --matrix m.mtx";
  const std::string anchorpick = kAnchorpick + " --matrix m.mtx";
  const auto plainGapfill = runIn(work, gapfill);
  const auto plainAnchorpick = runIn(work, anchorpick);
  ASSERT_EQ(plainGapfill.status, 0);
  auto r = runIn(work, anchorpick + " --barcodes bc.tsv");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, plainAnchorpick.out);
  EXPECT_EQ(r.err, "template cell 1 (matrix column 2): barcode AAAG-1\n");
  r = runIn(work, gapfill + " --barcodes bc.tsv --output t.tsv");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, plainGapfill.out);
  EXPECT_EQ(r.err,
            "gapfill: template cell 1 (matrix column 2, barcode AAAG-1): 1199 observed, 1 "
            "inferred, 0 unknown SNPs; table t.tsv\n");
  for (const std::string& program : {anchorpick, gapfill}) {
    r = runIn(work, program + " --barcodes two.tsv");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err,
              "two.tsv: 2 barcodes, but the matrix has 3 cells; the list must be the one "
              "snptally wrote or read for this matrix\n");
  }
  // One line inside the reader's buffer, one longer than the buffer.
  for (const std::size_t length : {std::size_t{70000}, std::size_t{3} << 20}) {
    fixtures::writeFile(work / "long.tsv", "AAAC-1\n" + std::string(length, 'A') + "\nAAAG-1\n");
    r = runIn(work, anchorpick + " --barcodes long.tsv");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err.rfind("long.tsv: line 2: a line longer than the 65536 bytes", 0), 0u)
        << r.err.substr(0, 200);
    EXPECT_LT(r.err.size(), 400u);
  }
}

TEST(AnchorpickPairTable, EveryComparedPairWithItsAgreement) {
  fixtures::TempDir work;
  // Cells 0 and 1 qualify on 1197 co-called SNPs; cell 2 has 30 calls, too
  // few for any qualifying pair, and is not compared. Cells 3 and 4 call
  // every SNP and disagree with cells 0 and 1 on half of them.
  auto cells = testing_support::pairCells();
  std::string half(1200, 'R');
  for (int s = 0; s < 1200; s += 2) half[s] = 'A';
  cells.push_back(half);
  cells.push_back(half);
  fixtures::writeFile(work / "m.mtx", mtxTextOf(matrixOf(cells)));
  const std::string program = kAnchorpick + " --matrix m.mtx --pairs 2";
  const auto plain = runIn(work, program);
  ASSERT_EQ(plain.status, 0) << plain.err;
  for (const char* threads : {"1", "4"}) {
    SCOPED_TRACE(threads);
    auto r =
        runIn(work, program + " --threads " + std::string(threads) + " --pair-table pairs.tsv");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, plain.out);
    // The second qualifying pair, (3, 4), ends the search.
    EXPECT_EQ(fixtures::readFile(work / "pairs.tsv"),
              "cell1\tcell2\tshared\tagreement\tqualifies\n"
              "0\t1\t1197\t1.0\t1\n0\t3\t1198\t0.4991652754590985\t0\n"
              "0\t4\t1198\t0.4991652754590985\t0\n1\t3\t1199\t0.4995829858215179\t0\n"
              "1\t4\t1199\t0.4995829858215179\t0\n3\t4\t1200\t1.0\t1\n");
  }
  EXPECT_NE(plain.out.find("(cell1: 3, cell2: 4, coexistSnps: 1200, dissimilarity: 1.0)"),
            std::string::npos);
  auto r = runIn(work, program + " --pair-table m.mtx");
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "anchorpick: --pair-table: m.mtx is the input file m.mtx\n");
  for (const char* bad : {"--pairs 100001", "--threads 0"}) {
    r = runIn(work, kAnchorpick + " --matrix m.mtx " + std::string(bad));
    EXPECT_EQ(r.status, 2) << bad;
    EXPECT_EQ(r.out, "") << bad;
  }
}

}  // namespace
