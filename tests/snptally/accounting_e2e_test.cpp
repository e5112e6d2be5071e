// snptally's accounting and the files that describe its matrices, run end to
// end: a fixture whose every read and variant has a known fate, the hints a
// mistaken run prints (and a sound run does not), and the refusals that keep
// one run's outputs to itself.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <thread>

#include "fixtures.hpp"
#include "snptally_fixtures.hpp"

namespace {

using snptally_fixtures::kSamHeader;
using snptally_fixtures::read;
using snptally_fixtures::readsTagged;
using snptally_fixtures::record;

const std::string kVcfHeader = snptally_fixtures::vcfHeader({"chr1", "chr2"});

const char* const kTables[] = {"_summary.tsv", "_cells.tsv",    "_barcodes.tsv", "_snps.tsv",
                               "_gtMtx.mtx",   "_totalMtx.mtx", "_AltMtx.mtx",   "_snpAnnot.txt"};

struct Outcome {
  fixtures::RunResult result;
  std::vector<std::string> files;  // in the order of kTables
};

class Study {
 public:
  Study() { fixtures::makeDirs(dir / "out"); }
  void inputs(const std::string& sam, const std::string& vcf, const std::string& barcodes,
              const std::string& samHeader = kSamHeader,
              const std::string& vcfHeader = kVcfHeader) {
    fixtures::makeBam(samHeader + sam, dir / "a.bam");
    fixtures::makeBgzf(vcfHeader + vcf, dir / "v.vcf.gz");
    fixtures::writeFile(dir / "bc.tsv", barcodes);
  }
  Outcome run(const std::string& args = "", const std::string& prefix = "out/s") const {
    Outcome r;
    r.result = fixtures::run(std::string(SNPTALLY_BIN) +
                                 " --bam a.bam --vcf v.vcf.gz --barcodes bc.tsv --out-prefix " +
                                 prefix + " " + args,
                             dir.path());
    for (const char* table : kTables) {
      const std::string path = dir / (prefix + table);
      r.files.push_back(fixtures::fileExists(path) ? fixtures::readFile(path) : "");
    }
    return r;
  }
  fixtures::TempDir dir;
};

// Every read over chr1:100 meets its own filter (AAAA, CCCC and C listed).
// Variants: chr1:100 written; chr1:200 one read, below the depth window;
// chr1:300 no ALT; chr1:400 five reads of a third base, no cell; chr1:500 one
// called cell of two needed; chr2:100 a contig the BAM lacks.
std::string fateReads() {
  return read(98, "5M", "AAGAA", "") +                           // no barcode tag
         read(98, "5M", "AAGAA", "CB:Z:TTTT") +                  // not listed
         read(98, "5M", "AAGAA", "CB:Z:AAAA", 1024) +            // duplicate
         read(98, "5M", "AAGAA", "CB:Z:AAAA", 0, 10) +           // mapping quality
         read(98, "2M1D3M", "AAAAA", "CB:Z:AAAA") +              // deletion at the SNP
         read(98, "5M", "AAGAA", "CB:Z:AAAA", 0, 60, "II-II") +  // base quality
         readsTagged('G', 3, "CB:Z:AAAA") + readsTagged('A', 2, "CB:Z:CCCC") +  // counted
         read(100, "5M", "GAAAA", "CB:Z:AAAA", 4) +                             // unmapped
         readsTagged('A', 1, "CB:Z:CCCC", 200) + readsTagged('T', 5, "CB:Z:AAAA", 400) +
         readsTagged('G', 5, "CB:Z:AAAA", 500);
}
std::string fateVcf() {
  return record("chr1", 100, "rs1") + record("chr1", 200) + record("chr1", 300, ".", "A", ".") +
         record("chr1", 400) + record("chr1", 500, "rs5") + record("chr2", 100);
}

TEST(Accounting, CountsEveryReadAndVariantByItsFate) {
  Study study;
  study.inputs(fateReads(), fateVcf(), "AAAA\nCCCC\nC\n");
  const Outcome r = study.run("--min-cells-per-snp 2");
  ASSERT_EQ(r.result.status, 0) << r.result.err;
  EXPECT_EQ(r.result.err, "");
  EXPECT_EQ(r.files[0],
            "bam\ta.bam\nvcf\tv.vcf.gz\nbarcodes\tbc.tsv\nout_prefix\tout/s\nregions\tall\n"
            "barcode_tag\tCB\nmin_mapq\t20\nmin_baseq\t13\nmin_total_reads\t5\n"
            "max_total_reads\t30\nmin_reads_per_cell\t2\nmax_alt_frac_ref\t0.3\n"
            "min_alt_frac_alt\t0.8\nmin_cells_per_snp\t2\ncells_listed\t3\n"
            "cells_with_calls\t2\nreads_no_barcode_tag\t1\nreads_barcode_not_listed\t1\n"
            "reads_unmapped\t1\nreads_duplicate\t1\nreads_low_mapq\t1\n"
            "reads_no_base_at_snp\t1\nreads_low_baseq\t1\nreads_counted\t16\n"
            "variants_processed\t6\nvariants_no_usable_alt\t1\nvariants_contig_absent\t1\n"
            "variants_depth_outside_window\t1\nvariants_no_cell_called\t1\n"
            "variants_too_few_cells\t1\nvariants_written\t1\n");
  EXPECT_EQ(r.files[1],
            "column\tbarcode\treads_counted\tsnps_called\tref_calls\talt_calls\n"
            "1\tAAAA\t13\t1\t0\t1\n2\tCCCC\t3\t1\t1\t0\n3\tC\t0\t0\t0\t0\n");
  EXPECT_EQ(r.files[2], "AAAA\nCCCC\nC\n");
  EXPECT_EQ(r.files[3], "CHROM\tPOS\tID\tREF\tALT\nchr1\t100\trs1\tA\tG\n");
  // The same counts and files in every mode.
  for (const char* mode : {"--engine query", "--engine sweep --threads 2",
                           "--engine query --threads 3", "--engine sweep --threads 8"}) {
    SCOPED_TRACE(mode);
    const Outcome other = study.run(std::string("--min-cells-per-snp 2 ") + mode);
    EXPECT_EQ(other.result.status, 0) << other.result.err;
    EXPECT_EQ(other.files, r.files);
  }
}

// Several rows: the tables follow the matrices' rows and columns.
TEST(Accounting, TablesFollowTheMatrices) {
  Study study;
  study.inputs(readsTagged('G', 5, "CB:Z:CCCC", 100) + readsTagged('A', 5, "CB:Z:AAAA", 300),
               record("chr1", 100, "rs1") + record("chr1", 200, "rs2") + record("chr1", 300),
               "AAAA\nCCCC\n");
  const Outcome r = study.run();
  ASSERT_EQ(r.result.status, 0) << r.result.err;
  EXPECT_EQ(r.files[3], "CHROM\tPOS\tID\tREF\tALT\nchr1\t100\trs1\tA\tG\nchr1\t300\t.\tA\tG\n");
  EXPECT_EQ(r.files[6].substr(r.files[6].find('\n', 50) + 1), "2 1 0\n1 2 5\n");
  EXPECT_EQ(r.files[2], "AAAA\nCCCC\n");
}

struct HintCase {
  const char* name;
  std::string sam;
  std::string vcf;
  std::string barcodes;
  std::string hint;  // the whole line
  std::string samHeader = kSamHeader;
  std::string vcfHeader = kVcfHeader;
  std::string args = "";
};

void PrintTo(const HintCase& c, std::ostream* out) {
  *out << c.name;
}

std::string manyRecords(int n) {
  std::string vcf;
  for (int pos = 1000; pos < 1000 + n; ++pos) vcf += record("chr1", pos);
  return vcf;
}

// One SNP of five reads of one cell at chr1:100, and 60 SNPs from chr1:1000
// on with one read of each of two cells.
std::string gameteReads() {
  std::string sam = readsTagged('G', 5, "CB:Z:AAAAAA-1");
  for (int pos = 1000; pos < 1600; pos += 10)
    sam += readsTagged('G', 1, "CB:Z:AAAAAA-1", pos) + readsTagged('A', 1, "CB:Z:CCCCCC-1", pos);
  return sam;
}
std::string gameteSnps() {
  std::string vcf = record("chr1", 100);
  for (int pos = 1000; pos < 1600; pos += 10) vcf += record("chr1", pos);
  return vcf;
}

class Hints : public testing::TestWithParam<HintCase> {};

TEST_P(Hints, NameTheMistake) {
  const HintCase& c = GetParam();
  Study study;
  study.inputs(c.sam, c.vcf, c.barcodes, c.samHeader, c.vcfHeader);
  const Outcome r = study.run(c.args);
  // The exit status is that of any run that went through.
  EXPECT_EQ(r.result.status, 0) << r.result.err;
  const auto lines = fixtures::lines(r.result.err);
  EXPECT_NE(std::find(lines.begin(), lines.end(), c.hint), lines.end()) << r.result.err;
  // The counts behind the hints come first.
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0].rfind("summary: ", 0), 0u) << r.result.err;
}

