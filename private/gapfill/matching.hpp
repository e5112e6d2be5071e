#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "matrix/genotype_matrix.hpp"

namespace gapfill {

using anchorpick::GenotypeMatrix;
using suite::Genotype;

// Anchors sought around a SNP.
inline constexpr std::int64_t nAnchorSnps = 10;

// How a cell relates to the template at the anchors: state 0.0 same
// haplotype, 1.0 the other haplotype, -1.0 undecided (probability 0.5).
struct HapMatch {
  double state = -1.0;
  double probability = 0.5;
};

// Every cell's code at SNP colIndex, in cell order.
std::vector<Genotype> sliceColumn(const GenotypeMatrix& gtMtx, std::int64_t colIndex);

// SNPs at growing distance from SNP i, the downstream one first at each
// distance, where both cell j and the template working vector have a call;
// SNP i itself never. Stops once `wanted` are found (a last step may add two,
// giving wanted + 1) or both directions have left the nsnps SNPs.
std::vector<std::int64_t> findAnchorSnps(const GenotypeMatrix& gtMtx,
                                         std::span<const Genotype> fullGeno, std::int64_t j,
                                         std::int64_t i, std::int64_t nsnps,
                                         std::int64_t wanted = nAnchorSnps);

// The codes of `calls` (a cell's vector or the template working vector) at
// the anchors, in anchor order.
std::vector<Genotype> gatherAtAnchors(std::span<const Genotype> calls,
                                      const std::vector<std::int64_t>& anchors);

// Likelihood of the same and of the other haplotype with the given error rate
// per call; equal likelihoods (as for two empty lists) give (-1.0, 0.5).
HapMatch matchTemplateHap(const std::vector<Genotype>& cellCalls,
                          const std::vector<Genotype>& templateCalls, double errorRate);

// matchTemplateHap from the number of anchors and of those where the codes
// are equal.
HapMatch matchCounts(std::int64_t matches, std::int64_t anchors, double errorRate);

// x raised to a non-negative integer power by repeated squaring; x^0 = 1.
double powInt(double x, std::int64_t n);

}  // namespace gapfill
