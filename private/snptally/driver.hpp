#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "fragments/gtnodes.hpp"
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
  // The regions the walk keeps to ("CHROM" or "CHROM:START-END", 1-based);
  // empty: every variant.
  std::vector<std::string> regions;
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
  int decompressThreads = 0;  // htslib decompression threads per BAM reader; 0: from spare cores
  std::string reference;      // FASTA of a CRAM; empty: none
  // The gamete preset (--sparse): besides its thresholds, only single-base
  // substitutions are taken up.
  bool sparse = false;
  std::string hetSample;  // keep the records where this sample is heterozygous; empty: all
  bool passOnly = false;  // keep the records whose FILTER is PASS or '.'
  // Reads with any of these SAM flags are dropped (--exclude-flags);
  // --sparse adds secondary, QC-fail and supplementary.
  std::uint16_t excludeFlags = kDefaultExcludeFlags;
};

// File names of the outputs, each after out_prefix.
inline constexpr const char* kGtMtxSuffix = "_gtMtx.mtx";
inline constexpr const char* kSnpAnnotSuffix = "_snpAnnot.txt";
inline constexpr const char* kTotalMtxSuffix = "_totalMtx.mtx";
inline constexpr const char* kAltMtxSuffix = "_AltMtx.mtx";
inline constexpr const char* kBarcodesSuffix = "_barcodes.tsv";
inline constexpr const char* kSnpsSuffix = "_snps.tsv";
inline constexpr const char* kSummarySuffix = "_summary.tsv";
inline constexpr const char* kCellsSuffix = "_cells.tsv";
// With --sparse: the total and ALT reads of every cell with reads at a row,
// called or not, in the rows and columns of the matrices above.
inline constexpr const char* kCellTotalMtxSuffix = "_cellTotalMtx.mtx";
inline constexpr const char* kCellAltMtxSuffix = "_cellAltMtx.mtx";
// The lock a run holds on its prefix while it writes.
inline constexpr const char* kLockSuffix = ".lock";

// Decompression threads per BAM reader when the user names none: the cores
// that the `workers` leave spare, shared among their readers, 2 to 4 each (a
// fifth thread inflates no faster than one reader parses), or none when fewer
// than one each is spare: each worker then inflates its own blocks. A single
// thread is never chosen: handing it every block costs the worker about as
// much as inflating the block itself, and the worker waits on it.
int defaultDecompressThreads(int workers, unsigned cores);

// The workers and the decompression threads of each worker's reader that a
// run starts: those asked for while workers × (1 + decompression threads)
// stays within twice the cores or 256, whichever is more (thousands of
// threads only cost memory: 3.6 GB for 256 workers of 64 each);
// else fewer decompression threads, and fewer workers only when even none
// of those is not enough. `note` is the line that says so; empty when
// nothing changed.
struct ThreadCounts {
  int workers = 1;
  int decompress = 0;
  std::string note;
};
ThreadCounts cappedThreads(int workers, int decompress, unsigned cores);

// The whole run once htslib is bound: takes the prefix's lock, opens the
// inputs, loads the barcodes, checks that every output can be created, walks
// the variants, writes the matrices sorted, then the tables that describe
// them, and says on standard error what the counts show a mistake in.
// Returns the exit status; failures throw FatalError.
int runSnptally(const SnptallySettings& settings);

}  // namespace suite
