// snptally's command line, run end to end: the options change what they
// name and nothing else, bad values stop the program before any work, and
// the progress line reaches a terminal only.
#include <gtest/gtest.h>
#include <htslib/hts.h>

#include <filesystem>
#include <sstream>

#include "fixtures.hpp"
#include "shown_progress.hpp"
#include "snptally_fixtures.hpp"

namespace {

using fixtures::kBanner;
using snptally_fixtures::kBam;
using snptally_fixtures::kBarcodeList;
using snptally_fixtures::kBarcodes;
using snptally_fixtures::kPrefix;
using snptally_fixtures::kSamHeader;
using snptally_fixtures::kSuffixes;
using snptally_fixtures::kVcf;
using snptally_fixtures::matrix;
using snptally_fixtures::reads;
using snptally_fixtures::summary;

// Goes in front of the records of each VCF that Workdir::inputs writes, so the records of these
// tests have to lie on chr1.
const std::string kVcfHeader = snptally_fixtures::vcfHeader({"chr1"});

// REF is fixed at A, so reads('A', ...) support REF and, with the default alt, reads('G', ...)
// support ALT. Passing "." makes a record without an ALT.
std::string snp(int pos, const std::string& alt = "G") {
  return snptally_fixtures::snp(pos, "A", alt);
}

// Each argument gets a leading space, so the result can be appended straight to the program's
// path: {"--min-mapq", "20"} becomes " '--min-mapq' '20'". The single quotes keep the shell from
// splitting or expanding an argument, which therefore must not hold a single quote itself. An
// empty list gives an empty string, a run without arguments.
std::string quoted(const std::vector<std::string>& args) {
  std::string text;
  for (const auto& arg : args) text += " '" + arg + "'";
  return text;
}

// Everything the tests observe of one run, compared as a whole, so that a stray line on standard
// error counts as a difference just as a changed matrix does.
struct Outputs {
  fixtures::RunResult result;
  std::vector<std::string> files;  // in the order of kSuffixes; empty when absent

