// The new pipeline end to end on a small sparse study, as the demo runs it:
// simulate with a random-phase donor, snptally with the sparse thresholds,
// haplomap, and the evaluator's checks against the truth. Bounds a method
// that does not phase (about 0.5 accuracy) or does not place gametes cannot
// meet.

#include <gtest/gtest.h>

#include <string>

#include "fixtures.hpp"

namespace {

TEST(DemoHaplomap, SparseStudyPhasedImputedAndCrossoversFound) {
  fixtures::TempDir dir;
  const std::string data = "data/WC_CNV_42/";
  auto runOk = [&](const std::string& command) {
    const fixtures::RunResult result = fixtures::run(command, dir.path());
    EXPECT_EQ(result.status, 0) << command << "\n" << result.out << result.err;
    return result;
  };
  // 150 gametes seeing about 3 % of 6000 SNPs each, 5 % doublets.
  runOk(std::string(SIMULATE_BIN) +
        " --seed 11 --cells 150 --coverage 0.03 --snps 6000 --chrom-length 6000000"
        " --random-phase --doublets 0.05 --out .");
  runOk(std::string(SNPTALLY_BIN) + " --bam " + data +
        "WC_CNV_42.bam --vcf "
        "data/swapped/FVB_NJ.mgp.v5.snps.dbSNP142.homo.alt.modified.swapped.GT.chr1.vcf.gz"
        " --barcodes " +
        data +
        "WC_CNV_42_filteredBC.tsv --out-prefix X --min-total-reads 1"
        " --max-total-reads 1000000 --min-reads-per-cell 1");
  runOk(std::string(HAPLOMAP_BIN) + " --in-prefix X --out-prefix X");
  const fixtures::RunResult evaluation =
      runOk(std::string(EVALUATE_BIN) + " --in-prefix X --haplomap X --barcodes " + data +
            "WC_CNV_42_filteredBC.tsv --min-call-accuracy 0.99 --min-phasing-accuracy 0.99"
            " --min-completeness 0.98 --min-imputation-accuracy 0.98 --min-crossover-recall 0.85"
            " --min-crossover-precision 0.9 --min-doublet-recall 0.75");
  EXPECT_EQ(fixtures::lines(evaluation.out).back(), "checks passed") << evaluation.out;
  EXPECT_NE(evaluation.out.find("haplomap: crossovers recall"), std::string::npos);
}

}  // namespace
