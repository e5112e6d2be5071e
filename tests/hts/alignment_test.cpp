/*
 * Checks how BAM files are opened, queried by region and decoded read by read. The reader tests
 * write small BAMs into a temporary directory, open them and compare what hts::query hands to its
 * callback, or how opening fails: false for a missing file or an absent or foreign index, a
 * FatalError for a truncated file. Query ranges are 0-based and half-open, so 99 to 100 is the
 * single 1-based base 100. The last tests map 1-based reference positions to offsets within a read
 * by its CIGAR.
 */
#include "hts/alignment.hpp"

#include <gtest/gtest.h>

#include <cctype>

#include "fixtures.hpp"
#include "utils/error.hpp"

namespace {

// Reads around chr1:100 (1-based). Each read's name says whether a query of
// that single base yields it.
const char* kSam =
    "@HD\tVN:1.6\tSO:coordinate\n"
    "@SQ\tSN:chr1\tLN:10000\n"
    "@SQ\tSN:chr2\tLN:10000\n"
    "skip_over\t0\tchr1\t50\t60\t5M50N5M\t*\t0\t0\tACGTAACGTA\tIIIIIIIIII\tCB:Z:AAA\n"
    "yes_z\t0\tchr1\t91\t60\t10M\t*\t0\t0\tACGTACGTAC\tIIIIIIIII#\tCB:Z:AAA\n"
    "yes_a\t1024\tchr1\t95\t10\t10M\t*\t0\t0\tACGTACGTAC\t*\tCB:A:C\n"
    "yes_int\t4\tchr1\t100\t0\t5M\t*\t0\t0\tACGTA\tIIIII\tCB:i:7\n"
    "no_after\t0\tchr1\t101\t60\t5M\t*\t0\t0\tACGTA\tIIIII\n"
    "no_chr2\t0\tchr2\t100\t60\t5M\t*\t0\t0\tACGTA\tIIIII\n";

class Alignment : public testing::Test {
 protected:
  void SetUp() override {
    fixtures::makeBam(kSam, dir / "a.bam");
    ASSERT_TRUE(reader.open(dir / "a.bam", 1, "r", nullptr, true));
  }
  std::vector<std::string> names(const std::string& chrom, std::int64_t start, std::int64_t end) {
    std::vector<std::string> result;
    hts::query(reader, chrom, start, end,
               [&](const bam1_t& read) { result.emplace_back(bam_get_qname(&read)); });
    return result;
  }
  // Declared before the reader, so the reader is destroyed first and the directory outlives it.
  fixtures::TempDir dir;
  hts::AlignmentReader reader;
};

TEST_F(Alignment, QueryYieldsTheReadsOverOneBaseInFileOrder) {
  // skip_over spans 50 to 109 and has only its N gap at base 100, yet it is yielded: overlap goes
  // by the whole span. yes_z ends on 100 and no_after starts at 101, which pins both edges.
  EXPECT_EQ(names("chr1", 99, 100),
            (std::vector<std::string>{"skip_over", "yes_z", "yes_a", "yes_int"}));
  EXPECT_EQ(names("chr2", 99, 100), (std::vector<std::string>{"no_chr2"}));
  EXPECT_TRUE(names("chrX", 99, 100).empty());
}

TEST_F(Alignment, TagsFlagsQualitiesAndBases) {
  std::vector<std::string> tags;
  std::vector<std::string> facts;
  hts::query(reader, "chr1", 99, 100, [&](const bam1_t& read) {
    auto cb = hts::tag(read, "CB");
    // CB:A:C comes back as the text C, while the integer CB:i:7 counts as no tag.
    tags.push_back(cb ? std::string(*cb) : "none");
    const auto f = hts::flag(read);
    facts.push_back(std::to_string(hts::unmapped(f)) + std::to_string(hts::dup(f)) + " q" +
                    std::to_string(hts::mapping_quality(read)) + " " + hts::base_at(read, 0) +
                    std::to_string(hts::base_quality_at(read, 0)) + " " + hts::base_at(read, 9) +
                    std::to_string(hts::base_quality_at(read, 9)) + " " + hts::base_at(read, 10) +
                    std::to_string(hts::base_quality_at(read, 10)) + " " + hts::base_at(read, -1) +
                    std::to_string(hts::base_quality_at(read, -1)));
  });
  EXPECT_EQ(tags, (std::vector<std::string>{"AAA", "AAA", "C", "none"}));
  EXPECT_EQ(facts, (std::vector<std::string>{
                       "00 q60 A40 A40 .0 .0",
                       "00 q60 A40 C2 .0 .0",
                       "01 q10 A255 C255 .0 .0",
                       "10 q0 A40 .0 .0 .0",
                   }));
}

TEST(Region, TextFollowsStartAndEnd) {
  // The 0-based start gains one and the exclusive end stays, being the same number as the 1-based
  // inclusive end. An end of 0 leaves the end out; with a start of -1 as well, only the name
  // remains.
  EXPECT_EQ(hts::regionText("chr1", 99, 100), "chr1:100-100");
  EXPECT_EQ(hts::regionText("chr1", 0, 5), "chr1:1-5");
  EXPECT_EQ(hts::regionText("chr1", 9, 0), "chr1:10");
  EXPECT_EQ(hts::regionText("chr1", -1, 0), "chr1");
}

TEST(AlignmentOpen, MissingFileOrIndexGivesFalse) {
  fixtures::TempDir dir;
  hts::AlignmentReader missing;
  EXPECT_FALSE(missing.open(dir / "none.bam", 1, "r", nullptr, true));
  fixtures::makeBam(kSam, dir / "a.bam");
  std::remove((dir / "a.bam.bai").c_str());
  hts::AlignmentReader noIndex;
  EXPECT_FALSE(noIndex.open(dir / "a.bam", 1, "r", nullptr, true));
}

TEST(AlignmentOpen, MissingEndOfFileMarkerIsFatal) {
  fixtures::TempDir dir;
  fixtures::makeBam(kSam, dir / "a.bam");
  std::string bytes = fixtures::readFile(dir / "a.bam");
  // Without its marker, and cut inside its first block (on which htslib's
  // decompression thread, started too early, waited forever).
  for (std::size_t length : {bytes.size() - 28, std::size_t{40}}) {
    // Nothing here makes an index for cut.bam, so the damage must throw before a missing index
    // could turn the answer into false.
    fixtures::writeFile(dir / "cut.bam", bytes.substr(0, length));
    hts::AlignmentReader reader;
    try {
      reader.open(dir / "cut.bam", 1, "r", nullptr, true);
      FAIL() << length;
    } catch (const suite::FatalError& e) {
      EXPECT_STREQ(e.what(), "invalid bgzf file");
    }
  }
}

// The index of another BAM over the same references points into the wrong
// places; the reader refuses it instead of querying through it.
TEST(AlignmentOpen, IndexOfAnotherFileGivesFalse) {
  fixtures::TempDir dir;
  fixtures::makeBam(kSam, dir / "a.bam");
  std::string other =
      "@HD\tVN:1.6\tSO:coordinate\n@SQ\tSN:chr1\tLN:10000\n@SQ\tSN:chr2\tLN:10000\n"
      "@RG\tID:s2\tSM:another-sample\n";
  // Positions must rise, since only a coordinate-sorted BAM can be indexed. The 415 reads and the
  // extra @RG line move the file offsets away from those of a.bam.
  for (int pos = 100; pos < 3000; pos += 7) {
    const std::string at = std::to_string(pos);
    other += "o" + at + "\t0\tchr1\t" + at + "\t60\t5M\t*\t0\t0\tACGTA\tIIIII\n";
  }
  fixtures::makeBam(other, dir / "other.bam");
  hts::AlignmentReader own;
  // Shows that the BAM passes with its own index, so the later refusal can only come from the
  // swapped one.
  EXPECT_TRUE(own.open(dir / "a.bam", 1, "r", nullptr, true));
  fixtures::writeFile(dir / "a.bam.bai", fixtures::readFile(dir / "other.bam.bai"));
  hts::AlignmentReader wrong;
  EXPECT_FALSE(wrong.open(dir / "a.bam", 1, "r", nullptr, true));
}

}  // namespace

