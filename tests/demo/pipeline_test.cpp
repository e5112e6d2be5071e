// The whole suite on a small simulated data set, as the demo runs it:
// simulate, snptally, anchorpick and gapfill (plain and with --all), then
// evaluate against the truth.
// Everything lies in a temporary directory; anchorpick and gapfill are told
// where the matrix is.

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "fixtures.hpp"

namespace {

namespace fs = std::filesystem;

// Six single cells at high coverage and few crossovers: every SNP is covered
// 10 to 20 times, cells share about 1300 called SNPs, and cells without a
// crossover pair up as identical or complementary.
const std::string kShape =
    "--seed 7 --cells 6 --doublets 0 --coverage 2.5 --snps 3000 --chrom-length 400000 "
    "--crossovers 0.5";

std::string quoted(const std::string& path) {
  return "'" + path + "'";
}

fixtures::RunResult runOk(const std::string& command, const std::string& dir) {
  fixtures::RunResult result = fixtures::run(command, dir);
  EXPECT_EQ(result.status, 0) << command << "\n" << result.err;
  return result;
}

// The numbers of evaluate's report lines.
struct Report {
  long callsRight = -1, callsScored = -1;
  long truePairs = -1, pairs = -1;
  long inferred = -1, inferredRight = -1;
  long allInferred = -1, allRight = -1;
  std::vector<std::string> pairVerdicts;
  bool checksPassed = false;
};

Report parseReport(const std::string& text) {
  Report r;
  for (const std::string& line : fixtures::lines(text)) {
    long a = 0, b = 0, c = 0, d = 0, e = 0;
    char verdict[32] = {};
    double share = 0;
    if (std::sscanf(line.c_str(), "snptally: accuracy %lf (%ld of %ld", &share, &a, &b) == 3) {
      r.callsRight = a;
      r.callsScored = b;
    } else if (std::sscanf(line.c_str(),
                           "anchorpick: cells %ld and %ld: %ld co-called SNPs; true haplotypes "
                           "equal at %lf of %ld SNPs: %31s",
                           &a, &b, &c, &share, &d, verdict) == 6) {
      r.pairVerdicts.push_back(verdict);
    } else if (std::sscanf(line.c_str(), "anchorpick: %ld of %ld reported pairs", &a, &b) == 2) {
      r.truePairs = a;
      r.pairs = b;
    } else if (std::sscanf(line.c_str(),
                           "gapfill: template cell %ld: %ld SNPs inferred, accuracy %lf (%ld of",
                           &a, &b, &share, &c) == 4) {
      r.inferred = b;
      r.inferredRight = c;
    } else if (std::sscanf(line.c_str(),
                           "gapfill --all: template cell %ld: %ld SNPs inferred, accuracy %lf (%ld "
                           "of %ld right)",
                           &a, &b, &share, &c, &e) == 5) {
      r.allInferred = b;
      r.allRight = c;
    } else if (line == "checks passed") {
      r.checksPassed = true;
    }
  }
  return r;
}

TEST(Demo, ProgramsOnSimulatedDataAgreeWithTheTruth) {
  fixtures::TempDir dir;
  runOk(std::string(SIMULATE_BIN) + " " + kShape + " --out " + quoted(dir.path()), dir.path());

  fixtures::makeDirs(dir / "test_data/getMtx");
  const fixtures::RunResult snptally = runOk(SNPTALLY_BIN, dir.path());
  EXPECT_NE(snptally.out.find("processed 3000 variants\n"), std::string::npos) << snptally.out;

  const std::string matrix = "test_data/WC_CNV_chr1_nonzero.mtx";
  fs::copy_file(dir / "test_data/getMtx/_gtMtx.mtx", dir / matrix);
  const fixtures::RunResult anchorpick =
      runOk(std::string(ANCHORPICK_BIN) + " --matrix " + matrix, dir.path());
  const fixtures::RunResult gapfill =
      runOk(std::string(GAPFILL_BIN) + " --matrix " + matrix, dir.path());
  // The complete imputation, as a table with the annotation.
  const fixtures::RunResult gapfillAll = runOk(std::string(GAPFILL_BIN) + " --matrix " + matrix +
                                                   " --all --output gapfill-all.tsv --snp-annot "
                                                   "test_data/getMtx/_snpAnnot.txt --quiet-vector",
                                               dir.path());
  fixtures::writeFile(dir / "anchorpick.txt", anchorpick.out);
  fixtures::writeFile(dir / "gapfill.txt", gapfill.out);
  fixtures::writeFile(dir / "gapfill-all.txt", gapfillAll.out);

  // evaluate checks the thresholds itself; the report's numbers are checked
  // here too, so that a failure shows what fell short.
  const fixtures::RunResult evaluation = fixtures::run(
      std::string(EVALUATE_BIN) +
          " --anchorpick anchorpick.txt --gapfill gapfill.txt --min-call-accuracy 0.99"
          " --min-pairs 1 --require-true-pairs --min-infer-accuracy 0.95"
          " --gapfill-all gapfill-all.txt --gapfill-table gapfill-all.tsv --min-all-accuracy 0.98",
      dir.path());
  EXPECT_EQ(evaluation.status, 0) << evaluation.out << evaluation.err;
  const Report report = parseReport(evaluation.out);
  EXPECT_TRUE(report.checksPassed) << evaluation.out;

  EXPECT_GT(report.callsScored, 10000) << evaluation.out;
  EXPECT_GT(report.callsRight, 0.99 * static_cast<double>(report.callsScored)) << evaluation.out;

  EXPECT_GE(report.pairs, 1) << evaluation.out;
  EXPECT_EQ(report.truePairs, report.pairs) << evaluation.out;
  ASSERT_EQ(report.pairVerdicts.size(), static_cast<std::size_t>(report.pairs));
  for (const std::string& verdict : report.pairVerdicts)
    EXPECT_TRUE(verdict == "identical" || verdict == "complementary") << evaluation.out;

  EXPECT_GE(report.inferred, 1) << evaluation.out;
  EXPECT_GT(report.inferredRight, 0.95 * static_cast<double>(report.inferred)) << evaluation.out;

  // --all goes on past the first SNPs: more inferred than the plain run, and
  // above 98 % right.
  EXPECT_GT(report.allInferred, report.inferred) << evaluation.out;
  EXPECT_GT(report.allRight, 0.98 * static_cast<double>(report.allInferred)) << evaluation.out;
}

}  // namespace

