#pragma once

// The simulator's own random numbers: the same seed gives the same numbers
// with every compiler and standard library, which the std distributions do
// not promise.

#include <cmath>
#include <cstdint>
#include <initializer_list>

namespace sim {

// One step of splitmix64: advances `state` and returns a well-mixed word.
inline std::uint64_t splitmix64(std::uint64_t& state) {
  std::uint64_t z = (state += 0x9E3779B97F4A7C15ULL);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  return z ^ (z >> 31);
}

// A seed for an independent stream, derived from the run's seed and the
// stream's coordinates (what it is for, which chunk, which read ...).
inline std::uint64_t streamSeed(std::uint64_t seed, std::initializer_list<std::uint64_t> parts) {
  std::uint64_t state = seed;
  std::uint64_t h = splitmix64(state);
  for (std::uint64_t part : parts) {
    state = h ^ part;
    h = splitmix64(state);
  }
  return h;
}

// xoshiro256**, seeded through splitmix64.
struct Rng {
  std::uint64_t s[4];

  explicit Rng(std::uint64_t seed) {
    for (auto& word : s) word = splitmix64(seed);
  }

  std::uint64_t next() {
    const std::uint64_t result = rotl(s[1] * 5, 7) * 9;
    const std::uint64_t t = s[1] << 17;
    s[2] ^= s[0];
    s[3] ^= s[1];
    s[1] ^= s[2];
    s[0] ^= s[3];
    s[2] ^= t;
    s[3] = rotl(s[3], 45);
    return result;
  }

  // Uniform in [0, 1) with 53 random bits.
  double uniform() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }

  // Uniform in [0, n) for n > 0 (multiply-shift; the bias is below 2^-64 * n).
  std::uint64_t below(std::uint64_t n) {
    return static_cast<std::uint64_t>((static_cast<unsigned __int128>(next()) * n) >> 64);
  }

  // True with probability p.
  bool chance(double p) { return uniform() < p; }

 private:
  static std::uint64_t rotl(std::uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }
};

// A Poisson count with the given mean (>= 0). Knuth's product method, run in
// pieces of mean at most 16 so that e^-mean never underflows; the cost grows
// with the mean, which is the number of things being drawn anyway.
inline std::int64_t poisson(Rng& rng, double mean) {
  std::int64_t count = 0;
  while (mean > 0) {
    const double piece = mean > 16 ? 16 : mean;
    mean -= piece;
    const double limit = std::exp(-piece);
    double product = rng.uniform();
    while (product >= limit) {
      ++count;
      product *= rng.uniform();
    }
  }
  return count;
}

// A standard normal value (Box-Muller).
inline double normal(Rng& rng) {
  const double u = 1.0 - rng.uniform();  // in (0, 1]
  const double v = rng.uniform();
  return std::sqrt(-2.0 * std::log(u)) * std::cos(2.0 * M_PI * v);
}

}  // namespace sim