const std::string kCells = "AAAAAA-1\nCCCCCC-1\n";

INSTANTIATE_TEST_SUITE_P(
    Mistakes, Hints,
    testing::Values(
        HintCase{"WrongBarcodeTag", readsTagged('G', 5, "XC:Z:AAAAAA-1"), record("chr1", 100),
                 kCells,
                 "hint: no read carries the barcode tag CB, but most carry XC, which looks like a "
                 "cell barcode: try --barcode-tag XC"},
        // A barcode tag of another type than text: each type once.
        HintCase{"BarcodeTagAnInteger", readsTagged('G', 5, "CB:i:12345"), record("chr1", 100),
                 kCells,
                 "hint: 5 reads carry the barcode tag CB as an integer (type i), not as text "
                 "(type Z), and count as without it: a cell barcode is read from a text tag only "
                 "(--barcode-tag names the tag)"},
        HintCase{"BarcodeTagAnArray",
                 readsTagged('G', 1, "CB:B:c,1,2") + readsTagged('G', 2, "CB:Z:AAAAAA-1"),
                 record("chr1", 100), kCells,
                 "hint: 1 read carries the barcode tag CB as an array (type B), not as text "
                 "(type Z), and counts as without it: a cell barcode is read from a text tag only "
                 "(--barcode-tag names the tag)"},
        HintCase{"BarcodeTagAFloat", readsTagged('G', 2, "CB:f:1.5"), record("chr1", 100), kCells,
                 "hint: 2 reads carry the barcode tag CB as a floating-point number (type f), not "
                 "as text (type Z), and count as without it: a cell barcode is read from a text "
                 "tag only (--barcode-tag names the tag)"},
        HintCase{"BarcodeSuffix", readsTagged('G', 5, "CB:Z:AAAAAA-1"), record("chr1", 100),
                 "AAAAAA\nCCCCCC\n",
                 "hint: no barcode of the reads is listed in bc.tsv, but they differ from the list "
                 "by a suffix: reads carry AAAAAA-1, the list has AAAAAA"},
        HintCase{"NothingListed", readsTagged('G', 5, "CB:Z:GGGGGG-1"), record("chr1", 100), kCells,
                 "hint: no barcode of the reads is listed in bc.tsv: reads carry, for example, "
                 "GGGGGG-1, the list has AAAAAA-1"},
        HintCase{"ContigWithoutChr", readsTagged('G', 5, "CB:Z:AAAAAA-1"), record("1", 100), kCells,
                 "hint: 1 variant lies on contigs the BAM lacks, but the BAM has them with 'chr': "
                 "the VCF names 1, the BAM chr1; rename the VCF's contigs to the BAM's names",
                 kSamHeader,
                 "##fileformat=VCFv4.2\n##contig=<ID=1,length=100000>\n"
                 "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n"},
        HintCase{"ContigWithChr", readsTagged('G', 5, "CB:Z:AAAAAA-1", 100, "1"),
                 record("chr1", 100), kCells,
                 "hint: 1 variant lies on contigs the BAM lacks, but the BAM has them without "
                 "'chr': the VCF names chr1, the BAM 1; rename the VCF's contigs to the BAM's "
                 "names",
                 "@HD\tVN:1.6\tSO:coordinate\n@SQ\tSN:1\tLN:100000\n"},
        HintCase{"CommaSeparatedList", readsTagged('G', 5, "CB:Z:AAAAAA"), record("chr1", 100),
                 "AAAAAA,1\nCCCCCC,2\n",
                 "hint: 2 lines of bc.tsv hold a comma or a space (for example 'AAAAAA,1'): the "
                 "list's separator is a tab, and the barcode is the text before it"},
        HintCase{"SpaceSeparatedList", readsTagged('G', 5, "CB:Z:AAAAAA"), record("chr1", 100),
                 "AAAAAA 1\n",
                 "hint: 1 line of bc.tsv holds a comma or a space (for example 'AAAAAA 1'): the "
                 "list's separator is a tab, and the barcode is the text before it"},
        HintCase{"LowerCaseAlleles", readsTagged('G', 5, "CB:Z:AAAAAA-1"),
                 record("chr1", 100, ".", "a", "g") + record("chr1", 200), kCells,
                 "hint: 1 variant has a lower-case REF or ALT base, which matches no read base: "
                 "write the VCF's alleles in upper case"},
        HintCase{"NoRowWritten", readsTagged('G', 1, "CB:Z:AAAAAA-1", 1000), manyRecords(120),
                 kCells,
                 "hint: no SNP was written to the matrices: most variants (120 of 120) have a "
                 "depth of all cells together outside 5 to 30 reads (--min-total-reads, "
                 "--max-total-reads; for sparse cells try --sparse)"},
        // With the sparse thresholds already, --sparse is not offered.
        HintCase{"NoRowWrittenWhenSparse", readsTagged('G', 1, "CB:Z:AAAAAA-1", 900),
                 manyRecords(120), kCells,
                 "hint: no SNP was written to the matrices: most variants (120 of 120) have a "
                 "depth of all cells together below 1 read (no upper limit) "
                 "(--min-total-reads, --max-total-reads)",
                 kSamHeader, kVcfHeader, "--sparse"},
        // Gamete data under the deep-cell thresholds: one SNP is written, yet
        // nearly every cell's single read is lost.
        HintCase{"OneReadPerCellUnderDeepCellSettings", gameteReads(), gameteSnps(), kCells,
                 "hint: most cells show one read at a SNP (120 of 121 cells with reads at a SNP), "
                 "and the depth thresholds (--min-total-reads 5, --max-total-reads 30, "
                 "--min-reads-per-cell 2) dropped 99.2 % of them (120): for sparse cells such as "
                 "gametes try --sparse"},
        // Input text in a hint is cut at 80 bytes.
        HintCase{"LongBarcodeEchoed", readsTagged('G', 5, "CB:Z:" + std::string(100, 'G')),
                 record("chr1", 100), kCells,
                 "hint: no barcode of the reads is listed in bc.tsv: reads carry, for example, " +
                     std::string(80, 'G') + "... (20 more bytes), the list has AAAAAA-1"}),
    [](const testing::TestParamInfo<HintCase>& info) { return std::string(info.param.name); });

