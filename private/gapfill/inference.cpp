#include "inference.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "utils/error.hpp"

namespace gapfill {

namespace {

// A cell whose haplotype match is sure enough votes for the template's
// allele its call implies: a cell on the other haplotype carries the
// template's other allele.
void castVote(Genotype call, const HapMatch& match, double voteThreshold, std::int64_t& refVotes,
              std::int64_t& altVotes) {
  if (!(match.probability > voteThreshold)) return;
  const bool otherHaplotype = match.state == 1.0;
  if ((call == suite::gREF) != otherHaplotype)
    ++refVotes;
  else
    ++altVotes;
}

}  // namespace

Genotype inferGeno(std::int64_t refVotes, std::int64_t altVotes, double errorRate,
                   double callThreshold) {
  const double likelihoodRef = powInt(errorRate, altVotes) * powInt(1.0 - errorRate, refVotes);
  const double likelihoodAlt = powInt(errorRate, refVotes) * powInt(1.0 - errorRate, altVotes);
  const double p = likelihoodRef / (likelihoodRef + likelihoodAlt);
  const double q = 1.0 - p;
  // Underflowed likelihoods make p NaN, which fails the threshold.
  const double m = std::isnan(p) ? p : std::max(p, q);
  if (!(m > callThreshold)) return suite::gUnknown;
  return p > q ? suite::gREF : suite::gALT;
}

std::vector<Genotype> inferSnpGeno(std::span<const Genotype> templateGeno,
                                   const GenotypeMatrix& gtMtx, double voteThreshold,
                                   const GapfillSettings& settings) {
  if (gtMtx.ncells == 0) suite::fail("no cell to infer from: the matrix has no cell");
  const std::int64_t nsnps = gtMtx.nsnps;
  if (static_cast<std::int64_t>(templateGeno.size()) != nsnps)
    suite::fail("the template's genotype vector and the matrix differ in their SNPs");
  // The working vector: the template's calls, and each inferred SNP as the
  // pass reaches it. The test for a missing SNP reads the template as given.
  std::vector<Genotype> fullGeno(templateGeno.begin(), templateGeno.end());
  for (std::int64_t i = 0; i < nsnps; ++i) {
    if (templateGeno[i] != suite::gUnknown) continue;
    const std::vector<Genotype> column = sliceColumn(gtMtx, i);
    std::int64_t refVotes = 0;
    std::int64_t altVotes = 0;
    for (std::int64_t j = 0; j < gtMtx.ncells; ++j) {
      const Genotype call = column[j];
      if (call == suite::gUnknown) continue;
      const auto anchors = findAnchorSnps(gtMtx, fullGeno, j, i, nsnps, settings.nAnchorSnps);
      const HapMatch match =
          matchTemplateHap(gatherAtAnchors(gtMtx.cell(j), anchors),
                           gatherAtAnchors(fullGeno, anchors), settings.errorRate);
      castVote(call, match, voteThreshold, refVotes, altVotes);
    }
    fullGeno[i] = inferGeno(refVotes, altVotes, settings.errorRate, settings.callThreshold);
    if (!settings.inferAll && i > settings.stopIndex) break;
  }
  return fullGeno;
}

std::vector<Genotype> inferSnpGeno(std::span<const Genotype> templateGeno,
                                   const matrix::CallMatrix& calls, double voteThreshold,
                                   const GapfillSettings& settings,
                                   const ChromosomeStarts& chromosomes) {
  if (calls.ncells == 0) suite::fail("no cell to infer from: the matrix has no cell");
  const std::int64_t nsnps = calls.nsnps;
  const std::int64_t ncells = calls.ncells;
  if (static_cast<std::int64_t>(templateGeno.size()) != nsnps)
    suite::fail("the template's genotype vector and the matrix differ in their SNPs");
  std::vector<Genotype> fullGeno(templateGeno.begin(), templateGeno.end());
  const auto wanted = static_cast<std::size_t>(settings.nAnchorSnps);

  // Each SNP's calls in cell order, (cell << 1) | alt, for the missing SNPs
  // only; and per cell its calls where the template has one, which are the
  // anchors above any missing SNP.
  std::vector<std::uint64_t> snpStart(static_cast<std::size_t>(nsnps) + 1, 0);
  std::vector<std::uint64_t> aboveStart(static_cast<std::size_t>(ncells) + 1, 0);
  for (std::int64_t c = 0; c < ncells; ++c) {
    std::uint64_t above = 0;
    for (std::uint32_t call : calls.cell(c)) {
      const std::int64_t s = matrix::callSnp(call);
      if (templateGeno[s] == suite::gUnknown)
        ++snpStart[s + 1];
      else
        ++above;
    }
    aboveStart[c + 1] = aboveStart[c] + above;
  }
  for (std::int64_t s = 0; s < nsnps; ++s) snpStart[s + 1] += snpStart[s];
  std::vector<std::uint32_t> column(snpStart[nsnps]);
  std::vector<std::uint32_t> aboveCalls(aboveStart[ncells]);
  {
    std::vector<std::uint64_t> next(snpStart.begin(), snpStart.end() - 1);
    for (std::int64_t c = 0; c < ncells; ++c) {
      std::uint64_t k = aboveStart[c];
      for (std::uint32_t call : calls.cell(c)) {
        const std::int64_t s = matrix::callSnp(call);
        if (templateGeno[s] == suite::gUnknown)
          column[next[s]++] = static_cast<std::uint32_t>((c << 1) | (call & 1));
        else
          aboveCalls[k++] = call;
      }
    }
  }
  // Per cell: where its anchors above start (past the SNPs done), how far
  // its calls have been taken into its anchors below, and the nearest of
  // those (a search takes at most `wanted` from below).
  std::vector<std::uint64_t> abovePos(aboveStart.begin(), aboveStart.end() - 1);
  std::vector<std::uint64_t> callPos(calls.cellStart.begin(), calls.cellStart.end() - 1);
  std::vector<std::vector<std::uint32_t>> below(static_cast<std::size_t>(ncells));

  // The match of every number of anchors a search returns (at most one
  // past `wanted`) and of their matches, worked out once.
  const std::size_t matchRows = wanted < 256 ? wanted + 2 : 0;
  std::vector<HapMatch> matchTable(matchRows * matchRows);
  for (std::size_t n = 0; n < matchRows; ++n)
    for (std::size_t k = 0; k <= n; ++k)
      matchTable[n * matchRows + k] = matchCounts(static_cast<std::int64_t>(k),
                                                  static_cast<std::int64_t>(n), settings.errorRate);

  std::size_t chromosome = 0;
  std::int64_t low = 0;
  std::int64_t high = nsnps;
  for (std::int64_t i = 0; i < nsnps; ++i) {
    if (templateGeno[i] != suite::gUnknown) continue;
    while (chromosome < chromosomes.size() && chromosomes[chromosome] <= i) ++chromosome;
    low = chromosome > 0 ? chromosomes[chromosome - 1] : 0;
    high = chromosome < chromosomes.size() ? chromosomes[chromosome] : nsnps;
    std::int64_t refVotes = 0;
    std::int64_t altVotes = 0;
    for (std::uint64_t k = snpStart[i]; k < snpStart[i + 1]; ++k) {
      const std::int64_t j = column[k] >> 1;
      const Genotype call = (column[k] & 1) ? suite::gALT : suite::gREF;
      // The cell's calls below i where the working vector has a call, which
      // no later SNP of the pass changes.
      std::vector<std::uint32_t>& near = below[j];
      const std::uint64_t cellEnd = calls.cellStart[j + 1];
      for (std::uint64_t& p = callPos[j]; p < cellEnd; ++p) {
        const std::uint32_t c = calls.calls[p];
        if (matrix::callSnp(c) >= i) break;
        if (fullGeno[matrix::callSnp(c)] != suite::gUnknown) near.push_back(c);
      }
      if (near.size() > wanted && near.size() - wanted > wanted + 64)
        near.erase(near.begin(), near.end() - static_cast<std::ptrdiff_t>(wanted));
      std::uint64_t& a = abovePos[j];
      const std::uint64_t aboveEnd = aboveStart[j + 1];
      while (a < aboveEnd && matrix::callSnp(aboveCalls[a]) < i) ++a;
      // Anchors by growing distance, the one above first at equal distance;
      // a step may add two, so the last may pass `wanted` by one.
      std::uint64_t up = a;
      std::size_t down = near.size();
      std::size_t found = 0;
      std::int64_t matches = 0;
      while (found < wanted) {
        const bool haveUp = up < aboveEnd && matrix::callSnp(aboveCalls[up]) < high;
        const bool haveDown = down > 0 && matrix::callSnp(near[down - 1]) >= low;
        if (!haveUp && !haveDown) break;
        const std::int64_t upDistance = haveUp ? matrix::callSnp(aboveCalls[up]) - i : INT64_MAX;
        const std::int64_t downDistance =
            haveDown ? i - matrix::callSnp(near[down - 1]) : INT64_MAX;
        const std::int64_t distance = std::min(upDistance, downDistance);
        if (upDistance == distance) {
          const std::uint32_t c = aboveCalls[up++];
          matches += matrix::callCode(c) == fullGeno[matrix::callSnp(c)];
          ++found;
        }
        if (downDistance == distance) {
          const std::uint32_t c = near[--down];
          matches += matrix::callCode(c) == fullGeno[matrix::callSnp(c)];
          ++found;
        }
      }
      const HapMatch match =
          found < matchRows
              ? matchTable[found * matchRows + static_cast<std::size_t>(matches)]
              : matchCounts(matches, static_cast<std::int64_t>(found), settings.errorRate);
      castVote(call, match, voteThreshold, refVotes, altVotes);
    }
    fullGeno[i] = inferGeno(refVotes, altVotes, settings.errorRate, settings.callThreshold);
    if (!settings.inferAll && i > settings.stopIndex) break;
  }
  return fullGeno;
}

}  // namespace gapfill
