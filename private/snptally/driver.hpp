#pragma once

#include <cstdint>
#include <string>

#include "fragments/snpreads.hpp"

namespace suite {

// Every fixed setting of snptally: the input and output paths, the read
// filters and the calling thresholds.
struct SnptallySettings {
  std::string bam_file = "data/WC_CNV_42/WC_CNV_42.bam";
  std::string vcf_file =
      "data/swapped/FVB_NJ.mgp.v5.snps.dbSNP142.homo.alt.modified.swapped.GT.chr1.vcf.gz";
  std::string barcode_file = "data/WC_CNV_42/WC_CNV_42_filteredBC.tsv";
  std::string out_prefix = "test_data/getMtx/";
  int threads = 1;  // workers of the variant walk, each with its own BAM reader
  double maxAltFracForRef = 0.3;
  double minAltFracForAlt = 0.8;
  std::int64_t maxTotalReads = 30;
  std::int64_t minTotalReads = 5;
  std::int64_t minMapq = 20;
  std::int64_t minBaseq = 13;
  std::string barcodeTag = "CB";
  std::int64_t minCellsPerSnp = 1;
  std::int64_t minReadsPerCell = 2;
  ReadEngine engine = ReadEngine::sweep;  // one pass over the BAM; query: one per SNP
};

// File names of the outputs, each after out_prefix.
inline constexpr const char* kGtMtxSuffix = "_gtMtx.mtx";
inline constexpr const char* kSnpAnnotSuffix = "_snpAnnot.txt";
inline constexpr const char* kTotalMtxSuffix = "_totalMtx.mtx";
inline constexpr const char* kAltMtxSuffix = "_AltMtx.mtx";

// The whole run once htslib is bound: opens the inputs, loads the barcodes,
// writes the matrices and the annotation file, re-sorts the matrices.
// Returns the exit status; failures throw FatalError.
int runSnptally(const SnptallySettings& settings);

}  // namespace suite