// Sound runs, one written SNP or none at all, say nothing on standard error.
TEST(Hints, ASoundRunPrintsNone) {
  for (const std::string& vcf : {record("chr1", 100), record("chr1", 100) + manyRecords(50)}) {
    Study study;
    study.inputs(readsTagged('G', 5, "CB:Z:AAAAAA-1") + read(98, "5M", "AAGAA", "") +
                     readsTagged('G', 1, "CB:Z:TTTTTT-1"),
                 vcf, kCells);
    const Outcome r = study.run();
    EXPECT_EQ(r.result.status, 0);
    EXPECT_EQ(r.result.err, "");
  }
}

// A second run on the same outputs ends at once and touches none of them.
TEST(Outputs, ARunHoldingThePrefixKeepsOthersOut) {
  Study study;
  study.inputs(readsTagged('G', 5, "CB:Z:AAAAAA-1"), record("chr1", 100), kCells);
  const Outcome first = study.run();
  ASSERT_EQ(first.result.status, 0) << first.result.err;
  const int fd = open((study.dir / "out/s.lock").c_str(), O_RDWR | O_CREAT, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0);
  // Inputs the second run would fail on, were it to read them.
  std::filesystem::remove(study.dir / "a.bam");
  const Outcome second = study.run();
  close(fd);
  EXPECT_EQ(second.result.status, 1);
  EXPECT_EQ(second.result.out, "");
  EXPECT_EQ(second.result.err,
            "another snptally run is writing the outputs of --out-prefix out/s (it holds "
            "out/s.lock): wait for it to end, or choose another prefix\n");
  EXPECT_EQ(second.files, first.files);
  // A lock left by a run that ended binds no one; a finished run removes it.
  study.inputs(readsTagged('G', 5, "CB:Z:AAAAAA-1"), record("chr1", 100), kCells);
  const Outcome third = study.run();
  EXPECT_EQ(third.result.status, 0) << third.result.err;
  EXPECT_EQ(third.files, first.files);
  EXPECT_FALSE(fixtures::fileExists(study.dir / "out/s.lock"));
}

