// The variant walk on random files, run in-process in every mode: the sweep
// and the per-SNP query, one worker and several with batches of any size,
// must write the same bytes to every file and to standard output, and count
// the same fate for every read and variant.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "captured_fd.hpp"
#include "fixtures.hpp"
#include "random_alignments.hpp"
#include "snptally/gtmtx.hpp"
#include "utils/error.hpp"

namespace {

// What one walk wrote: the four files (before the re-sort), its summary and
// its accounting.
struct Written {
  std::string gt, total, alt, annot, out, accounting;
  bool operator==(const Written&) const = default;
};

void PrintTo(const Written& w, std::ostream* out) {
  *out << "standard output:\n"
       << w.out << "accounting:\n"
       << w.accounting << "\nannotation:\n"
       << w.annot << "genotypes:\n"
       << w.gt;
}

// Every count of the run's tally as text.
std::string accountingOf(const suite::RunTally& tally) {
  std::string text = "reads:";
  for (const std::int64_t n : tally.reads().fates) text += " " + std::to_string(n);
  const suite::VariantTally& v = tally.variants();
  text += "\nvariants:";
  for (const std::int64_t n : {v.usable, v.contigAbsent, v.depthOutsideWindow, v.noCellCalled,
                               v.tooFewCells, v.written, v.lowerCaseAlleles, v.notSubstitutionSeen})
    text += " " + std::to_string(n);
  for (const std::string& contig : v.absentContigs) text += " " + contig;
  text += "\ncells:";
  for (const std::int64_t n : tally.reads().cellReads) text += " " + std::to_string(n);
  text += "\nunlisted:";
  for (const std::string& barcode : tally.reads().unlisted) text += " " + barcode;
  return text + (tally.reads().barcodeTagSeen ? "\ntag seen" : "\nno tag");
}

// A VCF of the SNPs with random bases; some records have no ALT, several
// ALTs or an indel. "chrZ" is declared here but not in the BAM.
std::string randomVcf(randomcase::Rng& rng, const randomcase::Alignments& alignments,
                      const std::vector<randomcase::Snp>& snps) {
  std::string text = "##fileformat=VCFv4.2\n";
  for (const auto& contig : alignments.contigs)
    text += "##contig=<ID=" + contig.name + ",length=" + std::to_string(contig.length) + ">\n";
  text += "##contig=<ID=chrZ,length=100000>\n#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n";
  static const std::string kBases = "ACGT";
  for (const auto& snp : snps) {
    const char ref = kBases[static_cast<std::size_t>(randomcase::uniform(rng, 0, 3))];
    std::string alt(1, kBases[static_cast<std::size_t>(randomcase::uniform(rng, 0, 3))]);
    if (alt[0] == ref) alt = ref == 'A' ? "G" : "A";
    const std::int64_t kind = randomcase::uniform(rng, 0, 19);
    if (kind == 0) alt = ".";
    if (kind == 1) alt += ",T";
    if (kind == 2) alt = std::string(1, ref) + "T";
    text += snp.chrom + "\t" + std::to_string(snp.position) + "\t.\t" + std::string(1, ref) + "\t" +
            alt + "\t.\t.\t.\n";
  }
  return text;
}

struct Thresholds {
  double maxAltFracForRef, minAltFracForAlt;
  std::int64_t maxTotalReads, minTotalReads, minMapq, minBaseq, minCellsPerSnp, minReadsPerCell;
  std::uint16_t excludeFlags;
};

// snptally's own values, and loose ones under which most SNPs are written
// (with the read flags of --sparse).
const Thresholds kFixed{0.3, 0.8, 30, 5, 20, 13, 1, 2, suite::kDefaultExcludeFlags};
const Thresholds kLoose{0.5, 0.5, 100000, 1, 0, 0, 1, 1, 0xF04};

Written walk(const fixtures::TempDir& dir, const std::string& name, int threads,
             const Thresholds& t, const suite::WalkOptions& options) {
  static const suite::BarcodeTable table = [] {
    suite::BarcodeTable cells;
    for (const auto& cell : randomcase::knownCells())
      cells.emplace(cell, static_cast<std::int64_t>(cells.size()));
    return cells;
  }();
  hts::AlignmentReader ibam;
  hts::VariantReader ivcf;
  EXPECT_TRUE(ibam.open(dir / "a.bam", threads, "r", nullptr, true));
  EXPECT_TRUE(ivcf.open(dir / "v.vcf.gz", "r", {}, threads));
  const std::string prefix = dir / name;
  Written written;
  {
    suite::MtxWriter gt(prefix + "_gt.mtx"), total(prefix + "_total.mtx"), alt(prefix + "_alt.mtx");
    suite::OutputFile annot(prefix + "_annot.txt");
    annot.writeLine("POS\tREF\tALT");
    suite::ContigNames contigs;
    for (int i = 0; i < ibam.header->n_targets; ++i) contigs.emplace(ibam.header->target_name[i]);
    suite::RunTally tally(table.size(), std::move(contigs));
    CapturedFd out(1, prefix + ".out");
    suite::getGtMtx(ibam, ivcf, table, gt, annot, total, alt, t.maxAltFracForRef,
                    t.minAltFracForAlt, t.maxTotalReads, t.minTotalReads, t.minMapq, t.minBaseq,
                    "CB", t.minCellsPerSnp, t.minReadsPerCell, options, &tally, t.excludeFlags);
    written.out = out.finish();
    written.accounting = accountingOf(tally);
  }
  written.gt = fixtures::readFile(prefix + "_gt.mtx");
  written.total = fixtures::readFile(prefix + "_total.mtx");
  written.alt = fixtures::readFile(prefix + "_alt.mtx");
  written.annot = fixtures::readFile(prefix + "_annot.txt");
  return written;
}

// Each test takes one block of 25 seeds.
class WalkModes : public testing::TestWithParam<int> {};

TEST_P(WalkModes, WriteTheSameBytes) {
  using suite::ReadEngine;
  constexpr int kCases = 25;
  std::size_t rowsWritten = 0;
  std::int64_t fatesSeen[suite::kReadFates] = {};
  for (int seed = GetParam() * kCases; seed < (GetParam() + 1) * kCases; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    randomcase::Rng rng(static_cast<std::uint64_t>(seed) + 1000003);
    const randomcase::Alignments alignments =
        randomcase::randomAlignments(rng, static_cast<int>(randomcase::uniform(rng, 20, 800)));
    const std::vector<randomcase::Snp> snps = randomcase::randomSnps(rng, alignments, 120);
    fixtures::TempDir dir;
    fixtures::makeBam(alignments.sam, dir / "a.bam");
    fixtures::makeBgzf(randomVcf(rng, alignments, snps), dir / "v.vcf.gz");
    const Thresholds& thresholds = seed % 2 == 0 ? kFixed : kLoose;

    // Seeks cost much more with a decompression thread; a few cases have one.
    const int threads = seed % 10 == 0 ? 1 : 0;
    const Written expected =
        walk(dir, "query1", threads, thresholds, {ReadEngine::query, 1, 1024, threads});
    rowsWritten += fixtures::lines(expected.annot).size() - 1;
    std::istringstream fates(expected.accounting.substr(6));
    for (std::int64_t& seen : fatesSeen) {
      std::int64_t n = 0;
      fates >> n;
      seen += n;
    }
    const auto batch = [&] { return static_cast<std::size_t>(randomcase::uniform(rng, 1, 40)); };
    const std::pair<const char*, suite::WalkOptions> modes[] = {
        {"sweep1", {ReadEngine::sweep, 1, 1024, threads}},
        {"sweep2", {ReadEngine::sweep, 2, batch(), threads}},
        {"query3", {ReadEngine::query, 3, batch(), threads}},
        {"sweep8", {ReadEngine::sweep, 8, batch(), threads}}};
    for (const auto& [name, options] : modes) {
      SCOPED_TRACE(std::string(name) + " in batches of " + std::to_string(options.batchVariants));
      ASSERT_EQ(walk(dir, name, threads, thresholds, options), expected);
    }
  }
  // The cases are not empty: they write SNPs.
  EXPECT_GT(rowsWritten, 300u);
  // Nor is the accounting: reads meet every fate.
  for (std::size_t fate = 0; fate < suite::kReadFates; ++fate)
    EXPECT_GT(fatesSeen[fate], 0) << "fate " << fate;
}

INSTANTIATE_TEST_SUITE_P(Random, WalkModes, testing::Range(0, 8));

// The first worker's reader has no index, so every batch it takes fails
// (and with a thousand batches of one variant it takes some): the walk ends
// with that worker's error on the calling thread, whichever batch it was,
// and neither crashes nor hangs.
TEST(WalkInChunks, AWorkerFailureEndsTheWalkWithItsError) {
  randomcase::Rng rng(11);
  const randomcase::Alignments alignments = randomcase::randomAlignments(rng, 300);
  const std::vector<randomcase::Snp> snps = randomcase::randomSnps(rng, alignments, 1000);
  fixtures::TempDir dir;
  fixtures::makeBam(alignments.sam, dir / "a.bam");
  fixtures::makeBgzf(randomVcf(rng, alignments, snps), dir / "v.vcf.gz");
  const suite::BarcodeTable table = {{"AAAA", 0}};
  for (const int workers : {1, 2, 8}) {
    for (const suite::ReadEngine engine : {suite::ReadEngine::query, suite::ReadEngine::sweep}) {
      hts::AlignmentReader ibam;
      hts::VariantReader ivcf;
      ASSERT_TRUE(ibam.open(dir / "a.bam", 0, "r", nullptr, false));
      ASSERT_TRUE(ivcf.open(dir / "v.vcf.gz", "r", {}, 0));
      suite::MtxWriter gt(dir / "gt.mtx"), total(dir / "total.mtx"), alt(dir / "alt.mtx");
      suite::OutputFile annot(dir / "annot.txt");
      try {
        suite::getGtMtx(ibam, ivcf, table, gt, annot, total, alt, 0.3, 0.8, 30, 5, 20, 13, "CB", 1,
                        2, {engine, workers, 1, 0});
        ADD_FAILURE() << "the walk went through with " << workers << " workers";
      } catch (const suite::FatalError& error) {
        EXPECT_STREQ(error.what(), "must open index before querying");
        EXPECT_EQ(error.status(), 1);
      }
    }
  }
}

}  // namespace
