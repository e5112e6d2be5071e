// snptally run end to end in a temporary working directory that holds its
// fixed inputs, built from SAM and VCF text; whole output files are compared.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <sstream>

#include "fixtures.hpp"
#include "snptally_fixtures.hpp"

namespace {

using fixtures::kBanner;
using snptally_fixtures::kAlt;
using snptally_fixtures::kAnnot;
using snptally_fixtures::kBam;
using snptally_fixtures::kBarcodeList;
using snptally_fixtures::kBarcodes;
using snptally_fixtures::kGt;
using snptally_fixtures::kOutDir;
using snptally_fixtures::kSamHeader;
using snptally_fixtures::kTotal;
using snptally_fixtures::kVcf;
using snptally_fixtures::matrix;
using snptally_fixtures::read;
using snptally_fixtures::reads;
using snptally_fixtures::snp;
using snptally_fixtures::summary;

// The BAM knows chr1 only; the VCF header also names chr2.
const std::string kVcfHeader = snptally_fixtures::vcfHeader({"chr1", "chr2"});

// Standard error without htslib's own log lines ("[E::function] ...").
std::string withoutHtslibLog(const std::string& err) {
  std::string kept;
  for (const auto& line : fixtures::lines(err))
    if (line.rfind("[E::", 0) != 0 && line.rfind("[W::", 0) != 0) kept += line + "\n";
  return kept;
}

struct Outputs {
  fixtures::RunResult result;
  std::string gt, total, alt, annot;
};

// Lays out the working directory, runs snptally there and reads the outputs.
class Workdir : public snptally_fixtures::FixedPathDir {
 public:
  void inputs(const std::string& samReads, const std::string& vcfRecords,
              const std::string& barcodes = kBarcodeList) {
    FixedPathDir::inputs(samReads, vcfRecords, barcodes, kSamHeader, kVcfHeader);
  }
  Outputs run(const std::vector<std::string>& env = {}, const std::vector<std::string>& args = {}) {
    Outputs r;
    std::string command = SNPTALLY_BIN;
    for (const auto& arg : args) command += " " + arg;
    r.result = fixtures::run(command, dir.path(), env);
    r.gt = output(kGt);
    r.total = output(kTotal);
    r.alt = output(kAlt);
    r.annot = output(kAnnot);
    return r;
  }
};

// Both ways of finding the reads over a SNP, with one, two and eight workers.
const std::vector<std::vector<std::string>> kModes = {
    {"--engine", "query", "--threads", "1"}, {"--engine", "sweep", "--threads", "1"},
    {"--engine", "query", "--threads", "2"}, {"--engine", "sweep", "--threads", "2"},
    {"--engine", "query", "--threads", "8"}, {"--engine", "sweep", "--threads", "8"}};

// Runs snptally again in every mode: each run must give what `expected`
// (the run without arguments) gave, byte for byte, on every stream and file.
void expectEveryModeGives(Workdir& work, const Outputs& expected) {
  for (const auto& mode : kModes) {
    SCOPED_TRACE(mode[1] + " with " + mode[3] + " threads");
    const Outputs r = work.run({}, mode);
    EXPECT_EQ(r.result.status, expected.result.status);
    EXPECT_EQ(r.result.out, expected.result.out);
    EXPECT_EQ(withoutHtslibLog(r.result.err), withoutHtslibLog(expected.result.err));
    EXPECT_EQ(r.gt, expected.gt);
    EXPECT_EQ(r.total, expected.total);
    EXPECT_EQ(r.alt, expected.alt);
    EXPECT_EQ(r.annot, expected.annot);
  }
}

// Expected entries are "row column genotype total alt", in the final order.
void expectMatrices(const Outputs& r, std::int64_t columns, const std::string& expected) {
  std::vector<std::string> gt, total, alt;
  std::set<std::int64_t> rows;
  std::istringstream in(expected);
  std::int64_t row, column, g, t, a;
  while (in >> row >> column >> g >> t >> a) {
    const std::string key = std::to_string(row) + " " + std::to_string(column) + " ";
    gt.push_back(key + std::to_string(g));
    total.push_back(key + std::to_string(t));
    alt.push_back(key + std::to_string(a));
    rows.insert(row);
  }
  const auto nrows = static_cast<std::int64_t>(rows.size());
  EXPECT_EQ(r.gt, matrix(nrows, columns, gt));
  EXPECT_EQ(r.total, matrix(nrows, columns, total));
  EXPECT_EQ(r.alt, matrix(nrows, columns, alt));
}

// The three matrices of one run share their size line and (row, column) pairs.
void expectSameShape(const Outputs& r) {
  auto shape = [](const std::string& text) {
    std::vector<std::string> keys;
    for (const auto& line : fixtures::lines(text)) keys.push_back(line.substr(0, line.rfind(' ')));
    if (keys.size() > 1) keys[1] = fixtures::lines(text)[1];
    return keys;
  };
  EXPECT_EQ(shape(r.gt), shape(r.total));
  EXPECT_EQ(shape(r.gt), shape(r.alt));
}

// One SNP, chr1:100 A>G unless the case gives its own records.
struct SnpCase {
  const char* name;
  std::string reads;
  std::string entries;  // "row column genotype total alt" per entry, final order
  std::string vcf = snp(100);
  std::string annot = "100\tA\tG\n";
  std::string hint = "";  // the one hint on standard error, after the counts; none if empty
};

void PrintTo(const SnpCase& c, std::ostream* out) {
  *out << c.name;
}

class OneSnp : public testing::TestWithParam<SnpCase> {};

TEST_P(OneSnp, WritesTheCalledCells) {
  const SnpCase& c = GetParam();
  Workdir work;
  work.inputs(c.reads, c.vcf);
  const Outputs r = work.run();
  ASSERT_EQ(r.result.status, 0) << r.result.err;
  if (c.hint.empty()) {
    EXPECT_EQ(r.result.err, "");
  } else {
    const auto lines = fixtures::lines(r.result.err);
    ASSERT_EQ(lines.size(), 4u) << r.result.err;
    for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(lines[i].rfind("summary: ", 0), 0u) << lines[i];
    EXPECT_EQ(lines[3], c.hint);
  }
  const int records = static_cast<int>(fixtures::lines(c.vcf).size());
  const int written = c.entries.empty() ? 0 : static_cast<int>(fixtures::lines(c.annot).size());
  EXPECT_EQ(r.result.out, summary(records, written));
  expectMatrices(r, 3, c.entries);
  EXPECT_EQ(r.annot, "POS\tREF\tALT\n" + (c.entries.empty() ? "" : c.annot));
  expectSameShape(r);
  expectEveryModeGives(work, r);
}

std::string name(const testing::TestParamInfo<SnpCase>& info) {
  return info.param.name;
}

// Counted reads, all cells together, must number 5 to 30; a third base
// counts towards that number but adds no allele.
INSTANTIATE_TEST_SUITE_P(
    DepthWindow, OneSnp,
    testing::Values(SnpCase{"four", reads('A', 4), ""}, SnpCase{"five", reads('A', 5), "1 1 1 5 0"},
                    SnpCase{"thirty", reads('A', 20) + reads('G', 10, "CCCC"),
                            "1 1 1 20 0 1 2 2 10 10"},
                    SnpCase{"thirtyOne", reads('A', 21) + reads('G', 10, "CCCC"), ""},
                    SnpCase{"thirdBaseCounts", reads('A', 3) + reads('T', 2), "1 1 1 3 0"},
                    SnpCase{"thirdBaseMakesFour", reads('A', 3) + reads('N', 1), ""}),
    name);

// Four REF reads of AAAA and one probe read: a counted probe lifts the SNP
// into the depth window (an ALT probe of AAAA gives 1 of 5, still gREF).
const std::string kFour = reads('A', 4);
const std::string kKept = "1 1 1 5 1";
std::string probe(const std::string& tags, int flag = 0, int mapq = 60,
                  const std::string& qual = "") {
  return read(98, "5M", "AAGAA", tags, flag, mapq, qual);
}

INSTANTIATE_TEST_SUITE_P(
    ReadFilters, OneSnp,
    testing::Values(
        SnpCase{"noBarcode", kFour + probe(""), ""},
        SnpCase{"integerBarcode", kFour + probe("CB:i:7"), "", snp(100), "100\tA\tG\n",
                "hint: 1 read carries the barcode tag CB as an integer (type i), not as text "
                "(type Z), and counts as without it: a cell barcode is read from a text tag only "
                "(--barcode-tag names the tag)"},
        SnpCase{"unknownBarcode", kFour + probe("CB:Z:TTTT"), ""},
        // Cell C counts with its one read, which is too few for a call.
        SnpCase{"charBarcode", kFour + probe("CB:A:C"), "1 1 1 4 0"},
        SnpCase{"unmapped", kFour + probe("CB:Z:AAAA", 4), ""},
        SnpCase{"duplicate", kFour + probe("CB:Z:AAAA", 1024), ""},
        SnpCase{"mapq19", kFour + probe("CB:Z:AAAA", 0, 19), ""},
        SnpCase{"mapq20", kFour + probe("CB:Z:AAAA", 0, 20), kKept},
        SnpCase{"mapq255", kFour + probe("CB:Z:AAAA", 0, 255), kKept},
        SnpCase{"baseq12", kFour + probe("CB:Z:AAAA", 0, 60, "II-II"), ""},
        SnpCase{"baseq13", kFour + probe("CB:Z:AAAA", 0, 60, "II.II"), kKept},
        SnpCase{"baseqMissing", kFour + probe("CB:Z:AAAA", 0, 60, "*"), kKept},
        SnpCase{"secondary", kFour + probe("CB:Z:AAAA", 256), kKept},
        SnpCase{"qcFailed", kFour + probe("CB:Z:AAAA", 512), kKept},
        SnpCase{"supplementary", kFour + probe("CB:Z:AAAA", 2048), kKept},
        // The SNP's base sits after the clipped or inserted bases; a wrong
        // offset would read T, a third base (giving "1 1 1 4 0").
        SnpCase{"softClip", kFour + read(98, "3S5M", "TTTAAGAA", "CB:Z:AAAA"), kKept},
        SnpCase{"insertion", kFour + read(97, "2M2I4M", "AATTAGAA", "CB:Z:AAAA"), kKept},
        // The SNP falls on the gap; the base before it (G) must not count.
        SnpCase{"deletion", kFour + read(98, "2M1D3M", "AGAAA", "CB:Z:AAAA"), ""},
        SnpCase{"referenceSkip", kFour + read(97, "3M2N3M", "AGAAAA", "CB:Z:AAAA"), ""}),
    name);

// AAAA shows k ALT of n reads; CCCC's three REF reads are always called.
std::string calling(int alt, int total) {
  return reads('G', alt) + reads('A', total - alt) + reads('A', 3, "CCCC");
}
const std::string kCccc = "1 2 1 3 0";

INSTANTIATE_TEST_SUITE_P(Calling, OneSnp,
                         testing::Values(SnpCase{"alt0of2", calling(0, 2), "1 1 1 2 0 " + kCccc},
                                         SnpCase{"alt2of2", calling(2, 2), "1 1 2 2 2 " + kCccc},
                                         SnpCase{"alt1of2", calling(1, 2), kCccc},
                                         SnpCase{"alt3of10", calling(3, 10), kCccc},
                                         SnpCase{"alt4of5", calling(4, 5), kCccc},
                                         SnpCase{"alt2of10", calling(2, 10), "1 1 1 10 2 " + kCccc},
                                         SnpCase{"alt9of10", calling(9, 10), "1 1 2 10 9 " + kCccc},
                                         SnpCase{"singleObservation",
                                                 reads('G', 1) + reads('A', 4, "CCCC"),
                                                 "1 2 1 4 0"}),
                         name);

// What a run says of a VCF whose one record is an indel.
const std::string kIndelHint =
    "hint: the VCF looks like a genotyping panel rather than the donor's heterozygous SNPs: 1 of 1 "
    "variant is not a single-base substitution (indels, MNPs, symbolic alleles or ALT equal to "
    "REF) and counted as SNPs of their first bases (--sparse skips them); --pass-only keeps "
    "only the records whose FILTER is PASS";

INSTANTIATE_TEST_SUITE_P(VariantKinds, OneSnp,
                         testing::Values(
                             // Only the first ALT allele counts: T reads are a third base.
                             SnpCase{"multiAllelic", reads('G', 3) + reads('T', 2), "1 1 2 3 3",
                                     snp(100, "A", "G,T")},
                             // REF and ALT begin with A: every A read is REF.
                             SnpCase{"insertionSameBase", reads('A', 5), "1 1 1 5 0",
                                     snp(100, "A", "AT"), "100\tA\tA\n", kIndelHint},
                             SnpCase{"deletionSameBase", reads('A', 5), "1 1 1 5 0",
                                     snp(100, "AT", "A"), "100\tA\tA\n", kIndelHint},
                             // Skipped records use no row: row 1 is the SNP at 200.
                             SnpCase{"noAlt", reads('A', 5) + reads('G', 5, "AAAA", 200),
                                     "1 1 2 5 5", snp(100, "A", ".") + snp(200), "200\tA\tG\n"},
                             SnpCase{"contigNotInBam", reads('G', 5, "AAAA", 200), "1 1 2 5 5",
                                     snp(100, "A", "G", "chr2") + snp(200), "200\tA\tG\n"},
                             SnpCase{"posZero", reads('G', 5, "AAAA", 200), "1 1 2 5 5",
                                     snp(0) + snp(200), "200\tA\tG\n"},
                             // The same reads serve both records; each calls its own ALT.
                             SnpCase{"twoRecordsOnePosition", reads('G', 3) + reads('T', 3, "CCCC"),
                                     "1 1 2 3 3 2 2 2 3 3", snp(100, "A", "G") + snp(100, "A", "T"),
                                     "100\tA\tG\n100\tA\tT\n"}),
                         name);

// Ten records, four written; skipped ones take no row, and the files come
// out sorted by column, then row.
TEST(Walk, NumbersWrittenSnpsAndSortsTheMatrices) {
  std::string vcf;
  for (int pos = 100; pos <= 1000; pos += 100) vcf += snp(pos, "A", pos == 700 ? "." : "G");
  const std::string bam = reads('A', 4, "AAAA", 100) +                               // too few
                          reads('G', 5, "AAAA", 200) +                               // row 1
                          reads('A', 2, "CCCC", 400) + reads('G', 2, "CCCC", 400) +  // 1 of 2
                          reads('A', 1, "AAAA", 400) +                               // single
                          reads('A', 5, "CCCC", 500) +                               // row 2
                          reads('G', 3, "C", 600) + reads('A', 2, "AAAA", 600) +     // row 3
                          reads('A', 5, "AAAA", 700) +                               // ALT "."
                          reads('A', 3, "AAAA", 900) + reads('G', 3, "CCCC", 900) +  // row 4
                          reads('A', 31, "AAAA", 1000);                              // too many
  Workdir work;
  work.inputs(bam, vcf);
  const Outputs r = work.run();
  ASSERT_EQ(r.result.status, 0) << r.result.err;
  EXPECT_EQ(r.result.out, summary(10, 4));
  expectMatrices(r, 3, "1 1 2 5 5 3 1 1 2 0 4 1 1 3 0 2 2 1 5 0 4 2 2 3 3 3 3 2 3 3");
  EXPECT_EQ(r.annot, "POS\tREF\tALT\n200\tA\tG\n500\tA\tG\n600\tA\tG\n900\tA\tG\n");
  expectSameShape(r);
  expectEveryModeGives(work, r);
}

TEST(Walk, NoSnpWrittenLeavesEmptyMatrices) {
  Workdir work;
  work.inputs(reads('A', 4), snp(100));
  const Outputs r = work.run();
  ASSERT_EQ(r.result.status, 0) << r.result.err;
  EXPECT_EQ(r.result.out, summary(1, 0));
  const std::string empty = kBanner + "0 3 0" + std::string(45, ' ') + "\n";
  EXPECT_EQ(r.gt, empty);
  EXPECT_EQ(r.total, empty);
  EXPECT_EQ(r.alt, empty);
  EXPECT_EQ(r.annot, "POS\tREF\tALT\n");
  expectEveryModeGives(work, r);
}

// The list has a comment, an empty line, a CR LF line end, a second column
// and a repeat: the columns are AAAA, CCCC, GGGG.
const std::string kMessyList = "#cells of run 42\nAAAA\n\nCCCC\r\nGGGG\tsperm3\nAAAA\n";

class BarcodeList : public testing::TestWithParam<const char*> {};

TEST_P(BarcodeList, ColumnsAreTheDistinctBarcodes) {
  Workdir work;
  work.inputs(reads('A', 2, "AAAA") + reads('A', 2, "CCCC") + reads('G', 2, "GGGG"), snp(100));
  const std::string encoding = GetParam();
  if (encoding == "bgzf") {
    fixtures::makeBgzf(kMessyList, work.dir / kBarcodes);
  } else {
    fixtures::writeFile(work.dir / kBarcodes, kMessyList);
    if (encoding == "gzip") {
      ASSERT_EQ(fixtures::run("gzip -c " + kBarcodes + " > list.gz && mv list.gz " + kBarcodes,
                              work.dir.path())
                    .status,
                0);
    }
  }
  const Outputs r = work.run();
  ASSERT_EQ(r.result.status, 0) << r.result.err;
  EXPECT_EQ(r.result.err, "skipped 1 repeated barcode in " + kBarcodes + "\n");
  expectMatrices(r, 3, "1 1 1 2 0 1 2 1 2 0 1 3 2 2 2");
  expectEveryModeGives(work, r);
}

INSTANTIATE_TEST_SUITE_P(Encodings, BarcodeList, testing::Values("plain", "bgzf", "gzip"));

// Each case breaks one input; the outputs of an earlier run stay as they were.
struct InputFailure {
  const char* name;
  std::string remove;    // input file to delete, if any
  std::string barcodes;  // replacement barcode list, if any
  std::string err;
};

void PrintTo(const InputFailure& c, std::ostream* out) {
  *out << c.name;
}

class BrokenInput : public testing::TestWithParam<InputFailure> {};

TEST_P(BrokenInput, StopsBeforeAnyOutputIsTouched) {
  const InputFailure& c = GetParam();
  Workdir work;
  work.inputs(reads('A', 5), snp(100));
  for (const auto& path : {kGt, kTotal, kAlt, kAnnot})
    fixtures::writeFile(work.dir / path, "old\n");
  if (!c.remove.empty()) std::filesystem::remove(work.dir / c.remove);
  if (!c.barcodes.empty()) fixtures::writeFile(work.dir / kBarcodes, c.barcodes);
  const Outputs r = work.run();
  EXPECT_EQ(r.result.status, 1);
  EXPECT_EQ(r.result.out, "");
  EXPECT_EQ(withoutHtslibLog(r.result.err), c.err);
  for (const auto* text : {&r.gt, &r.total, &r.alt, &r.annot}) EXPECT_EQ(*text, "old\n");
  expectEveryModeGives(work, r);
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, BrokenInput,
    testing::Values(InputFailure{"missingBam", kBam, "",
                                 "cannot open " + kBam +
                                     ": No such file or directory\n"
                                     "couldn't open input bam\n"},
                    InputFailure{"missingIndex", kBam + ".bai", "",
                                 "index not found for:" + kBam +
                                     ". No such file or directory\n"
                                     "couldn't open input bam\nhint: " +
                                     kBam + " has no index beside it (" + kBam +
                                     ".bai or .csi): run samtools index " + kBam + "\n"},
                    InputFailure{"missingVcf", kVcf, "",
                                 "cannot open " + kVcf +
                                     ": No such file or directory\n"
                                     "couldn't open: vcf file\n"},
                    InputFailure{"missingBarcodes", kBarcodes, "",
                                 "couldn't open barcode file: " + kBarcodes + "\n"},
                    InputFailure{"noBarcodes", "", "#no cells\n\n",
                                 "no barcode found in barcode file: " + kBarcodes + "\n"}),
    [](const testing::TestParamInfo<InputFailure>& info) { return info.param.name; });

const std::string kOutputs[] = {kGt, kAnnot, kTotal, kAlt};

class BrokenOutput : public testing::TestWithParam<std::string> {};

TEST_P(BrokenOutput, AnOutputThatCannotBeCreatedIsNamed) {
  Workdir work;
  work.inputs(reads('A', 5), snp(100));
  fixtures::makeDirs(work.dir / GetParam());  // a directory where the file should go
  const Outputs r = work.run();
  EXPECT_EQ(r.result.status, 1);
  EXPECT_EQ(r.result.out, "generating gtMtx\n");
  EXPECT_EQ(r.result.err, "cannot open file stream: " + GetParam() + "\n");
  expectEveryModeGives(work, r);
}

TEST_P(BrokenOutput, AFullDiskIsAFailure) {
  Workdir work;
  work.inputs(reads('A', 5), snp(100));
  ASSERT_EQ(symlink("/dev/full", (work.dir / GetParam()).c_str()), 0);
  const Outputs r = work.run();
  expectEveryModeGives(work, r);
  // The link goes before the directory is cleaned up, which would follow it.
  std::filesystem::remove(work.dir / GetParam());
  EXPECT_EQ(r.result.status, 1);
  EXPECT_EQ(r.result.err, "error writing " + GetParam() + ": No space left on device\n");
}

INSTANTIATE_TEST_SUITE_P(Outputs, BrokenOutput, testing::ValuesIn(kOutputs),
                         [](const testing::TestParamInfo<std::string>& info) {
                           return info.param.substr(info.param.rfind('/') + 2, 3);
                         });

TEST(BrokenOutput, MissingOutputDirectory) {
  Workdir work;
  work.inputs(reads('A', 5), snp(100));
  std::filesystem::remove_all(work.dir / kOutDir);
  const Outputs r = work.run();
  EXPECT_EQ(r.result.status, 1);
  EXPECT_EQ(r.result.err, "cannot open file stream: " + kGt + "\nhint: the directory " + kOutDir +
                              "/ of --out-prefix " + kOutDir +
                              "/ does not exist: create it (mkdir -p " + kOutDir +
                              "/) or choose another prefix\n");
  expectEveryModeGives(work, r);
}

// A read error flagged on the last record ends the run with status 2 once
// the file is exhausted: no summary, placeholders kept, entries unsorted (in
// the order of the cells' first counted reads: CCCC's reads start earlier),
// and no annotation, which would look complete.
TEST(Walk, VariantReadErrorKeepsThePlaceholders) {
  Workdir work;
  std::string bam = reads('A', 3, "AAAA", 100);
  for (int i = 0; i < 3; ++i) bam += read(97, "5M", "AAAGA", "CB:Z:CCCC");
  work.inputs(bam, snp(100) + "chr1\t200\t.\tA\tG\t.\t.\tXX=1\n");
  const Outputs r = work.run();
  EXPECT_EQ(r.result.status, 2);
  EXPECT_EQ(r.result.out, "generating gtMtx\n");
  EXPECT_NE(r.result.err.find("variant read error code 2"), std::string::npos) << r.result.err;
  EXPECT_NE(r.result.err.find("last read variant:chr1\t200\t"), std::string::npos);
  const std::string placeholder = std::string(50, ' ') + "\n";
  EXPECT_EQ(r.gt, kBanner + placeholder + "1 2 2\n1 1 1\n");
  EXPECT_EQ(r.total, kBanner + placeholder + "1 2 3\n1 1 3\n");
  EXPECT_EQ(r.alt, kBanner + placeholder + "1 2 3\n1 1 0\n");
  EXPECT_EQ(r.annot, "");
  expectEveryModeGives(work, r);
}

// Against a stand-in libhts whose every function returns 0, the first open
// fails cleanly.
TEST(FakeHtslib, OpeningFailsWithTheBamMessage) {
  Workdir work;
  work.inputs(reads('A', 5), snp(100));
  const Outputs r = work.run({"LD_LIBRARY_PATH=" + std::string(FAKEHTS_DIR) + "/v1_10"});
  EXPECT_EQ(r.result.status, 1);
  EXPECT_EQ(r.result.out, "");
  EXPECT_EQ(fixtures::lines(r.result.err).back(), "couldn't open input bam");
  EXPECT_EQ(r.gt, "");
}

}  // namespace