// An output that cannot be created, even the last, stops the run before any
// other output is emptied.
TEST(Outputs, EveryOutputIsCheckedBeforeAnyIsEmptied) {
  Study study;
  study.inputs(readsTagged('G', 5, "CB:Z:AAAAAA-1"), record("chr1", 100), kCells);
  const Outcome first = study.run();
  ASSERT_EQ(first.result.status, 0) << first.result.err;
  for (const char* table : {"_cells.tsv", "_barcodes.tsv", "_AltMtx.mtx"}) {
    SCOPED_TRACE(table);
    const std::string path = study.dir / (std::string("out/s") + table);
    std::filesystem::remove(path);
    fixtures::makeDirs(path);
    const Outcome r = study.run();
    EXPECT_EQ(r.result.status, 1);
    EXPECT_EQ(r.result.err, std::string("cannot open file stream: out/s") + table + "\n");
    for (std::size_t i = 0; i < r.files.size(); ++i)
      if (std::string(kTables[i]) != table) {
        EXPECT_EQ(r.files[i], first.files[i]) << kTables[i];
      }
    std::filesystem::remove(path);
    ASSERT_EQ(study.run().files, first.files);
  }
}

// --sparse sets the three thresholds; one given explicitly keeps its value.
TEST(Sparse, PresetsTheThresholdsOfSparseCells) {
  Study study;
  // One read of each cell: only the sparse thresholds call them.
  study.inputs(readsTagged('G', 1, "CB:Z:AAAAAA-1") + readsTagged('A', 1, "CB:Z:CCCCCC-1"),
               record("chr1", 100), kCells);
  const Outcome defaults = study.run();
  const Outcome spelled =
      study.run("--min-total-reads 1 --min-reads-per-cell 1 --max-total-reads 9223372036854775807");
  const Outcome sparse = study.run("--sparse");
  ASSERT_EQ(sparse.result.status, 0) << sparse.result.err;
  EXPECT_NE(sparse.files[4], defaults.files[4]);
  // The same files, but for the summary's rows of what the preset alone
  // drops: reads of further flags and records that are no substitution.
  std::vector<std::string> expected = spelled.files;
  for (const auto& [after, row] :
       {std::pair{"min_cells_per_snp\t1\n", "exclude_flags\t3844\n"},
        std::pair{"reads_duplicate\t0\n", "reads_excluded_flags\t0\n"},
        std::pair{"variants_no_usable_alt\t0\n", "variants_not_snv\t0\n"}}) {
    const std::size_t at = expected[0].find(after);
    ASSERT_NE(at, std::string::npos) << after;
    expected[0].insert(at + std::string(after).size(), row);
  }
  EXPECT_EQ(sparse.files, expected);
  EXPECT_NE(sparse.files[0].find("min_total_reads\t1\nmax_total_reads\t9223372036854775807\n"
                                 "min_reads_per_cell\t1\n"),
            std::string::npos);
  // An explicit value wins over the preset, whichever comes first.
  const Outcome explicitFirst = study.run("--min-total-reads 3 --sparse");
  const Outcome explicitLast = study.run("--sparse --min-total-reads 3");
  EXPECT_EQ(explicitFirst.files, explicitLast.files);
  EXPECT_NE(explicitFirst.files[0].find("min_total_reads\t3\nmax_total_reads\t9223372036854775807"),
            std::string::npos);
  EXPECT_EQ(explicitFirst.files[4], defaults.files[4]);
}

