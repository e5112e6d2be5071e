#include "inference.hpp"

#include <algorithm>
#include <cmath>

#include "utils/error.hpp"

namespace gapfill {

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
      if (!(match.probability > voteThreshold)) continue;
      // A cell on the other haplotype carries the template's other allele.
      const bool otherHaplotype = match.state == 1.0;
      if ((call == suite::gREF) != otherHaplotype)
        ++refVotes;
      else
        ++altVotes;
    }
    fullGeno[i] = inferGeno(refVotes, altVotes, settings.errorRate, settings.callThreshold);
    if (!settings.inferAll && i > settings.stopIndex) break;
  }
  return fullGeno;
}

}  // namespace gapfill
