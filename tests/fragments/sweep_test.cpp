// The read sweep against the region query of each SNP's base: the same reads
// in the same order, for random files and SNP lists and for three kinds of
// index, and the same handling of a damaged file.
#include "fragments/sweep.hpp"

#include <gtest/gtest.h>
#include <htslib/bgzf.h>
#include <htslib/sam.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "captured_fd.hpp"
#include "fixtures.hpp"
#include "random_alignments.hpp"

namespace {

// Name and position of each read a query or the sweep yields.
using ReadList = std::vector<std::string>;

std::string describe(const bam1_t& read) {
  return std::string(bam_get_qname(&read)) + "@" + std::to_string(read.core.pos);
}

ReadList queried(hts::AlignmentReader& reader, const randomcase::Snp& snp, hts::QueryEnd* end) {
  ReadList names;
  *end = hts::query(reader, snp.chrom, snp.position - 1, snp.position,
                    [&](const bam1_t& read) { names.push_back(describe(read)); });
  return names;
}

ReadList swept(suite::ReadSweep& sweep, const randomcase::Snp& snp, hts::QueryEnd* end) {
  *end = suite::sweepTo(sweep, snp.chrom, snp.position);
  ReadList names;
  for (const bam1_t* read : sweep.reads) names.push_back(describe(*read));
  return names;
}

// Rewrites the BAI of `bamPath` as an indexer does that leaves unmapped
// reads out of the linear index: each 16 kb window starts at the first
// mapped read that touches it, or where the window before it starts.
void dropUnmappedFromLinearIndex(const std::string& bamPath) {
  samFile* in = sam_open(bamPath.c_str(), "r");
  ASSERT_NE(in, nullptr);
  sam_hdr_t* header = sam_hdr_read(in);
  bam1_t* read = bam_init1();
  std::vector<std::vector<std::uint64_t>> first(static_cast<std::size_t>(sam_hdr_nref(header)));
  for (;;) {
    const std::uint64_t offset = bgzf_tell(in->fp.bgzf);
    if (sam_read1(in, header, read) < 0 || read->core.tid < 0) break;
    if (read->core.flag & BAM_FUNMAP) continue;
    auto& windows = first[static_cast<std::size_t>(read->core.tid)];
    const auto last = static_cast<std::size_t>((bam_endpos(read) - 1) >> 14);
    if (windows.size() <= last) windows.resize(last + 1, UINT64_MAX);
    for (auto w = static_cast<std::size_t>(read->core.pos >> 14); w <= last; ++w)
      if (windows[w] == UINT64_MAX) windows[w] = offset;
  }
  bam_destroy1(read);
  sam_hdr_destroy(header);
  sam_close(in);

  std::string bai = fixtures::readFile(bamPath + ".bai");
  auto at = [&](std::size_t p, auto value) {
    std::memcpy(&value, bai.data() + p, sizeof value);
    return value;
  };
  std::size_t p = 8;
  for (std::size_t ref = 0; ref < first.size(); ++ref) {
    const auto bins = at(p, std::int32_t{});
    p += 4;
    for (std::int32_t b = 0; b < bins; ++b)
      p += 8 + 16 * static_cast<std::size_t>(at(p + 4, std::int32_t{}));
    const auto windows = at(p, std::int32_t{});
    p += 4;
    std::uint64_t previous = windows > 0 ? at(p, std::uint64_t{}) : 0;
    for (std::int32_t w = 0; w < windows; ++w, p += 8) {
      const auto& mapped = first[ref];
      std::uint64_t value = static_cast<std::size_t>(w) < mapped.size()
                                ? mapped[static_cast<std::size_t>(w)]
                                : UINT64_MAX;
      if (value == UINT64_MAX) value = previous;
      std::memcpy(bai.data() + p, &value, sizeof value);
      previous = value;
    }
  }
  fixtures::writeFile(bamPath + ".bai", bai);
}

// Where each read of a BAM lies, in file order.
struct Placed {
  int tid = -1;
  std::int64_t pos = 0;
  std::int64_t end = 0;
  std::string name;
};

std::vector<Placed> placedReads(const std::string& bamPath) {
  std::vector<Placed> reads;
  samFile* in = sam_open(bamPath.c_str(), "r");
  sam_hdr_t* header = sam_hdr_read(in);
  bam1_t* read = bam_init1();
  while (sam_read1(in, header, read) >= 0)
    reads.push_back({read->core.tid, read->core.pos, bam_endpos(read), describe(*read)});
  bam_destroy1(read);
  sam_hdr_destroy(header);
  sam_close(in);
  return reads;
}

// The reads with pos <= POS - 1 < end on the SNP's contig.
ReadList overlapping(const std::vector<Placed>& reads, const hts::AlignmentReader& reader,
                     const randomcase::Snp& snp) {
  const int tid = sam_hdr_name2tid(reader.header.get(), snp.chrom.c_str());
  ReadList names;
  for (const Placed& read : reads)
    if (tid >= 0 && read.tid == tid && read.pos <= snp.position - 1 && snp.position - 1 < read.end)
      names.push_back(read.name);
  return names;
}

enum class IndexKind { bai, baiWithoutUnmapped, csi };

// A coordinate-sorted BAM from `sam` with an index of `kind` beside it.
void makeIndexedBam(const std::string& sam, const std::string& bamPath, IndexKind kind) {
  fixtures::makeBam(sam, bamPath);
  if (kind == IndexKind::baiWithoutUnmapped) dropUnmappedFromLinearIndex(bamPath);
  if (kind == IndexKind::csi) {
    // Finer windows (4 kb) than a BAI's, and a file whose name says CSI.
    std::filesystem::remove(bamPath + ".bai");
    ASSERT_EQ(sam_index_build(bamPath.c_str(), 12), 0);
  }
}

// Each test takes one kind of index and one block of 25 seeds.
class SweepAgainstQuery : public testing::TestWithParam<std::tuple<IndexKind, int>> {};

TEST_P(SweepAgainstQuery, YieldsTheReadsOfEveryQueryInOrder) {
  const auto [kind, block] = GetParam();
  constexpr int kCases = 25;
  constexpr int kSnps = 250;
  int snpsWithReads = 0;
  int snpsWhereTheIndexDrops = 0;
  for (int seed = block * kCases; seed < (block + 1) * kCases; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    randomcase::Rng rng(static_cast<std::uint64_t>(seed) * 7919 + static_cast<int>(kind));
    const randomcase::Alignments alignments =
        randomcase::randomAlignments(rng, static_cast<int>(randomcase::uniform(rng, 20, 1000)));
    const std::vector<randomcase::Snp> snps = randomcase::randomSnps(rng, alignments, kSnps);
    fixtures::TempDir dir;
    makeIndexedBam(alignments.sam, dir / "a.bam", kind);
    // Seeks cost much more with a decompression thread; a few cases have one.
    const int threads = seed % 10 == 0 ? 1 : 0;
    hts::AlignmentReader queryReader, sweepReader;
    ASSERT_TRUE(queryReader.open(dir / "a.bam", threads, "r", nullptr, true));
    ASSERT_TRUE(sweepReader.open(dir / "a.bam", threads, "r", nullptr, true));
    ASSERT_TRUE(suite::canSweep(sweepReader));
    const std::vector<Placed> placed = placedReads(dir / "a.bam");
    suite::ReadSweep sweep;
    suite::startSweep(sweep, sweepReader);
    // Leaps are taken at any distance, at some or at the usual one.
    sweep.leapBytes = seed % 3 == 0 ? 0 : seed % 3 == 1 ? 1 << 16 : sweep.leapBytes;
    // A short reach often leaves SNPs past it to a new query.
    if (seed % 4 == 0) sweep.reach = 300;
    for (std::size_t i = 0; i < snps.size(); ++i) {
      if (randomcase::chance(rng, 0.01)) suite::restartSweep(sweep);
      hts::QueryEnd queryEnd, sweepEnd;
      const ReadList expected = queried(queryReader, snps[i], &queryEnd);
      const ReadList actual = swept(sweep, snps[i], &sweepEnd);
      ASSERT_EQ(actual, expected) << "SNP " << i << " " << snps[i].chrom << ":" << snps[i].position;
      ASSERT_EQ(sweepEnd, queryEnd);
      snpsWithReads += !expected.empty();
      snpsWhereTheIndexDrops += expected != overlapping(placed, sweepReader, snps[i]);
    }
  }
  // The cases are not empty: most SNPs have reads.
  EXPECT_GT(snpsWithReads, kCases * kSnps / 2);
  // An index without unmapped reads in its linear part drops some reads
  // that overlap a SNP; htslib's own indexes never do.
  if (kind == IndexKind::baiWithoutUnmapped) {
    EXPECT_GT(snpsWhereTheIndexDrops, 0);
  } else {
    EXPECT_EQ(snpsWhereTheIndexDrops, 0);
  }
}

std::string caseName(const testing::TestParamInfo<std::tuple<IndexKind, int>>& info) {
  static const char* const names[] = {"bai", "baiWithoutUnmapped", "csi"};
  return std::string(names[static_cast<int>(std::get<0>(info.param))]) + "_seeds" +
         std::to_string(std::get<1>(info.param));
}

INSTANTIATE_TEST_SUITE_P(
    Random, SweepAgainstQuery,
    testing::Combine(testing::Values(IndexKind::bai, IndexKind::baiWithoutUnmapped, IndexKind::csi),
                     testing::Range(0, 4)),
    caseName);

// u1 is unmapped, placed at 20000 before the first mapped read of its 16 kb
// window: an index without unmapped reads in its linear part starts that
// window's queries after it, so no query yields it, and neither may the sweep.
TEST(ReadSweep, FollowsALinearIndexWithoutUnmappedReads) {
  const std::string sam =
      "@HD\tVN:1.6\tSO:coordinate\n@SQ\tSN:chr1\tLN:100000\n"
      "m0\t0\tchr1\t100\t60\t10M\t*\t0\t0\tAAAAAAAAAA\t*\n"
      "u1\t4\tchr1\t20000\t0\t*\t=\t20000\t0\tAAAAA\t*\n"
      "m1\t0\tchr1\t20000\t60\t5M\t*\t0\t0\tAAAAA\t*\n"
      "u2\t4\tchr1\t20010\t0\t*\t=\t20010\t0\tAAAAA\t*\n";
  for (const IndexKind kind : {IndexKind::bai, IndexKind::baiWithoutUnmapped}) {
    fixtures::TempDir dir;
    makeIndexedBam(sam, dir / "a.bam", kind);
    hts::AlignmentReader queryReader, sweepReader;
    ASSERT_TRUE(queryReader.open(dir / "a.bam", 1, "r", nullptr, true));
    ASSERT_TRUE(sweepReader.open(dir / "a.bam", 1, "r", nullptr, true));
    suite::ReadSweep sweep;
    suite::startSweep(sweep, sweepReader);
    hts::QueryEnd end;
    const ReadList first =
        kind == IndexKind::bai ? ReadList{"u1@19999", "m1@19999"} : ReadList{"m1@19999"};
    const randomcase::Snp snps[] = {{"chr1", 105}, {"chr1", 20000}, {"chr1", 20010}};
    EXPECT_EQ(queried(queryReader, snps[1], &end), first);
    for (const auto& snp : snps)
      EXPECT_EQ(swept(sweep, snp, &end), queried(queryReader, snp, &end));
  }
}

// Nothing lies within 300 bases of 16001, and the first chunk the index
// offers for that stretch holds q, a read in the 1 Mb bin that starts at
// 150101; r, at 150001 before q, is in a 16 kb bin far to the right, which
// the stretch's query neither reads nor bounds itself by. A sweep that
// reaches only 300 bases past its re-positioning at 16001 must therefore
// query anew for 150001.
TEST(ReadSweep, ReachesOnlyAsFarAsItsIndexQuery) {
  const std::string sam =
      "@HD\tVN:1.6\tSO:coordinate\n@SQ\tSN:chr1\tLN:400000\n"
      "r\t0\tchr1\t150001\t60\t10M\t*\t0\t0\tAAAAAAAAAA\t*\n"
      "q\t0\tchr1\t150101\t60\t50M119800N50M\t*\t0\t0\t" +
      std::string(100, 'A') + "\t*\n";
  fixtures::TempDir dir;
  fixtures::makeBam(sam, dir / "a.bam");
  hts::AlignmentReader queryReader, sweepReader;
  ASSERT_TRUE(queryReader.open(dir / "a.bam", 1, "r", nullptr, true));
  ASSERT_TRUE(sweepReader.open(dir / "a.bam", 1, "r", nullptr, true));
  suite::ReadSweep sweep;
  suite::startSweep(sweep, sweepReader);
  sweep.reach = 300;
  hts::QueryEnd end;
  const randomcase::Snp snps[] = {{"chr1", 16001}, {"chr1", 150001}, {"chr1", 150105}};
  const ReadList expected[] = {{}, {"r@150000"}, {"q@150100"}};
  for (std::size_t i = 0; i < std::size(snps); ++i) {
    EXPECT_EQ(queried(queryReader, snps[i], &end), expected[i]);
    EXPECT_EQ(swept(sweep, snps[i], &end), expected[i]);
  }
}

// Every read is held only while it can still overlap a SNP to come: over
// 2000 reads ten deep, the sweep never has more than a few records.
TEST(ReadSweep, ReusesItsRecords) {
  std::string sam = "@HD\tVN:1.6\tSO:coordinate\n@SQ\tSN:chr1\tLN:100000\n";
  for (int r = 0; r < 2000; ++r)
    sam += 'r' + std::to_string(r) + "\t0\tchr1\t" + std::to_string(1 + 5 * r) +
           "\t60\t50M\t*\t0\t0\t" + std::string(50, 'A') + "\t*\n";
  fixtures::TempDir dir;
  fixtures::makeBam(sam, dir / "a.bam");
  hts::AlignmentReader reader;
  ASSERT_TRUE(reader.open(dir / "a.bam", 1, "r", nullptr, true));
  suite::ReadSweep sweep;
  suite::startSweep(sweep, reader);
  std::size_t most = 0;
  for (std::int64_t position = 1; position < 10000; position += 3) {
    suite::sweepTo(sweep, "chr1", position);
    ASSERT_EQ(sweep.reads.size(),
              static_cast<std::size_t>(std::min<std::int64_t>(10, (position + 4) / 5)));
    most = std::max(most, sweep.window.size() + sweep.spare.size() + (sweep.hasAhead ? 1 : 0));
  }
  EXPECT_LE(most, 13u);
}

// Offsets of the BGZF blocks of a file.
std::vector<std::size_t> blockStarts(const std::string& data) {
  std::vector<std::size_t> starts;
  for (std::size_t p = 0; p + 18 <= data.size();) {
    starts.push_back(p);
    p += static_cast<std::size_t>(static_cast<unsigned char>(data[p + 16]) |
                                  (static_cast<unsigned char>(data[p + 17]) << 8)) +
         1;
  }
  return starts;
}

// A damaged block on chr1 fails the SNP whose reads run into it, once, with
// the query's error line; the SNPs after it, in a later window of chr1 and on
// chr2, get their reads as ever.
TEST(ReadSweep, ReportsADamagedBlockOnceAndGoesOn) {
  std::string sam =
      "@HD\tVN:1.6\tSO:coordinate\n@SQ\tSN:chr1\tLN:100000\n@SQ\tSN:chr2\tLN:100000\n";
  randomcase::Rng rng(5);
  for (int r = 0; r < 3000; ++r)
    sam += 'a' + std::to_string(r) + "\t0\tchr1\t" + std::to_string(1 + 20 * r) +
           "\t60\t100M\t*\t0\t0\t" + randomcase::randomBases(rng, 100) + "\t*\tCB:Z:AAAA\n";
  for (int r = 0; r < 20; ++r)
    sam += 'b' + std::to_string(r) + "\t0\tchr2\t" + std::to_string(1000 + r) +
           "\t60\t100M\t*\t0\t0\t" + randomcase::randomBases(rng, 100) + "\t*\n";
  fixtures::TempDir dir;
  fixtures::makeBam(sam, dir / "a.bam");
  std::string bam = fixtures::readFile(dir / "a.bam");
  const std::vector<std::size_t> blocks = blockStarts(bam);
  ASSERT_GT(blocks.size(), 8u);
  // Which block holds the reads at 15000 (read a750 and on)?
  std::size_t damaged = 0;
  {
    samFile* in = sam_open((dir / "a.bam").c_str(), "r");
    sam_hdr_t* header = sam_hdr_read(in);
    bam1_t* read = bam_init1();
    for (;;) {
      const std::uint64_t offset = bgzf_tell(in->fp.bgzf);
      ASSERT_GE(sam_read1(in, header, read), 0);
      if (read->core.pos >= 14950) {
        damaged = static_cast<std::size_t>(offset >> 16);
        break;
      }
    }
    bam_destroy1(read);
    sam_hdr_destroy(header);
    sam_close(in);
  }
  const auto next = std::upper_bound(blocks.begin(), blocks.end(), damaged);
  ASSERT_NE(next, blocks.end());
  for (std::size_t p = damaged + 40; p < damaged + 240; ++p)
    bam[p] = static_cast<char>(bam[p] ^ 0x5A);
  fixtures::writeFile(dir / "a.bam", bam);

  const randomcase::Snp snps[] = {{"chr1", 15000}, {"chr1", 50000}, {"chr2", 1050}};
  std::vector<ReadList> expected, actual;
  std::string queryErrors, sweepErrors;
  // Without a decompression thread: htslib's thread pool leaks a little on
  // a damaged block, which the leak checker of the sanitizer build reports.
  {
    hts::AlignmentReader reader;
    ASSERT_TRUE(reader.open(dir / "a.bam", 0, "r", nullptr, true));
    CapturedFd capture(2, dir / "query.err");
    hts::QueryEnd end;
    for (const auto& snp : snps) expected.push_back(queried(reader, snp, &end));
    queryErrors = capture.finish();
    EXPECT_EQ(reader.failedQueries, 1);
  }
  {
    hts::AlignmentReader reader;
    ASSERT_TRUE(reader.open(dir / "a.bam", 0, "r", nullptr, true));
    suite::ReadSweep sweep;
    suite::startSweep(sweep, reader);
    CapturedFd capture(2, dir / "sweep.err");
    hts::QueryEnd end;
    for (const auto& snp : snps) actual.push_back(swept(sweep, snp, &end));
    sweepErrors = capture.finish();
    EXPECT_EQ(reader.failedQueries, 1);
  }
  EXPECT_EQ(fixtures::lines(queryErrors).size(), 1u) << queryErrors;
  EXPECT_NE(queryErrors.find("region query failed with status"), std::string::npos);
  EXPECT_NE(queryErrors.find("on chr1 from 14999 to 15000"), std::string::npos) << queryErrors;
  EXPECT_EQ(sweepErrors, queryErrors);
  EXPECT_EQ(actual, expected);
  EXPECT_EQ(expected[1].size(), 5u);
  EXPECT_EQ(expected[2].size(), 20u);
}

}  // namespace
