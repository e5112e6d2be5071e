#include "hts/variant.hpp"

#include <gtest/gtest.h>

#include "fixtures.hpp"
#include "utils/error.hpp"

namespace {

const std::string kHeader =
    "##fileformat=VCFv4.2\n"
    "##contig=<ID=chr1,length=10000>\n"
    "##FORMAT=<ID=GT,Number=1,Type=String,Description=\"Genotype\">\n"
    "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\tS1\n";

std::vector<std::string> walk(const std::string& path) {
  hts::VariantReader reader;
  EXPECT_TRUE(reader.open(path, "r", {}, 1));
  std::vector<std::string> seen;
  while (reader.next()) {
    const bcf1_t& v = *reader.record;
    std::string alts;
    for (auto a : hts::ALT(v)) alts += std::string(alts.empty() ? "" : ",") + std::string(a);
    seen.push_back(std::string(hts::CHROM(reader)) + ":" + std::to_string(hts::POS(v)) + " " +
                   std::string(hts::REF(v)) + ">" + alts +
                   " first=" + std::string(hts::firstALT(v)));
  }
  return seen;
}

TEST(Variant, WalksEveryRecordInFileOrder) {
  fixtures::TempDir dir;
  std::string body = kHeader +
                     "chr1\t300\t.\tC\tG,T\t.\t.\t.\tGT\t1/1\n"
                     "chr1\t100\trs1\tA\tG\t.\tPASS\t.\tGT\t1/1\n"
                     "chr1\t200\t.\tAT\tA\t.\t.\t.\tGT\t1/1\n"
                     "chr1\t400\t.\tC\t.\t.\t.\t.\tGT\t0/0\n";
  std::vector<std::string> expected = {"chr1:300 C>G,T first=G", "chr1:100 A>G first=G",
                                       "chr1:200 AT>A first=A", "chr1:400 C> first="};
  fixtures::makeBgzf(body, dir / "v.vcf.gz");
  EXPECT_EQ(walk(dir / "v.vcf.gz"), expected);
  fixtures::writeFile(dir / "v.vcf", body);
  EXPECT_EQ(walk(dir / "v.vcf"), expected);
}

TEST(Variant, MissingFileGivesFalse) {
  hts::VariantReader reader;
  EXPECT_FALSE(reader.open("/nonexistent/v.vcf.gz", "r", {}, 1));
}

// A compressed file cut short would read as if complete, up to where it ends.
TEST(Variant, CompressedFileWithoutEndOfFileMarkerIsFatal) {
  fixtures::TempDir dir;
  fixtures::makeBgzf(kHeader + "chr1\t100\t.\tA\tG\t.\t.\t.\tGT\t1/1\n", dir / "v.vcf.gz");
  const std::string bytes = fixtures::readFile(dir / "v.vcf.gz");
  for (std::size_t length : {bytes.size() - 28, std::size_t{60}}) {
    fixtures::writeFile(dir / "cut.vcf.gz", bytes.substr(0, length));
    hts::VariantReader reader;
    try {
      reader.open(dir / "cut.vcf.gz", "r", {}, 1);
      FAIL() << length;
    } catch (const suite::FatalError& e) {
      EXPECT_EQ(std::string(e.what()), "invalid bgzf file: " + dir / "cut.vcf.gz" +
                                           " has no end-of-file marker (is it truncated?)");
      EXPECT_EQ(e.status(), 1);
    }
  }
}

// htslib reports a block that does not inflate and reads on past it; the
// end of such a file is a read error, not an end.
TEST(Variant, DamagedCompressedDataIsAReadError) {
  fixtures::TempDir dir;
  std::string body = kHeader;
  for (int pos = 1; pos < 9000; ++pos)
    body += "chr1\t" + std::to_string(pos) + "\t.\tA\tG\t.\t.\t.\tGT\t1/1\n";
  fixtures::makeBgzf(body, dir / "v.vcf.gz");
  std::string bytes = fixtures::readFile(dir / "v.vcf.gz");
  // The second block starts where the first one's size says.
  const std::size_t second =
      (static_cast<unsigned char>(bytes[16]) | static_cast<unsigned char>(bytes[17]) << 8) + 1;
  ASSERT_LT(second + 40, bytes.size());
  for (std::size_t i = second + 30; i < second + 40; ++i) bytes[i] = static_cast<char>(~bytes[i]);
  fixtures::writeFile(dir / "v.vcf.gz", bytes);
  // Without a decompression thread: with one, htslib 1.16 leaks a job on the
  // damaged block (the malformed-input table runs that case in a process).
  hts::VariantReader reader;
  ASSERT_TRUE(reader.open(dir / "v.vcf.gz", "r", {}, 0));
  try {
    while (reader.next()) {
    }
    FAIL() << "read to the end";
  } catch (const suite::FatalError& e) {
    EXPECT_EQ(e.status(), 2);
    EXPECT_NE(std::string(e.what()).find("variant read error damaged compressed data in " +
                                         dir / "v.vcf.gz" + "\nlast read variant:"),
              std::string::npos)
        << e.what();
  }
}

TEST(Variant, ReadErrorEndsWithStatusTwoAndTheLastVariant) {
  // htslib flags the last record (an INFO key the header lacks, code 2);
  // the code is tested once the file is exhausted.
  fixtures::TempDir dir;
  fixtures::makeBgzf(kHeader + "chr1\t100\t.\tA\tG\t.\t.\t.\tGT\t1/1\n" +
                         "chr1\t200\t.\tA\tG\t.\t.\tXX=1\tGT\t1/1\n",
                     dir / "v.vcf.gz");
  hts::VariantReader reader;
  ASSERT_TRUE(reader.open(dir / "v.vcf.gz", "r", {}, 1));
  EXPECT_TRUE(reader.next());
  try {
    while (reader.next()) {
    }
    FAIL() << "no error";
  } catch (const suite::FatalError& e) {
    EXPECT_EQ(e.status(), 2);
    EXPECT_NE(std::string(e.what()).find("variant read error code 2"), std::string::npos);
    EXPECT_NE(std::string(e.what()).find("\nlast read variant:chr1\t200\t"), std::string::npos)
        << e.what();
  }
}

}  // namespace
