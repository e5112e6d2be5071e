// The evaluator run on a small hand-made study whose numbers are worked out
// in the comments.

#include <gtest/gtest.h>

#include <filesystem>

#include <algorithm>
#include <string>

#include "fixtures.hpp"

namespace {

// Four listed cells: AAAA on haplotype 0 throughout, CCCC on haplotype 1,
// GGGG switching to haplotype 1 at 300, TTTT a doublet whose gametes differ
// everywhere; one decoy.
const std::string kCells =
    "#barcode\tcolumn\tkind\tcoverage\tgamete\tstart\tcrossovers\n"
    "AAAA-1\t1\tsingle\t1.5\t1\t0\t.\n"
    "CCCC-1\t2\tsingle\t1.5\t1\t1\t.\n"
    "GGGG-1\t3\tsingle\t1.5\t1\t0\t300\n"
    "TTTT-1\t4\tdoublet\t1.5\t1\t0\t.\n"
    "TTTT-1\t4\tdoublet\t1.5\t2\t1\t.\n"
    "ACGT-1\t.\tdecoy\t0.1\t1\t0\t.\n";
// The last column has one character per data column of the matrix, in the order AAAA, CCCC, GGGG,
// TTTT: the haplotype the cell carries at that SNP, with x for the doublet. GGGG's crossover at
// 300 puts the SNP at 300 itself on haplotype 1, so its character turns from 0 to 1 there.
// Haplotype 0 carries REF and haplotype 1 ALT throughout. The SNPs at 200 and 500 are absent from
// kAnnotation, which gives the 4 of 6 SNPs in the report.
const std::string kSnps =
    "#POS\tREF\tALT\thaplotypes\n"
    "100\tA\tG\t010x\n"
    "200\tC\tT\t010x\n"
    "300\tC\tT\t011x\n"
    "400\tG\tA\t011x\n"
    "500\tT\tG\t011x\n"
    "600\tT\tC\t011x\n";
// A comment, a second column, an empty line and a repeat, none of which
// moves the columns: AAAA 1, CCCC 2, GGGG 3, TTTT 4.
const std::string kBarcodes = "# cells\nAAAA-1\textra\nCCCC-1\n\nAAAA-1\nGGGG-1\nTTTT-1\n";
// Rows 1..4 are the SNPs at 100, 300, 400 and 600.
const std::string kAnnotation = "POS\tREF\tALT\n100\tA\tG\n300\tC\tT\n400\tG\tA\n600\tT\tC\n";
// Unsorted. Wrong calls: GGGG at row 1 (haplotype 0 there) and CCCC at row
// 3: 6 of the 8 calls in single cells are right; TTTT's 2 are not scored.
const std::string kMatrix =
    "%%MatrixMarket matrix coordinate integer general\n"
    "4 4 10                                            \n"
    "1 1 1\n1 2 2\n1 3 2\n1 4 1\n"
    "3 2 1\n3 3 2\n"
    "2 1 1\n2 3 2\n"
    "4 1 1\n4 4 2\n";
// Cells 0 and 1 are complementary everywhere; cells 0 and 2 agree at 2 of
// the 6 SNPs.
const std::string kAnchorpick =
    "/x/test_data/WC_CNV_chr1_nonzero.mtx\n"
    "nsnps 4\nncells 4\ntotalEntries 10\n"
    "cellPairs\n"
    "@[(cell1: 0, cell2: 1, coexistSnps: 1200, dissimilarity: 0.005), (cell1: 0, cell2: 2, "
    "coexistSnps: 1100, dissimilarity: 0.995), (cell1: 0, cell2: 0, coexistSnps: 0, "
    "dissimilarity: 0.0)]\n"
    "selected cell: 0 nSnps: 3\n"
    "0\n";
// Template CCCC (cell 1) lacks rows 2 and 4: row 2 inferred REF (wrong, it
// carries ALT), row 4 ALT (right); its own calls at rows 1 and 3 are kept.
const std::string kGapfill = kAnchorpick +
                             "/x/test_data/WC_CNV_chr1_nonzero.mtx\n"
                             "nsnps 4\nncells 4\ntotalEntries 10\n"
                             "cellPairs\n"
                             "@[(cell1: 0, cell2: 1, coexistSnps: 1200, dissimilarity: 0.005)]\n"
                             "selected cell: 1 nSnps: 2\n"
                             "@[1, 0, 0, 1]\n";

// gapfill --all --output with the same template, CCCC (cell 1), and
// --quiet-vector: row 2 inferred ALT (right), row 4 REF (wrong).
const std::string kGapfillAll = kAnchorpick +
                                "/x/test_data/WC_CNV_chr1_nonzero.mtx\n"
                                "nsnps 4\nncells 4\ntotalEntries 10\n"
                                "cellPairs\n"
                                "@[(cell1: 0, cell2: 1, coexistSnps: 1200, dissimilarity: 0.005)]\n"
                                "selected cell: 1 nSnps: 2\n";
// Genotypes here are 0 for REF, 1 for ALT and -1 for unknown, while the matrix codes REF as 1 and
// ALT as 2. Rows 1 and 3 repeat CCCC's own calls (2 becomes 1, 1 becomes 0) and are therefore
// observed; rows 2 and 4 have no entry for CCCC and are inferred. Changing kMatrix at column 2
// means changing the statuses here too.
const std::string kTable =
    "snp\tPOS\tREF\tALT\tgenotype\tstatus\n"
    "1\t100\tA\tG\t1\tobserved\n"
    "2\t300\tC\tT\t1\tinferred\n"
    "3\t400\tG\tA\t0\tobserved\n"
    "4\t600\tT\tC\t0\tinferred\n";
// The text output and the table go together: the text names the template cell, the table supplies
// the genotypes. Cases that replace either file must pass these options, or the evaluator is not
// told to read them.
const std::string kAllOptions = "--gapfill-all gapfill-all.txt --gapfill-table gapfill-all.tsv";
// CCCC is on haplotype 1 and carries ALT at rows 2 and 4. The table infers 1 at row 2, which is
// right, and 0 at row 4, which is wrong: 1 of 2.
const std::string kAllLine =
    "gapfill --all: template cell 1: 2 SNPs inferred, accuracy 0.5000 (1 of 2 right), 0 SNPs "
    "left unknown";

// Compared character for character, so wording, four-decimal rounding and line order are part of
// the expectation. By row, the calls in single cells are 3, 2, 2 and 1, with one wrong in row 1
// and one in row 3: 6 of 8, or 0.7500. The third entry of the pair list, cell 0 with itself and 0
// shared SNPs, is not counted among the 2 reported pairs. kGapfill holds two selections, cell 0
// and then cell 1, and the template expected here is the later one.
const std::string kReport =
    "snptally: 10 calls in 4 of 4 cells at 4 of 6 SNPs\n"
    "snptally: accuracy 0.7500 (6 of 8 calls in single cells right; 2 calls in doublets not "
    "scored)\n"
    "anchorpick: cells 0 and 1: 1200 co-called SNPs; true haplotypes equal at 0.0000 of 6 SNPs: "
    "complementary\n"
    "anchorpick: cells 0 and 2: 1100 co-called SNPs; true haplotypes equal at 0.3333 of 6 SNPs: "
    "neither identical nor complementary\n"
    "anchorpick: 1 of 2 reported pairs truly identical or complementary\n"
    "gapfill: template cell 1: 2 SNPs inferred, accuracy 0.5000 (1 of 2 right), 0 SNPs left "
    "unknown\n";

// The hand-made study in a fresh directory, with one file replaced if asked.
struct Study {
  // Declared as a member so that the directory lasts as long as the study; tests that look at
  // files after a run must keep the Study in a variable.
  fixtures::TempDir dir;

