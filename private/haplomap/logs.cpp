#include "logs.hpp"

#include <bit>
#include <cfloat>
#include <cstdint>

namespace haplomap {

// The classic reduction: x = 2^k m with m in [sqrt(2)/2, sqrt(2)), f = m - 1,
// s = f / (2 + f), and log(1 + f) = f - f^2/2 + s (f^2/2 + R(s^2)) with R
// the minimax polynomial of degree 14 in s on that range; k log 2 is added
// in two parts so that the sum stays exact to the last place.
// Built for AVX2 too, taken where the processor has it: the same
// operations four at a time, so the same bits.
__attribute__((target_clones("avx2", "default"))) void logsInPlace(double* values, std::size_t n) {
  constexpr double lg1 = 6.666666666666735130e-01, lg2 = 3.999999999940941908e-01,
                   lg3 = 2.857142874366239149e-01, lg4 = 2.222219843214978396e-01,
                   lg5 = 1.818357216161805012e-01, lg6 = 1.531383769920937332e-01,
                   lg7 = 1.479819860511658591e-01;
  constexpr double ln2Hi = 6.93147180369123816490e-01, ln2Lo = 1.90821492927058770002e-10;
  // The bits of sqrt(2)/2's top word: mantissas from it up reduce to k + 1.
  constexpr std::uint64_t kHalfRoot = std::uint64_t{0x3fe6a09e} << 32;
  constexpr std::uint64_t kOne = std::uint64_t{0x3ff00000} << 32;
  constexpr std::uint64_t kMantissa = (std::uint64_t{1} << 52) - 1;
  // A biased exponent e (below 2^52) read as the double 2^52 + e.
  constexpr std::uint64_t kTwo52 = std::uint64_t{0x43300000} << 32;
  constexpr double kTwo52Biased = 4503599627370496.0 + 1023.0;
  constexpr std::int64_t kLeast = std::bit_cast<std::int64_t>(DBL_MIN);
  constexpr std::int64_t kMost = std::bit_cast<std::int64_t>(DBL_MAX);
  for (std::size_t i = 0; i < n; ++i) {
    // Clamped as integers: a positive double's bits order as it does, and
    // every negative one's lie below zero (a comparison of doubles would
    // keep the loop from running side by side, as it may raise a flag).
    std::int64_t in = std::bit_cast<std::int64_t>(values[i]);
    in = in < kLeast ? kLeast : in;
    in = in > kMost ? kMost : in;
    std::uint64_t bits = static_cast<std::uint64_t>(in) + (kOne - kHalfRoot);
    const double k = std::bit_cast<double>((bits >> 52) | kTwo52) - kTwo52Biased;
    bits = (bits & kMantissa) + kHalfRoot;
    const double f = std::bit_cast<double>(bits) - 1.0;
    const double halfSquare = 0.5 * f * f;
    const double s = f / (2.0 + f);
    const double z = s * s;
    const double w = z * z;
    const double r = z * (lg1 + w * (lg3 + w * (lg5 + w * lg7))) + w * (lg2 + w * (lg4 + w * lg6));
    values[i] = s * (halfSquare + r) + k * ln2Lo - halfSquare + f + k * ln2Hi;
  }
}

}  // namespace haplomap
