#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "fragments/barcodetable.hpp"
#include "fragments/gtnodes.hpp"
#include "fragments/snpreads.hpp"
#include "hts/alignment.hpp"
#include "hts/variant.hpp"
#include "matrices.hpp"
#include "panel.hpp"
#include "tally.hpp"
#include "utils/mtx.hpp"
#include "utils/outfile.hpp"

namespace suite {

// Calls every cell of one SNP: fewer than minReadsPerCell observations or an
// alternative fraction within [maxAltFracForRef, minAltFracForAlt] drops the
// cell; the rest get gREF (below) or gALT (above). The order is kept.
void callCells(CellGtNodes& cellGtNodes, double maxAltFracForRef, double minAltFracForAlt,
               std::int64_t minReadsPerCell);

// The read filters and calling thresholds of one walk.
struct CallSettings {
  const BarcodeTable* barcodeTable = nullptr;
  double maxAltFracForRef = 0;
  double minAltFracForAlt = 0;
  std::int64_t maxTotalReads = 0;
  std::int64_t minTotalReads = 0;
  std::int64_t minMapq = 0;
  std::int64_t minBaseq = 0;
  std::string_view barcodeTag;
  std::int64_t minCellsPerSnp = 0;
  std::int64_t minReadsPerCell = 0;
  RunTally* tally = nullptr;                          // the run's accounting, when it keeps one
  PanelSettings panel;                                // which records are taken up at all
  bool keepCellsWithReads = false;                    // fill CalledSnps::cells
  std::uint16_t excludeFlags = kDefaultExcludeFlags;  // reads with any of these are dropped
};

// The SNPs of consecutive variants that are to be written, each with its
// called cells, before they are given their row numbers.
struct CalledSnps {
  struct Row {
    std::int64_t position = 0;
    char ref = 0;
    char alt = 0;
    std::size_t firstEntry = 0;  // its cells are entries[firstEntry, next row's)
    std::size_t firstCell = 0;   // its cells with reads are cells[firstCell, next row's)
    // The contig and the VCF's ID, valid as long as the variant they came
    // from (until the rows are written).
    std::string_view chrom;
    std::string_view id;
  };
  struct Entry {
    std::int64_t column = 0;
    std::int64_t genotype = 0;  // the matrix value: 1 for gREF, 2 for gALT
    std::int64_t total = 0;
    std::int64_t alt = 0;
  };
  std::vector<Row> rows;
  std::vector<Entry> entries;
  // With CallSettings::keepCellsWithReads: every cell with REF or ALT reads
  // at the SNP, called or not (genotype 0).
  std::vector<Entry> cells;
};

// Observes and calls the cells of one SNP; appends it to `called` when at
// least minCellsPerSnp cells are called. With a tally (a share of
// settings.tally), counts the fate of each read and of the variant there.
void callSnp(const SnpSite& site, SnpReads& reads, const CallSettings& settings, CalledSnps& called,
             WalkTally* tally = nullptr);

// The walk's outputs and the rows written to them so far; `snps` and `kept`
// are optional. With `kept`, the entries go there instead of to the three
// matrix writers, which the caller finishes.
struct SnpOutputs {
  MtxWriter* gt = nullptr;
  OutputFile* annot = nullptr;
  MtxWriter* total = nullptr;
  MtxWriter* alt = nullptr;
  std::int64_t rowsWritten = 0;
  OutputFile* snps = nullptr;          // CHROM, POS, ID, REF, ALT of each row
  CalledEntries* kept = nullptr;       // every entry, for the sorted matrices
  CalledEntries* keptCells = nullptr;  // every cell with reads, with `kept`, when wanted
};

// Writes `called` as the next rows: entries to the three matrices (or, with
// `kept`, there instead), one line per SNP to the annotation file (and to
// `snps`).
void writeCalledSnps(const CalledSnps& called, SnpOutputs& outputs);

// How the walk finds the reads of each SNP and shares out its work.
struct WalkOptions {
  ReadEngine engine = ReadEngine::sweep;
  int threads = 1;                   // workers, each with its own reader of the BAM
  std::size_t batchVariants = 1024;  // variants handed to a worker at a time
  int readerThreads = 1;             // htslib decompression threads of each further reader
  const char* reference = nullptr;   // FASTA of a CRAM, or null
};

// Walks every variant of `ivcf` in file order and appends one row per SNP
// with at least settings.minCellsPerSnp called cells to the outputs. At the
// end it prints the two summary lines, writes the size lines (unless the
// entries are kept) and closes the annotation (and `snps`). Returns the
// variants read. A variant without a REF or ALT base, or with a POS below 1,
// is counted as processed and uses no row. With more than one thread the workers take consecutive
// batches of variants, and the files and the accounting come out the same.
std::int64_t getGtMtx(hts::AlignmentReader& ibam, hts::VariantReader& ivcf,
                      const CallSettings& settings, const WalkOptions& walk, SnpOutputs& outputs);

// Walks every variant of `ivcf` in file order and appends one row per SNP
// with at least minCellsPerSnp called cells to the three matrices and one line
// to the annotation file. At the end it prints the two summary lines, writes
// the size lines and closes the four streams (gt, total, alt, annotation).
// A variant without a REF or ALT base, or with a POS below 1, is counted as
// processed and uses no row. With more than one thread the workers take
// consecutive batches of variants, and the files come out the same.
void getGtMtx(hts::AlignmentReader& ibam, hts::VariantReader& ivcf,
              const BarcodeTable& barcodeTable, MtxWriter& outGtMtx, OutputFile& outSnpAnnot,
              MtxWriter& outTotalCountMtx, MtxWriter& outAltCountMtx, double maxAltFracForRef,
              double minAltFracForAlt, std::int64_t maxTotalReads, std::int64_t minTotalReads,
              std::int64_t minMapq, std::int64_t minBaseq, std::string_view barcodeTag,
              std::int64_t minCellsPerSnp, std::int64_t minReadsPerCell, const WalkOptions& walk,
              RunTally* tally = nullptr, std::uint16_t excludeFlags = kDefaultExcludeFlags);

}  // namespace suite