// A prefix without its slash that names a directory writes beside it, and
// says so.
TEST(Outputs, APrefixNamingADirectoryIsWarnedOf) {
  Study study;
  study.inputs(readsTagged('G', 5, "CB:Z:AAAAAA-1"), record("chr1", 100), kCells);
  const Outcome r = study.run("", "out");
  EXPECT_EQ(r.result.status, 0);
  EXPECT_EQ(r.result.err,
            "warning: --out-prefix out names a directory, so the outputs go beside it as "
            "out_gtMtx.mtx and so on; end it with a slash (out/) to write into the directory\n");
  EXPECT_TRUE(fixtures::fileExists(study.dir / "out_gtMtx.mtx"));
  const Outcome inside = study.run("", "out/");
  EXPECT_EQ(inside.result.err, "");
}

// Thread counts far beyond the cores are brought within twice the cores or 256,
// with one line that says so, and the files are those of any other run.
TEST(Threads, ManyMoreThanTheCoresAreCapped) {
  Study study;
  study.inputs(readsTagged('G', 5, "CB:Z:AAAAAA-1"), record("chr1", 100), kCells);
  const Outcome plain = study.run();
  const Outcome many = study.run("--threads 256 --decompress-threads 64");
  ASSERT_EQ(many.result.status, 0) << many.result.err;
  const unsigned cores = std::max(std::thread::hardware_concurrency(), 1u);
  ASSERT_LT(cores, 256u) << "the case assumes fewer cores";
  const int workers = 256;
  const int decompress = cores >= 256 ? 1 : 0;
  EXPECT_EQ(many.result.err,
            "warning: --threads 256 with 64 decompression threads each would start 16640 threads "
            "on " +
                std::to_string(cores) + " cores; using --threads " + std::to_string(workers) +
                " --decompress-threads " + std::to_string(decompress) +
                " (at most twice the cores, or 256, in all)\n");
  EXPECT_EQ(many.files, plain.files);
}

// A genotyping panel: a header with a LowQual filter and two genotyped
// samples, DONOR and OTHER (0/0 throughout). Every record has reads of a
// REF and an ALT cell, so each is written when taken up.
const std::string kPanelHeader =
    "##fileformat=VCFv4.2\n"
    "##contig=<ID=chr1,length=100000>\n"
    "##FILTER=<ID=LowQual,Description=\"Low quality\">\n"
    "##ALT=<ID=DEL,Description=\"Deletion\">\n"
    "##FORMAT=<ID=GT,Number=1,Type=String,Description=\"Genotype\">\n"
    "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\tDONOR\tOTHER\n";

std::string panelRecord(int pos, const std::string& ref, const std::string& alt,
                        const std::string& filter, const std::string& donor) {
  return "chr1\t" + std::to_string(pos) + "\t.\t" + ref + "\t" + alt + "\t.\t" + filter +
         "\t.\tGT\t" + donor + "\t0/0\n";
}