namespace {

// Every option spelled out at its default must change nothing, on data with
// the noise of a real run.
TEST(Demo, DefaultsSpelledOutWriteTheSameOutputs) {
  fixtures::TempDir dir;
  runOk(std::string(SIMULATE_BIN) + " " + kShape + " --out " + quoted(dir.path()), dir.path());
  fixtures::makeDirs(dir / "test_data/getMtx");
  const std::vector<std::string> outputs = {"_gtMtx.mtx", "_totalMtx.mtx", "_AltMtx.mtx",
                                            "_snpAnnot.txt"};
  // Standard output, standard error and the four files, one after another.
  auto snapshot = [&](const fixtures::RunResult& run) {
    std::vector<std::string> all = {run.out, run.err};
    for (const auto& name : outputs)
      all.push_back(fixtures::readFile(dir / "test_data/getMtx/" + name));
    return all;
  };

  const std::vector<std::string> plain = snapshot(runOk(SNPTALLY_BIN, dir.path()));
  const std::string spelled =
      std::string(SNPTALLY_BIN) +
      " --bam data/WC_CNV_42/WC_CNV_42.bam"
      " --vcf data/swapped/FVB_NJ.mgp.v5.snps.dbSNP142.homo.alt.modified.swapped.GT.chr1.vcf.gz"
      " --barcodes data/WC_CNV_42/WC_CNV_42_filteredBC.tsv --out-prefix test_data/getMtx/"
      " --barcode-tag CB --min-mapq 20 --min-baseq 13 --min-total-reads 5 --max-total-reads 30"
      " --min-reads-per-cell 2 --max-alt-frac-ref 0.3 --min-alt-frac-alt 0.8"
      " --min-cells-per-snp 1 --threads 1 --engine sweep";
  EXPECT_EQ(snapshot(runOk(spelled, dir.path())), plain);
  EXPECT_EQ(snapshot(runOk(std::string(SNPTALLY_BIN) + " --engine query --threads 4", dir.path())),
            plain);

  const std::string matrix = "test_data/getMtx/_gtMtx.mtx";
  const std::string selection = " --pairs 3 --min-shared 1000 --max-dissim 0.0099";
  for (const std::string program : {ANCHORPICK_BIN, GAPFILL_BIN}) {
    const std::string extra = program == GAPFILL_BIN
                                  ? " --stop-index 20 --error-rate 0.1 --vote-threshold 0.99"
                                    " --call-threshold 0.98 --anchors 10"
                                  : "";
    const auto base = runOk(program + " --matrix " + matrix, dir.path());
    const auto all = runOk(program + " --matrix " + matrix + selection + extra, dir.path());
    EXPECT_EQ(all.out, base.out) << program;
    EXPECT_EQ(all.err, base.err) << program;
  }
}

}  // namespace
