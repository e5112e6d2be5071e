// snptally's command line turned into settings: each option lands in its own
// field and leaves the others at their defaults.
#include "snptally/options.hpp"

#include "snptally/driver.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <tuple>

namespace {

using suite::ReadEngine;
using suite::SnptallySettings;

// Ties the fields by reference, so comparing two results compares values without copying the
// settings; both objects must outlive the comparison. The equality check sees only what is tied
// here: a new settings field has to be added, or an option that wrongly changes it goes unnoticed.
auto fields(const SnptallySettings& s) {
  return std::tie(s.bam_file, s.vcf_file, s.barcode_file, s.out_prefix, s.threads,
                  s.maxAltFracForRef, s.minAltFracForAlt, s.maxTotalReads, s.minTotalReads,
                  s.minMapq, s.minBaseq, s.barcodeTag, s.minCellsPerSnp, s.minReadsPerCell,
                  s.engine, s.sparse, s.hetSample, s.passOnly, s.excludeFlags);
}

// Takes the arguments by value because argv needs writable characters, and this copy owns them
// until the parser returns.
std::optional<SnptallySettings> parse(std::vector<std::string> args) {
  // The program name goes in before any pointer is taken: an insert can move the strings, which
  // would leave earlier pointers dangling.
  args.insert(args.begin(), "snptally");
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  // C's argv ends in a null pointer that argc does not count. That is why argc comes from args,
  // not argv: {"--threads", "8"} gives argc 3 and four pointers.
  argv.push_back(nullptr);
  return suite::snptallySettingsFrom(static_cast<int>(args.size()), argv.data());
}

// One row of the option table. The name becomes part of the test's name, so it must be unique and
// made of letters and digits; args leaves out the program name, which parse() adds.
struct MappingCase {
  const char* name;
  std::vector<std::string> args;
  std::function<void(SnptallySettings&)> expect;  // applied to the defaults
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// MappingCase. Without it a failing case would be shown as raw bytes.
void PrintTo(const MappingCase& c, std::ostream* out) {
  *out << c.name;
}

class OptionMapping : public testing::TestWithParam<MappingCase> {};

// Builds the expected settings from the defaults plus the row's own change and compares all tied
// fields at once, so an option that also touches a second field fails too.
TEST_P(OptionMapping, SetsItsOwnField) {
  SnptallySettings expected;
  GetParam().expect(expected);
  const std::optional<SnptallySettings> parsed = parse(GetParam().args);
  // Has to be an ASSERT: the next line dereferences the optional, which is undefined when it is
  // empty.
  ASSERT_TRUE(parsed.has_value());
  EXPECT_EQ(fields(*parsed), fields(expected));
}

// The rows also fix how numbers are read: --min-mapq takes 010 as decimal 10, while
// --exclude-flags takes 0404 as octal, 4*64 + 4 = 260 = 0x104. "none" and "allAtDefaults" both
// expect untouched settings; the latter spells the defaults out, so changing a default means
// changing its literal there. Only the engine's name is taken from the settings themselves.
INSTANTIATE_TEST_SUITE_P(
    Options, OptionMapping,
    testing::Values(
        MappingCase{"none", {}, [](SnptallySettings&) {}},
        MappingCase{"bam",
                    {"--bam", "run/cells.bam"},
                    [](SnptallySettings& s) { s.bam_file = "run/cells.bam"; }},
        MappingCase{
            "vcf", {"--vcf", "snps.bcf"}, [](SnptallySettings& s) { s.vcf_file = "snps.bcf"; }},
        MappingCase{"barcodes",
                    {"--barcodes", "cells.tsv.gz"},
                    [](SnptallySettings& s) { s.barcode_file = "cells.tsv.gz"; }},
        MappingCase{"outPrefix",
                    {"--out-prefix", "out/run1."},
                    [](SnptallySettings& s) { s.out_prefix = "out/run1."; }},
        MappingCase{
            "emptyOutPrefix", {"--out-prefix", ""}, [](SnptallySettings& s) { s.out_prefix = ""; }},
        MappingCase{"barcodeTag",
                    {"--barcode-tag", "XC"},
                    [](SnptallySettings& s) { s.barcodeTag = "XC"; }},
        MappingCase{"minMapq", {"--min-mapq", "255"}, [](SnptallySettings& s) { s.minMapq = 255; }},
        MappingCase{
            "minMapqWithEquals", {"--min-mapq=0"}, [](SnptallySettings& s) { s.minMapq = 0; }},
        // Decimal, as written: not the octal 8.
        MappingCase{
            "leadingZero", {"--min-mapq", "010"}, [](SnptallySettings& s) { s.minMapq = 10; }},
        MappingCase{
            "minBaseq", {"--min-baseq", "30"}, [](SnptallySettings& s) { s.minBaseq = 30; }},
        MappingCase{"minTotalReads",
                    {"--min-total-reads", "0"},
                    [](SnptallySettings& s) { s.minTotalReads = 0; }},
        MappingCase{"maxTotalReads",
                    {"--max-total-reads", "9223372036854775807"},
                    [](SnptallySettings& s) { s.maxTotalReads = INT64_MAX; }},
        MappingCase{"minReadsPerCell",
                    {"--min-reads-per-cell", "1"},
                    [](SnptallySettings& s) { s.minReadsPerCell = 1; }},
        // A decimal that long double would round to the neighbouring double.
        MappingCase{"maxAltFracRef",
                    {"--max-alt-frac-ref", "0.011227"},
                    [](SnptallySettings& s) { s.maxAltFracForRef = 0.011227; }},
        MappingCase{"minAltFracAlt",
                    {"--min-alt-frac-alt", "1"},
                    [](SnptallySettings& s) { s.minAltFracForAlt = 1; }},
        MappingCase{"equalFractions",
                    {"--max-alt-frac-ref", "0.5", "--min-alt-frac-alt", "5e-1"},
                    [](SnptallySettings& s) { s.maxAltFracForRef = s.minAltFracForAlt = 0.5; }},
        MappingCase{"minCellsPerSnp",
                    {"--min-cells-per-snp", "3"},
                    [](SnptallySettings& s) { s.minCellsPerSnp = 3; }},
        MappingCase{"threads", {"--threads", "256"}, [](SnptallySettings& s) { s.threads = 256; }},
        // samtools' short names.
        MappingCase{"threadsAt", {"-@", "8"}, [](SnptallySettings& s) { s.threads = 8; }},
        MappingCase{"outPrefixO",
                    {"-o", "out/run1."},
                    [](SnptallySettings& s) { s.out_prefix = "out/run1."; }},
        MappingCase{"vcfStdin", {"--vcf", "-"}, [](SnptallySettings& s) { s.vcf_file = "-"; }},
        MappingCase{"hetSample",
                    {"--het-sample", "DONOR"},
                    [](SnptallySettings& s) { s.hetSample = "DONOR"; }},
        MappingCase{"passOnly", {"--pass-only"}, [](SnptallySettings& s) { s.passOnly = true; }},
        MappingCase{"excludeFlagNames",
                    {"--exclude-flags", "secondary,QCFAIL"},
                    [](SnptallySettings& s) { s.excludeFlags = 0x300; }},
        MappingCase{"excludeFlagsOctal",
                    {"--exclude-flags", "0404"},
                    [](SnptallySettings& s) { s.excludeFlags = 0x104; }},
        MappingCase{"sparse",
                    {"--sparse"},
                    [](SnptallySettings& s) {
                      // The one option here that moves several fields: it lowers both read
                      // minimums to 1, lifts the maximum to the largest 64-bit value and widens
                      // the excluded flags.
                      s.sparse = true;
                      s.minTotalReads = 1;
                      s.minReadsPerCell = 1;
                      s.maxTotalReads = INT64_MAX;
                      // Holds the 0x300 of the flag-name row and the 0x104 of the octal row, plus
                      // 0x400 and 0x800.
                      s.excludeFlags = 0xF04;
                    }},
        MappingCase{"engineSweep",
                    {"--engine", "sweep"},
                    [](SnptallySettings& s) { s.engine = ReadEngine::sweep; }},
        MappingCase{"engineQuery",
                    {"--engine", "query"},
                    [](SnptallySettings& s) { s.engine = ReadEngine::query; }},
        MappingCase{
            "allAtDefaults",
            {"--bam",
             "data/WC_CNV_42/WC_CNV_42.bam",
             "--vcf",
             "data/swapped/FVB_NJ.mgp.v5.snps.dbSNP142.homo.alt.modified.swapped.GT.chr1.vcf.gz",
             "--barcodes",
             "data/WC_CNV_42/WC_CNV_42_filteredBC.tsv",
             "--out-prefix",
             "test_data/getMtx/",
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
             std::string(suite::engineName(SnptallySettings{}.engine))},
            [](SnptallySettings&) {}}),
    [](const testing::TestParamInfo<MappingCase>& info) { return info.param.name; });

// Shares its suite name with the fixture above without a clash, since the table's tests are
// registered under the prefix Options/. Output of both calls is captured as one text, and reading
// it ends the capture.
TEST(OptionMapping, HelpAndVersionEndTheRunWithoutSettings) {
  testing::internal::CaptureStdout();
  EXPECT_FALSE(parse({"--help"}).has_value());
  EXPECT_FALSE(parse({"--version"}).has_value());
  EXPECT_NE(testing::internal::GetCapturedStdout().find("snptally "), std::string::npos);
}

// The readers' decompression threads when none are named: the spare cores
// shared out, two to four each, and none rather than one once the workers
// leave fewer cores spare than there are workers.
TEST(DefaultDecompressThreads, SharesTheSpareCoresTwoToFourEachOrNone) {
  struct Case {
    int workers;
    unsigned cores;
    int expected;
  };
  // Seven workers on 15 cores leave 8 spare, one each, which is raised to the minimum of two;
  // eight leave 7, fewer than the workers, so none. One worker on 64 cores' scale is held at four,
  // as the row with two workers shows: 62 spare would be 31 each. Rows with 16 workers on 15 cores
  // and with no workers cover the spots where an unsigned subtraction would wrap or a division
  // fail.
  for (const Case& c :
       {Case{1, 15, 4}, Case{1, 4, 3}, Case{1, 2, 2}, Case{1, 1, 0}, Case{0, 1, 0}, Case{4, 15, 2},
        Case{6, 15, 2}, Case{7, 15, 2}, Case{8, 15, 0}, Case{16, 15, 0}, Case{2, 64, 4}})
    EXPECT_EQ(suite::defaultDecompressThreads(c.workers, c.cores), c.expected)
        << c.workers << " workers on " << c.cores << " cores";
}

// The threads a run starts stay within twice the cores or 256: decompression
// threads are given up first, workers only when that is not enough; within
// the bound nothing changes and nothing is said.
TEST(CappedThreads, KeepsWithinTwiceTheCores) {
  struct Case {
    int workers, decompress;
    unsigned cores;
    int expectedWorkers, expectedDecompress;
  };
  // Four workers with 64 threads each make 4 * 65 = 260, over the bound of 256, so each keeps 256
  // / 4 - 1 = 63. On 256 cores the bound is 512, which leaves 256 workers one each. Exactly 256 is
  // still within the bound, and zero cores fall back to 256. No row has more than 256 workers, so
  // the expected worker count equals the given one throughout.
  for (const Case& c : {Case{256, 64, 15, 256, 0}, Case{8, 4, 15, 8, 4}, Case{2, 64, 15, 2, 64},
                        Case{4, 64, 15, 4, 63}, Case{256, 0, 2, 256, 0}, Case{1, 64, 0, 1, 64},
                        Case{16, 64, 8, 16, 15}, Case{256, 64, 256, 256, 1},
                        Case{200, 64, 100, 200, 0}, Case{256, 64, 2, 256, 0}}) {
    // Names the row in each failure below, as the loop runs them all in one test.
    SCOPED_TRACE(std::to_string(c.workers) + " workers, " + std::to_string(c.decompress) +
                 " decompression threads, " + std::to_string(c.cores) + " cores");
    const suite::ThreadCounts counts = suite::cappedThreads(c.workers, c.decompress, c.cores);
    EXPECT_EQ(counts.workers, c.expectedWorkers);
    EXPECT_EQ(counts.decompress, c.expectedDecompress);
    // The note must be empty exactly when both counts come back unchanged, so a cut without a
    // message fails, and so does a message without a cut.
    EXPECT_EQ(counts.note.empty(),
              c.workers == c.expectedWorkers && c.decompress == c.expectedDecompress);
    // A worker counts as one thread besides its decompression threads. The explicit int is needed
    // because 2 * cores is unsigned and 256 is not, so std::max could not deduce one type.
    EXPECT_LE(counts.workers * (1 + counts.decompress), std::max<int>(2 * c.cores, 256));
  }
}

}  // namespace
