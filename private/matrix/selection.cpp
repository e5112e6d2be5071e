/*
 * Chooses the template cell from the outcome of a pair search. Both forms of selectTemplateCell
 * search, print the pair list, take a cell from the best pair or, without one, by its rank in
 * called SNPs, and print the choice. They differ in where the called-SNP counts come from: the
 * dense search fills them as it compares, while the compact matrix is asked directly. The helpers
 * index these counts by cell number, so the counts they read must be set before the choice is
 * made.
 */
#include "selection.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <string>

#include "utils/error.hpp"
#include "utils/output.hpp"

namespace anchorpick {

namespace {

constexpr double kNoPairFraction = 0.75;

// Compares the cell with itself and takes the first of the four counts, the called SNPs of the
// first argument.
std::int64_t countCalled(std::span<const Genotype> calls) {
  return countCoexistMatch(calls, calls)[0];
}

// Whether the search found a pair to take the template from.
bool pairFound(const std::vector<CellPair>& pairs) {
  // Qualifying pairs come before the empty records, whose coexistSnps is 0, so the front record
  // tells for the whole list. The list itself is empty when no pairs were asked for.
  return !pairs.empty() && pairs.front().coexistSnps != 0;
}

// Of the first pair sharing the most SNPs, the cell with more called SNPs
// (the second at a tie).
std::int64_t cellOfBestPair(const std::vector<CellPair>& pairs,
                            const std::vector<std::int64_t>& cellNSnps) {
  // Only a strictly larger count replaces the choice: 1200, 1500, 1500 gives the second record.
  // Empty records at the end hold 0 and cannot win.
  std::size_t k = 0;
  for (std::size_t q = 1; q < pairs.size(); ++q)
    if (pairs[q].coexistSnps > pairs[k].coexistSnps) k = q;
  const CellPair& best = pairs[k];
  return cellNSnps[best.cell2] < cellNSnps[best.cell1] ? best.cell1 : best.cell2;
}

// With no pair to go by, the cell at kNoPairFraction of the order by called
// SNPs.
std::int64_t cellByCalledSnps(const std::vector<std::int64_t>& cellNSnps) {
  suite::printWarning(
      "no cell pair qualified; the template cell is chosen by its number of called SNPs");
  return findCellBynSNPs(cellNSnps, kNoPairFraction);
}

void printSelected(std::FILE* out, std::int64_t templateCell,
                   const std::vector<std::int64_t>& cellNSnps) {
  suite::printLine(out, "selected cell: " + std::to_string(templateCell) +
                            " nSnps: " + std::to_string(cellNSnps[templateCell]));
}

}  // namespace

std::int64_t findCellBynSNPs(const std::vector<std::int64_t>& cellNSnps, double fraction) {
  const auto n = static_cast<std::int64_t>(cellNSnps.size());
  if (n == 0) suite::fail("no cell to select: the matrix has no cell");
  std::vector<std::int64_t> order(cellNSnps.size());
  std::iota(order.begin(), order.end(), 0);
  // Stable, so cells with equal counts stay in order of their number and the choice is repeatable.
  std::stable_sort(order.begin(), order.end(),
                   [&](std::int64_t x, std::int64_t y) { return cellNSnps[x] < cellNSnps[y]; });
  // Of 10 cells, 0.75 gives floor(7.5) = 7, the eighth smallest count. A fraction of 1 would give
  // 10, one past the end, which the clamp brings back to 9.
  auto position = static_cast<std::int64_t>(std::floor(static_cast<double>(n) * fraction));
  position = std::clamp<std::int64_t>(position, 0, n - 1);
  return order[position];
}

std::int64_t selectTemplateCell(const GenotypeMatrix& gtMtx, std::int64_t nPairs, std::FILE* out,
                                std::int64_t minCoexist, double dissimLimit) {
  if (gtMtx.ncells == 0) suite::fail("no cell to select: the matrix has no cell");
  std::vector<std::int64_t> cellNSnps(static_cast<std::size_t>(gtMtx.ncells), 0);
  const auto pairs = findCellPairs(gtMtx, nPairs, cellNSnps, minCoexist, dissimLimit);
  suite::printLine(out, "cellPairs");
  suite::printLine(out, pairListText(pairs));
  std::int64_t templateCell = 0;
  if (pairFound(pairs)) {
    // Both cells of a found pair were compared, so their counts are set even if the search stopped
    // before reaching other cells.
    templateCell = cellOfBestPair(pairs, cellNSnps);
  } else {
    // A lone cell, or a search that compared nothing, left counts unset.
    for (std::int64_t c = 0; c < gtMtx.ncells; ++c) cellNSnps[c] = countCalled(gtMtx.cell(c));
    templateCell = cellByCalledSnps(cellNSnps);
  }
  printSelected(out, templateCell, cellNSnps);
  return templateCell;
}

TemplateSelection selectTemplateCell(const CallMatrix& m, const PairSearchSettings& settings,
                                     std::FILE* out) {
  if (m.ncells == 0) suite::fail("no cell to select: the matrix has no cell");
  TemplateSelection selection;
  selection.search = searchCellPairs(m, settings);
  const auto& pairs = selection.search.pairs;
  suite::printLine(out, "cellPairs");
  suite::printLine(out, pairListText(pairs));
  std::vector<std::int64_t> cellNSnps(static_cast<std::size_t>(m.ncells));
  // Filled for cells the search left out as well, since the choice without a pair ranks the whole
  // matrix.
  for (std::int64_t c = 0; c < m.ncells; ++c) cellNSnps[c] = m.calledSnps(c);
  selection.templateCell =
      pairFound(pairs) ? cellOfBestPair(pairs, cellNSnps) : cellByCalledSnps(cellNSnps);
  printSelected(out, selection.templateCell, cellNSnps);
  return selection;
}

}  // namespace anchorpick
