/*
 * Builds a chromosome's map from genetic distance to bases and draws one gamete's crossovers along
 * it. The map is made first, as a running sum of per-bin rates; crossovers then step along that
 * sum in gamma-distributed gaps, and each genetic position is interpolated back to a base. All
 * randomness comes from the caller's generator, so the order of draws decides the result.
 */
#include "recombination.hpp"

#include <algorithm>
#include <cmath>

namespace sim {

namespace {

constexpr std::int64_t kBins = 1000;
constexpr std::int64_t kHotspotBins = 10;  // 1 % of the chromosome
constexpr double kHotspotFactor = 10;
constexpr double kDipWidth = 0.1;  // sd of the centre's dip, as a share of the length

}  // namespace

double GeneticMap::physical(double g) const {
  // Picks the last bin starting at or before g. With edges 0, 50, 100 and morgans 0, 0.2, 1.0, g =
  // 0.6 falls in bin 1 with share 0.5 and gives 75.
  const auto upper = std::upper_bound(morgans.begin(), morgans.end(), g);
  std::size_t bin =
      upper == morgans.begin() ? 0 : static_cast<std::size_t>(upper - morgans.begin()) - 1;
  // At g equal to the full length the search runs past the last bin; this pulls it back.
  bin = std::min(bin, edges.size() - 2);
  const double span = morgans[bin + 1] - morgans[bin];
  const double share = span > 0 ? std::clamp((g - morgans[bin]) / span, 0.0, 1.0) : 0.0;
  return static_cast<double>(edges[bin]) + share * static_cast<double>(edges[bin + 1] - edges[bin]);
}

bool usesGeneticMap(const Options& options) {
  return options.hotspots > 0 || options.centreDip > 0 || options.interference != 1;
}

GeneticMap makeGeneticMap(Rng& rng, std::int64_t length, const Options& options) {
  const std::int64_t bins = std::min(kBins, length);
  GeneticMap map;
  // Multiplying before dividing spreads the remainder: 2500 bases give edges 0, 2, 5, 7 and so on.
  for (std::int64_t i = 0; i <= bins; ++i) map.edges.push_back(i * length / bins);
  std::vector<double> rate(static_cast<std::size_t>(bins));
  for (std::int64_t i = 0; i < bins; ++i) {
    const double centre = 0.5 * static_cast<double>(map.edges[static_cast<std::size_t>(i)] +
                                                    map.edges[static_cast<std::size_t>(i) + 1]);
    const double z = (centre / static_cast<double>(length) - 0.5) / kDipWidth;
    rate[static_cast<std::size_t>(i)] = 1 - options.centreDip * std::exp(-z * z / 2);
  }
  const std::int64_t hotspotBins = std::min(kHotspotBins, bins);
  for (std::int64_t h = 0; h < options.hotspots; ++h) {
    const auto first =
        static_cast<std::int64_t>(rng.below(static_cast<std::uint64_t>(bins - hotspotBins + 1)));
    // Overlapping hotspots multiply, so a bin hit twice gets 100 times its rate.
    for (std::int64_t i = first; i < first + hotspotBins; ++i)
      rate[static_cast<std::size_t>(i)] *= kHotspotFactor;
  }
  // Rates are per base; the map is their running sum, scaled to the length.
  map.morgans.assign(1, 0.0);
  for (std::int64_t i = 0; i < bins; ++i)
    map.morgans.push_back(map.morgans.back() +
                          rate[static_cast<std::size_t>(i)] *
                              static_cast<double>(map.edges[static_cast<std::size_t>(i) + 1] -
                                                  map.edges[static_cast<std::size_t>(i)]));
  const double scale = options.crossovers / map.morgans.back();
  for (double& m : map.morgans) m *= scale;
  return map;
}

double gamma(Rng& rng, double shape, double rate) {
  if (shape < 1) {
    // Gamma(a) = Gamma(a + 1) * U^(1/a).
    const double u = 1.0 - rng.uniform();
    return gamma(rng, shape + 1, rate) * std::pow(u, 1.0 / shape);
  }
  const double d = shape - 1.0 / 3.0;
  const double c = 1.0 / std::sqrt(9.0 * d);
  for (;;) {
    double x = 0, v = 0;
    // v must be positive, because its logarithm is taken below.
    do {
      x = normal(rng);
      v = 1.0 + c * x;
    } while (v <= 0);
    v = v * v * v;
    const double u = 1.0 - rng.uniform();
    if (std::log(u) < 0.5 * x * x + d - d * v + d * std::log(v)) return d * v / rate;
  }
}

std::vector<std::int64_t> drawCrossovers(Rng& rng, const GeneticMap& map, double nu) {
  std::vector<std::int64_t> crossovers;
  const double length = map.length();
  // A map of zero length gives no crossovers and uses no draws.
  if (length <= 0) return crossovers;
  // The stationary start: the gap that holds the chromosome's start is
  // length-biased, Gamma(nu + 1, nu), and the start falls uniformly inside it.
  double g = gamma(rng, nu + 1, nu) * rng.uniform();
  const std::int64_t bases = map.edges.back();
  while (g < length) {
    // The floor plus 1 turns a 0-based position into a 1-based base: 75.4 becomes 76. A crossover
    // at 1 would only flip the start haplotype, hence the lower bound of 2. Two crossovers on the
    // same base are both kept and cancel in haplotypeAt.
    const auto pos = static_cast<std::int64_t>(std::floor(map.physical(g))) + 1;
    crossovers.push_back(std::clamp<std::int64_t>(pos, 2, bases));
    g += gamma(rng, nu, nu);
  }
  return crossovers;
}

}  // namespace sim