// 100 a heterozygous SNP; 200 an insertion; 300 homozygous ALT; 400 LowQual,
// phased; 500 no FILTER, phased; 600 an MNP; 700 '*'; 800 a symbolic allele,
// genotype missing; 900 ALT equal to REF, homozygous REF.
std::string panelVcf() {
  return panelRecord(100, "A", "G", "PASS", "0/1") + panelRecord(200, "A", "AT", "PASS", "0/1") +
         panelRecord(300, "A", "G", "PASS", "1/1") + panelRecord(400, "A", "G", "LowQual", "0|1") +
         panelRecord(500, "A", "G", ".", "1|0") + panelRecord(600, "AC", "GT", "PASS", "0/1") +
         panelRecord(700, "A", "*", "PASS", "0/1") + panelRecord(800, "A", "<DEL>", "PASS", "./.") +
         panelRecord(900, "A", "A", "PASS", "0/0");
}

std::string panelReads() {
  std::string sam;
  for (int pos = 100; pos <= 900; pos += 100)
    sam += readsTagged('G', 3, "CB:Z:AAAAAA-1", pos) + readsTagged('A', 3, "CB:Z:CCCCCC-1", pos);
  return sam;
}

// The POS column of _snps.tsv.
std::vector<int> rowPositions(const std::string& snps) {
  std::vector<int> positions;
  const auto lines = fixtures::lines(snps);
  for (std::size_t i = 1; i < lines.size(); ++i)
    positions.push_back(std::stoi(lines[i].substr(lines[i].find('\t') + 1)));
  return positions;
}

// The summary's rows from `first` to `last`, both included.
std::string summaryRows(const std::string& summary, const std::string& first,
                        const std::string& last) {
  const std::size_t from = summary.find(first + "\t");
  const std::size_t to = summary.find('\n', summary.find(last + "\t"));
  if (from == std::string::npos || to == std::string::npos) return "";
  return summary.substr(from, to + 1 - from);
}

struct PanelCase {
  const char* name;
  std::string args;
  std::vector<int> rows;    // POS of the written rows
  std::string settingRows;  // after min_cells_per_snp, before cells_listed
  std::string variantRows;  // from variants_processed to variants_written
  bool hinted;
};

TEST(Panel, OptionsKeepTheRecordsTheyName) {
  Study study;
  study.inputs(panelReads(), panelVcf(), kCells, kSamHeader, kPanelHeader);
  const std::string panelHint =
      "hint: the VCF looks like a genotyping panel rather than the donor's heterozygous SNPs: 5 of "
      "9 variants are not single-base substitutions (indels, MNPs, symbolic alleles or ALT equal "
      "to "
      "REF) and counted as SNPs of their first bases (--sparse skips them); its sample "
      "DONOR is heterozygous at 6 of 8 genotyped sites; it has 2 samples; --het-sample NAME keeps "
      "only the sites where that sample (the donor) is heterozygous, --pass-only only the records "
      "whose FILTER is PASS";
  const std::string tail =
      "variants_contig_absent\t0\nvariants_depth_outside_window\t0\nvariants_no_cell_called\t0\n"
      "variants_too_few_cells\t0\n";
  const PanelCase cases[] = {
      {"none",
       "",
       {100, 200, 300, 400, 500, 600, 700, 800, 900},
       "",
       "variants_processed\t9\nvariants_no_usable_alt\t0\n" + tail + "variants_written\t9\n",
       true},
      {"sparse",
       "--sparse",
       {100, 300, 400, 500},
       "exclude_flags\t3844\n",
       "variants_processed\t9\nvariants_no_usable_alt\t0\nvariants_not_snv\t5\n" + tail +
           "variants_written\t4\n",
       true},
      {"passOnly",
       "--pass-only",
       {100, 200, 300, 500, 600, 700, 800, 900},
       "pass_only\tyes\n",
       "variants_processed\t9\nvariants_no_usable_alt\t0\nvariants_not_pass\t1\n" + tail +
           "variants_written\t8\n",
       false},
      {"hetSample",
       "--het-sample DONOR",
       {100, 200, 400, 500, 600, 700},
       "het_sample\tDONOR\n",
       "variants_processed\t9\nvariants_no_usable_alt\t0\nvariants_not_het\t3\n" + tail +
           "variants_written\t6\n",
       false},
      {"otherSample",
       "--het-sample OTHER",
       {},
       "het_sample\tOTHER\n",
       "variants_processed\t9\nvariants_no_usable_alt\t0\nvariants_not_het\t9\n" + tail +
           "variants_written\t0\n",
       false},
      {"all",
       "--sparse --pass-only --het-sample DONOR",
       {100, 500},
       "het_sample\tDONOR\npass_only\tyes\nexclude_flags\t3844\n",
       "variants_processed\t9\nvariants_no_usable_alt\t0\nvariants_not_snv\t5\n"
       "variants_not_pass\t1\nvariants_not_het\t1\n" +
           tail + "variants_written\t2\n",
       false},
  };
  Outcome none;
  for (const PanelCase& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome r = study.run(c.args);
    ASSERT_EQ(r.result.status, 0) << r.result.err;
    EXPECT_EQ(rowPositions(r.files[3]), c.rows);
    const std::string& summary = r.files[0];
    EXPECT_EQ(
        summary.substr(summary.find("min_cells_per_snp\t1\n") + 20,
                       summary.find("cells_listed\t") - summary.find("min_cells_per_snp") - 20),
        c.settingRows);
    EXPECT_EQ(summaryRows(summary, "variants_processed", "variants_written"), c.variantRows);
    const auto lines = fixtures::lines(r.result.err);
    EXPECT_EQ(std::find(lines.begin(), lines.end(), panelHint) != lines.end(),
              c.hinted && c.args.empty())
        << r.result.err;
    if (c.args.empty()) none = r;
    // The same in every mode.
    const Outcome threaded = study.run(c.args + " --threads 3");
    EXPECT_EQ(threaded.files, r.files);
  }
  // With --sparse alone the hint says the preset skipped them.
  const Outcome sparse = study.run("--sparse");
  EXPECT_NE(sparse.result.err.find("9 variants are not single-base substitutions (indels, MNPs, "
                                   "symbolic alleles or ALT equal to REF), skipped by --sparse; "
                                   "its sample DONOR"),
            std::string::npos)
      << sparse.result.err;
}

