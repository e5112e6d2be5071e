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

namespace {

const std::string kVcfHeader =
    "##fileformat=VCFv4.2\n"
    "##contig=<ID=chr1,length=100000>\n"
    "##contig=<ID=chr2,length=100000>\n"
    "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n";
const std::string kSamHeader = "@HD\tVN:1.6\tSO:coordinate\n@SQ\tSN:chr1\tLN:100000\n";

// One SAM record on `chrom`; the name is made unique.
std::string read(int pos, const std::string& cigar, const std::string& seq, const std::string& tags,
                 int flag = 0, int mapq = 60, std::string qual = "",
                 const std::string& chrom = "chr1") {
  static int serial = 0;
  if (qual.empty()) qual = std::string(seq.size(), 'I');
  std::ostringstream line;
  line << 'r' << ++serial << '\t' << flag << '\t' << chrom << '\t' << pos << '\t' << mapq << '\t'
       << cigar << "\t*\t0\t0\t" << seq << '\t' << qual;
  if (!tags.empty()) line << '\t' << tags;
  line << '\n';
  return line.str();
}

// `n` reads with `tags` over snp-2..snp+2, each showing `base` at the SNP.
std::string reads(char base, int n, const std::string& tags, int snp = 100,
                  const std::string& chrom = "chr1") {
  std::string seq = "AAAAA";
  seq[2] = base;
  std::string text;
  for (int i = 0; i < n; ++i) text += read(snp - 2, "5M", seq, tags, 0, 60, "", chrom);
  return text;
}

std::string record(const std::string& chrom, int pos, const std::string& id = ".",
                   const std::string& ref = "A", const std::string& alt = "G") {
  return chrom + "\t" + std::to_string(pos) + "\t" + id + "\t" + ref + "\t" + alt + "\t.\t.\t.\n";
}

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
  return read(98, "5M", "AAGAA", "") +                              // no barcode tag
         read(98, "5M", "AAGAA", "CB:Z:TTTT") +                     // not listed
         read(98, "5M", "AAGAA", "CB:Z:AAAA", 1024) +               // duplicate
         read(98, "5M", "AAGAA", "CB:Z:AAAA", 0, 10) +              // mapping quality
         read(98, "2M1D3M", "AAAAA", "CB:Z:AAAA") +                 // deletion at the SNP
         read(98, "5M", "AAGAA", "CB:Z:AAAA", 0, 60, "II-II") +     // base quality
         reads('G', 3, "CB:Z:AAAA") + reads('A', 2, "CB:Z:CCCC") +  // counted
         read(100, "5M", "GAAAA", "CB:Z:AAAA", 4) +                 // unmapped
         reads('A', 1, "CB:Z:CCCC", 200) + reads('T', 5, "CB:Z:AAAA", 400) +
         reads('G', 5, "CB:Z:AAAA", 500);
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
  study.inputs(reads('G', 5, "CB:Z:CCCC", 100) + reads('A', 5, "CB:Z:AAAA", 300),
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
        HintCase{"WrongBarcodeTag", reads('G', 5, "XC:Z:AAAAAA-1"), record("chr1", 100), kCells,
                 "hint: no read carries the barcode tag CB, but most carry XC, which looks like a "
                 "cell barcode: try --barcode-tag XC"},
        // A barcode tag of another type than text: each type once.
        HintCase{"BarcodeTagAnInteger", reads('G', 5, "CB:i:12345"), record("chr1", 100), kCells,
                 "hint: 5 reads carry the barcode tag CB as an integer (type i), not as text "
                 "(type Z), and count as without it: a cell barcode is read from a text tag only "
                 "(--barcode-tag names the tag)"},
        HintCase{"BarcodeTagAnArray", reads('G', 1, "CB:B:c,1,2") + reads('G', 2, "CB:Z:AAAAAA-1"),
                 record("chr1", 100), kCells,
                 "hint: 1 read carries the barcode tag CB as an array (type B), not as text "
                 "(type Z), and counts as without it: a cell barcode is read from a text tag only "
                 "(--barcode-tag names the tag)"},
        HintCase{"BarcodeTagAFloat", reads('G', 2, "CB:f:1.5"), record("chr1", 100), kCells,
                 "hint: 2 reads carry the barcode tag CB as a floating-point number (type f), not "
                 "as text (type Z), and count as without it: a cell barcode is read from a text "
                 "tag only (--barcode-tag names the tag)"},
        HintCase{"BarcodeSuffix", reads('G', 5, "CB:Z:AAAAAA-1"), record("chr1", 100),
                 "AAAAAA\nCCCCCC\n",
                 "hint: no barcode of the reads is listed in bc.tsv, but they differ from the list "
                 "by a suffix: reads carry AAAAAA-1, the list has AAAAAA"},
        HintCase{"NothingListed", reads('G', 5, "CB:Z:GGGGGG-1"), record("chr1", 100), kCells,
                 "hint: no barcode of the reads is listed in bc.tsv: reads carry, for example, "
                 "GGGGGG-1, the list has AAAAAA-1"},
        HintCase{"ContigWithoutChr", reads('G', 5, "CB:Z:AAAAAA-1"), record("1", 100), kCells,
                 "hint: 1 variant lies on contigs the BAM lacks, but the BAM has them with 'chr': "
                 "the VCF names 1, the BAM chr1; rename the VCF's contigs to the BAM's names",
                 kSamHeader,
                 "##fileformat=VCFv4.2\n##contig=<ID=1,length=100000>\n"
                 "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n"},
        HintCase{"ContigWithChr", reads('G', 5, "CB:Z:AAAAAA-1", 100, "1"), record("chr1", 100),
                 kCells,
                 "hint: 1 variant lies on contigs the BAM lacks, but the BAM has them without "
                 "'chr': the VCF names chr1, the BAM 1; rename the VCF's contigs to the BAM's "
                 "names",
                 "@HD\tVN:1.6\tSO:coordinate\n@SQ\tSN:1\tLN:100000\n"},
        HintCase{"CommaSeparatedList", reads('G', 5, "CB:Z:AAAAAA"), record("chr1", 100),
                 "AAAAAA,1\nCCCCCC,2\n",
                 "hint: 2 lines of bc.tsv hold a comma or a space (for example 'AAAAAA,1'): the "
                 "list's separator is a tab, and the barcode is the text before it"},
        HintCase{"SpaceSeparatedList", reads('G', 5, "CB:Z:AAAAAA"), record("chr1", 100),
                 "AAAAAA 1\n",
                 "hint: 1 line of bc.tsv holds a comma or a space (for example 'AAAAAA 1'): the "
                 "list's separator is a tab, and the barcode is the text before it"},
        HintCase{"LowerCaseAlleles", reads('G', 5, "CB:Z:AAAAAA-1"),
                 record("chr1", 100, ".", "a", "g") + record("chr1", 200), kCells,
                 "hint: 1 variant has a lower-case REF or ALT base, which matches no read base: "
                 "write the VCF's alleles in upper case"},
        HintCase{"NoRowWritten", reads('G', 1, "CB:Z:AAAAAA-1", 1000), manyRecords(120), kCells,
                 "hint: no SNP was written to the matrices: most variants (120 of 120) have a "
                 "depth of all cells together outside 5 to 30 reads (--min-total-reads, "
                 "--max-total-reads; for sparse cells try --sparse)"},
        // With the sparse thresholds already, --sparse is not offered.
        HintCase{"NoRowWrittenWhenSparse", reads('G', 1, "CB:Z:AAAAAA-1", 900), manyRecords(120),
                 kCells,
                 "hint: no SNP was written to the matrices: most variants (120 of 120) have a "
                 "depth of all cells together outside 1 to 9223372036854775807 reads "
                 "(--min-total-reads, --max-total-reads)",
                 kSamHeader, kVcfHeader, "--sparse"}),
    [](const testing::TestParamInfo<HintCase>& info) { return std::string(info.param.name); });