  // Compares the result member by member and the files by position, which works because every
  // Outputs lists its files in the order of kSuffixes.
  bool operator==(const Outputs& other) const {
    return result.status == other.result.status && result.out == other.result.out &&
           result.err == other.result.err && files == other.files;
  }
};

// GoogleTest finds this overload by argument-dependent lookup and prints a failed comparison as
// readable text instead of raw bytes.
void PrintTo(const Outputs& o, std::ostream* out) {
  *out << "status " << o.result.status << "\nstdout:\n"
       << o.result.out << "stderr:\n"
       << o.result.err;
  // The files carry no names here; their position tells them apart, in the order of kSuffixes.
  for (const auto& file : o.files) *out << "file:\n" << file;
}

// A working directory laid out with the fixed relative paths.
struct Workdir : snptally_fixtures::FixedPathDir {
  // Hides the base class's function of the same name, to fill in the two headers and to default
  // each path to the one the program reads without options. A test that moves an input passes the
  // new path here and again on the command line.
  void inputs(const std::string& samReads, const std::string& vcfRecords,
              const std::string& barcodes = kBarcodeList, const std::string& bam = kBam,
              const std::string& vcf = kVcf, const std::string& barcodeFile = kBarcodes) {
    FixedPathDir::inputs(samReads, vcfRecords, barcodes, kSamHeader, kVcfHeader, bam, vcf,
                         barcodeFile);
  }
  // The prefix is not handed to the program: it only says where to look for the files afterwards.
  // A test that gives --out-prefix must pass the same text here, or files() looks in the default
  // place.
  Outputs run(const std::vector<std::string>& args, const std::string& prefix = kPrefix) {
    Outputs o;
    // The command runs inside the temporary directory, so relative paths, built in or given as
    // options, resolve there and parallel tests don't share files.
    o.result = fixtures::run(SNPTALLY_BIN + quoted(args), dir.path());
    o.files = files(prefix);
    return o;
  }
  // Reads the outputs back without running anything, so a test can also look at what a run started
  // by other means has left.
  std::vector<std::string> files(const std::string& prefix = kPrefix) const {
    std::vector<std::string> texts;
    for (const auto& suffix : kSuffixes) {
      const std::string path = dir / (prefix + suffix);
      // A missing file and an empty one both read as "". A test that expects "" thus accepts
      // either, while a matrix or annotation file with just its header lines differs from both.
      texts.push_back(fixtures::fileExists(path) ? fixtures::readFile(path) : "");
    }
    return texts;
  }
};

// The four files of a run from "row column genotype total alt" entries (in
// the final order) and the annotation lines.
std::vector<std::string> expectedFiles(const std::string& entries, const std::string& annot) {
  // Each group of five numbers gives one line to each matrix: "1 2 2 3 3" becomes "1 2 2" in the
  // genotypes, "1 2 3" in the totals and "1 2 3" in the ALT counts. The groups must already be in
  // the order of the final files, since nothing is sorted here.
  std::vector<std::string> gt, total, alt;
  std::istringstream in(entries);
  int rows = 0;
  // The loop stops at the first group that can't be read in full, so empty entries give matrices
  // without lines and zero rows.
  for (int row, column, g, t, a; in >> row >> column >> g >> t >> a;) {
    const std::string key = std::to_string(row) + " " + std::to_string(column) + " ";
    gt.push_back(key + std::to_string(g));
    total.push_back(key + std::to_string(t));
    alt.push_back(key + std::to_string(a));
    // The row count is the highest row number met and not that of the last group, because entries
    // ordered by column return to low rows.
    rows = std::max(rows, row);
  }
  // The order must be that of kSuffixes, as Outputs compares by position. The 3 is the number of
  // distinct barcodes listed, which counts cells without any call too.
  return {matrix(rows, 3, gt), matrix(rows, 3, total), matrix(rows, 3, alt),
          "POS\tREF\tALT\n" + annot};
}

// Every option spelled out at its default value.
const std::vector<std::string> kDefaults = {"--bam",
                                            kBam,
                                            "--vcf",
                                            kVcf,
                                            "--barcodes",
                                            kBarcodes,
                                            "--out-prefix",
                                            kPrefix,
                                            "--barcode-tag",
                                            "CB",
                                            "--min-mapq",
                                            "20",
                                            "--min-baseq",
                                            "13",
                                            "--min-total-reads",
                                            "5",
                                            "--max-total-reads",
                                            "30",
                                            "--min-reads-per-cell",
                                            "2",
                                            "--max-alt-frac-ref",
                                            "0.3",
                                            "--min-alt-frac-alt",
                                            "0.8",
                                            "--min-cells-per-snp",
                                            "1",
                                            "--threads",
                                            "1",
                                            "--engine",
                                            "sweep"};

// Four SNPs and a list with a repeated barcode, so that every stream has
// something to say: SNP 100 calls AAAA REF and CCCC ALT, 200 has no ALT,
// 300 has four reads only, 400 calls AAAA REF and C ALT.
TEST(DefaultValues, GiveWhatARunWithoutArgumentsGives) {
  // One set of inputs serves all runs of this test, so any difference between the outputs comes
  // from the arguments.
  Workdir work;
  // SNP 300 falls out because its four reads are below the default minimum of five. SNP 400 has
  // exactly five, and C's two reads just reach the default minimum per cell.
  work.inputs(reads('A', 5) + reads('G', 3, "CCCC") + reads('A', 5, "AAAA", 200) +
                  reads('A', 4, "AAAA", 300) + reads('G', 2, "C", 400) + reads('A', 3, "AAAA", 400),
              snp(100) + snp(200, ".") + snp(300) + snp(400), kBarcodeList + "AAAA\n");
  // Built by hand and not taken from a first run, so an error shared by all engines and thread
  // counts would still show.
  Outputs expected;
  expected.result.status = 0;
  expected.result.out = summary(4, 2);
  expected.result.err = "skipped 1 repeated barcode in " + kBarcodes + "\n";
  // Rows number the written SNPs only, so SNP 400 is row 2. Entries go by column and then row:
  // AAAA in rows 1 and 2, then CCCC in row 1, then C in row 2.
  expected.files =
      expectedFiles("1 1 1 5 0 2 1 1 3 0 1 2 2 3 3 2 3 2 2 2", "100\tA\tG\n400\tA\tG\n");
  EXPECT_EQ(work.run({}), expected);
  // If a built-in default changes without kDefaults, this run and the one above no longer agree
  // and one of them fails.
  EXPECT_EQ(work.run(kDefaults), expected);
  // Neither the engine nor the number of threads may change a byte.
  EXPECT_EQ(work.run({"--engine", "query"}), expected);
  // Three workers on a handful of variants; the rows must still come out in VCF order.
  EXPECT_EQ(work.run({"--threads", "3", "--engine", "sweep"}), expected);
  EXPECT_EQ(work.run({"--threads", "2", "--engine", "query"}), expected);
  // Nor the decompression threads of the readers.
  for (const char* inflaters : {"1", "3", "64"}) {
    // 64 is the largest value the option takes; the UsageError cases check that 65 is refused.
    EXPECT_EQ(work.run({"--decompress-threads", inflaters}), expected) << inflaters;
    EXPECT_EQ(work.run({"--threads", "2", "--decompress-threads", inflaters}), expected);
    EXPECT_EQ(work.run({"--engine", "query", "--decompress-threads", inflaters}), expected);
  }
}

// With every path moved, the run reads and writes only the paths given.
TEST(PathOptions, ReplaceTheFixedPaths) {
  // The inputs are written only to the moved paths, so a run that ignored one of the options would
  // not find its file.
  Workdir work;
  fixtures::makeDirs(work.dir / "in");
  fixtures::makeDirs(work.dir / "out");
  work.inputs(reads('A', 5), snp(100), kBarcodeList, "in/cells.bam", "in/snps.vcf.gz",
              "in/cells.tsv");
  // The prefix is plain text put before each suffix, not a directory: "out/run1." makes files in
  // out/ whose names begin with "run1.".
  const Outputs o = work.run({"--bam", "in/cells.bam", "--vcf", "in/snps.vcf.gz", "--barcodes",
                              "in/cells.tsv", "--out-prefix", "out/run1."},
                             "out/run1.");
  // Stops here on failure and shows the program's message, since the comparisons below would only
  // repeat that the run failed.
  ASSERT_EQ(o.result.status, 0) << o.result.err;
  EXPECT_EQ(o.result.out, summary(1, 1));
  EXPECT_EQ(o.files, expectedFiles("1 1 1 5 0", "100\tA\tG\n"));
  // The default output directory must exist, as is_empty throws on a missing path; it must also
  // hold nothing, not even a temporary file.
  EXPECT_TRUE(std::filesystem::is_empty(work.dir / "test_data/getMtx"));
}

// One option that changes a call: the run without it writes `without`, the
// run with it `with`.
struct EffectCase {
  // Also serves as the suffix of the test's name, so it must be unique among the rows and made of
  // letters and digits.
  const char* name;
  std::vector<std::string> args;
  std::string reads;
  std::string without;  // "row column genotype total alt" entries
  std::string with;
  // The usual case has a single SNP whose annotation is the same in both runs. The annotation
  // texts are ignored for a run whose entries are empty.
  std::string vcf = snp(100);
  std::string annotWithout = "100\tA\tG\n";
  std::string annotWith = "100\tA\tG\n";
};

void PrintTo(const EffectCase& c, std::ostream* out) {
  *out << c.name;
}

class OptionEffect : public testing::TestWithParam<EffectCase> {};

// Runs the same inputs twice, first with the defaults and then with the option, and checks both
// results against fixed entries. Checking the first run as well proves that the option, and not
// the input, makes the difference.
TEST_P(OptionEffect, ChangesTheCalls) {
  const EffectCase& c = GetParam();
  // Guards the table itself: a row with equal expectations would pass even if the option did
  // nothing.
  ASSERT_NE(c.without, c.with);
  Workdir work;
  work.inputs(c.reads, c.vcf);
  const Outputs without = work.run({});
  ASSERT_EQ(without.result.status, 0) << without.result.err;
  // Without a called cell no SNP is written, so the annotation file is expected to hold only its
  // header line.
  EXPECT_EQ(without.files, expectedFiles(c.without, c.without.empty() ? "" : c.annotWithout));
  const Outputs with = work.run(c.args);
  ASSERT_EQ(with.result.status, 0) << with.result.err;
  EXPECT_EQ(with.result.err, "");
  EXPECT_EQ(with.files, expectedFiles(c.with, c.with.empty() ? "" : c.annotWith));
}

INSTANTIATE_TEST_SUITE_P(
    Options, OptionEffect,
    testing::Values(
        EffectCase{"barcodeTag",
                   {"--barcode-tag", "XC"},
                   reads('A', 5, "AAAA", 100, "XC"),
                   "",
                   "1 1 1 5 0"},
        // CCCC's three ALT reads have MAPQ 25, its base quality 20 ('5').
        EffectCase{"minMapq",
                   {"--min-mapq", "26"},
                   reads('A', 5) + reads('G', 3, "CCCC", 100, "CB", 25),
                   "1 1 1 5 0 1 2 2 3 3",
                   "1 1 1 5 0"},
        EffectCase{"minBaseq",
                   {"--min-baseq", "21"},
                   reads('A', 5) + reads('G', 3, "CCCC", 100, "CB", 60, '5'),
                   "1 1 1 5 0 1 2 2 3 3",
                   "1 1 1 5 0"},
        EffectCase{"minTotalReads", {"--min-total-reads", "3"}, reads('A', 3), "", "1 1 1 3 0"},
        EffectCase{"maxTotalReads",
                   {"--max-total-reads", "7"},
                   reads('A', 5) + reads('G', 3, "CCCC"),
                   "1 1 1 5 0 1 2 2 3 3",
                   ""},
        EffectCase{"minReadsPerCell",
                   {"--min-reads-per-cell", "1"},
                   reads('A', 5) + reads('G', 1, "CCCC"),
                   "1 1 1 5 0",
                   "1 1 1 5 0 1 2 2 1 1"},
        // Four ALT of ten is neither REF nor ALT by default.
        EffectCase{"maxAltFracRef",
                   {"--max-alt-frac-ref", "0.5"},
                   reads('G', 4) + reads('A', 6),
                   "",
                   "1 1 1 10 4"},
        EffectCase{"minAltFracAlt",
                   {"--min-alt-frac-alt", "0.5"},
                   reads('G', 6) + reads('A', 4),
                   "",
                   "1 1 2 10 6"},
        // Equal bounds leave exactly that fraction uncalled.
        EffectCase{"equalFractionBounds",
                   {"--max-alt-frac-ref", "0.5", "--min-alt-frac-alt", "0.5"},
                   reads('G', 5) + reads('A', 5) + reads('G', 3, "CCCC") + reads('A', 2, "CCCC"),
                   "",
                   "1 2 2 5 3"},
        // SNP 100 has one called cell, SNP 200 two.
        EffectCase{"minCellsPerSnp",
                   {"--min-cells-per-snp", "2"},
                   reads('A', 5) + reads('A', 3, "AAAA", 200) + reads('G', 3, "CCCC", 200),
                   "1 1 1 5 0 2 1 1 3 0 2 2 2 3 3",
                   "1 1 1 3 0 1 2 2 3 3",
                   snp(100) + snp(200),
                   "100\tA\tG\n200\tA\tG\n",
                   "200\tA\tG\n"}),
    [](const testing::TestParamInfo<EffectCase>& info) { return info.param.name; });

// One bad command line per row; the message must name `option`.
struct UsageCase {
  const char* name;
  std::vector<std::string> args;
  // Searched for as plain text in the message. For a positional argument it is the argument
  // itself, and where two options contradict each other it is the one the message is expected to
  // blame.
  std::string option;
};

void PrintTo(const UsageCase& c, std::ostream* out) {
  *out << c.name;
}

class UsageError : public testing::TestWithParam<UsageCase> {};

// The inputs are valid, so the arguments alone can stop the run.
TEST_P(UsageError, EndsTheRunBeforeAnyWork) {
  const UsageCase& c = GetParam();
  Workdir work;
  work.inputs(reads('A', 5), snp(100));
  // Files of an earlier run are put in place first: opening them for writing before the options
  // are checked would empty them, and the last loop would notice.
  for (const auto& suffix : kSuffixes) fixtures::writeFile(work.dir / (kPrefix + suffix), "old\n");
  const Outputs o = work.run(c.args);
  // Status 2 sets a usage error apart from a fatal error during the work, which carries status 1.
  EXPECT_EQ(o.result.status, 2);
  EXPECT_EQ(o.result.out, "");
  // Exactly one line: the message must not be followed by a usage text or a second complaint.
  ASSERT_EQ(fixtures::lines(o.result.err).size(), 1u) << o.result.err;
  EXPECT_NE(o.result.err.find(c.option), std::string::npos) << o.result.err;
  for (const auto& file : o.files) EXPECT_EQ(file, "old\n");
}

// Limits are tried one step outside: 256 for a quality, 257 for threads. Some values are bad only
// against the other option's default: a minimum of 31 against the maximum of 30, a maximum of 4
// against the minimum of 5, 0.9 for REF against 0.8 for ALT. Equal fraction bounds are allowed, as
// the equalFractionBounds case above shows.
INSTANTIATE_TEST_SUITE_P(
    Values, UsageError,
    testing::Values(
        UsageCase{"mapqAbove255", {"--min-mapq", "256"}, "--min-mapq"},
        UsageCase{"mapqNegative", {"--min-mapq", "-1"}, "--min-mapq"},
        UsageCase{"mapqNotANumber", {"--min-mapq", "20x"}, "--min-mapq"},
        UsageCase{"mapqFraction", {"--min-mapq", "20.5"}, "--min-mapq"},
        UsageCase{"mapqTwice", {"--min-mapq", "20", "--min-mapq", "30"}, "--min-mapq"},
        UsageCase{"mapqMissing", {"--min-mapq"}, "--min-mapq"},
        UsageCase{"baseqAbove255", {"--min-baseq", "256"}, "--min-baseq"},
        UsageCase{"minTotalNegative", {"--min-total-reads", "-1"}, "--min-total-reads"},
        UsageCase{"maxTotalZero", {"--max-total-reads", "0"}, "--max-total-reads"},
        UsageCase{"maxTotalBeyond64Bits",
                  {"--max-total-reads", "99999999999999999999"},
                  "--max-total-reads"},
        UsageCase{"minTotalAboveMax", {"--min-total-reads", "31"}, "--min-total-reads"},
        UsageCase{"maxTotalBelowMin", {"--max-total-reads", "4"}, "--max-total-reads"},
        UsageCase{"bothTotalsCrossed",
                  {"--min-total-reads", "10", "--max-total-reads", "9"},
                  "--min-total-reads"},
        UsageCase{"readsPerCellZero", {"--min-reads-per-cell", "0"}, "--min-reads-per-cell"},
        UsageCase{"cellsPerSnpZero", {"--min-cells-per-snp", "0"}, "--min-cells-per-snp"},
        UsageCase{"refFracAboveOne", {"--max-alt-frac-ref", "1.5"}, "--max-alt-frac-ref"},
        UsageCase{"refFracNan", {"--max-alt-frac-ref", "nan"}, "--max-alt-frac-ref"},
        UsageCase{"altFracNegative", {"--min-alt-frac-alt", "-0.1"}, "--min-alt-frac-alt"},
        UsageCase{"altFracInfinite", {"--min-alt-frac-alt", "inf"}, "--min-alt-frac-alt"},
        UsageCase{"refFracAboveAlt", {"--max-alt-frac-ref", "0.9"}, "--max-alt-frac-ref"},
        UsageCase{"altFracBelowRef", {"--min-alt-frac-alt", "0.2"}, "--min-alt-frac-alt"},
        UsageCase{"tagOneCharacter", {"--barcode-tag", "C"}, "--barcode-tag"},
        UsageCase{"tagThreeCharacters", {"--barcode-tag", "CBX"}, "--barcode-tag"},
        UsageCase{"tagStartsWithDigit", {"--barcode-tag", "1B"}, "--barcode-tag"},
        UsageCase{"threadsZero", {"--threads", "0"}, "--threads"},
        UsageCase{"threadsTooMany", {"--threads", "257"}, "--threads"},
        UsageCase{"engineUnknown", {"--engine", "fast"}, "--engine"},
        UsageCase{"decompressThreadsZero", {"--decompress-threads", "0"}, "--decompress-threads"},
        UsageCase{
            "decompressThreadsTooMany", {"--decompress-threads", "65"}, "--decompress-threads"},
        UsageCase{"bamMissing", {"--bam"}, "--bam"},
        UsageCase{"unknownOption", {"--min-depth", "3"}, "--min-depth"},
        UsageCase{"positional", {"cells.bam"}, "cells.bam"}),
    [](const testing::TestParamInfo<UsageCase>& info) { return info.param.name; });

TEST(Help, NamesEveryOptionWithItsDefault) {
  // No inputs are written, so the help must come without opening any.
  Workdir work;
  const Outputs o = work.run({"--help"});
  EXPECT_EQ(o.result.status, 0);
  EXPECT_EQ(o.result.err, "");
  // An option's line reads "  --min-mapq INT=20   <what it does>", or
  // "  -@,--threads INT=1 ..." with samtools' short name.
  for (std::size_t i = 0; i < kDefaults.size(); i += 2) {
    // The newline and the trailing blank pin the match to a whole name at the start of a line;
    // otherwise "--threads" would also be found inside "--decompress-threads".
    std::string start = "\n  " + kDefaults[i] + " ";
    std::size_t at = o.result.out.find(start);
    for (const char* alias : {"-o,", "-@,"})
      if (at == std::string::npos) {
        // Tried only while nothing has been found, so for "--threads" the second alias gives "\n
        // -@,--threads ".
        start = "\n  " + std::string(alias) + kDefaults[i] + " ";
        at = o.result.out.find(start);
      }
    ASSERT_NE(at, std::string::npos) << kDefaults[i] << "\n" << o.result.out;
    // The text searched for ends with the blank, so this is the first character of the value's
    // description, such as "INT=20".
    const std::size_t first = at + start.size();
    const std::string shown =
        o.result.out.substr(first, o.result.out.find_first_of(" \n", first) - first);
    const std::string value = "=" + kDefaults[i + 1];
    // Comparing from "=" onward leaves the kind of value open but demands the whole default: "=20"
    // does not pass for "=2". Without a "=", find returns npos and substr throws, which fails the
    // test.
    EXPECT_EQ(shown.substr(shown.find('=')), value) << kDefaults[i];
  }
  // Holds only if the run left no output, since even a matrix without entries has header lines.
  for (const auto& file : o.files) EXPECT_EQ(file, "");
}

// hts_version() answers for the htslib loaded by this test, so the texts agree only while the test
// and the program use the same one.
TEST(Version, NamesTheSuiteAndTheLoadedHtslib) {
  Workdir work;
  const Outputs o = work.run({"--version"});
  EXPECT_EQ(o.result.status, 0);
  EXPECT_EQ(o.result.out, "snptally " + std::string(SUITE_VERSION) + " (htslib " +
                              std::string(hts_version()) + ")\n");
  EXPECT_EQ(o.result.err, "");
}

// Enough variants for the progress line to be drawn on a terminal.
class Progress : public testing::Test {
 protected:
  // Writes 5000 records at positions 100 to 5099, of which only the first three, 100 to 102, have
  // an ALT and can be written.
  void SetUp() override {
    std::string vcf;
    // Records without an ALT count as processed and cost no BAM query.
    for (int pos = 100; pos < 100 + kVariants; ++pos) vcf += snp(pos, pos < 103 ? "G" : ".");
    // All five reads belong to AAAA and cover the three SNPs, hence the 15 of 15 reads over SNPs
    // and the 1 of 3 cells with calls in the terminal test below.
    work.inputs(reads('A', 5), vcf);
  }
  // Must stay above 4096, the count at which the line is first drawn. The 4096th record lies at
  // 100 + 4095 = 4195, the position expected there; changing this number changes the expected
  // texts too.
  static constexpr int kVariants = 5000;
  Workdir work;
};

TEST_F(Progress, StaysOffAStandardErrorThatIsNoTerminal) {
  // The run's standard error is captured and so is no terminal, although there are enough variants
  // for a progress line.
  const Outputs o = work.run({});
  EXPECT_EQ(o.result.status, 0);
  EXPECT_EQ(o.result.err, "");
  EXPECT_EQ(o.result.out, summary(kVariants, 3));
}

// `script` gives the program a terminal on all three streams and copies
// what it shows to its own standard output. Run without options, it first
// says which paths it reads.
TEST_F(Progress, IsDrawnOnATerminalAndChangesNoFile) {
  // Gives the files to compare with; it must come first, because the terminal run writes to the
  // same paths.
  const Outputs plain = work.run({});
  ASSERT_EQ(plain.result.status, 0);
  if (fixtures::run("command -v script", work.dir.path()).status != 0)
    GTEST_SKIP() << "no script command to run the program on a terminal";
  // Removes the first run's files, so that the comparison at the end can't pass on leftovers.
  for (const auto& suffix : kSuffixes) std::filesystem::remove(work.dir / (kPrefix + suffix));
  // With -e script returns the program's own exit status, without which the check below would say
  // nothing about it; -q drops script's own messages, and /dev/null takes the transcript file it
  // would otherwise leave in the directory.
  const fixtures::RunResult shown =
      fixtures::run("script -qec " + std::string(SNPTALLY_BIN) + " /dev/null", work.dir.path());
  ASSERT_EQ(shown.status, 0) << shown.out << shown.err;
  // Drawn at the first check, redrawn in place and ended by the final count
  // before the summary lines; then the run's counts in three lines, which a
  // terminal gets and a pipe does not. The terminal shows each line end as
  // "\r\n".
  EXPECT_EQ(
      comparableProgress(shown.out),
      "snptally: no options given, so it reads the built-in paths " + kBam + ", " + kVcf + " and " +
          kBarcodes +
          " and writes into test_data/getMtx/ (relative to the working directory); "
          "snptally --help lists the options\r\n"
          "generating gtMtx\r\n"
          "\rprocessed 4096 variants, now at chr1:4195, R variants/s"
          "\rprocessed 5000 variants, R variants/s_\r\n"
          "processed 5000 variants\r\n"
          "wrote 3 variants to matrices and snpAnnot file\r\n"
          "summary: 15 of 15 reads over SNPs counted; dropped: 0 without the barcode tag, 0 of "
          "unlisted cells, 0 unmapped, 0 duplicates, 0 low mapping quality, 0 no base at the "
          "SNP, 0 low base quality\r\n"
          "summary: 3 of 5000 variants written; 4997 without a usable ALT, 0 on contigs the BAM "
          "lacks, 0 with a depth outside the window, 0 without a called cell, 0 with too few "
          "called cells\r\n"
          "summary: 1 of 3 listed cells have calls; see test_data/getMtx/_summary.tsv and "
          "test_data/getMtx/_cells.tsv\r\n");
  EXPECT_EQ(plain.result.err, "");
  EXPECT_EQ(work.files(), plain.files);
}

}  // namespace
