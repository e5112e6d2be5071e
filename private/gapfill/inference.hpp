#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "matching.hpp"
#include "matrix/call_matrix.hpp"

namespace gapfill {

// The tuning values of the inference pass; the defaults are the run without
// arguments.
struct GapfillSettings {
  std::int64_t stopIndex = 20;  // the pass ends after the first missing SNP past it
  bool inferAll = false;        // every missing SNP, whatever the stop index
  double errorRate = 0.1;       // per call, for the haplotype match and the vote call
  double voteThreshold = 0.99;  // a cell votes when its match probability exceeds it
  double callThreshold = 0.98;  // a vote margin gives a call when its probability exceeds it
  std::int64_t nAnchorSnps = gapfill::nAnchorSnps;
};

// gREF or gALT when the probability of the winning allele, given r reference
// and a alternative votes, exceeds callThreshold; otherwise gUnknown, also
// when both likelihoods underflow.
Genotype inferGeno(std::int64_t refVotes, std::int64_t altVotes, double errorRate,
                   double callThreshold);

// The template's vector with its missing SNPs inferred from the votes of the
// cells that have a call there and match the template with a probability
// above voteThreshold. Each inferred SNP is an anchor for later ones; the
// pass ends after the first missing SNP past settings.stopIndex unless
// settings.inferAll asks for every missing SNP. Changes
// neither input; the matrix needs at least one cell of the template's length.
std::vector<Genotype> inferSnpGeno(std::span<const Genotype> templateGeno,
                                   const GenotypeMatrix& gtMtx, double voteThreshold,
                                   const GapfillSettings& settings = {});

// Where each chromosome's SNPs begin: ascending 0-based SNP indices, the
// first 0; the anchors of a SNP lie in its own chromosome. Empty: one
// chromosome over every SNP.
using ChromosomeStarts = std::vector<std::int64_t>;

// inferSnpGeno on the compact matrix, with the same result. Per cell the
// anchors above a SNP are its calls at the template's own calls, and those
// below are kept as the pass goes up the SNPs, so that each search costs
// about the anchors it returns.
std::vector<Genotype> inferSnpGeno(std::span<const Genotype> templateGeno,
                                   const anchorpick::CallMatrix& calls, double voteThreshold,
                                   const GapfillSettings& settings,
                                   const ChromosomeStarts& chromosomes = {});

}  // namespace gapfill