  // `replaced` must be spelled exactly as in the list below, including the truth/ part. The
  // default empty name matches no entry, so the study is written unchanged; a name outside the
  // list adds no file, unlike in HaplomapStudy.
  explicit Study(const std::string& replaced = "", const std::string& content = "") {
    // The truth directory has to exist before the two tables inside it are written.
    fixtures::makeDirs(dir / "truth");
    // Pointers avoid copying the texts and stay valid because they point to constants at namespace
    // scope. The names must agree with the options in evaluate() and kAllOptions. Both gapfill-all
    // files are written for every study, though evaluate() passes them only through `extra`.
    const std::pair<const char*, const std::string*> files[] = {
        {"truth/cells.tsv", &kCells}, {"truth/snps.tsv", &kSnps},
        {"barcodes.tsv", &kBarcodes}, {"annot.txt", &kAnnotation},
        {"gt.mtx", &kMatrix},         {"anchorpick.txt", &kAnchorpick},
        {"gapfill.txt", &kGapfill},   {"gapfill-all.txt", &kGapfillAll},
        {"gapfill-all.tsv", &kTable}};
    // `name` is a C string but `replaced` a std::string, so the comparison is by content, not by
    // address.
    for (const auto& [name, text] : files)
      fixtures::writeFile(dir / name, name == replaced ? content : *text);
  }

  // `extra` goes after the fixed options, which is how a test adds thresholds or the gapfill --all
  // files.
  fixtures::RunResult evaluate(const std::string& extra = "") const {
    return fixtures::run(std::string(EVALUATE_BIN) +
                             " --truth truth --barcodes barcodes.tsv --annotation annot.txt"
                             " --matrix gt.mtx --anchorpick anchorpick.txt --gapfill gapfill.txt " +
                             extra,
                         dir.path());
  }
};

// The temporary Study lives until the end of the full expression, so its directory is there for
// the whole run, and the result is kept by value. An empty stderr is expected as well: a warning
// on a good study would fail the test.
TEST(Evaluate, ReportsTheNumbersOfTheHandMadeStudy) {
  const fixtures::RunResult result = Study().evaluate();
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, kReport);
  EXPECT_EQ(result.err, "");
}

// CCCC's own calls are ALT at row 1 and REF at row 3, or 1 and 0 in the vector's codes. In @[1,
// -1, 1, 1] row 2 counts as unknown and leaves the accuracy alone, row 4 is an inferred ALT and
// right (1 of 1), and row 3 contradicts the cell's own 0, so it counts as changed rather than as a
// wrong inference.
TEST(Evaluate, CountsUnknownAndChangedSnpsOfTheTemplate) {
  // Row 2 left unknown, and the template's own REF call at row 3 turned ALT.
  const std::string gapfill = "selected cell: 1 nSnps: 2\n@[1, -1, 1, 1]\n";
  // The replacement has neither the matrix path nor the pair list, so the run also shows that the
  // selection and vector lines are enough for gapfill's part.
  const fixtures::RunResult result = Study("gapfill.txt", gapfill).evaluate();
  EXPECT_EQ(result.status, 0) << result.err;
  // The text about changed calls is appended when there are some; the gapfill line in kReport,
  // with none, ends after the unknown count.
  EXPECT_EQ(fixtures::lines(result.out).back(),
            "gapfill: template cell 1: 1 SNPs inferred, accuracy 1.0000 (1 of 1 right), 1 SNPs "
            "left unknown, 1 template calls changed");
}

// One variation of the gapfill --all files and the line it must produce. Leaving `file` and
// `content` empty runs the study as it stands.
struct AllRun {
  std::string name;
  std::string file;  // replaced in the study
  std::string content;
  std::string line;  // the report's last line
};

// GoogleTest finds this overload through the parameter's type, so it has to stay in the same
// namespace as AllRun. Without it, a failure would show the struct as raw bytes.
void PrintTo(const AllRun& run, std::ostream* out) {
  *out << run.name;
}

// No shared state: the fixture carries the parameter, and each test builds its own Study.
class EvaluateAll : public testing::TestWithParam<AllRun> {};

// Expecting kReport unchanged in front of the new line checks two things at once: the gapfill
// --all options leave the earlier figures alone, and their line comes last.
TEST_P(EvaluateAll, ReportsTheCompleteImputationAfterTheOthers) {
  const fixtures::RunResult result =
      Study(GetParam().file, GetParam().content).evaluate(kAllOptions);
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, kReport + GetParam().line + "\n");
}

