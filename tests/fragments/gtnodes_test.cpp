/*
 * Checks how reads over a SNP become per-cell allele strings, from a single CIGAR lookup up to a
 * query of a whole BAM. The parameterized cases ask whether a read has an aligned base at a
 * position. The fixture writes a small BAM and VCF, and its tests step the VCF reader to a record
 * before they collect that record's cells. The last test feeds one read straight into an
 * observation to pass the depth limit.
 */
#include "fragments/gtnodes.hpp"

#include <gtest/gtest.h>

#include "fixtures.hpp"

namespace {

struct AlignedCase {
  const char* sam;  // a read on chr1
  // 1-based, like POS in SAM and VCF.
  std::int64_t position;
  bool aligned;
};

class AlignedBase : public testing::TestWithParam<AlignedCase> {};

// 5M3D5M from 101 covers 101 to 105 and 109 to 113, so 106 and 108 lie in the deletion. In 5M2I5M
// the insertion uses up no reference position, so 106 is the first base of the second 5M. Leading
// clips do not shift the start either: in 3S2H2=1X the X falls on 103.
TEST_P(AlignedBase, OnlyMatchOperationsHoldTheSnp) {
  const auto read = fixtures::samRecord(GetParam().sam);
  EXPECT_EQ(suite::alignsBaseAt(GetParam().position, *read), GetParam().aligned);
}

// Reads start at 1-based 101.
INSTANTIATE_TEST_SUITE_P(
    Cigars, AlignedBase,
    testing::Values(AlignedCase{"r\t0\tchr1\t101\t60\t10M\t*\t0\t0\tAAAAAAAAAA\t*", 100, false},
                    AlignedCase{"r\t0\tchr1\t101\t60\t10M\t*\t0\t0\tAAAAAAAAAA\t*", 101, true},
                    AlignedCase{"r\t0\tchr1\t101\t60\t10M\t*\t0\t0\tAAAAAAAAAA\t*", 110, true},
                    AlignedCase{"r\t0\tchr1\t101\t60\t10M\t*\t0\t0\tAAAAAAAAAA\t*", 111, false},
                    AlignedCase{"r\t0\tchr1\t101\t60\t3S2H2=1X\t*\t0\t0\tAAAAAA\t*", 103, true},
                    AlignedCase{"r\t0\tchr1\t101\t60\t5M3D5M\t*\t0\t0\tAAAAAAAAAA\t*", 105, true},
                    AlignedCase{"r\t0\tchr1\t101\t60\t5M3D5M\t*\t0\t0\tAAAAAAAAAA\t*", 106, false},
                    AlignedCase{"r\t0\tchr1\t101\t60\t5M3D5M\t*\t0\t0\tAAAAAAAAAA\t*", 108, false},
                    AlignedCase{"r\t0\tchr1\t101\t60\t5M3D5M\t*\t0\t0\tAAAAAAAAAA\t*", 109, true},
                    AlignedCase{"r\t0\tchr1\t101\t60\t2M1000N5M\t*\t0\t0\tAAAAAAA\t*", 503, false},
                    AlignedCase{"r\t0\tchr1\t101\t60\t5M2I5M\t*\t0\t0\tAAAAAAAAAAAA\t*", 106,
                                true}));

// Reads over chr1:100 A>G, in file order: GGGG shows T then A, CCCC G then
// A, AAAA A then G, and one read of an unlisted cell.
const char* kSam =
    "@HD\tVN:1.6\tSO:coordinate\n"
    "@SQ\tSN:chr1\tLN:10000\n"
    "g1\t0\tchr1\t96\t60\t5M\t*\t0\t0\tAAAAT\t*\tCB:Z:GGGG\n"
    "c1\t0\tchr1\t97\t60\t5M\t*\t0\t0\tAAAGA\t*\tCB:Z:CCCC\n"
    "a1\t0\tchr1\t98\t60\t5M\t*\t0\t0\tAAAAA\t*\tCB:Z:AAAA\n"
    "x1\t0\tchr1\t98\t60\t5M\t*\t0\t0\tAAAAA\t*\tCB:Z:TTTT\n"
    "c2\t0\tchr1\t99\t60\t5M\t*\t0\t0\tAAAAA\t*\tCB:Z:CCCC\n"
    "a2\t0\tchr1\t99\t60\t5M\t*\t0\t0\tAGAAA\t*\tCB:Z:AAAA\n"
    "g2\t0\tchr1\t100\t60\t5M\t*\t0\t0\tAAAAA\t*\tCB:Z:GGGG\n";

class FindGtNodes : public testing::Test {
 protected:
  void SetUp() override {
    fixtures::makeBam(kSam, dir / "a.bam");
    ASSERT_TRUE(bam.open(dir / "a.bam", 1, "r", nullptr, true));
    // The third record repeats the first one's position without an ALT, so the same reads lie over
    // both.
    fixtures::makeBgzf(
        "##fileformat=VCFv4.2\n##contig=<ID=chr1,length=10000>\n"
        "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n"
        "chr1\t100\t.\tA\tG\t.\t.\t.\nchr1\t0\t.\tA\tG\t.\t.\t.\nchr1\t100\t.\tA\t.\t.\t.\t.\n",
        dir / "v.vcf.gz");
    ASSERT_TRUE(vcf.open(dir / "v.vcf.gz", "r", {}, 1));
  }
  // Works on the record the last vcf.next() read and does not advance, so a test can call it
  // repeatedly with other limits.
  suite::CellGtNodes find(std::int64_t maxTotalReads, std::int64_t minTotalReads) {
    const suite::ReadThresholds reads{maxTotalReads, minTotalReads, 20, 13, "CB"};
    return suite::findGtNodes(vcf, 7, bam, {&reads, &table});
  }
  // Declared before the readers, so it is destroyed after they have closed their files in it.
  fixtures::TempDir dir;
  hts::AlignmentReader bam;
  hts::VariantReader vcf;
  // The indices run opposite to the order in which the cells first appear in the BAM, so a result
  // in table order would fail.
  suite::BarcodeTable table = {{"AAAA", 0}, {"CCCC", 1}, {"GGGG", 2}};
};

TEST_F(FindGtNodes, CellsInTheOrderOfTheirFirstCountedRead) {
  ASSERT_TRUE(vcf.next());
  const suite::CellGtNodes cells = find(30, 5);
  ASSERT_EQ(cells.size(), 3u);
  // The T of g1 is neither REF nor ALT: it gives GGGG its first place but no allele, leaving only
  // the 0 of g2.
  const std::pair<const char*, const char*> expected[] = {
      {"GGGG", "0"}, {"CCCC", "10"}, {"AAAA", "01"}};
  for (std::size_t i = 0; i < cells.size(); ++i) {
    EXPECT_EQ(cells[i].barcode, expected[i].first);
    EXPECT_EQ(cells[i].node.alleles, expected[i].second);
    EXPECT_EQ(cells[i].cellIndex, table.at(cells[i].barcode));
    EXPECT_EQ(cells[i].node.chrom, "chr1");
    EXPECT_EQ(cells[i].node.variantIndex, 7);
    EXPECT_EQ(cells[i].node.genotype, suite::gUnknown);
  }
}

TEST_F(FindGtNodes, DepthWindowIsInclusive) {
  ASSERT_TRUE(vcf.next());
  // Six reads are counted: the unlisted cell's is not.
  EXPECT_EQ(find(6, 6).size(), 3u);
  EXPECT_TRUE(find(5, 1).empty());
  EXPECT_TRUE(find(30, 7).empty());
}

// With a minimum of 0, low depth cannot be what empties the result.
TEST_F(FindGtNodes, PosZeroOrNoAltGivesNoCells) {
  ASSERT_TRUE(vcf.next());
  ASSERT_TRUE(vcf.next());
  EXPECT_TRUE(find(30, 0).empty());
  ASSERT_TRUE(vcf.next());
  EXPECT_TRUE(find(30, 0).empty());
}

// The read starts at 98, so its third base, G, lies on 100 and each pass adds a 1. The third pass
// exceeds the maximum of 2: the count still rises, but the cells gathered so far are dropped.
TEST(ObserveRead, BeyondTheDepthLimitNothingIsKept) {
  const auto read = fixtures::samRecord("r\t0\tchr1\t98\t60\t5M\t*\t0\t0\tAAGAA\t*\tCB:Z:AAAA");
  const suite::BarcodeTable table = {{"AAAA", 0}};
  const suite::SnpSite site{"chr1", 100, 'A', 'G', 1};
  const suite::ReadThresholds reads{2, 0, 20, 13, "CB"};
  const suite::ReadFilters filters{&reads, &table};
  suite::SnpObservation observation;
  EXPECT_EQ(suite::observeRead(*read, site, filters, observation), suite::ReadOutcome::alt);
  EXPECT_EQ(suite::observeRead(*read, site, filters, observation), suite::ReadOutcome::alt);
  ASSERT_EQ(observation.cells.size(), 1u);
  EXPECT_EQ(observation.cells[0].node.alleles, "11");
  suite::observeRead(*read, site, filters, observation);
  EXPECT_EQ(observation.countedReads, 3);
  EXPECT_TRUE(observation.cells.empty());
}

}  // namespace
