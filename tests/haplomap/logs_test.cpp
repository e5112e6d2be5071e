// The passes' logarithms against the C library's, over the numbers the
// model takes logs of (chances and their ratios, from the tiniest normal
// number to the largest) and at the edges where a reduction goes wrong:
// around sqrt(2)/2 and 1, at powers of two, and below and beyond the range.
#include "haplomap/logs.hpp"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

namespace {

using haplomap::logsInPlace;

// Distance in units in the last place between two finite doubles of one
// sign (zero counts as either).
std::int64_t ulps(double a, double b) {
  if (a == b) return 0;
  if ((a < 0) != (b < 0) && a != 0 && b != 0) return std::numeric_limits<std::int64_t>::max();
  const auto bits = [](double x) {
    std::int64_t i;
    static_assert(sizeof i == sizeof x);
    std::memcpy(&i, &x, sizeof i);
    return i < 0 ? std::numeric_limits<std::int64_t>::min() - i : i;
  };
  const std::int64_t d = bits(a) - bits(b);
  return d < 0 ? -d : d;
}

std::vector<double> logsOf(std::vector<double> values) {
  logsInPlace(values.data(), values.size());
  return values;
}

TEST(Logs, AgreeWithTheLibraryToOneUnitInTheLastPlace) {
  std::vector<double> x;
  std::mt19937_64 random(7);
  // Spread evenly in the exponent over the whole normal range, and densely
  // over the chances in (0, 1] that the model mostly meets.
  std::uniform_real_distribution<double> exponent(-1022.0, 1023.9);
  std::uniform_real_distribution<double> chance(0.0, 1.0);
  for (int i = 0; i < 200000; ++i) x.push_back(std::exp2(exponent(random)));
  for (int i = 0; i < 200000; ++i) x.push_back(chance(random) + DBL_MIN);
  // Either side of each reduction's edges, and the powers of two.
  for (double edge : {std::sqrt(0.5), 1.0, std::sqrt(2.0), 2.0, 0.5})
    for (int step = -64; step <= 64; ++step) {
      double at = edge;
      for (int s = 0; s < std::abs(step); ++s) at = std::nextafter(at, step < 0 ? 0.0 : 4.0);
      x.push_back(at);
    }
  for (int k = -1022; k <= 1023; ++k) x.push_back(std::ldexp(1.0, k));
  x.push_back(DBL_MIN);
  x.push_back(DBL_MAX);
  const std::vector<double> got = logsOf(x);
  std::int64_t worst = 0;
  std::size_t worstAt = 0;
  for (std::size_t i = 0; i < x.size(); ++i) {
    const std::int64_t d = ulps(got[i], std::log(x[i]));
    if (d > worst) {
      worst = d;
      worstAt = i;
    }
  }
  EXPECT_LE(worst, 1) << "log(" << x[worstAt] << ") = " << got[worstAt] << ", the library's "
                      << std::log(x[worstAt]);
  EXPECT_EQ(logsOf({1.0})[0], 0.0);
}

TEST(Logs, TakeNumbersOutsideTheNormalRangeToItsEnds) {
  const double least = std::log(DBL_MIN), most = std::log(DBL_MAX);
  struct Case {
    double x, log;
  };
  for (const Case& c :
       {Case{0.0, least}, Case{DBL_MIN / 4, least}, Case{-1.0, least}, Case{-DBL_MAX, least},
        Case{std::numeric_limits<double>::infinity(), most}}) {
    const double got = logsOf({c.x})[0];
    EXPECT_LE(ulps(got, c.log), 1) << c.x << " gave " << got;
  }
  const double nan = logsOf({std::numeric_limits<double>::quiet_NaN()})[0];
  EXPECT_TRUE(ulps(nan, least) <= 1 || ulps(nan, most) <= 1) << nan;
}

TEST(Logs, GiveTheSameAtAnyLengthAndAlignment) {
  // The side-by-side body and the single steps at its ends must agree.
  std::vector<double> x;
  for (int i = 1; i <= 37; ++i) x.push_back(i * 0.173);
  const std::vector<double> whole = logsOf(x);
  for (std::size_t from = 0; from < 5; ++from)
    for (std::size_t n = 0; from + n <= x.size(); ++n) {
      std::vector<double> part(x.begin() + static_cast<std::ptrdiff_t>(from),
                               x.begin() + static_cast<std::ptrdiff_t>(from + n));
      logsInPlace(part.data(), part.size());
      for (std::size_t i = 0; i < n; ++i) ASSERT_EQ(part[i], whole[from + i]) << from << " " << i;
    }
}

}  // namespace
