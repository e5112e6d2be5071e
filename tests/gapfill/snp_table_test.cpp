// The SNP annotation that gapfill reads and the table of the completed
// vector that it writes.
#include <gtest/gtest.h>

#include "fixtures.hpp"
#include "gapfill/snp_table.hpp"
#include "utils/error.hpp"

namespace {

using suite::gALT;
using suite::gREF;
using suite::gUnknown;

TEST(ReadSnpAnnot, KeepsEachRowsPosRefAndAlt) {
  fixtures::TempDir dir;
  // snptally's header and rows; a blank line is passed over, CR LF accepted.
  fixtures::writeFile(dir / "a.txt", "POS\tREF\tALT\r\n3000123\tA\tG\r\n\n3000456\tC\tT\n");
  const auto annot = gapfill::readSnpAnnot(dir / "a.txt");
  ASSERT_EQ(annot.rows(), 2);
  // The row comes back as its original tab-joined text; the line's CR must be gone, or it would
  // trail the G here.
  EXPECT_EQ(annot.row(0), "3000123\tA\tG");
  EXPECT_EQ(annot.row(1), "3000456\tC\tT");
  EXPECT_EQ(annot.path, dir / "a.txt");
}

TEST(ReadSnpAnnot, RefusesWhatSnptallyDoesNotWrite) {
  const std::pair<const char*, const char*> cases[] = {
      {"", ": line 1: the header must be POS, REF and ALT separated by tabs"},
      {"POS REF ALT\n1\tA\tG\n", ": line 1: the header must be POS, REF and ALT separated by tabs"},
      {"snp\tgenotype\tstatus\n",
       ": line 1: the header must be POS, REF and ALT separated by tabs"},
      {"POS\tREF\tALT\n1\tA\n",
       ": line 2: a SNP line needs three tab-separated fields (POS, REF, ALT)"},
      {"POS\tREF\tALT\n1\tA\tG\t0\n",
       ": line 2: a SNP line needs three tab-separated fields (POS, REF, ALT)"},
      {"POS\tREF\tALT\n1\tA\t\n",
       ": line 2: a SNP line needs three tab-separated fields (POS, REF, ALT)"},
      {"POS\tREF\tALT\n1 A G\n",
       ": line 2: a SNP line needs three tab-separated fields (POS, REF, ALT)"},
      {"POS\tREF\tALT\n1\tA\tG\nchr1\tA\tG\n", ": line 3: invalid integer: chr1"},
  };
  fixtures::TempDir dir;
  for (const auto& [text, message] : cases) {
    SCOPED_TRACE(text);
    fixtures::writeFile(dir / "a.txt", text);
    try {
      gapfill::readSnpAnnot(dir / "a.txt");
      // Reached only when nothing was thrown; it does not stop the loop, so the remaining texts
      // are still tried.
      ADD_FAILURE() << "accepted";
    } catch (const suite::FatalError& e) {
      EXPECT_EQ(std::string(e.what()), dir / "a.txt" + message);
      EXPECT_EQ(e.status(), 1);
    }
  }
  EXPECT_THROW(gapfill::readSnpAnnot(dir / "none.txt"), suite::FatalError);
}

TEST(WriteSnpTable, OneLinePerSnpWithItsStatus) {
  fixtures::TempDir dir;
  // The status comes from comparing the two vectors: SNP 2 is unknown in the template but gALT in
  // the full one, so it is inferred with genotype 1; SNP 4 is unknown in both and prints -1.
  const std::vector<suite::Genotype> templateGeno = {gREF, gUnknown, gALT, gUnknown};
  const std::vector<suite::Genotype> fullGeno = {gREF, gALT, gALT, gUnknown};
  {
    // The inner block ends the writer's life before the file is read back.
    suite::OutputFile table(dir / "t.tsv");
    gapfill::writeSnpTable(table, templateGeno, fullGeno, nullptr);
  }
  EXPECT_EQ(fixtures::readFile(dir / "t.tsv"),
            "snp\tgenotype\tstatus\n1\t0\tobserved\n2\t1\tinferred\n3\t1\tobserved\n"
            "4\t-1\tunknown\n");
  fixtures::writeFile(dir / "a.txt", "POS\tREF\tALT\n10\tA\tG\n20\tC\tT\n30\tG\tA\n40\tT\tC\n");
  const auto annot = gapfill::readSnpAnnot(dir / "a.txt");
  {
    // This reuses the first table's path, and the whole-file comparison below fails if any of the
    // old text remains.
    suite::OutputFile table(dir / "t.tsv");
    gapfill::writeSnpTable(table, templateGeno, fullGeno, &annot);
  }
  EXPECT_EQ(fixtures::readFile(dir / "t.tsv"),
            "snp\tPOS\tREF\tALT\tgenotype\tstatus\n1\t10\tA\tG\t0\tobserved\n"
            "2\t20\tC\tT\t1\tinferred\n3\t30\tG\tA\t1\tobserved\n4\t40\tT\tC\t-1\tunknown\n");
}

}  // namespace