// Sound runs, one written SNP or none at all, say nothing on standard error.
TEST(Hints, ASoundRunPrintsNone) {
  for (const std::string& vcf : {record("chr1", 100), record("chr1", 100) + manyRecords(50)}) {
    Study study;
    study.inputs(reads('G', 5, "CB:Z:AAAAAA-1") + read(98, "5M", "AAGAA", "") +
                     reads('G', 1, "CB:Z:TTTTTT-1"),
                 vcf, kCells);
    const Outcome r = study.run();
    EXPECT_EQ(r.result.status, 0);
    EXPECT_EQ(r.result.err, "");
  }
}

// A second run on the same outputs ends at once and touches none of them.
TEST(Outputs, ARunHoldingThePrefixKeepsOthersOut) {
  Study study;
  study.inputs(reads('G', 5, "CB:Z:AAAAAA-1"), record("chr1", 100), kCells);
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
  study.inputs(reads('G', 5, "CB:Z:AAAAAA-1"), record("chr1", 100), kCells);
  const Outcome third = study.run();
  EXPECT_EQ(third.result.status, 0) << third.result.err;
  EXPECT_EQ(third.files, first.files);
  EXPECT_FALSE(fixtures::fileExists(study.dir / "out/s.lock"));
}

// An output that cannot be created, even the last, stops the run before any
// other output is emptied.
TEST(Outputs, EveryOutputIsCheckedBeforeAnyIsEmptied) {
  Study study;
  study.inputs(reads('G', 5, "CB:Z:AAAAAA-1"), record("chr1", 100), kCells);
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
  study.inputs(reads('G', 1, "CB:Z:AAAAAA-1") + reads('A', 1, "CB:Z:CCCCCC-1"), record("chr1", 100),
               kCells);
  const Outcome defaults = study.run();
  const Outcome spelled =
      study.run("--min-total-reads 1 --min-reads-per-cell 1 --max-total-reads 9223372036854775807");
  const Outcome sparse = study.run("--sparse");
  ASSERT_EQ(sparse.result.status, 0) << sparse.result.err;
  EXPECT_NE(sparse.files[4], defaults.files[4]);
  EXPECT_EQ(sparse.files, spelled.files);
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
  study.inputs(reads('G', 5, "CB:Z:AAAAAA-1"), record("chr1", 100), kCells);
  const Outcome r = study.run("", "out");
  EXPECT_EQ(r.result.status, 0);
  EXPECT_EQ(r.result.err,
            "warning: --out-prefix out names a directory, so the outputs go beside it as "
            "out_gtMtx.mtx and so on; end it with a slash (out/) to write into the directory\n");
  EXPECT_TRUE(fixtures::fileExists(study.dir / "out_gtMtx.mtx"));
  const Outcome inside = study.run("", "out/");
  EXPECT_EQ(inside.result.err, "");
}

// Thread counts far beyond the cores are brought within twice the cores,
// with one line that says so, and the files are those of any other run.
TEST(Threads, ManyMoreThanTheCoresAreCapped) {
  Study study;
  study.inputs(reads('G', 5, "CB:Z:AAAAAA-1"), record("chr1", 100), kCells);
  const Outcome plain = study.run();
  const Outcome many = study.run("--threads 256 --decompress-threads 64");
  ASSERT_EQ(many.result.status, 0) << many.result.err;
  const unsigned cores = std::max(std::thread::hardware_concurrency(), 1u);
  const int workers = std::min(256, static_cast<int>(2 * cores));
  const int decompress = 256 * 2 <= static_cast<int>(2 * cores) ? 1 : 0;
  EXPECT_EQ(many.result.err,
            "warning: --threads 256 with 64 decompression threads each would start 16640 threads "
            "on " +
                std::to_string(cores) + " cores; using --threads " + std::to_string(workers) +
                " --decompress-threads " + std::to_string(decompress) +
                " (at most twice the cores in all)\n");
  EXPECT_EQ(many.files, plain.files);
}

}  // namespace
