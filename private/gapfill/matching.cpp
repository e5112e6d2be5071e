/*
 * Decides which of two haplotypes a cell shares with the template, from the SNPs around a missing
 * one. findAnchorSnps picks SNP indexes called on both sides, gatherAtAnchors reads either vector
 * at them, and matchTemplateHap counts equal codes for matchCounts to weigh. The comparison is of
 * plain codes, so two unknowns would count as a match; the anchor search has to keep them out.
 */
#include "matching.hpp"

#include "utils/error.hpp"

namespace gapfill {

std::vector<Genotype> sliceColumn(const GenotypeMatrix& gtMtx, std::int64_t colIndex) {
  std::vector<Genotype> column(static_cast<std::size_t>(gtMtx.ncells));
  for (std::int64_t c = 0; c < gtMtx.ncells; ++c) column[c] = gtMtx.at(c, colIndex);
  return column;
}

std::vector<std::int64_t> findAnchorSnps(const GenotypeMatrix& gtMtx,
                                         std::span<const Genotype> fullGeno, std::int64_t j,
                                         std::int64_t i, std::int64_t nsnps, std::int64_t wanted) {
  const std::span<const Genotype> cell = gtMtx.cell(j);
  auto usable = [&](std::int64_t s) {
    return cell[s] != suite::gUnknown && fullGeno[s] != suite::gUnknown;
  };
  std::vector<std::int64_t> anchors;
  // With i = 2 and nsnps = 5 the order tried is 3, 1, 4, 0, and k = 3 ends the loop because 5 and
  // -1 are both outside.
  for (std::int64_t k = 1;
       static_cast<std::int64_t>(anchors.size()) < wanted && (i + k < nsnps || i - k >= 0); ++k) {
    if (i + k < nsnps && usable(i + k)) anchors.push_back(i + k);
    if (i - k >= 0 && usable(i - k)) anchors.push_back(i - k);
  }
  return anchors;
}

std::vector<Genotype> gatherAtAnchors(std::span<const Genotype> calls,
                                      const std::vector<std::int64_t>& anchors) {
  std::vector<Genotype> gathered;
  gathered.reserve(anchors.size());
  for (std::int64_t x : anchors) gathered.push_back(calls[x]);
  return gathered;
}

double powInt(double x, std::int64_t n) {
  double result = 1.0;
  // Walks the bits of n from the lowest: for n = 5 the result takes x, skips x^2 and takes x^4.
  while (n > 0) {
    if (n & 1) result *= x;
    n >>= 1;
    if (n > 0) x *= x;
  }
  return result;
}

HapMatch matchTemplateHap(const std::vector<Genotype>& cellCalls,
                          const std::vector<Genotype>& templateCalls, double errorRate) {
  if (cellCalls.size() != templateCalls.size())
    suite::fail("the cell's and the template's calls at the anchors differ in number");
  std::int64_t matches = 0;
  for (std::size_t s = 0; s < cellCalls.size(); ++s) matches += cellCalls[s] == templateCalls[s];
  return matchCounts(matches, static_cast<std::int64_t>(cellCalls.size()), errorRate);
}

HapMatch matchCounts(std::int64_t matches, std::int64_t anchors, double errorRate) {
  const std::int64_t mismatches = anchors - matches;
  // Two matches among three anchors at error rate 0.1 give same = 0.1 * 0.81 = 0.081 and other =
  // 0.01 * 0.9 = 0.009, so the result is {0.0, 0.9}.
  const double same = powInt(errorRate, mismatches) * powInt(1.0 - errorRate, matches);
  const double other = powInt(errorRate, matches) * powInt(1.0 - errorRate, mismatches);
  if (same > other) return {0.0, same / (same + other)};
  // Also catches both products underflowing to 0 with very many anchors, where the division would
  // be 0 / 0.
  if (same == other) return {-1.0, 0.5};
  return {1.0, other / (same + other)};
}

}  // namespace gapfill