// --het-sample names a sample of the VCF, which must carry genotypes.
TEST(Panel, AHetSampleTheVcfLacksIsRefused) {
  Study study;
  study.inputs(panelReads(), panelVcf(), kCells, kSamHeader, kPanelHeader);
  const Outcome first = study.run();
  const Outcome r = study.run("--het-sample NOBODY");
  EXPECT_EQ(r.result.status, 1);
  EXPECT_EQ(r.result.err,
            "--het-sample NOBODY: v.vcf.gz has no sample of that name (its samples: DONOR, "
            "OTHER)\n");
  EXPECT_EQ(r.files, first.files);
  Study bare;
  bare.inputs(panelReads(), record("chr1", 100), kCells);
  const Outcome none = bare.run("--het-sample DONOR");
  EXPECT_EQ(none.result.status, 1);
  EXPECT_EQ(none.result.err,
            "--het-sample DONOR: v.vcf.gz has no sample of that name (it has no sample columns)\n");
}

// A finished matrix: banner, padded size line, entries.
std::string matrixText(const std::string& size, const std::string& entries) {
  std::string line = size;
  line.resize(50, ' ');
  return "%%MatrixMarket matrix coordinate integer general\n" + line + "\n" + entries;
}

// With --sparse, every cell with reads at a row is counted, the mixed ones
// too, beside the matrices of the called cells; a cell with only a third
// base has no reads to count, and a SNP without a called cell is no row.
TEST(Sparse, CountsEveryCellWithReadsAtARow) {
  Study study;
  study.inputs(
      readsTagged('G', 2, "CB:Z:AAAAAA-1") + readsTagged('G', 1, "CB:Z:CCCCCC-1") +
          readsTagged('A', 1, "CB:Z:CCCCCC-1") + readsTagged('A', 1, "CB:Z:AAAAAA-1", 200) +
          readsTagged('T', 1, "CB:Z:CCCCCC-1", 200) + readsTagged('A', 1, "CB:Z:CCCCCC-1", 300) +
          readsTagged('G', 1, "CB:Z:CCCCCC-1", 300),
      record("chr1", 100) + record("chr1", 200) + record("chr1", 300), kCells);
  const Outcome r = study.run("--sparse");
  ASSERT_EQ(r.result.status, 0) << r.result.err;
  EXPECT_EQ(r.files[4], matrixText("2 2 2", "1 1 2\n2 1 1\n"));
  EXPECT_EQ(r.files[5], matrixText("2 2 2", "1 1 2\n2 1 1\n"));
  EXPECT_EQ(fixtures::readFile(study.dir / "out/s_cellTotalMtx.mtx"),
            matrixText("2 2 3", "1 1 2\n2 1 1\n1 2 2\n"));
  EXPECT_EQ(fixtures::readFile(study.dir / "out/s_cellAltMtx.mtx"),
            matrixText("2 2 3", "1 1 2\n2 1 0\n1 2 1\n"));
  for (const char* mode : {"--threads 3", "--engine query --threads 2"}) {
    SCOPED_TRACE(mode);
    const Outcome other = study.run(std::string("--sparse ") + mode);
    EXPECT_EQ(other.files, r.files);
    EXPECT_EQ(fixtures::readFile(study.dir / "out/s_cellAltMtx.mtx"),
              matrixText("2 2 3", "1 1 2\n2 1 0\n1 2 1\n"));
  }
  // A run without --sparse on the prefix leaves no counts of another run.
  ASSERT_EQ(study.run("--min-total-reads 1 --min-reads-per-cell 1").result.status, 0);
  EXPECT_FALSE(fixtures::fileExists(study.dir / "out/s_cellTotalMtx.mtx"));
  EXPECT_FALSE(fixtures::fileExists(study.dir / "out/s_cellAltMtx.mtx"));
}

