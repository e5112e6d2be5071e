#pragma once

// The inputs of one run in memory: the SNPs with their chromosomes, the
// barcodes, and every cell's read counts at the SNPs it was seen at. Memory
// grows with the observations, never with cells x SNPs: a cell is a matrix
// column with at least one read, and columns without one cost nothing.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "settings.hpp"
#include "utils/hugepages.hpp"

namespace haplomap {

struct Study {
  // SNPs, by 0-based matrix row.
  std::vector<std::string> chromNames;  // "." for an annotation without chromosomes
  std::vector<std::int32_t> rowChrom;   // index into chromNames
  std::vector<std::int64_t> rowPos;
  std::vector<std::string> rowRef;
  std::vector<std::string> rowAlt;
  // Whether the row is a single-base substitution (REF and ALT one of
  // A/C/G/T each, and different); the reads of other rows are not kept.
  std::vector<std::uint8_t> rowSnv;
  // Per chromosome its rows ordered by POS (then row), and each row's index
  // in that order.
  std::vector<std::vector<std::int32_t>> chromRows;
  std::vector<std::int32_t> rowRank;

  std::vector<std::string> barcodes;  // by column; empty when no barcode file was read
  std::int64_t nRows = 0;
  std::int64_t nColumns = 0;             // as the matrices declare
  std::int64_t nCells = 0;               // columns with reads
  std::vector<std::int32_t> cellColumn;  // per cell its 0-based column, ascending

  // Observations by cell: cell c's are [cellStart[c], cellStart[c + 1]),
  // ordered by chromosome and then by rank, so each chromosome's part is
  // one run in position order.
  std::vector<std::int64_t> cellStart;
  suite::LargeVector<std::int32_t> obsRow;
  suite::LargeVector<std::uint16_t> obsAlt;  // reads showing ALT
  suite::LargeVector<std::uint16_t> obsRef;  // reads showing REF

  std::int64_t observations() const { return static_cast<std::int64_t>(obsRow.size()); }
  std::int64_t column(std::int64_t cell) const { return cellColumn[cell]; }
  std::string_view columnBarcode(std::int64_t column) const {
    return barcodes.empty() ? std::string_view(".") : std::string_view(barcodes[column]);
  }
  std::string_view barcode(std::int64_t cell) const { return columnBarcode(cellColumn[cell]); }
};

// Cell `cell`'s observations on chromosome `chrom`: the indices [first, second).
std::pair<std::int64_t, std::int64_t> cellChromRange(const Study& study, std::int64_t cell,
                                                     std::int32_t chrom);

// Of observations [first, last) of one cell on one chromosome, which are in
// rank order, the first at `rank` or beyond; `last` when none is.
std::int64_t firstFromRank(const Study& study, std::int64_t first, std::int64_t last,
                           std::int64_t rank);

// Reads the SNP table (or annotation), the barcodes and the two count
// matrices, on `threads` threads; the study is the same for any count. A file that cannot be read,
// a malformed line, a matrix that does not fit the SNPs or barcodes, or an ALT count above the
// total throws a FatalError (status 1) naming the file and, for a line, its number. So do a barcode
// file without barcodes or with a tab in one, a line with more fields than it takes, two entries at
// one place (even of count 0), and, in an annotation without chromosomes, a position below the one
// before (the SNPs of several chromosomes).
Study readStudy(const InputPaths& paths, int threads = 1);

// Reads several inputs as one study, as if their SNP tables and matrices
// were joined in the order given: rows follow the inputs, and the cells are
// the columns every input shares. Inputs whose barcodes (or, without
// barcodes, column counts) differ throw a FatalError (status 1) naming the
// input and the first column that differs; so do a table with chromosomes
// beside an annotation without.
Study readStudy(const std::vector<InputPaths>& inputs, int threads = 1);

}  // namespace haplomap
