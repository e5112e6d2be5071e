#pragma once

#include <cstdint>
#include <string_view>

#include "fragments/barcodetable.hpp"
#include "fragments/gtnodes.hpp"
#include "hts/alignment.hpp"
#include "hts/variant.hpp"
#include "utils/mtx.hpp"
#include "utils/outfile.hpp"

namespace suite {

// Calls every cell of one SNP: fewer than minReadsPerCell observations or an
// alternative fraction within [maxAltFracForRef, minAltFracForAlt] drops the
// cell; the rest get gREF (below) or gALT (above). The order is kept.
void callCells(CellGtNodes& cellGtNodes, double maxAltFracForRef, double minAltFracForAlt,
               std::int64_t minReadsPerCell);

// Walks every variant of `ivcf` in file order and appends one row per SNP
// with at least minCellsPerSnp called cells to the three matrices and one line
// to the annotation file. At the end it prints the two summary lines, writes
// the size lines and closes the four streams (gt, total, alt, annotation).
// A variant without a REF or ALT base, or with a POS below 1, is counted as
// processed and uses no row.
void getGtMtx(hts::AlignmentReader& ibam, hts::VariantReader& ivcf,
              const BarcodeTable& barcodeTable, MtxWriter& outGtMtx, OutputFile& outSnpAnnot,
              MtxWriter& outTotalCountMtx, MtxWriter& outAltCountMtx, double maxAltFracForRef,
              double minAltFracForAlt, std::int64_t maxTotalReads, std::int64_t minTotalReads,
              std::int64_t minMapq, std::int64_t minBaseq, std::string_view barcodeTag,
              std::int64_t minCellsPerSnp, std::int64_t minReadsPerCell);

}  // namespace suite