// One read of cell AAAAAA-1 over chr1:100 per SAM flag, each showing ALT.
// (An unmapped read spans one base for an index, so it starts at the SNP.)
std::string oneReadPerFlag() {
  std::string sam;
  for (int bit = 0; bit < 12; ++bit)
    sam += (1 << bit) == 0x4 ? read(100, "5M", "GAAAA", "CB:Z:AAAAAA-1", 0x4)
                             : read(98, "5M", "AAGAA", "CB:Z:AAAAAA-1", 1 << bit);
  return sam;
}

struct FlagCase {
  const char* args;
  std::string readRows;  // from reads_unmapped to reads_counted
  std::string settingRow;
};

// Which reads each flag setting drops, and under which fate.
TEST(Flags, ExcludeFlagsDropTheReadsNamed) {
  Study study;
  study.inputs(oneReadPerFlag(), record("chr1", 100), kCells);
  const std::string rest = "reads_low_mapq\t0\nreads_no_base_at_snp\t0\nreads_low_baseq\t0\n";
  const FlagCase cases[] = {
      // Unmapped (0x4) and duplicate (0x400) reads, as always.
      {"", "reads_unmapped\t1\nreads_duplicate\t1\n" + rest + "reads_counted\t10\n", ""},
      {"--exclude-flags UNMAP,DUP",
       "reads_unmapped\t1\nreads_duplicate\t1\n" + rest + "reads_counted\t10\n", ""},
      {"--exclude-flags 1028",
       "reads_unmapped\t1\nreads_duplicate\t1\n" + rest + "reads_counted\t10\n", ""},
      {"--sparse",
       "reads_unmapped\t1\nreads_duplicate\t1\nreads_excluded_flags\t3\n" + rest +
           "reads_counted\t7\n",
       "exclude_flags\t3844\n"},
      {"--exclude-flags 0",
       "reads_unmapped\t0\nreads_duplicate\t0\n" + rest + "reads_counted\t12\n",
       "exclude_flags\t0\n"},
      {"--exclude-flags secondary,UNMAP",
       "reads_unmapped\t1\nreads_duplicate\t0\n"
       "reads_excluded_flags\t1\n" +
           rest + "reads_counted\t10\n",
       "exclude_flags\t260\n"},
      {"--exclude-flags 0x900",
       "reads_unmapped\t0\nreads_duplicate\t0\nreads_excluded_flags\t2\n" + rest +
           "reads_counted\t10\n",
       "exclude_flags\t2304\n"},
      {"--exclude-flags 0x1",
       "reads_unmapped\t0\nreads_duplicate\t0\nreads_excluded_flags\t1\n" + rest +
           "reads_counted\t11\n",
       "exclude_flags\t1\n"},
      // Given explicitly, the flags win over the preset.
      {"--sparse --exclude-flags UNMAP,DUP",
       "reads_unmapped\t1\nreads_duplicate\t1\n" + rest + "reads_counted\t10\n", ""},
  };
  for (const FlagCase& c : cases) {
    SCOPED_TRACE(c.args);
    const Outcome r = study.run(c.args);
    ASSERT_EQ(r.result.status, 0) << r.result.err;
    const std::string& summary = r.files[0];
    EXPECT_EQ(summaryRows(summary, "reads_unmapped", "reads_counted"), c.readRows);
    const std::size_t setting = summary.find("exclude_flags\t");
    EXPECT_EQ(setting == std::string::npos
                  ? ""
                  : summary.substr(setting, summary.find('\n', setting) + 1 - setting),
              c.settingRow);
  }
  for (const char* bad : {"FOO", "UNMAP,", "0x10000", "-4", "12abc"}) {
    SCOPED_TRACE(bad);
    const Outcome r = study.run(std::string("--exclude-flags '") + bad + "'");
    EXPECT_EQ(r.result.status, 2);
    EXPECT_NE(r.result.err.find("--exclude-flags: '" + std::string(bad) + "' is neither"),
              std::string::npos)
        << r.result.err;
  }
}

}  // namespace
