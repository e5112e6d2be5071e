// The simulator run as a user runs it, its files read back with htslib.

#include <gtest/gtest.h>
#include <htslib/sam.h>
#include <htslib/vcf.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "fixtures.hpp"
#include "truth.hpp"

namespace {

// Runs the simulator binary in temporary directories with different option strings, then checks
// the BAM, VCF and truth tables it leaves there against each other. simulate() starts a run, and
// readBam(), eval::readTruth() and the small table readers load its files into plain structures.
// alignedBases() turns a read into reference positions and bases, which the tests compare with the
// allele the truth gives for that cell and SNP. Tests share no output: each makes its own runs,
// and runs with equal seeds are compared to show what an option changes. kFiles is addressed by
// index throughout, so its order matters.
const std::vector<std::string> kFiles = {
    "data/WC_CNV_42/WC_CNV_42.bam",
    "data/WC_CNV_42/WC_CNV_42.bam.bai",
    "data/WC_CNV_42/WC_CNV_42_filteredBC.tsv",
    "data/swapped/FVB_NJ.mgp.v5.snps.dbSNP142.homo.alt.modified.swapped.GT.chr1.vcf.gz",
    "data/truth/cells.tsv",
    "data/truth/snps.tsv",
    "data/truth/summary.txt",
};

// Small enough for the sanitizer build, large enough to show every kind of
// noise: 6 barcodes (one a doublet whose gametes differ on half of the
// SNPs with this seed), 2 decoys, 200 kb, 2000 SNPs.
const std::string kTinyShape =
    "--cells 6 --doublets 0.2 --decoys 2 --chrom-length 200000 --snps 2000 --coverage 2 "
    "--decoy-rate 0.05 --no-cb-rate 0.03 --dup-rate 0.05";
// The seed stands apart from the shape so that a test can put another seed in front of the same
// shape. This must stay below kTinyShape: namespace-scope strings in one file are initialised in
// the order they are written.
const std::string kTiny = "--seed 3 " + kTinyShape;

// The options are appended unquoted, so one string can carry several of them, and tests extend a
// base string by adding to its end. The result is returned unchecked; callers assert on its status
// before they read any file.
fixtures::RunResult simulate(const std::string& dir, const std::string& args) {
  return fixtures::run(std::string(SIMULATE_BIN) + " --out '" + dir + "' " + args, dir);
}

// An owned copy of what the tests need from one alignment. htslib reuses its record for the next
// read, so nothing here may point into it.
struct Read {
  std::string chrom;
  // 0-based leftmost reference position, as htslib holds it, while the truth tables and SNP
  // lookups use 1-based positions.
  std::int64_t pos = 0;
  std::uint16_t flag = 0;
  int mapq = 0;
  // Elements in BAM's packed form, length and operation in one integer; take them apart with the
  // bam_cigar_* macros.
  std::vector<std::uint32_t> cigar;
  std::string seq;
  // Raw Phred values, without the 33 that SAM text adds, so they can be compared with a number
  // directly.
  std::string qual;
  std::string barcode;  // empty: no CB tag
};

// The whole file in memory, with the reads in file order; the sorting test depends on that order
// being kept.
struct Bam {
  std::string headerText;
  std::vector<Read> reads;
};

// Loads every record through one reused bam1_t, copying its fields into a Read before the next
// sam_read1 overwrites them. Throws if the file cannot be opened, which ends the calling test as a
// failure.
Bam readBam(const std::string& path) {
  Bam bam;
  samFile* in = sam_open(path.c_str(), "r");
  if (!in) throw std::runtime_error("cannot open " + path);
  sam_hdr_t* header = sam_hdr_read(in);
  // The text belongs to the header, so it is copied into the string before the header is
  // destroyed.
  bam.headerText = sam_hdr_str(header);
  bam1_t* b = bam_init1();
  while (sam_read1(in, header, b) >= 0) {
    Read read;
    read.chrom = sam_hdr_tid2name(header, b->core.tid);
    read.pos = b->core.pos;
    read.flag = b->core.flag;
    read.mapq = b->core.qual;
    read.cigar.assign(bam_get_cigar(b), bam_get_cigar(b) + b->core.n_cigar);
    for (int i = 0; i < b->core.l_qseq; ++i) {
      // BAM packs two bases into a byte; bam_seqi extracts the 4-bit code and the table turns it
      // into a letter. Reverse-strand reads are stored in reference orientation, so no complement
      // is needed before comparing with REF and ALT.
      read.seq.push_back(seq_nt16_str[bam_seqi(bam_get_seq(b), i)]);
      read.qual.push_back(static_cast<char>(bam_get_qual(b)[i]));
    }
    // bam_aux_get returns null when the read has no such tag, which leaves the barcode empty.
    if (const std::uint8_t* cb = bam_aux_get(b, "CB")) read.barcode = bam_aux2Z(cb);
    bam.reads.push_back(std::move(read));
  }
  bam_destroy1(b);
  sam_hdr_destroy(header);
  sam_close(in);
  return bam;
}

// Reads the "name value" lines into a map; a name that occurs twice keeps its last value. The
// summary also records the options of the run, and lines starting with '-' are skipped so that
// those do not mix with the counts.
std::map<std::string, std::int64_t> readSummary(const std::string& path) {
  std::map<std::string, std::int64_t> items;
  for (const std::string& line : fixtures::lines(fixtures::readFile(path))) {
    if (line.empty() || line[0] == '#' || line[0] == '-') continue;
    std::istringstream fields(line);
    std::string name;
    std::int64_t value = 0;
    fields >> name >> value;
    items[name] = value;
  }
  return items;
}

// Barcodes of cells.tsv: the listed ones (column given) and the decoys.
void readCellBarcodes(const std::string& path, std::vector<std::string>& listed,
                      std::set<std::string>& decoys) {
  for (const std::string& line : fixtures::lines(fixtures::readFile(path))) {
    if (line[0] == '#') continue;
    std::istringstream fields(line);
    std::string barcode, column;
    fields >> barcode >> column;
    // A barcode can fill several lines, one per gamete and chromosome. Comparing with the last
    // entry is enough to keep the listed ones unique as long as those lines are adjacent, and it
    // preserves file order, which a set would lose.
    if (column == ".")
      decoys.insert(barcode);
    else if (listed.empty() || listed.back() != barcode)
      listed.push_back(barcode);
  }
}

// Calls onBase(pos1, base) for every aligned (M) base of the read.
template <class OnBase>
void alignedBases(const Read& read, OnBase&& onBase) {
  // Two cursors walk the CIGAR: ref over the reference (0-based) and query over the read. With pos
  // 99 and 5S10M2D3M, the clip moves query to 5, 10M reports positions 100 to 109 from seq[5..14],
  // the deletion moves ref to 111, and 3M reports 112 to 114 from seq[15..17].
  std::int64_t ref = read.pos, query = 0;
  for (std::uint32_t element : read.cigar) {
    const int op = bam_cigar_op(element);
    const std::int64_t length = bam_cigar_oplen(element);
    const int type = bam_cigar_type(op);
    // Inserted and clipped bases have no reference position and are not reported; a deletion has
    // no base to report.
    if (op == BAM_CMATCH)
      for (std::int64_t i = 0; i < length; ++i)
        onBase(ref + i + 1, read.seq[static_cast<std::size_t>(query + i)]);
    if (type & 1) query += length;
    if (type & 2) ref += length;
  }
}

// Tallies of one run. Mismatches are a subset of bases, so their quotient is an error rate; a
// caller should also require a minimum of bases, since zero mismatches among zero bases shows
// nothing.
struct SnpCheck {
  std::int64_t bases = 0;                       // bases of listed cells shown at SNPs
  std::int64_t mismatches = 0;                  // bases that are not the gamete's allele
  std::int64_t doubletRef = 0, doubletAlt = 0;  // at SNPs where a doublet's gametes differ
};

// Holds every base a listed cell's read shows at a SNP against the truth.
SnpCheck checkBasesAtSnps(const std::string& dir) {
  const eval::Truth truth = eval::readTruth(dir + "/data/truth");
  const Bam bam = readBam(dir + "/" + kFiles[0]);
  SnpCheck check;
  for (const Read& read : bam.reads) {
    // Reads whose barcode is not a cell of the truth, such as those without a CB tag, have no
    // expected allele and are left out.
    auto cell = truth.cellOfBarcode.find(read.barcode);
    if (cell == truth.cellOfBarcode.end()) continue;
    const std::int64_t chromosome = truth.chromosomeIndex(read.chrom);
    EXPECT_GE(chromosome, 0) << read.chrom;
    alignedBases(read, [&](std::int64_t pos, char base) {
      // A negative index means that there is no SNP at this position, the usual case for a base.
      const std::int64_t snp = truth.snpAt(chromosome, pos);
      if (snp < 0) return;
      const char allele = truth.allele(snp, cell->second);
      const char ref = truth.ref[static_cast<std::size_t>(snp)];
      const char alt = truth.alt[static_cast<std::size_t>(snp)];
      ++check.bases;
      // 'x' marks a SNP where the cell carries both alleles, so REF and ALT are equally right and
      // only a third base is a mismatch. The separate counts let a test see that both alleles do
      // turn up.
      if (allele == 'x') {
        check.doubletRef += base == ref;
        check.doubletAlt += base == alt;
        check.mismatches += base != ref && base != alt;
      } else {
        // The other allele is wrong here too: with REF A, ALT G and allele '1', an A counts as a
        // mismatch just as a C does.
        check.mismatches += base != (allele == '1' ? alt : ref);
      }
    });
  }
  return check;
}

// Two runs differ in nothing but the thread count, so any output that depended on scheduling would
// show up as a byte difference. The run with another seed proves that the comparison can fail at
// all.
TEST(Simulate, SameSeedGivesByteIdenticalFilesWhateverTheThreads) {
  fixtures::TempDir one, two, other;
  ASSERT_EQ(simulate(one.path(), kTiny + " --threads 1").status, 0);
  ASSERT_EQ(simulate(two.path(), kTiny + " --threads 3").status, 0);
  ASSERT_EQ(simulate(other.path(), "--seed 7 " + kTinyShape).status, 0);
  for (const std::string& file : kFiles) {
    ASSERT_TRUE(fixtures::fileExists(one / file)) << file;
    // Comparing to a bool keeps a failure from printing both files, some of which are binary.
    EXPECT_TRUE(fixtures::readFile(one / file) == fixtures::readFile(two / file)) << file;
  }
  EXPECT_FALSE(fixtures::readFile(one / kFiles[0]) == fixtures::readFile(other / kFiles[0]));
}

// Recounts each kind of noise from the BAM's own reads and holds the counts against the summary,
// then checks the index by a query and by rebuilding it.
TEST(Simulate, BamIsSortedIndexedAndCarriesOnlyKnownBarcodes) {
  fixtures::TempDir dir;
  ASSERT_EQ(simulate(dir.path(), kTiny).status, 0);
  const Bam bam = readBam(dir / kFiles[0]);
  EXPECT_NE(bam.headerText.find("@HD\tVN:1.6\tSO:coordinate"), std::string::npos);
  EXPECT_NE(bam.headerText.find("@SQ\tSN:chr1\tLN:200000"), std::string::npos);

  std::vector<std::string> listed;
  std::set<std::string> decoys;
  readCellBarcodes(dir / "data/truth/cells.tsv", listed, decoys);
  // Matches --cells 6 in the tiny shape: a doublet has two gametes but one barcode, so it counts
  // once.
  EXPECT_EQ(listed.size(), 6u);
  EXPECT_EQ(decoys.size(), 2u);
  const std::set<std::string> cells(listed.begin(), listed.end());

  // The keys are the names used in summary.txt and are looked up there with at(), which throws on
  // an unknown name. A new counter therefore needs the summary's exact spelling.
  std::map<std::string, std::int64_t> seen;
  std::int64_t lastPos = -1, lowBaseq = 0, bases = 0;
  for (const Read& read : bam.reads) {
    // Comparing positions alone is enough because this run has one chromosome; with several, the
    // position would fall back at the start of each. Equal positions are allowed.
    EXPECT_LE(lastPos, read.pos);
    lastPos = read.pos;
    // Adds up the operations that use read bases, so the read keeps its full length whatever the
    // noise did to it: 10S138M2I gives 150, and deletions add nothing.
    EXPECT_EQ(bam_cigar2qlen(static_cast<int>(read.cigar.size()), read.cigar.data()), 150);
    EXPECT_TRUE(read.barcode.empty() || cells.count(read.barcode) || decoys.count(read.barcode))
        << read.barcode;
    seen["reads"]++;
    // Adding a bool creates the key even when it is false. A kind of noise that never occurs thus
    // stays in the map with 0 and fails the check after the loop instead of going unnoticed.
    seen["duplicates"] += (read.flag & BAM_FDUP) != 0;
    seen["low-mapq"] += read.mapq < 20;
    seen["no-cb"] += read.barcode.empty();
    seen["decoy-reads"] += decoys.count(read.barcode) > 0;
    // Flags rather than counts: a read clipped at both ends adds one to its kind, since the
    // summary counts reads.
    bool clipped = false, inserted = false, deleted = false;
    for (std::uint32_t element : read.cigar) {
      clipped |= bam_cigar_op(element) == BAM_CSOFT_CLIP;
      inserted |= bam_cigar_op(element) == BAM_CINS;
      deleted |= bam_cigar_op(element) == BAM_CDEL;
    }
    seen["soft-clipped"] += clipped;
    seen["insertions"] += inserted;
    seen["deletions"] += deleted;
    // Phred 13 stands for an error probability of 10^-1.3, about 5 %. The checks below want some
    // such bases, but fewer than a tenth.
    for (char q : read.qual) lowBaseq += q < 13;
    bases += static_cast<std::int64_t>(read.qual.size());
  }
  // The summary counts what the BAM holds, and every kind of noise occurs.
  const auto summary = readSummary(dir / "data/truth/summary.txt");
  for (const auto& [name, count] : seen) {
    EXPECT_EQ(summary.at(name), count) << name;
    EXPECT_GT(count, 0) << name;
  }
  // Not recounted from the reads above, so it is only required to occur.
  EXPECT_GT(summary.at("indels-at-snp"), 0);
  EXPECT_GT(lowBaseq, 0);
  EXPECT_LT(lowBaseq, bases / 10);
  // Every listed cell has reads.
  std::set<std::string> withReads;
  // Reads without a tag add an empty string and decoys add their barcodes; neither matters, as the
  // listed cells alone are looked up.
  for (const Read& read : bam.reads) withReads.insert(read.barcode);
  for (const std::string& cell : cells) EXPECT_TRUE(withReads.count(cell)) << cell;

  // The index answers a region query with exactly the reads that overlap it.
  samFile* in = sam_open((dir / kFiles[0]).c_str(), "r");
  sam_hdr_t* header = sam_hdr_read(in);
  hts_idx_t* index = sam_index_load(in, (dir / kFiles[0]).c_str());
  ASSERT_NE(index, nullptr);
  // Region strings are 1-based and include both ends, so this asks for a single base, the one at
  // 0-based position 100000.
  hts_itr_t* query = sam_itr_querys(index, header, "chr1:100001-100001");
  bam1_t* b = bam_init1();
  std::int64_t found = 0;
  while (sam_itr_next(in, query, b) >= 0) ++found;
  std::int64_t expected = 0;
  for (const Read& read : bam.reads) {
    // The end is exclusive and counts reference bases, deletions included. A plain 150M read at
    // 99851 ends at 100001 and covers base 100000; one at 99850 ends at 100000 and does not.
    const std::int64_t end =
        read.pos + bam_cigar2rlen(static_cast<int>(read.cigar.size()), read.cigar.data());
    expected += read.pos <= 100000 && end > 100000;
  }
  // Keeps the equality below from holding with no reads on either side.
  EXPECT_GT(expected, 0);
  EXPECT_EQ(found, expected);
  // The index is not older than the BAM, which readers would warn about.
  EXPECT_GE(std::filesystem::last_write_time(dir / kFiles[1]),
            std::filesystem::last_write_time(dir / kFiles[0]));
  // The index written along with the reads is the one htslib builds afterwards.
  ASSERT_EQ(sam_index_build3((dir / kFiles[0]).c_str(), (dir / "rebuilt.bai").c_str(), 0, 1), 0);
  // The 0 passed to sam_index_build3 as min_shift selects the BAI format, which is what makes a
  // comparison byte for byte possible.
  EXPECT_TRUE(fixtures::readFile(dir / "rebuilt.bai") == fixtures::readFile(dir / kFiles[1]));
  bam_destroy1(b);
  hts_itr_destroy(query);
  hts_idx_destroy(index);
  sam_hdr_destroy(header);
  sam_close(in);
}

// Walks the VCF and the truth in step: record n must be SNP n, with the same position and alleles.
// The barcode list is then matched line by line with the truth's cells, so the order is checked as
// well as the content.
TEST(Simulate, VariantFileAndBarcodeListMatchTheTruth) {
  fixtures::TempDir dir;
  ASSERT_EQ(simulate(dir.path(), kTiny).status, 0);
  const eval::Truth truth = eval::readTruth(dir / "data/truth");
  ASSERT_EQ(truth.snpPos.size(), 2000u);

  htsFile* in = bcf_open((dir / kFiles[3]).c_str(), "r");
  ASSERT_NE(in, nullptr);
  // htslib tells block gzip from plain gzip here; only the former can be indexed for access by
  // region.
  EXPECT_EQ(hts_get_format(in)->compression, bgzf);
  bcf_hdr_t* header = bcf_hdr_read(in);
  EXPECT_EQ(bcf_hdr_nsamples(header), 1);
  bcf1_t* record = bcf_init();
  std::size_t n = 0;
  // bcf_get_genotypes allocates this buffer and grows it when needed. It is reused for all records
  // and released once with free(), as it comes from C allocation.
  int* gt = nullptr;
  int gtSize = 0;
  while (bcf_read(in, header, record) == 0) {
    bcf_unpack(record, BCF_UN_ALL);
    // Stops the test before a surplus record would index past the truth; a shortfall is caught by
    // comparing n after the loop.
    ASSERT_LT(n, truth.snpPos.size());
    EXPECT_STREQ(bcf_hdr_id2name(header, record->rid), "chr1");
    // htslib gives 0-based positions, the truth 1-based ones.
    EXPECT_EQ(record->pos + 1, truth.snpPos[n]);
    // An assertion, because allele[1] is read below and must exist.
    ASSERT_EQ(record->n_allele, 2);
    EXPECT_EQ(record->d.allele[0][0], truth.ref[n]);
    EXPECT_EQ(record->d.allele[1][0], truth.alt[n]);
    EXPECT_NE(truth.ref[n], truth.alt[n]);
    // The return value is the number of genotype values: two for one diploid sample. Fewer would
    // leave gt[1] unset.
    ASSERT_EQ(bcf_get_genotypes(header, record, &gt, &gtSize), 2);
    // The raw value also holds a phase bit and is shifted by one for missing calls; an unphased
    // ALT is stored as 4 and decodes to 4 / 2 - 1 = 1. Both copies being 1 makes the sample
    // homozygous for ALT.
    EXPECT_EQ(bcf_gt_allele(gt[0]), 1);
    EXPECT_EQ(bcf_gt_allele(gt[1]), 1);
    ++n;
  }
  EXPECT_EQ(n, truth.snpPos.size());
  // bcf_hdr_format allocates the text in this buffer, so it is copied into a string and then freed
  // here.
  kstring_t rawHeader = {0, 0, nullptr};
  ASSERT_EQ(bcf_hdr_format(header, 0, &rawHeader), 0);
  const std::string headerText(rawHeader.s, rawHeader.l);
  free(rawHeader.s);
  EXPECT_NE(headerText.find("##contig=<ID=chr1,length=200000>"), std::string::npos);
  free(gt);
  bcf_destroy(record);
  bcf_hdr_destroy(header);
  hts_close(in);

  std::vector<std::string> list = fixtures::lines(fixtures::readFile(dir / kFiles[2]));
  ASSERT_EQ(list.size(), truth.cells.size());
  // The line number is the cell's index in the truth, so a reordered list fails even if it holds
  // the same barcodes.
  for (std::size_t i = 0; i < list.size(); ++i) EXPECT_EQ(list[i], truth.cells[i].barcode);
}

// The parameter is a string of extra options appended to the tiny run.
class SimulateTruth : public testing::TestWithParam<std::string> {};

// Derives the haplotype of each cell at each SNP again from the start haplotypes and crossovers in
// cells.tsv, and compares it with the matrix that readTruth() gives.
TEST_P(SimulateTruth, HaplotypesFollowTheCrossovers) {
  fixtures::TempDir dir;
  ASSERT_EQ(simulate(dir.path(), kTiny + " --crossovers 3 " + GetParam()).status, 0);
  const eval::Truth truth = eval::readTruth(dir / "data/truth");
  // Per listed cell and chromosome, its gametes' start haplotypes and
  // crossovers; cells.tsv has a CHROM column only with several chromosomes.
  using Path = std::pair<int, std::vector<std::int64_t>>;
  // The outer index must agree with the truth's cell index, so entries are added in file order and
  // decoys are left out.
  std::vector<std::map<std::string, std::vector<Path>>> gametes;
  std::string lastBarcode;
  std::int64_t crossovers = 0;
  bool named = false;
  for (const std::string& line :
       fixtures::lines(fixtures::readFile(dir / "data/truth/cells.tsv"))) {
    if (line[0] == '#') {
      // The header decides how the rows are split; without the column, chrom keeps its default of
      // chr1.
      named = line.find("\tCHROM\t") != std::string::npos;
      continue;
    }
    std::istringstream fields(line);
    std::string barcode, column, kind, chrom = "chr1", list;
    double coverage = 0;
    int gamete = 0, start = 0;
    fields >> barcode >> column >> kind >> coverage >> gamete;
    if (named) fields >> chrom;
    fields >> start >> list;
    if (column == ".") continue;
    // The first row of a barcode opens a new cell; its further gametes and chromosomes are added
    // to the same entry.
    if (barcode != lastBarcode) gametes.emplace_back();
    lastBarcode = barcode;
    std::vector<std::int64_t> positions;
    // "." stands for no crossovers. Turned into an empty string it yields no items, so std::stoll
    // never sees a dot.
    std::istringstream items(list == "." ? "" : list);
    for (std::string item; std::getline(items, item, ',');) positions.push_back(std::stoll(item));
    crossovers += static_cast<std::int64_t>(positions.size());
    gametes.back()[chrom].emplace_back(start, positions);
  }
  ASSERT_EQ(gametes.size(), truth.cells.size());
  EXPECT_GT(crossovers, 0);
  for (std::size_t s = 0; s < truth.snpPos.size(); ++s)
    for (std::size_t c = 0; c < gametes.size(); ++c) {
      const std::string& chrom =
          truth.chromosomes[static_cast<std::size_t>(truth.chromosomeOfSnp[s])].name;
      std::set<char> haplotypes;
      for (const auto& [start, positions] : gametes[c][chrom]) {
        int h = start;
        // Each crossover at or before the SNP switches the haplotype. With start 0 and crossovers
        // at 500 and 900, a SNP at 499 is on 0, those at 500 and 899 on 1, and one at 900 on 0
        // again.
        for (std::int64_t x : positions) h ^= x <= truth.snpPos[s];
        haplotypes.insert(static_cast<char>('0' + h));
      }
      // The set merges gametes that agree, so a doublet gets 'x' only where its two gametes are on
      // different haplotypes.
      const char expected = haplotypes.size() == 2 ? 'x' : *haplotypes.begin();
      ASSERT_EQ(truth.haplotype(static_cast<std::int64_t>(s), static_cast<std::int64_t>(c)),
                expected)
          << "SNP " << chrom << " " << truth.snpPos[s] << " cell " << c;
    }
}

// The empty string covers the table without a CHROM column, the other value the table with one, so
// both ways of reading the rows are used.
INSTANTIATE_TEST_SUITE_P(Layouts, SimulateTruth,
                         testing::Values("", "--chromosomes 3 --random-phase"));

TEST(Simulate, ReadsShowTheTruthAtSnps) {
  // Without errors and noise every base at a SNP is the gamete's allele, and
  // a doublet shows both alleles where its gametes differ.
  fixtures::TempDir clean;
  ASSERT_EQ(simulate(clean.path(), kTiny + " --error-rate 0 --no-noise").status, 0);
  const SnpCheck exact = checkBasesAtSnps(clean.path());
  // A floor on the evidence, so that zero mismatches cannot come from a run that shows hardly any
  // SNP bases.
  EXPECT_GT(exact.bases, 10000);
  EXPECT_EQ(exact.mismatches, 0);
  EXPECT_GT(exact.doubletRef, 0);
  EXPECT_GT(exact.doubletAlt, 0);

  // With the default error rate (0.5 %) and noise, mismatches stay near it.
  fixtures::TempDir noisy;
  ASSERT_EQ(simulate(noisy.path(), kTiny).status, 0);
  const SnpCheck rough = checkBasesAtSnps(noisy.path());
  // At least one mismatch shows that errors reach the reads; the upper bound of 0.01 leaves room
  // for twice the default rate.
  EXPECT_GT(rough.mismatches, 0);
  EXPECT_LT(static_cast<double>(rough.mismatches), 0.01 * static_cast<double>(rough.bases));
}

// All five runs use the same seed, so a difference between their files can be put down to the
// options that were added.
TEST(Simulate, RandomPhaseAndChromosomesChangeOnlyWhatTheySay) {
  fixtures::TempDir plain, one, phased, clean, split;
  ASSERT_EQ(simulate(plain.path(), kTiny).status, 0);
  ASSERT_EQ(simulate(one.path(), kTiny + " --chromosomes 1").status, 0);
  ASSERT_EQ(simulate(phased.path(), kTiny + " --random-phase").status, 0);
  ASSERT_EQ(simulate(clean.path(), kTiny + " --random-phase --error-rate 0 --no-noise").status, 0);
  ASSERT_EQ(simulate(split.path(), kTiny + " --chromosomes 3 --random-phase").status, 0);
  // One chromosome is the layout without the option, byte for byte.
  for (const std::string& file : kFiles)
    EXPECT_TRUE(fixtures::readFile(plain / file) == fixtures::readFile(one / file)) << file;

  // The phase moves ALT between the haplotypes, about half the time, and the
  // reads follow it; the cells and the SNPs stay.
  const eval::Truth truth = eval::readTruth(phased / "data/truth");
  // About 1000 of the 2000 SNPs are expected. The standard deviation of a fair choice is sqrt(2000
  // / 4), about 22, so the bounds of 800 and 1200 leave ample room for chance.
  const auto onHap0 = std::count(truth.altHaplotype.begin(), truth.altHaplotype.end(), '0');
  EXPECT_GT(onHap0, 800);
  EXPECT_LT(onHap0, 1200);
  EXPECT_EQ(fixtures::lines(fixtures::readFile(phased / "data/truth/snps.tsv"))[0],
            "#POS\tREF\tALT\thap0\thap1\thaplotypes");
  EXPECT_TRUE(fixtures::readFile(plain / kFiles[4]) == fixtures::readFile(phased / kFiles[4]));
  const eval::Truth unphased = eval::readTruth(plain / "data/truth");
  EXPECT_EQ(truth.snpPos, unphased.snpPos);
  // Haplotype labels do not depend on which of them carries ALT, so the matrix must be equal
  // although the alleles behind it have moved.
  EXPECT_EQ(truth.haplotypes, unphased.haplotypes);
  const SnpCheck exact = checkBasesAtSnps(clean.path());
  EXPECT_GT(exact.bases, 10000);
  EXPECT_EQ(exact.mismatches, 0);

  // Three chromosomes share the length and the SNPs; BAM, VCF and truth name
  // them alike, and reads come from each.
  const eval::Truth three = eval::readTruth(split / "data/truth");
  ASSERT_EQ(three.chromosomes.size(), 3u);
  // 200000 bases over three chromosomes leave two over, which go to the first two: 66667 + 66667 +
  // 66666.
  const std::int64_t lengths[] = {66667, 66667, 66666};
  const Bam bam = readBam(split / kFiles[0]);
  std::map<std::string, std::int64_t> readsOn;
  for (const Read& read : bam.reads) ++readsOn[read.chrom];
  for (std::size_t c = 0; c < 3; ++c) {
    const std::string name = "chr" + std::to_string(c + 1);
    EXPECT_EQ(three.chromosomes[c].name, name);
    // first and end are a half-open range of SNP indices. 2000 SNPs over three chromosomes give
    // shares of 666 or 667.
    const std::int64_t snps = three.chromosomes[c].end - three.chromosomes[c].first;
    EXPECT_TRUE(snps == 666 || snps == 667) << name;
    // Positions start again on each chromosome, so the last SNP is held against that chromosome's
    // own length rather than the total.
    EXPECT_LE(three.snpPos[static_cast<std::size_t>(three.chromosomes[c].end - 1)], lengths[c]);
    EXPECT_NE(bam.headerText.find("@SQ\tSN:" + name + "\tLN:" + std::to_string(lengths[c])),
              std::string::npos);
    EXPECT_GT(readsOn[name], 1000) << name;
  }
  EXPECT_EQ(three.snpPos.size(), 2000u);
  const SnpCheck rough = checkBasesAtSnps(split.path());
  EXPECT_LT(static_cast<double>(rough.mismatches), 0.01 * static_cast<double>(rough.bases));
  const std::string summary = fixtures::readFile(split / "data/truth/summary.txt");
  // The summary repeats the options one per line in the order given; an option without a value
  // stands alone.
  EXPECT_NE(summary.find("--chromosomes 3\n--random-phase\n"), std::string::npos);
  EXPECT_NE(summary.find("chromosomes 3\n"), std::string::npos);
}

// Crossovers of the truth's single gametes, per gamete and chromosome, and the
// genetic map (bins of CHROM start end cM_per_Mb cM_start cM_end).
struct TruthGamete {
  std::string chrom;
  int start = 0;
  // 1-based positions of the first base after each switch.
  std::vector<std::int64_t> crossovers;
  // Starts from the start haplotype and flips it for each crossover at or before pos: start 1 with
  // crossovers at 100 and 300 gives 0 at position 200 and 1 at 300.
  int haplotypeAt(std::int64_t pos) const {
    int h = start;
    for (std::int64_t x : crossovers) h ^= x <= pos;
    return h;
  }
};

// Returns one entry per row of kind "single", hence one per chromosome for each gamete, in file
// order. The distortion test pairs the entries of two runs by index and needs that order.
std::vector<TruthGamete> singleGametes(const std::string& dir) {
  std::vector<TruthGamete> gametes;
  bool named = false;
  for (const std::string& line :
       fixtures::lines(fixtures::readFile(dir + "/data/truth/cells.tsv"))) {
    if (line[0] == '#') {
      named = line.find("\tCHROM\t") != std::string::npos;
      continue;
    }
    std::istringstream fields(line);
    std::string barcode, column, kind, list;
    double coverage = 0;
    int gamete = 0;
    TruthGamete g;
    g.chrom = "chr1";
    fields >> barcode >> column >> kind >> coverage >> gamete;
    if (named) fields >> g.chrom;
    fields >> g.start >> list;
    // Tested after the fields are read, so rows of other kinds are dropped whole.
    if (kind != "single") continue;
    std::istringstream items(list == "." ? "" : list);
    for (std::string item; std::getline(items, item, ',');)
      g.crossovers.push_back(std::stoll(item));
    gametes.push_back(std::move(g));
  }
  return gametes;
}

// A stretch of constant recombination rate; start is 0-based, and the cM fields are cumulative
// along the chromosome.
struct MapBin {
  std::string chrom;
  std::int64_t start = 0, end = 0;
  double rate = 0, cMStart = 0, cMEnd = 0;
};

// Bins stay in file order, which lets the interference test find a bin by dividing a position by
// the bin width.
std::vector<MapBin> geneticMap(const std::string& dir) {
  std::vector<MapBin> bins;
  for (const std::string& line : fixtures::lines(fixtures::readFile(dir + "/data/truth/map.tsv"))) {
    if (line[0] == '#') continue;
    std::istringstream fields(line);
    MapBin bin;
    fields >> bin.chrom >> bin.start >> bin.end >> bin.rate >> bin.cMStart >> bin.cMEnd;
    bins.push_back(bin);
  }
  return bins;
}

// cM at a 1-based crossover position (the switch lies before base pos).
double geneticPosition(const std::vector<MapBin>& bins, const std::string& chrom, double pos) {
  // Interpolates linearly inside the bin that holds pos - 1, the boundary before the base. In a
  // bin from 0 to 4000 that spans 0 to 0.4 cM, position 2001 gives 0.2 cM. Both ends count as
  // inside, so a position on a border is found in the earlier bin.
  for (const MapBin& bin : bins)
    if (bin.chrom == chrom && pos - 1 >= static_cast<double>(bin.start) &&
        pos - 1 <= static_cast<double>(bin.end))
      return bin.cMStart + (bin.cMEnd - bin.cMStart) * (pos - 1 - static_cast<double>(bin.start)) /
                               static_cast<double>(bin.end - bin.start);
  // Marks the test as failed but lets it go on, with 0 as a placeholder distance.
  ADD_FAILURE() << "no map bin at " << chrom << ":" << pos;
  return 0;
}

// Many gametes with almost no reads: the crossovers are what is looked at.
const std::string kManyGametes =
    "--cells 3000 --coverage 0.0002 --snps 100 --doublets 0 --no-noise --chrom-length 4000000 ";

// A value for --interference and the range in which the coefficient of variation, standard
// deviation over mean, must then fall.
struct InterferenceCase {
  double shape;
  double minCv, maxCv;  // of the genetic gaps between a gamete's crossovers
};

class SimulateInterference : public testing::TestWithParam<InterferenceCase> {};

// Checks the map first, then uses it to turn the crossovers of 3000 gametes into genetic
// distances. Gaps in bases would mix the hotspots' effect into the spread; in cM the map cancels
// out.
TEST_P(SimulateInterference, GapsInGeneticDistanceHaveTheShapesSpread) {
  // Three crossovers on average over a map with hotspots and a dip: the count
  // keeps its mean, crossovers follow the map, and the gaps' spread is
  // 1/sqrt(shape) (1 for Poisson, 0.5 for shape 4).
  fixtures::TempDir dir;
  const std::string shape = std::to_string(GetParam().shape);
  ASSERT_EQ(simulate(dir.path(), kManyGametes + "--crossovers 3 --hotspots 4 --centre-dip 0.8 " +
                                     "--interference " + shape)
                .status,
            0);
  const std::vector<MapBin> bins = geneticMap(dir.path());
  // 4,000,000 bases in 1000 bins make 4000 bases a bin, the width by which positions are divided
  // further down.
  ASSERT_EQ(bins.size(), 1000u);
  // One expected crossover corresponds to 100 cM, so --crossovers 3 asks for a map of 300 cM.
  EXPECT_NEAR(bins.back().cMEnd, 300, 1e-3);
  double hotspotCm = 0;
  for (std::size_t i = 0; i < bins.size(); ++i) {
    EXPECT_EQ(bins[i].start, i == 0 ? 0 : bins[i - 1].end);
    // The first bin serves as the base rate, and a bin above three times that counts as part of a
    // hotspot. The same threshold is used for the crossovers below, so the two shares are
    // comparable.
    if (bins[i].rate > 3 * bins[0].rate) hotspotCm += bins[i].cMEnd - bins[i].cMStart;
  }
  EXPECT_GT(hotspotCm, 50);  // four hotspots at 10 times the rate hold much of the map
  // A dip of 0.8 leaves 1 - 0.8 = 0.2 of the rate in the middle bin.
  EXPECT_NEAR(bins[500].rate / bins[0].rate, 0.2, 0.05);  // unless a hotspot lies there

  std::vector<double> gaps;
  std::int64_t crossovers = 0, inHotspots = 0;
  const std::vector<TruthGamete> gametes = singleGametes(dir.path());
  // Without doublets and with one chromosome, each cell has exactly one row.
  ASSERT_EQ(gametes.size(), 3000u);
  for (const TruthGamete& g : gametes) {
    crossovers += static_cast<std::int64_t>(g.crossovers.size());
    for (std::size_t i = 0; i < g.crossovers.size(); ++i) {
      // Converts to 0-based before dividing: position 4000 falls in bin 0 and 4001 in bin 1. The
      // clamp to 999 keeps a position just past the last base inside the vector.
      const auto bin = static_cast<std::size_t>((g.crossovers[i] - 1) / 4000);
      inHotspots += bins[std::min<std::size_t>(bin, 999)].rate > 3 * bins[0].rate;
      // A gap needs a predecessor, so a gamete with n crossovers gives n - 1 gaps, and one with
      // none or a single crossover gives no gap. The list must be ascending for the gaps to be
      // positive.
      if (i > 0)
        gaps.push_back(geneticPosition(bins, g.chrom, static_cast<double>(g.crossovers[i])) -
                       geneticPosition(bins, g.chrom, static_cast<double>(g.crossovers[i - 1])));
    }
  }
  // For Poisson counts the standard error of this mean is sqrt(3 / 3000), about 0.03, so 0.1 is
  // roughly three of them.
  EXPECT_NEAR(static_cast<double>(crossovers) / 3000, 3, 0.1);
  // If crossovers follow the map, the share that falls in hotspots equals the hotspots' share of
  // the 300 cM.
  EXPECT_NEAR(static_cast<double>(inHotspots) / static_cast<double>(crossovers), hotspotCm / 300,
              0.03);
  double sum = 0, squares = 0;
  for (double gap : gaps) sum += gap;
  const double mean = sum / static_cast<double>(gaps.size());
  for (double gap : gaps) squares += (gap - mean) * (gap - mean);
  // Dividing by the mean makes the spread independent of the map's length, so it can be compared
  // with 1/sqrt(shape).
  const double cv = std::sqrt(squares / static_cast<double>(gaps.size())) / mean;
  EXPECT_GT(cv, GetParam().minCv);
  EXPECT_LT(cv, GetParam().maxCv);
}

// Gaps seen inside a chromosome of 3 Morgans are shorter than the free
// gaps' 100 cM mean, which shrinks the Poisson case's spread a little.
INSTANTIATE_TEST_SUITE_P(Shapes, SimulateInterference,
                         testing::Values(InterferenceCase{1, 0.8, 1.05},
                                         InterferenceCase{4, 0.35, 0.6}),
                         [](const testing::TestParamInfo<InterferenceCase>& info) {
                           // Test names may not contain a decimal point, hence the cast. Two
                           // shapes with the same whole part would get the same name.
                           return "Shape" + std::to_string(static_cast<int>(info.param.shape));
                         });

// Runs the same gametes with and without distortion and compares them in pairs, so the crossovers
// can be required to be equal rather than merely similar.
TEST(Simulate, DistortionSetsTheShareAtTheStretchAndKeepsTheCrossovers) {
  fixtures::TempDir plain, distorted;
  const std::string shape = kManyGametes + "--chromosomes 2 ";
  ASSERT_EQ(simulate(plain.path(), shape).status, 0);
  ASSERT_EQ(
      simulate(distorted.path(), shape + "--distortion chr2:500001-1500000 --distortion-share 0.6")
          .status,
      0);
  const std::vector<TruthGamete> before = singleGametes(plain.path());
  const std::vector<TruthGamete> after = singleGametes(distorted.path());
  ASSERT_EQ(before.size(), after.size());
  double onHap0[2][2] = {{0, 0}, {0, 0}};  // [run][chromosome]
  for (std::size_t i = 0; i < after.size(); ++i) {
    EXPECT_EQ(before[i].crossovers, after[i].crossovers);
    // The comparison gives 0 for chr1 and 1 for chr2, the second index of onHap0.
    const int c = after[i].chrom == "chr2";
    // 4,000,000 bases on two chromosomes make 2,000,000 each, and position 1000000 is the middle
    // of the distorted stretch.
    onHap0[0][c] += before[i].haplotypeAt(1000000) == 0;
    onHap0[1][c] += after[i].haplotypeAt(1000000) == 0;
  }
  // Each of the 3000 gametes has one row per chromosome, hence the divisor. The standard error is
  // about 0.009, so 0.03 is a little over three of them.
  EXPECT_NEAR(onHap0[1][1] / 3000, 0.6, 0.03);
  EXPECT_NEAR(onHap0[0][1] / 3000, 0.5, 0.03);
  EXPECT_EQ(onHap0[0][0], onHap0[1][0]);  // the other chromosome is left alone
  EXPECT_NE(fixtures::readFile(distorted / "data/truth/summary.txt")
                .find("--distortion chr2:500001-1500000\n--distortion-share 0.6\n"),
            std::string::npos);
  // Neither run asks for interference, hotspots or a dip, and no genetic map is written here.
  EXPECT_FALSE(fixtures::fileExists(distorted / "data/truth/map.tsv"));
}

// snps.tsv of one chromosome without --random-phase, with its donor column.
struct DonorSnp {
  char ref = 'N', alt = 'N';
  // haplotypes has one character per listed cell, indexed by the cell's number in the truth.
  std::string donor, haplotypes;
  // The base a gamete on haplotype h shows.
  char base(char h) const {
    // A homozygous donor has the same base on both haplotypes, so h plays no part; it decides only
    // where the donor is heterozygous.
    if (donor == "hom_ref") return ref;
    if (donor == "hom_alt") return alt;
    return h == '1' ? alt : ref;
  }
};

// Keyed by position alone, which is unique because the runs read with it have one chromosome.
std::map<std::int64_t, DonorSnp> donorSnps(const std::string& dir) {
  std::map<std::int64_t, DonorSnp> snps;
  const auto text = fixtures::lines(fixtures::readFile(dir + "/data/truth/snps.tsv"));
  // The fields below are taken by position, so a changed column order must fail here first.
  EXPECT_EQ(text[0], "#POS\tREF\tALT\tdonor\thaplotypes");
  for (std::size_t i = 1; i < text.size(); ++i) {
    std::istringstream fields(text[i]);
    std::int64_t pos = 0;
    DonorSnp snp;
    fields >> pos >> snp.ref >> snp.alt >> snp.donor >> snp.haplotypes;
    snps[pos] = snp;
  }
  return snps;
}

TEST(Simulate, NonHetSnpsAmbientReadsAndIndelRecords) {
  // No errors or noise: a single cell's base at a SNP is its gamete's unless
  // the read is ambient; at a homozygous SNP every read shows the donor's base.
  fixtures::TempDir plain, dir;
  const std::string shape = kTiny + " --error-rate 0 --no-noise ";
  ASSERT_EQ(simulate(plain.path(), shape).status, 0);
  ASSERT_EQ(simulate(dir.path(), shape + "--non-het 0.3 --ambient 0.2 --vcf-indels 40").status, 0);
  const auto snps = donorSnps(dir.path());
  ASSERT_EQ(snps.size(), 2000u);
  std::map<std::string, std::int64_t> donors;
  for (const auto& [pos, snp] : snps) ++donors[snp.donor];
  // The expected share is that of --non-het 0.3. Its standard deviation over 2000 SNPs is about
  // 0.01, so 0.04 is about four of them.
  EXPECT_NEAR(static_cast<double>(donors["hom_ref"] + donors["hom_alt"]) / 2000, 0.3, 0.04);
  EXPECT_GT(donors["hom_ref"], 200);
  EXPECT_GT(donors["hom_alt"], 200);

  // The plain run supplies the cells' numbers and kinds, while the haplotypes come from snps.tsv
  // of the other run. This works because both share the seed and the added options leave the
  // barcodes and their order alone.
  const eval::Truth truth = eval::readTruth(plain / "data/truth");
  std::int64_t homBases = 0, homWrong = 0, hetBases = 0, hetOther = 0;
  for (const Read& read : readBam(dir / kFiles[0]).reads) {
    auto cell = truth.cellOfBarcode.find(read.barcode);
    if (cell == truth.cellOfBarcode.end() ||
        truth.cells[static_cast<std::size_t>(cell->second)].doublet)
      continue;
    alignedBases(read, [&](std::int64_t pos, char base) {
      auto snp = snps.find(pos);
      if (snp == snps.end()) return;
      const char h = snp->second.haplotypes[static_cast<std::size_t>(cell->second)];
      if (snp->second.donor == "het") {
        ++hetBases;
        // Ambient reads carry the cell's barcode but another gamete's bases, so at a heterozygous
        // SNP some bases differ and are counted rather than refused.
        hetOther += base != snp->second.base(h);
      } else {
        ++homBases;
        // Both haplotypes carry the same base here, so even an ambient read must show it and a
        // single deviation is an error.
        homWrong += base != snp->second.base(h);
      }
    });
  }
  EXPECT_GT(homBases, 2000);
  EXPECT_EQ(homWrong, 0);
  // An ambient read shows another gamete, whose haplotype differs about half the time.
  EXPECT_NEAR(static_cast<double>(hetOther) / static_cast<double>(hetBases), 0.1, 0.04);
  const auto summary = readSummary(dir / "data/truth/summary.txt");
  // The ambient share applies to the reads of cells, so the decoys' reads are taken out of the
  // denominator.
  EXPECT_NEAR(static_cast<double>(summary.at("ambient-reads")) /
                  static_cast<double>(summary.at("reads") - summary.at("decoy-reads")),
              0.2, 0.02);
  EXPECT_EQ(summary.at("non-het"), donors["hom_ref"] + donors["hom_alt"]);

  // The VCF holds the SNPs and the indel records, in position order, none at a SNP.
  htsFile* in = bcf_open((dir / kFiles[3]).c_str(), "r");
  ASSERT_NE(in, nullptr);
  bcf_hdr_t* header = bcf_hdr_read(in);
  bcf1_t* record = bcf_init();
  std::int64_t last = 0, indels = 0, snvs = 0;
  while (bcf_read(in, header, record) == 0) {
    bcf_unpack(record, BCF_UN_STR);
    // Strictly greater, so no two records share a position; last starts at 0, below the first
    // 1-based position.
    EXPECT_GT(record->pos + 1, last);
    last = record->pos + 1;
    // An indel record has more than one base in at least one of its two alleles.
    const bool snv = std::strlen(record->d.allele[0]) == 1 && std::strlen(record->d.allele[1]) == 1;
    snvs += snv;
    indels += !snv;
    // Checks both directions at once: a single-base record must lie at a known SNP, and an indel
    // record must not.
    EXPECT_EQ(snv, snps.count(last) == 1) << last;
  }
  bcf_destroy(record);
  bcf_hdr_destroy(header);
  hts_close(in);
  EXPECT_EQ(snvs, 2000);
  // Somewhat below the 40 asked for, so a few may be left out; the exact number is then held
  // against the summary.
  EXPECT_GT(indels, 35);
  EXPECT_EQ(summary.at("vcf-indels"), indels);
}

// Reads the number of copies of each chromosome from cells.tsv and checks three consequences: read
// counts grow with the copies, gained chromosomes show both alleles, and single ones never do.
TEST(Simulate, AneuploidGametesGainBothHomologsOrLoseTheChromosome) {
  fixtures::TempDir dir;
  ASSERT_EQ(simulate(dir.path(),
                     "--seed 4 --cells 40 --doublets 0 --chromosomes 2 --chrom-length "
                     "400000 --snps 2000 --coverage 0.5 --error-rate 0 --no-noise "
                     "--aneuploid 0.5")
                .status,
            0);
  // copies per barcode and chromosome, from cells.tsv's last column.
  std::map<std::pair<std::string, std::string>, int> copies;
  const auto cellLines = fixtures::lines(fixtures::readFile(dir / "data/truth/cells.tsv"));
  EXPECT_EQ(cellLines[0],
            "#barcode\tcolumn\tkind\tcoverage\tgamete\tCHROM\tstart\tcrossovers\tcopies");
  int gains = 0, losses = 0;
  for (std::size_t i = 1; i < cellLines.size(); ++i) {
    std::istringstream fields(cellLines[i]);
    std::string barcode, column, kind, coverage, gamete, chrom, start, list;
    int n = 0;
    fields >> barcode >> column >> kind >> coverage >> gamete >> chrom >> start >> list >> n;
    copies[{barcode, chrom}] = n;
    // Decoys are kept in copies, since their reads are looked up too, but they do not count as
    // gains or losses of cells.
    if (column != ".") {
      gains += n == 2;
      losses += n == 0;
    }
  }
  EXPECT_GT(gains, 4);
  EXPECT_GT(losses, 4);
  const auto summary = readSummary(dir / "data/truth/summary.txt");
  EXPECT_EQ(summary.at("gains"), gains);
  EXPECT_EQ(summary.at("losses"), losses);

  // Reads per copy are alike; a gained chromosome shows both alleles where the
  // truth says x, a lost one shows none.
  const eval::Truth truth = eval::readTruth(dir / "data/truth");
  std::map<std::pair<std::string, std::string>, std::int64_t> reads;
  std::int64_t bothShown = 0, xSnps = 0, oneCopyBoth = 0;
  std::map<std::pair<std::string, std::int64_t>, std::set<char>> shown;  // by barcode and SNP
  for (const Read& read : readBam(dir / kFiles[0]).reads) {
    ++reads[{read.barcode, read.chrom}];
    // Looking up a pair that cells.tsv does not hold adds it with 0 copies. Its reads then land in
    // perCopy[0], so a read with an unknown barcode fails the test just like one from a lost
    // chromosome.
    if (copies[{read.barcode, read.chrom}] > 0)
      alignedBases(read, [&](std::int64_t pos, char base) {
        const std::int64_t snp = truth.snpAt(truth.chromosomeIndex(read.chrom), pos);
        if (snp >= 0) shown[{read.barcode, snp}].insert(base);
      });
  }
  // Totals indexed by the number of copies, so the table may hold no value above 2.
  double perCopy[3] = {0, 0, 0};
  int count[3] = {0, 0, 0};
  for (const auto& [key, n] : copies) {
    // A pair without reads adds 0, so chromosomes that happen to get no reads still count in the
    // mean.
    perCopy[n] += static_cast<double>(reads[key]);
    ++count[n];
  }
  EXPECT_EQ(perCopy[0], 0);
  // Mean reads of a chromosome with two copies over the mean with one: twice as many, within 10 %.
  EXPECT_NEAR(perCopy[2] / count[2] / (perCopy[1] / count[1]), 2, 0.2);
  for (std::size_t s = 0; s < truth.snpPos.size(); ++s)
    for (std::size_t c = 0; c < truth.cells.size(); ++c) {
      const std::string chrom =
          truth.chromosomes[static_cast<std::size_t>(truth.chromosomeOfSnp[s])].name;
      const bool gained = copies[{truth.cells[c].barcode, chrom}] == 2;
      // The run has no doublets, so a gained chromosome is the only source of 'x', and there it
      // must stand at each SNP.
      EXPECT_EQ(truth.haplotype(static_cast<std::int64_t>(s), static_cast<std::int64_t>(c)) == 'x',
                gained);
      auto seen = shown.find({truth.cells[c].barcode, static_cast<std::int64_t>(s)});
      // With little coverage many SNPs have no read in a given cell, and those say nothing either
      // way.
      if (seen == shown.end()) continue;
      if (gained) {
        ++xSnps;
        bothShown += seen->second.size() == 2;
      } else {
        // Errors and noise are off, so a second base on a single copy could only come from the
        // wrong homolog.
        oneCopyBoth += seen->second.size() == 2;
      }
    }
  // Two reads or more at a SNP show both alleles unless every read came from one homolog.
  EXPECT_GT(xSnps, 500);
  // A SNP covered by one read shows one allele at most, so at this coverage the share stays well
  // below 1 and the bound is kept low.
  EXPECT_GT(static_cast<double>(bothShown) / static_cast<double>(xSnps), 0.1);
  EXPECT_EQ(oneCopyBoth, 0);
}

// With two donors a haplotype number alone does not fix the base: the cell's donor picks the pair
// of bases, and the haplotype picks one from that pair.
TEST(Simulate, SeveralDonorsEachShowTheirOwnBases) {
  fixtures::TempDir dir;
  ASSERT_EQ(simulate(dir.path(), kTiny + " --error-rate 0 --no-noise --donors 2").status, 0);
  // The donor of each listed cell (cells.tsv's last column).
  std::map<std::string, int> donorOf;
  const auto cellLines = fixtures::lines(fixtures::readFile(dir / "data/truth/cells.tsv"));
  EXPECT_EQ(cellLines[0], "#barcode\tcolumn\tkind\tcoverage\tgamete\tstart\tcrossovers\tdonor");
  for (std::size_t i = 1; i < cellLines.size(); ++i) {
    const std::string& line = cellLines[i];
    // Takes the text before the first tab and after the last one, so the columns between them do
    // not matter.
    donorOf[line.substr(0, line.find('\t'))] = std::stoi(line.substr(line.rfind('\t') + 1));
  }
  std::set<int> donors;
  for (const auto& [barcode, donor] : donorOf) donors.insert(donor);
  // Donors are numbered from 1 in the table; the lookups below subtract 1 to index the arrays.
  EXPECT_EQ(donors, (std::set<int>{1, 2}));

  // Per SNP the bases of both donors' haplotypes and the cells' haplotypes.
  struct Bases {
    std::string hap[2][2];  // [donor][haplotype]
    std::string haplotypes;
  };
  std::map<std::int64_t, Bases> snps;
  const auto snpLines = fixtures::lines(fixtures::readFile(dir / "data/truth/snps.tsv"));
  EXPECT_EQ(snpLines[0], "#POS\tREF\tALT\thap0\thap1\thap0_2\thap1_2\thaplotypes");
  int secondHet = 0;
  for (std::size_t i = 1; i < snpLines.size(); ++i) {
    std::istringstream fields(snpLines[i]);
    std::int64_t pos = 0;
    std::string ref, alt;
    Bases b;
    fields >> pos >> ref >> alt >> b.hap[0][0] >> b.hap[0][1] >> b.hap[1][0] >> b.hap[1][1] >>
        b.haplotypes;
    EXPECT_NE(b.hap[0][0], b.hap[0][1]);  // the first donor is het at every SNP
    // The second donor is allowed to be homozygous; the check after the loop expects it to be
    // heterozygous at about half of the SNPs.
    secondHet += b.hap[1][0] != b.hap[1][1];
    snps[pos] = b;
  }
  EXPECT_NEAR(secondHet / 2000.0, 0.5, 0.05);

  const eval::Truth truth = eval::readTruth(dir / "data/truth");
  std::int64_t bases[2] = {0, 0}, wrong = 0;
  for (const Read& read : readBam(dir / kFiles[0]).reads) {
    auto cell = truth.cellOfBarcode.find(read.barcode);
    if (cell == truth.cellOfBarcode.end()) continue;
    const int donor = donorOf[read.barcode] - 1;
    alignedBases(read, [&](std::int64_t pos, char base) {
      auto snp = snps.find(pos);
      if (snp == snps.end()) return;
      const char h = snp->second.haplotypes[static_cast<std::size_t>(cell->second)];
      // Both of the donor's bases are possible at such a SNP, so there is nothing definite to
      // compare with.
      if (h == 'x') return;
      ++bases[donor];
      // The character becomes an index, '1' - '0' = 1, and [0] takes the one letter of the base
      // string.
      wrong += snp->second.hap[donor][h - '0'][0] != base;
    });
  }
  // Each donor needs its own floor; otherwise the zero below could rest on one donor alone.
  EXPECT_GT(bases[0], 5000);
  EXPECT_GT(bases[1], 5000);
  EXPECT_EQ(wrong, 0);
}

struct BadOptions {
  // Becomes the suffix of the test's name, so it may hold only letters, digits and underscores,
  // and must be unique in the list.
  std::string name;
  std::string args;
  std::string message;  // a part of the message on standard error
};

// GoogleTest finds this by argument-dependent lookup and prints the options instead of the
// struct's raw bytes. It has to stay in the namespace of BadOptions.
void PrintTo(const BadOptions& bad, std::ostream* out) {
  *out << bad.args;
}

class SimulateRejects : public testing::TestWithParam<BadOptions> {};

// The missing data directory shows that options are refused before any output is created, so a
// rejected run leaves no partial result.
TEST_P(SimulateRejects, WithStatusTwoAndAMessage) {
  fixtures::TempDir dir;
  const fixtures::RunResult result = simulate(dir.path(), GetParam().args);
  EXPECT_EQ(result.status, 2);
  EXPECT_NE(result.err.find(GetParam().message), std::string::npos) << result.err;
  EXPECT_FALSE(fixtures::fileExists(dir / "data"));
}

// Most cases expect the option's name in the message, so the user learns which one to change.
// Several sit just past a limit: 1001 SNPs do not fit on 1000 bases, and 1000 bases over 7
// chromosomes leave about 142 each, less than a read of 150.
INSTANTIATE_TEST_SUITE_P(
    Options, SimulateRejects,
    testing::Values(
        BadOptions{"NoCells", "--cells 0", "--cells"}, BadOptions{"NoSnps", "--snps 0", "--snps"},
        BadOptions{"MoreSnpsThanBases", "--chrom-length 1000 --snps 1001", "--snps"},
        BadOptions{"ChromosomeShorterThanReads", "--chrom-length 150", "--chrom-length"},
        BadOptions{"RateAboveOne", "--error-rate 1.5", "--error-rate"},
        BadOptions{"NotANumber", "--coverage x", "--coverage"},
        BadOptions{"DecoyReadsWithoutDecoys", "--decoys 0", "--decoys"},
        BadOptions{"ChromosomesTooShort", "--chrom-length 1000 --chromosomes 7",
                   "--chrom-length: each of the --chromosomes"},
        BadOptions{"MoreChromosomesThanSnps", "--snps 2 --chromosomes 3", "--chromosomes"},
        BadOptions{"DistortionOnNoChromosome", "--distortion chr2:1-100", "no chromosome chr2"},
        BadOptions{"DistortionPastTheEnd", "--distortion chr1:1-2000001", "positions outside"},
        BadOptions{"DistortionBackwards", "--distortion chr1:200-100", "positions outside"},
        BadOptions{"DistortionWithoutStretch", "--distortion chr1", "CHROM:START-END"},
        BadOptions{"ShareWithoutStretch", "--distortion-share 0.6", "--distortion-share"},
        BadOptions{"InterferenceShapeZero", "--interference 0", "--interference"},
        BadOptions{"UnknownOption", "--frobnicate", "frobnicate"}),
    [](const testing::TestParamInfo<BadOptions>& info) { return info.param.name; });

// Calls the binary directly, since simulate() would add --out. The help must go to standard output
// with status 0, unlike the rejections; the list is a selection of the options, not all of them.
TEST(Simulate, HelpListsTheOptions) {
  fixtures::TempDir dir;
  const fixtures::RunResult result =
      fixtures::run(std::string(SIMULATE_BIN) + " --help", dir.path());
  EXPECT_EQ(result.status, 0);
  for (const char* option :
       {"--seed", "--cells", "--chromosomes", "--random-phase", "--chrom-length", "--snps",
        "--coverage", "--read-length", "--crossovers", "--error-rate", "--dup-rate", "--doublets",
        "--out", "--no-noise"})
    EXPECT_NE(result.out.find(option), std::string::npos) << option;
}

}  // namespace