// In WithoutAnnotation the table lacks POS, REF and ALT, and row 4 is -1, so just row 2 is scored:
// 1 of 1 right, 1 unknown. GivenTemplateAndVector names the cell with "template cell:" instead of
// "selected cell:", and its vector must equal the table's genotypes 1, 1, 0, 0. The lambda turns
// each name into a test name suffix, so names must be unique and made of letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Tables, EvaluateAll,
    testing::Values(
        AllRun{"WithAnnotation", "", "", kAllLine},
        // Without --snp-annot; row 4 left unknown.
        AllRun{"WithoutAnnotation", "gapfill-all.tsv",
               "snp\tgenotype\tstatus\n1\t1\tobserved\n2\t1\tinferred\n3\t0\tobserved\n"
               "4\t-1\tunknown\n",
               "gapfill --all: template cell 1: 1 SNPs inferred, accuracy 1.0000 (1 of 1 right), 1 "
               "SNPs left unknown"},
        // gapfill --all --template 1 without --quiet-vector: no selection, and
        // the printed vector is the table's.
        AllRun{"GivenTemplateAndVector", "gapfill-all.txt",
               "/x/test_data/WC_CNV_chr1_nonzero.mtx\nnsnps 4\nncells 4\ntotalEntries 10\n"
               "template cell: 1 nSnps: 2\n@[1, 1, 0, 0]\n",
               kAllLine}),
    [](const testing::TestParamInfo<AllRun>& info) { return info.param.name; });

// A threshold option run against the unchanged study, with the exit status and closing line it
// must give.
struct Check {
  std::string name;
  std::string options;
  // 0 when the checks pass and 1 when one fails; status 2 belongs to wrong usage and is tested
  // separately.
  int status;
  // Standard output ends with the verdict, after the normal report. Without a check option there
  // is no such line, as the exact comparison with kReport shows.
  std::string lastLine;
};

// Prints the options rather than the name, since the name is already part of the test's own name.
void PrintTo(const Check& check, std::ostream* out) {
  *out << check.options;
}

class EvaluateCheck : public testing::TestWithParam<Check> {};

// A failed check splits its output: the reason goes to standard output as the last line, and
// stderr gets one fixed summary line. The nonzero status selects which stderr text is expected, so
// a passing case must have an empty one.
TEST_P(EvaluateCheck, PassesOrFailsOnItsThreshold) {
  const fixtures::RunResult result = Study().evaluate(GetParam().options);
  EXPECT_EQ(result.status, GetParam().status) << result.err;
  EXPECT_EQ(fixtures::lines(result.out).back(), GetParam().lastLine);
  EXPECT_EQ(result.err, GetParam().status ? "evaluation: checks failed\n" : "");
}

// The cases sit on both sides of each limit, and a value equal to the limit passes: 0.7500 meets
// 0.75 but not 0.76. Messages give the measured value with four decimals and the limit as it was
// typed. For the pairs, 2 are reported, so --min-pairs 2 passes and 3 fails. One of these two
// agrees at 2 of 6 SNPs, or 0.3333, which fails the default tolerance and passes 0.4. Changing the
// study's calls shifts these borders.
INSTANTIATE_TEST_SUITE_P(
    Thresholds, EvaluateCheck,
    testing::Values(Check{"CallAccuracyMet", "--min-call-accuracy 0.75", 0, "checks passed"},
                    Check{"CallAccuracyMissed", "--min-call-accuracy 0.76", 1,
                          "check failed: call accuracy 0.7500 is below 0.76"},
                    Check{"InferenceAccuracyMet", "--min-infer-accuracy 0.5", 0, "checks passed"},
                    Check{"InferenceAccuracyMissed", "--min-infer-accuracy 0.99", 1,
                          "check failed: inference accuracy 0.5000 is below 0.99"},
                    Check{"AllAccuracyMet", kAllOptions + " --min-all-accuracy 0.5", 0,
                          "checks passed"},
                    Check{"AllAccuracyMissed", kAllOptions + " --min-all-accuracy 0.98", 1,
                          "check failed: gapfill --all accuracy 0.5000 is below 0.98"},
                    Check{"EnoughPairs", "--min-pairs 2", 0, "checks passed"},
                    Check{"TooFewPairs", "--min-pairs 3", 1,
                          "check failed: anchorpick reported 2 pairs, fewer than 3"},
                    Check{"PairNotTrue", "--require-true-pairs", 1,
                          "check failed: 1 reported pairs are neither identical nor complementary"},
                    // 2 equal SNPs of 6 lie below a tolerance of 0.4: complementary.
                    Check{"PairTrueWithinTolerance", "--require-true-pairs --pair-tolerance 0.4", 0,
                          "checks passed"}),
    [](const testing::TestParamInfo<Check>& info) { return info.param.name; });

// One input file replaced by a text that contradicts the rest of the study, and the complaint it
// must cause. Used for both the Study and the HaplomapStudy rejections.
struct BadInput {
  std::string name;
  // Path relative to the study directory, such as truth/snps.tsv.
  std::string file;
  std::string content;
  // The whole of stderr without its final newline, so a second complaint or a prefix would fail
  // the case.
  std::string message;
  // The default lets a case stop after four values; cases about the gapfill --all files need
  // kAllOptions here so that these files are read at all.
  std::string options = "";
};

// Names the replaced file; the contents would flood the failure message with whole tables.
void PrintTo(const BadInput& bad, std::ostream* out) {
  *out << bad.file;
}

// Kept apart from EvaluateCheck because its parameter replaces an input, while Check varies the
// options alone.
class EvaluateRejects : public testing::TestWithParam<BadInput> {};

