// The evaluator run on a small hand-made study whose numbers are worked out
// in the comments.

#include <gtest/gtest.h>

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
const std::string kTable =
    "snp\tPOS\tREF\tALT\tgenotype\tstatus\n"
    "1\t100\tA\tG\t1\tobserved\n"
    "2\t300\tC\tT\t1\tinferred\n"
    "3\t400\tG\tA\t0\tobserved\n"
    "4\t600\tT\tC\t0\tinferred\n";
const std::string kAllOptions = "--gapfill-all gapfill-all.txt --gapfill-table gapfill-all.tsv";
const std::string kAllLine =
    "gapfill --all: template cell 1: 2 SNPs inferred, accuracy 0.5000 (1 of 2 right), 0 SNPs "
    "left unknown";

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
  fixtures::TempDir dir;

  explicit Study(const std::string& replaced = "", const std::string& content = "") {
    fixtures::makeDirs(dir / "truth");
    const std::pair<const char*, const std::string*> files[] = {
        {"truth/cells.tsv", &kCells}, {"truth/snps.tsv", &kSnps},
        {"barcodes.tsv", &kBarcodes}, {"annot.txt", &kAnnotation},
        {"gt.mtx", &kMatrix},         {"anchorpick.txt", &kAnchorpick},
        {"gapfill.txt", &kGapfill},   {"gapfill-all.txt", &kGapfillAll},
        {"gapfill-all.tsv", &kTable}};
    for (const auto& [name, text] : files)
      fixtures::writeFile(dir / name, name == replaced ? content : *text);
  }

  fixtures::RunResult evaluate(const std::string& extra = "") const {
    return fixtures::run(std::string(EVALUATE_BIN) +
                             " --truth truth --barcodes barcodes.tsv --annotation annot.txt"
                             " --matrix gt.mtx --anchorpick anchorpick.txt --gapfill gapfill.txt " +
                             extra,
                         dir.path());
  }
};

TEST(Evaluate, ReportsTheNumbersOfTheHandMadeStudy) {
  const fixtures::RunResult result = Study().evaluate();
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, kReport);
  EXPECT_EQ(result.err, "");
}

TEST(Evaluate, CountsUnknownAndChangedSnpsOfTheTemplate) {
  // Row 2 left unknown, and the template's own REF call at row 3 turned ALT.
  const std::string gapfill = "selected cell: 1 nSnps: 2\n@[1, -1, 1, 1]\n";
  const fixtures::RunResult result = Study("gapfill.txt", gapfill).evaluate();
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(fixtures::lines(result.out).back(),
            "gapfill: template cell 1: 1 SNPs inferred, accuracy 1.0000 (1 of 1 right), 1 SNPs "
            "left unknown, 1 template calls changed");
}

struct AllRun {
  std::string name;
  std::string file;  // replaced in the study
  std::string content;
  std::string line;  // the report's last line
};

void PrintTo(const AllRun& run, std::ostream* out) {
  *out << run.name;
}

class EvaluateAll : public testing::TestWithParam<AllRun> {};

TEST_P(EvaluateAll, ReportsTheCompleteImputationAfterTheOthers) {
  const fixtures::RunResult result =
      Study(GetParam().file, GetParam().content).evaluate(kAllOptions);
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, kReport + GetParam().line + "\n");
}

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

struct Check {
  std::string name;
  std::string options;
  int status;
  std::string lastLine;
};

void PrintTo(const Check& check, std::ostream* out) {
  *out << check.options;
}

class EvaluateCheck : public testing::TestWithParam<Check> {};

TEST_P(EvaluateCheck, PassesOrFailsOnItsThreshold) {
  const fixtures::RunResult result = Study().evaluate(GetParam().options);
  EXPECT_EQ(result.status, GetParam().status) << result.err;
  EXPECT_EQ(fixtures::lines(result.out).back(), GetParam().lastLine);
  EXPECT_EQ(result.err, GetParam().status ? "evaluation: checks failed\n" : "");
}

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

struct BadInput {
  std::string name;
  std::string file;
  std::string content;
  std::string message;
  std::string options = "";
};

void PrintTo(const BadInput& bad, std::ostream* out) {
  *out << bad.file;
}

class EvaluateRejects : public testing::TestWithParam<BadInput> {};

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

TEST(Evaluate, ChecksOfAMissingOutputAreUsageErrors) {
  fixtures::TempDir dir;
  const fixtures::RunResult result =
      fixtures::run(std::string(EVALUATE_BIN) + " --min-pairs 1", dir.path());
  EXPECT_EQ(result.status, 2);
  EXPECT_NE(result.err.find("--anchorpick"), std::string::npos);
  for (const char* options :
       {"--gapfill-table t.tsv", "--gapfill-all g.txt", "--min-all-accuracy 0.9"}) {
    const fixtures::RunResult alone =
        fixtures::run(std::string(EVALUATE_BIN) + " " + options, dir.path());
    EXPECT_EQ(alone.status, 2) << options;
    EXPECT_NE(alone.err.find("--gapfill-table"), std::string::npos) << options << alone.err;
  }
}

}  // namespace