namespace {

// The index is checked once for every reader of the file, and only for the
// contigs queried: opening checks the first contig with reads, a query of
// chr2 by a sibling reader checks chr2 for both.
TEST(IndexCheck, CoversTheContigsReadOnceForAllReaders) {
  fixtures::TempDir dir;
  fixtures::makeBam(kSam, dir / "a.bam");
  hts::AlignmentReader first;
  ASSERT_TRUE(first.open(dir / "a.bam", 0, "r", nullptr, true));
  ASSERT_TRUE(first.indexCheck);
  EXPECT_EQ(first.indexCheck->indexPath, dir / "a.bam.bai");
  // One byte per contig in header order: chr1 is checked, chr2 not yet.
  EXPECT_EQ(first.indexCheck->checked, (std::vector<std::uint8_t>{1, 0}));
  hts::AlignmentReader sibling;
  ASSERT_TRUE(sibling.openSibling(first, 0, nullptr));
  // Both readers hold the same check object, which is why the sibling's query of chr2 later shows
  // up in first.
  EXPECT_EQ(sibling.indexCheck, first.indexCheck);
  std::vector<std::string> seen;
  hts::query(sibling, "chr2", 99, 100,
             [&](const bam1_t& read) { seen.emplace_back(bam_get_qname(&read)); });
  EXPECT_EQ(seen, std::vector<std::string>{"no_chr2"});
  EXPECT_EQ(first.indexCheck->checked, (std::vector<std::uint8_t>{1, 1}));
  EXPECT_EQ(hts::contigId(first, "chr3"), -1);
}

// A CIGAR, a 1-based reference position and the offset into the read's bases expected for it.
struct OffsetCase {
  std::string cigar;
  std::int64_t position;
  std::int64_t offset;
  friend void PrintTo(const OffsetCase& c, std::ostream* os) {
    *os << c.cigar << " at " << c.position;
  }
};

class BaseOffset : public testing::TestWithParam<OffsetCase> {};

TEST_P(BaseOffset, WalksTheCigar) {
  const OffsetCase& c = GetParam();
  // Every read starts at 0-based 100 (SAM POS 101); the sequence length
  // follows the query-consuming operations.
  std::int64_t queryLength = 0;
  std::int64_t n = 0;
  for (char ch : c.cigar) {
    if (std::isdigit(static_cast<unsigned char>(ch))) {
      n = n * 10 + (ch - '0');
      continue;
    }
    if (std::string("MIS=X").find(ch) != std::string::npos) queryLength += n;
    // Reset after every operation, counted or not: in 5M3D5M a 3 left over from the deletion would
    // turn the next 5 into 35.
    n = 0;
  }
  // htslib rejects a record whose sequence length disagrees with its CIGAR, so the bases must
  // match the sum: 10M2I5M needs 17, 5M3D5M needs 10.
  std::string seq(static_cast<std::size_t>(queryLength), 'A');
  auto read = fixtures::samRecord("r\t0\tchr1\t101\t60\t" + c.cigar + "\t*\t0\t0\t" + seq + "\t*");
  EXPECT_EQ(hts::get_base_offset(c.position, *read), c.offset);
}

// The offset is the distance from 101, plus soft clips and insertions passed, less deletions and
// skips. A gap is subtracted whole once entered: 106 in 5M3D5M gives 5 - 3 = 2, and 503 in
// 2M1000N5M gives 402 - 1000 = -598. Hard clips count nothing, a position past the end gives 0,
// and one before the start goes negative.
INSTANTIATE_TEST_SUITE_P(
    Cigars, BaseOffset,
    testing::Values(OffsetCase{"10M", 101, 0}, OffsetCase{"10M", 110, 9}, OffsetCase{"10M", 111, 0},
                    OffsetCase{"3S10M", 101, 3}, OffsetCase{"10M2I5M", 110, 9},
                    OffsetCase{"10M2I5M", 111, 12}, OffsetCase{"5M3D5M", 106, 2},
                    OffsetCase{"5M3D5M", 108, 4}, OffsetCase{"5M3D5M", 109, 5},
                    OffsetCase{"2M1000N5M", 503, -598}, OffsetCase{"2H4=1X5M", 106, 5},
                    OffsetCase{"4M", 100, -1}));

}  // namespace
