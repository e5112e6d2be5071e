#pragma once

// Where a gamete's crossovers fall: a genetic map per chromosome (the rate
// along it, piecewise constant over bins) and crossovers drawn along the
// map's genetic distance as a stationary gamma renewal process.

#include <cstdint>
#include <vector>

#include "options.hpp"
#include "random.hpp"

namespace sim {

// A chromosome's genetic map: bin i covers bases [edges[i], edges[i + 1])
// (0-based, half-open) and runs from morgans[i] to morgans[i + 1]; the last
// entry of morgans is the chromosome's genetic length, --crossovers Morgans.
struct GeneticMap {
  std::vector<std::int64_t> edges;
  std::vector<double> morgans;

  double length() const { return morgans.back(); }
  // The 0-based base position (fractional) at genetic position g in [0, length()].
  double physical(double g) const;
};

// True when the options ask for more than uniform Poisson crossovers; only
// then are crossovers drawn through a map (so default runs draw what they
// always drew).
bool usesGeneticMap(const Options& options);

// The map of a chromosome of `length` bases: min(1000, length) bins whose rate
// is 1 - dip * exp(-z^2 / 2) with z = (bin centre / length - 0.5) / 0.1, times 10
// in each of the --hotspots stretches of 10 bins placed at random from `rng`,
// scaled to a genetic length of --crossovers Morgans.
GeneticMap makeGeneticMap(Rng& rng, std::int64_t length, const Options& options);

// A gamma-distributed value with the given shape and rate (Marsaglia and
// Tsang's method, boosted below shape 1).
double gamma(Rng& rng, double shape, double rate);

// The sorted 1-based crossover positions (each in 2 .. chromosome length) of
// one gamete: genetic positions of a stationary gamma renewal process with
// shape nu and rate nu per Morgan (mean spacing one Morgan), started from its
// equilibrium, mapped to bases.
std::vector<std::int64_t> drawCrossovers(Rng& rng, const GeneticMap& map, double nu);

}  // namespace sim