// Bad data ends with status 1, like a failed check, but stderr tells them apart: it has the one
// specific message instead of "evaluation: checks failed".
TEST_P(EvaluateRejects, InputsThatDoNotBelongToTheTruth) {
  const fixtures::RunResult result =
      Study(GetParam().file, GetParam().content).evaluate(GetParam().options);
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, GetParam().message + "\n");
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, EvaluateRejects,
    testing::Values(
        BadInput{"UnknownPosition", "annot.txt",
                 "POS\tREF\tALT\n100\tA\tG\n301\tC\tT\n400\tG\tA\n600\tT\tC\n",
                 "annot.txt line 3: POS 301 is not a simulated SNP"},
        BadInput{"OtherAlleles", "annot.txt",
                 "POS\tREF\tALT\n100\tA\tC\n300\tC\tT\n400\tG\tA\n600\tT\tC\n",
                 "annot.txt line 2: REF and ALT differ from the simulated SNP"},
        BadInput{"UnknownBarcode", "barcodes.tsv", "AAAA-1\nCCCC-1\nGGGG-2\nTTTT-1\n",
                 "barcode GGGG-2 of column 3 is not a simulated cell"},
        BadInput{"ValueNotACall", "gt.mtx",
                 "%%MatrixMarket matrix coordinate integer general\n4 4 1\n2 2 3\n",
                 "gt.mtx: entry 2 2 holds 3, not a call 1 or 2"},
        BadInput{"EntryOutsideTheSize", "gt.mtx",
                 "%%MatrixMarket matrix coordinate integer general\n4 4 1\n5 1 1\n",
                 "gt.mtx: entry 5 1 lies outside its size line"},
        BadInput{"RowsWithoutAnnotation", "gt.mtx",
                 "%%MatrixMarket matrix coordinate integer general\n5 4 0\n",
                 "gt.mtx has 5 rows but annot.txt 4 SNPs"},
        BadInput{"ShortGenotypeVector", "gapfill.txt", "selected cell: 1 nSnps: 2\n@[1, 0, 0]\n",
                 "gapfill's vector holds 3 SNPs but the matrix 4"},
        BadInput{"BrokenPairList", "anchorpick.txt", "cellPairs\n@[(cell1: 0, cell2: 1)]\n",
                 "anchorpick.txt line 2: cannot read the pair list"},
        BadInput{"TruthLineCut", "truth/snps.tsv", "#POS\tREF\tALT\thaplotypes\n100\tA\tG\t010\n",
                 "truth/snps.tsv line 2: expected 4 haplotypes, found 3"},
        // gapfill's table: read by its header, one line per matrix row, and
        // in keeping with the matrix, the annotation and the printed vector.
        BadInput{"TableWithoutGenotypes", "gapfill-all.tsv", "snp\tstatus\n1\tobserved\n",
                 "gapfill-all.tsv line 1: expected a header with the columns snp, genotype and "
                 "status",
                 kAllOptions},
        BadInput{"TableLineCut", "gapfill-all.tsv", "snp\tgenotype\tstatus\n1\t1\tobserved\n2\t1\n",
                 "gapfill-all.tsv line 3: expected 3 fields, found 2", kAllOptions},
        BadInput{"TableRowMissing", "gapfill-all.tsv",
                 "snp\tgenotype\tstatus\n1\t1\tobserved\n2\t1\tinferred\n3\t0\tobserved\n",
                 "gapfill-all.tsv has 3 SNP lines but the matrix 4 rows", kAllOptions},
        BadInput{"TableRowsOutOfOrder", "gapfill-all.tsv",
                 "snp\tgenotype\tstatus\n1\t1\tobserved\n3\t0\tobserved\n",
                 "gapfill-all.tsv line 3: SNP 3 where row 2 belongs", kAllOptions},
        BadInput{"TableGenotypeNotACode", "gapfill-all.tsv",
                 "snp\tgenotype\tstatus\n1\t2\tobserved\n",
                 "gapfill-all.tsv line 2: genotype 2 is not -1, 0 or 1", kAllOptions},
        BadInput{"TableOfAnotherTemplate", "gapfill-all.tsv",
                 "snp\tgenotype\tstatus\n1\t1\tobserved\n2\t1\tobserved\n3\t0\tobserved\n"
                 "4\t0\tinferred\n",
                 "gapfill-all.tsv line 3: status observed where template cell 1 has no call and "
                 "the genotype is 1",
                 kAllOptions},
        BadInput{"TableOfAnotherMatrix", "gapfill-all.tsv",
                 "snp\tPOS\tREF\tALT\tgenotype\tstatus\n1\t100\tA\tG\t1\tobserved\n"
                 "2\t301\tC\tT\t1\tinferred\n3\t400\tG\tA\t0\tobserved\n"
                 "4\t600\tT\tC\t0\tinferred\n",
                 "gapfill-all.tsv line 3: POS 301, but the annotation has 300 at this row",
                 kAllOptions},
        BadInput{"VectorOtherThanTheTable", "gapfill-all.txt",
                 "selected cell: 1 nSnps: 2\n@[1, 0, 0, 0]\n",
                 "gapfill-all.txt: the genotype vector differs from gapfill-all.tsv", kAllOptions}),
    [](const testing::TestParamInfo<BadInput>& info) { return info.param.name; });

// The directory is empty, so the complaint has to come from the options themselves. A check
// without the output it applies to must end with status 2 instead of passing because there was
// nothing to measure.
TEST(Evaluate, ChecksOfAMissingOutputAreUsageErrors) {
  fixtures::TempDir dir;
  const fixtures::RunResult result =
      fixtures::run(std::string(EVALUATE_BIN) + " --min-pairs 1", dir.path());
  EXPECT_EQ(result.status, 2);
  // Searching for the option's name leaves the rest of the usage text free to change.
  EXPECT_NE(result.err.find("--anchorpick"), std::string::npos);
  // The gapfill --all options depend on each other: the table alone, the text alone and the
  // threshold alone are each refused, and each time the message must mention --gapfill-table.
  for (const char* options :
       {"--gapfill-table t.tsv", "--gapfill-all g.txt", "--min-all-accuracy 0.9"}) {
    const fixtures::RunResult alone =
        fixtures::run(std::string(EVALUATE_BIN) + " " + options, dir.path());
    EXPECT_EQ(alone.status, 2) << options;
    // The options and the stderr text are added to the failure message because the loop runs
    // several commands through one assertion.
    EXPECT_NE(alone.err.find("--gapfill-table"), std::string::npos) << options << alone.err;
  }
}

