#pragma once

#include <cstdint>
#include <cstdio>
#include <vector>

#include "call_matrix.hpp"
#include "genotype_matrix.hpp"
#include "pair_search.hpp"
#include "pairs.hpp"

namespace anchorpick {

// The cell at position floor(n × fraction) of the n cells ordered by their
// called SNPs, ascending, ties by cell index; its index, not the position.
std::int64_t findCellBynSNPs(const std::vector<std::int64_t>& cellNSnps, double fraction);

// Picks the template cell: of the qualifying pair with the most co-called
// SNPs (the first on ties), the cell with more called SNPs (cell2 on ties).
// When no pair qualifies, the cell chosen by findCellBynSNPs at 0.75, with a
// line on standard error. Prints "cellPairs", the pair list and the
// "selected cell: " line on `out` and returns the cell's index. A matrix
// without cells throws.
std::int64_t selectTemplateCell(const GenotypeMatrix& gtMtx, std::int64_t nPairs, std::FILE* out,
                                std::int64_t minCoexist = minCoexistSnps,
                                double dissimLimit = maxDissim);

struct TemplateSelection {
  std::int64_t templateCell = 0;
  PairSearchResult search;
};

// selectTemplateCell on the compact matrix: the same lines, the same cell.
TemplateSelection selectTemplateCell(const CallMatrix& m, const PairSearchSettings& settings,
                                     std::FILE* out);

}  // namespace anchorpick