// haplomap's outputs on a hand-made study of two chromosomes with a random
// phase. Cells AAAA, CCCC and GGGG are single, TTTT a doublet. True
// crossovers: CCCC on chr1 between 300 and 400, AAAA on chr2 between 200
// and 300. snptally wrote 9 rows (chr1 600 was seen by no cell; chr1 500
// showed REF reads only).
const std::string kHapCells =
    "#barcode\tcolumn\tkind\tcoverage\tgamete\tCHROM\tstart\tcrossovers\n"
    "AAAA-1\t1\tsingle\t0.01\t1\tchr1\t0\t.\n"
    "AAAA-1\t1\tsingle\t0.01\t1\tchr2\t0\t250\n"
    "CCCC-1\t2\tsingle\t0.01\t1\tchr1\t1\t350\n"
    "CCCC-1\t2\tsingle\t0.01\t1\tchr2\t1\t.\n"
    "GGGG-1\t3\tsingle\t0.01\t1\tchr1\t0\t.\n"
    "GGGG-1\t3\tsingle\t0.01\t1\tchr2\t0\t.\n"
    "TTTT-1\t4\tdoublet\t0.01\t1\tchr1\t0\t.\n"
    "TTTT-1\t4\tdoublet\t0.01\t1\tchr2\t0\t.\n"
    "TTTT-1\t4\tdoublet\t0.01\t2\tchr1\t1\t.\n"
    "TTTT-1\t4\tdoublet\t0.01\t2\tchr2\t1\t.\n";
// The phase is mixed: hap0 carries ALT at chr1 200, chr1 400 and chr2 300, and REF at the other
// rows, so a haplotype number alone does not tell the allele. The last column follows the
// crossovers: CCCC's turns from 1 to 0 between chr1 300 and 400, AAAA's from 0 to 1 between chr2
// 200 and 300. Positions 100 to 400 occur on both chromosomes, so a SNP is identified by CHROM and
// POS together.
const std::string kHapSnps =
    "#CHROM\tPOS\tREF\tALT\thap0\thap1\thaplotypes\n"
    "chr1\t100\tA\tG\tA\tG\t010x\n"
    "chr1\t200\tC\tT\tT\tC\t010x\n"
    "chr1\t300\tC\tT\tC\tT\t010x\n"
    "chr1\t400\tG\tA\tA\tG\t000x\n"
    "chr1\t500\tT\tG\tT\tG\t000x\n"
    "chr1\t600\tT\tC\tT\tC\t000x\n"
    "chr2\t100\tA\tC\tA\tC\t010x\n"
    "chr2\t200\tG\tT\tG\tT\t010x\n"
    "chr2\t300\tC\tA\tA\tC\t110x\n"
    "chr2\t400\tT\tA\tT\tA\t110x\n";
// Line order defines the matrix rows: 1 to 5 are chr1 100 to 500, and 6 to 9 are chr2 100 to 400.
// The other outputs refer to these row numbers, so inserting a SNP means renumbering them as well.
const std::string kHapAnnotation =
    "CHROM\tPOS\tID\tREF\tALT\n"
    "chr1\t100\t.\tA\tG\nchr1\t200\t.\tC\tT\nchr1\t300\t.\tC\tT\nchr1\t400\t.\tG\tA\n"
    "chr1\t500\t.\tT\tG\nchr2\t100\t.\tA\tC\nchr2\t200\t.\tG\tT\nchr2\t300\t.\tC\tA\n"
    "chr2\t400\t.\tT\tA\n";
// Line order gives the columns: AAAA 1, CCCC 2, GGGG 3 and TTTT 4, as in kHapCells.
const std::string kHapBarcodes = "AAAA-1\nCCCC-1\nGGGG-1\nTTTT-1\n";
// Every row shows a REF read in AAAA and an ALT read in CCCC, except row 5:
// two REF reads in AAAA.
std::string countMatrix(bool alt) {
  // The 17 entries are two for each of the 8 ordinary rows plus one for row 5. Both variants use
  // the same size line, because the ALT matrix writes its zeros explicitly and so has the same
  // entries as the total matrix.
  std::string text = "%%MatrixMarket matrix coordinate integer general\n9 4 17\n";
  for (int row = 1; row <= 9; ++row) {
    // Row 5 is the SNP seen with one allele. It keeps 9 SNPs seen but lowers those seen with both
    // alleles to 8, the two denominators used for completeness.
    if (row == 5) {
      text += alt ? "5 1 0\n" : "5 1 2\n";
      continue;
    }
    // The ALT count is part of the total: AAAA has total 1 and ALT 0, meaning one REF read.
    text += std::to_string(row) + " 1 " + (alt ? "0" : "1") + "\n";
    // CCCC has 1 in both matrices, so its single read is ALT and `alt` makes no difference here.
    text += std::to_string(row) + " 2 1\n";
  }
  return text;
}
// The calls that follow from the counts: 1 (REF) for AAAA in each row and 2 (ALT) for CCCC except
// in row 5, where it has no read. That makes 9 + 8 = 17 entries, as the size line says.
std::string genotypeMatrix() {
  std::string text = "%%MatrixMarket matrix coordinate integer general\n9 4 17\n";
  for (int row = 1; row <= 9; ++row) {
    text += std::to_string(row) + " 1 1\n";
    if (row != 5) text += std::to_string(row) + " 2 2\n";
  }
  return text;
}
// chr1: haplomap's hap0 is the true hap1 (one flip), but row 3 keeps the
// true orientation: 1 of 4 wrong, 2 switch errors; row 5 filtered. chr2:
// rows 6 to 8 right, row 9 filtered.
const std::string kHapHaplotypes =
    "row\tCHROM\tPOS\tREF\tALT\thap0\thap1\tgametes\tconfidence\tstatus\n"
    "1\tchr1\t100\tA\tG\tG\tA\t2\t0.99\tphased\n"
    "2\tchr1\t200\tC\tT\tC\tT\t2\t0.99\tphased\n"
    "3\tchr1\t300\tC\tT\tC\tT\t2\t0.99\tphased\n"
    "4\tchr1\t400\tG\tA\tG\tA\t2\t0.99\tphased\n"
    "5\tchr1\t500\tT\tG\t.\t.\t1\t0\tfiltered_error_prone\n"
    "6\tchr2\t100\tA\tC\tA\tC\t2\t0.99\tphased\n"
    "7\tchr2\t200\tG\tT\tG\tT\t2\t0.99\tphased\n"
    "8\tchr2\t300\tC\tA\tA\tC\t2\t0.99\tphased\n"
    "9\tchr2\t400\tT\tA\t.\t.\t0\t0\tfiltered_doublet_only\n";
// The single cells at the phased rows, right but for AAAA at row 4 and
// GGGG at row 8; CCCC lacks row 7; TTTT's entry is not scored.
const std::string kHapGametes =
    "%%MatrixMarket matrix coordinate integer general\n9 4 21\n"
    "1 1 1\n2 1 2\n3 1 1\n4 1 1\n6 1 1\n7 1 1\n8 1 1\n"
    "1 2 2\n2 2 1\n3 2 2\n4 2 2\n6 2 2\n8 2 1\n"
    "1 3 1\n2 3 2\n3 3 1\n4 3 2\n6 3 1\n7 3 1\n8 3 1\n"
    "1 4 1\n";
// CCCC's crossover found; AAAA's reported on the wrong side of 300 and one
// GGGG never had; TTTT's not scored.
const std::string kHapCrossovers =
    "column\tbarcode\tCHROM\tstart\tend\thap_before\thap_after\tsupport\n"
    "2\tCCCC-1\tchr1\t300\t400\t1\t0\t3\n"
    "3\tGGGG-1\tchr1\t100\t400\t0\t1\t2\n"
    "1\tAAAA-1\tchr2\t300\t400\t0\t1\t2\n"
    "4\tTTTT-1\tchr2\t100\t300\t0\t1\t1\n";
// The statuses are chosen to miss in both directions. GGGG, a single cell, is called doublet
// beside the real doublet TTTT, which gives recall 1 of 1 but precision 1 of 2. CCCC is sparse, so
// one of the 3 single cells is flagged doublet and one sparse, 0.3333 each.
const std::string kHapGameteCells =
    "column\tbarcode\tsnps_observed\tdiscordance\tcrossovers\tstatus\n"
    "1\tAAAA-1\t9\t0\t1\tsingle\n"
    "2\tCCCC-1\t8\t0\t1\tsparse\n"
    "3\tGGGG-1\t0\t0\t1\tdoublet\n"
    "4\tTTTT-1\t0\t0.4\t1\tdoublet\n";

// The overall figures are pooled, not averaged over chromosomes: 1 + 0 wrong of 4 + 3 phased SNPs
// gives 0.8571, and 11 + 7 right of 12 + 8 calls gives 0.9000. Over all SNPs the divisor is 3
// single cells times the simulated SNPs, so chr1 has 11 of 18. On chr1 the scored crossover
// intervals are 100 and 300 bases and the median given is 300, the upper of the two; with chr2's
// 100 added, the overall median is 100.
const std::string kHapReport =
    "haplomap: SNPs 7 phased, 0 unseen, 0 filtered_not_het, 1 filtered_error_prone, 1 "
    "filtered_doublet_only, 0 hom_ref, 0 hom_alt, 0 not_snv, 0 phase_contradicted\n"
    "haplomap chr1: phasing accuracy 0.7500 (1 of 4 phased SNPs wrong, one flip allowed per "
    "chromosome), switch errors 2 (0.6667 of 3 neighbouring pairs)\n"
    "haplomap chr1: completeness 1.0000 (4 of 4 SNPs seen with both alleles phased), 0.8000 of 5 "
    "SNPs seen, 0.6667 of 6 simulated\n"
    "haplomap chr1: donor genotype: het completeness 1.0000 (of 4 het SNPs seen with both "
    "alleles), n/a of 0 non-het SNPs phased; gamete accuracy 0.9167 over every SNP row (11 "
    "of 12 calls of placed single gametes right)\n"
    "haplomap chr1: imputation accuracy 0.9167 over phased SNPs (11 of 12 calls in single cells "
    "right), 0.6111 over all SNPs (of 18 single cells x SNPs)\n"
    "haplomap chr1: crossovers recall 1.0000 (1 of 1 in single cells found), precision 0.5000 (1 "
    "of 2 reported right), median interval 300 bases; 0 reported in doublets not scored\n"
    "haplomap chr2: phasing accuracy 1.0000 (0 of 3 phased SNPs wrong, one flip allowed per "
    "chromosome), switch errors 0 (0.0000 of 2 neighbouring pairs)\n"
    "haplomap chr2: completeness 0.7500 (3 of 4 SNPs seen with both alleles phased), 0.7500 of 4 "
    "SNPs seen, 0.7500 of 4 simulated\n"
    "haplomap chr2: donor genotype: het completeness 0.7500 (of 4 het SNPs seen with both "
    "alleles), n/a of 0 non-het SNPs phased; gamete accuracy 0.8750 over every SNP row (7 "
    "of 8 calls of placed single gametes right)\n"
    "haplomap chr2: imputation accuracy 0.8750 over phased SNPs (7 of 8 calls in single cells "
    "right), 0.5833 over all SNPs (of 12 single cells x SNPs)\n"
    "haplomap chr2: crossovers recall 0.0000 (0 of 1 in single cells found), precision 0.0000 (0 "
    "of 1 reported right), median interval 100 bases; 1 reported in doublets not scored\n"
    "haplomap: phasing accuracy 0.8571 (1 of 7 phased SNPs wrong, one flip allowed per "
    "chromosome), switch errors 2 (0.4000 of 5 neighbouring pairs)\n"
    "haplomap: completeness 0.8750 (7 of 8 SNPs seen with both alleles phased), 0.7778 of 9 SNPs "
    "seen, 0.7000 of 10 simulated\n"
    "haplomap: donor genotype: het completeness 0.8750 (of 8 het SNPs seen with both "
    "alleles), n/a of 0 non-het SNPs phased; gamete accuracy 0.9000 over every SNP row (18 "
    "of 20 calls of placed single gametes right)\n"
    "haplomap: imputation accuracy 0.9000 over phased SNPs (18 of 20 calls in single cells "
    "right), 0.6000 over all SNPs (of 30 single cells x SNPs)\n"
    "haplomap: crossovers recall 0.5000 (1 of 2 in single cells found), precision 0.3333 (1 of 3 "
    "reported right), median interval 100 bases; 1 reported in doublets not scored\n"
    "haplomap: doublets recall 1.0000 (1 of 1 found), precision 0.5000 (1 of 2 flagged right); "
    "single cells flagged doublet 0.3333, sparse 0.3333 (of 3)\n";

// The haplomap study under one prefix, X, with one file replaced if asked.
struct HaplomapStudy {
  // Public because tests read the metrics file from it and remove an output from it between
  // construction and run.
  fixtures::TempDir dir;

  // Unlike Study, a name outside the list is written as an additional file. That is how tests
  // supply X_segments.tsv or annot.txt.
  explicit HaplomapStudy(const std::string& replaced = "", const std::string& content = "") {
    fixtures::makeDirs(dir / "truth");
    // Holds the texts by value since genotypeMatrix() and countMatrix() return temporaries;
    // pointers as in Study would dangle after the initialisation.
    const std::pair<const char*, std::string> files[] = {
        {"truth/cells.tsv", kHapCells},         {"truth/snps.tsv", kHapSnps},
        {"X_snps.tsv", kHapAnnotation},         {"X_barcodes.tsv", kHapBarcodes},
        {"X_gtMtx.mtx", genotypeMatrix()},      {"X_totalMtx.mtx", countMatrix(false)},
        {"X_AltMtx.mtx", countMatrix(true)},    {"X_haplotypes.tsv", kHapHaplotypes},
        {"X_gametes.mtx", kHapGametes},         {"X_crossovers.tsv", kHapCrossovers},
        {"X_gamete_cells.tsv", kHapGameteCells}};
    // Starts as true when a name was given and turns false once the loop meets that name, so what
    // remains true means a file not in the list.
    bool added = !replaced.empty();
    for (const auto& [name, text] : files) {
      fixtures::writeFile(dir / name, name == replaced ? content : text);
      added &= name != replaced;
    }
    if (added) fixtures::writeFile(dir / replaced, content);
  }

  // X is a name prefix, not a directory: the evaluator finds X_snps.tsv, X_gtMtx.mtx and the
  // others by adding their suffixes, which is why no further input options are needed.
  fixtures::RunResult evaluate(const std::string& extra = "") const {
    return fixtures::run(std::string(EVALUATE_BIN) + " --truth truth --haplomap X " + extra,
                         dir.path());
  }
};

// Keeps both "haplomap:" and "haplomap chr1:" lines and drops the snptally part and the verdict of
// the checks. rfind with position 0 can match at the start alone, so a "check failed: haplomap
// ..." line is left out. The newline is put back so that the result can be compared with
// kHapReport.
std::string haplomapLines(const std::string& out) {
  std::string lines;
  for (const std::string& line : fixtures::lines(out))
    if (line.rfind("haplomap", 0) == 0) lines += line + "\n";
  return lines;
}

// The study is a named variable because metrics.tsv has to be read from its directory after the
// run.
TEST(EvaluateHaplomap, ScoresTheHandMadeStudyPerChromosomeAndOverall) {
  const HaplomapStudy study;
  const fixtures::RunResult result = study.evaluate("--metrics metrics.tsv");
  // ASSERT stops here on a failed run, since the next checks index into lines that would not
  // exist.
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.err, "");
  // snptally's calls come first, read from X's files with their CHROM, and
  // held against the allele each haplotype carries: AAAA's REF calls are
  // wrong at rows 2, 4 and 9, CCCC's ALT calls at rows 2 and 8.
  EXPECT_EQ(fixtures::lines(result.out)[0], "snptally: 17 calls in 2 of 4 cells at 9 of 10 SNPs");
  EXPECT_EQ(fixtures::lines(result.out)[1],
            "snptally: accuracy 0.7059 (12 of 17 calls in single cells right; 0 calls in "
            "doublets not scored)");
  EXPECT_EQ(haplomapLines(result.out), kHapReport);
  const std::vector<std::string> metrics =
      fixtures::lines(fixtures::readFile(study.dir / "metrics.tsv"));
  ASSERT_FALSE(metrics.empty());
  EXPECT_EQ(metrics[0], "chromosome\tmetric\tvalue");
  // The metrics table carries six decimals where the report has four, and the median interval as a
  // whole number. Rows named "all" hold the overall figures. Each line is searched for, so the
  // order of the rows and additional metrics are left open.
  for (const char* line : {"chr1\tphasing_accuracy\t0.750000", "all\tphasing_accuracy\t0.857143",
                           "all\tcompleteness\t0.875000", "all\tcompleteness_seen\t0.777778",
                           "all\timputation_all\t0.600000", "all\tcrossover_recall\t0.500000",
                           "all\tmedian_interval\t100", "all\tdoublet_precision\t0.500000",
                           "all\tsingles_flagged_sparse\t0.333333"})
    EXPECT_NE(std::find(metrics.begin(), metrics.end(), line), metrics.end()) << line;
}

// The calls of kHapGametes as segments (haplomap's default, without the
// matrix): CCCC's two segments on chr2 leave out row 7 as the matrix does.
const std::string kHapSegments =
    "column\tCHROM\tstart\tend\thaplotype\tsnps\n"
    "1\tchr1\t100\t200\t1\t2\n1\tchr1\t300\t400\t0\t2\n"
    "1\tchr2\t100\t200\t0\t2\n1\tchr2\t300\t300\t1\t1\n"
    "2\tchr1\t100\t200\t0\t2\n2\tchr1\t300\t400\t1\t2\n"
    "2\tchr2\t100\t100\t1\t1\n2\tchr2\t300\t300\t1\t1\n"
    "3\tchr1\t100\t200\t1\t2\n3\tchr1\t300\t300\t0\t1\n3\tchr1\t400\t400\t1\t1\n"
    "3\tchr2\t100\t200\t0\t2\n3\tchr2\t300\t300\t1\t1\n"
    "4\tchr1\t100\t100\t1\t1\n";

// The segments must lead to the same calls as the matrix once each haplotype is turned into a base
// through kHapHaplotypes. AAAA on haplotype 1 over chr1 100 to 200 has A and T there, which are
// REF at row 1 and ALT at row 2, as in entries 1 1 1 and 2 1 2 of kHapGametes.
TEST(EvaluateHaplomap, ScoresTheSegmentsWhenThereIsNoMatrix) {
  const HaplomapStudy study("X_segments.tsv", kHapSegments);
  // The constructor writes the matrix in any case, so it is deleted before the run to leave the
  // segments as the source of the calls.
  std::filesystem::remove(study.dir / "X_gametes.mtx");
  const fixtures::RunResult result = study.evaluate();
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(haplomapLines(result.out), kHapReport);
}

TEST(EvaluateHaplomap, ChecksPassOrFailOnTheOverallFigures) {
  const HaplomapStudy study;
  const fixtures::RunResult passed =
      study.evaluate("--min-phasing-accuracy 0.85 --min-completeness 0.875 --min-doublet-recall 1");
  EXPECT_EQ(passed.status, 0) << passed.err;
  EXPECT_EQ(fixtures::lines(passed.out).back(), "checks passed");
  // Of these three, imputation (0.9000) and crossover precision (0.3333) fail, while recall equals
  // its limit of 0.5. Finding both failures in the output shows that checking goes on after the
  // first one.
  const fixtures::RunResult failed = study.evaluate(
      "--min-imputation-accuracy 0.95 --min-crossover-recall 0.5 --min-crossover-precision 0.5");
  EXPECT_EQ(failed.status, 1);
  EXPECT_EQ(fixtures::lines(failed.out).back(),
            "check failed: haplomap crossover precision 0.3333 is below 0.5");
  EXPECT_NE(failed.out.find("check failed: haplomap imputation accuracy 0.9000 is below 0.95\n"),
            std::string::npos);
  EXPECT_EQ(failed.err, "evaluation: checks failed\n");
  // Leaves out --haplomap on purpose; the files are in the directory, but the option has nothing
  // to refer to and the run ends as a usage error.
  const fixtures::RunResult usage =
      fixtures::run(std::string(EVALUATE_BIN) + " --min-phasing-accuracy 0.9", study.dir.path());
  EXPECT_EQ(usage.status, 2);
  EXPECT_NE(usage.err.find("--min-phasing-accuracy needs --haplomap"), std::string::npos);
}

// A fixture of its own, since the cases of EvaluateRejects replace files of the other study.
// BadInput and its PrintTo are reused.
class EvaluateHaplomapRejects : public testing::TestWithParam<BadInput> {};

// A file name unknown to HaplomapStudy is added rather than replaced, so a case can also bring in
// a file of its own through its options.
TEST_P(EvaluateHaplomapRejects, OutputsThatDoNotFitTheirInput) {
  const fixtures::RunResult result =
      HaplomapStudy(GetParam().file, GetParam().content).evaluate(GetParam().options);
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, GetParam().message + "\n");
}

// The haplotype tables omit the gametes and confidence columns, so a case reaches its intended
// error only if columns are found by header name. RowAtAnotherPosition claims row 2 for chr1 100,
// while X_snps.tsv has chr1 200 there. The sizes of 900000 are paired with an entry in the last
// row or column, which lies inside the file's own size line, so the conflict is with the 9 SNPs or
// 4 barcodes. The last case has 9 SNPs too, but without CHROM a POS such as 100 could be on either
// chromosome.
INSTANTIATE_TEST_SUITE_P(
    Outputs, EvaluateHaplomapRejects,
    testing::Values(
        BadInput{
            "RowAtAnotherPosition", "X_haplotypes.tsv",
            "row\tCHROM\tPOS\tREF\tALT\thap0\thap1\tstatus\n2\tchr1\t100\tA\tG\tA\tG\tphased\n",
            "X_haplotypes.tsv line 2: row 2 is chr1 100, but the matrix row is chr1 200"},
        BadInput{
            "AllelesNotTheSnps", "X_haplotypes.tsv",
            "row\tCHROM\tPOS\tREF\tALT\thap0\thap1\tstatus\n1\tchr1\t100\tA\tG\tA\tA\tphased\n",
            "X_haplotypes.tsv line 2: hap0 and hap1 must be REF and ALT in some order"},
        BadInput{"UnknownStatus", "X_haplotypes.tsv",
                 "row\tCHROM\tPOS\tREF\tALT\thap0\thap1\tstatus\n1\tchr1\t100\tA\tG\t.\t.\tmaybe\n",
                 "X_haplotypes.tsv line 2: unknown status maybe"},
        BadInput{
            "HomozygousWithTwoBases", "X_haplotypes.tsv",
            "row\tCHROM\tPOS\tREF\tALT\thap0\thap1\tstatus\n1\tchr1\t100\tA\tG\tA\tG\thom_ref\n",
            "X_haplotypes.tsv line 2: hap0 and hap1 of a homozygous SNP must be its base twice"},
        BadInput{"GameteValueNotACall", "X_gametes.mtx",
                 "%%MatrixMarket matrix coordinate integer general\n9 4 1\n1 1 3\n",
                 "X_gametes.mtx: entry 1 1 holds 3, not a call 1 or 2"},
        BadInput{"GametesOfAnotherMatrix", "X_gametes.mtx",
                 "%%MatrixMarket matrix coordinate integer general\n8 4 0\n",
                 "X_gametes.mtx has 8 rows but X_snps.tsv 9 SNPs"},
        BadInput{"CountsOfALargerMatrix", "X_totalMtx.mtx",
                 "%%MatrixMarket matrix coordinate integer general\n900000 4 1\n900000 1 1\n",
                 "X_totalMtx.mtx has 900000 rows but X_snps.tsv 9 SNPs"},
        BadInput{"GametesOfMoreCells", "X_gametes.mtx",
                 "%%MatrixMarket matrix coordinate integer general\n9 900000 1\n1 900000 1\n",
                 "X_gametes.mtx has 900000 columns but the barcode list 4 barcodes"},
        BadInput{"CrossoverOfAnUnknownColumn", "X_crossovers.tsv",
                 "column\tCHROM\tstart\tend\n5\tchr1\t100\t200\n",
                 "X_crossovers.tsv line 2: column 5 is not in the barcode list"},
        BadInput{"CrossoverBackwards", "X_crossovers.tsv",
                 "column\tCHROM\tstart\tend\n1\tchr1\t300\t200\n",
                 "X_crossovers.tsv line 2: start must lie before end"},
        BadInput{"CellTableWithoutStatus", "X_gamete_cells.tsv", "column\tbarcode\n1\tAAAA-1\n",
                 "X_gamete_cells.tsv line 1: expected a column status"},
        BadInput{"AnnotationWithoutChromosomes", "annot.txt",
                 "POS\tREF\tALT\n100\tA\tG\n200\tC\tT\n300\tC\tT\n400\tG\tA\n500\tT\tG\n"
                 "100\tA\tC\n200\tG\tT\n300\tC\tA\n400\tT\tA\n",
                 "annot.txt line 2: no CHROM, but the truth has 2 chromosomes (give the _snps.tsv)",
                 "--annotation annot.txt"}),
    [](const testing::TestParamInfo<BadInput>& info) { return info.param.name; });

}  // namespace
