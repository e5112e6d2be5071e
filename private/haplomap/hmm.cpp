#include "hmm.hpp"

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "logs.hpp"

namespace haplomap {

namespace {

// log(exp(a) + exp(b)) without overflow.
double logAdd(double a, double b) {
  const double top = std::max(a, b);
  return top + std::log1p(std::exp(std::min(a, b) - top));
}

// n log(p), 0 for no reads whatever p (a read error at the edge of its
// range makes p 0 or 1).
double readsLog(int n, double p) {
  return n == 0 ? 0.0 : n * std::log(p);
}

// a / (a + b), one half when both are zero.
double share(double a, double b) {
  return a + b > 0 ? a / (a + b) : 0.5;
}

}  // namespace

ReadEvidence readEvidence(int altReads, int refReads, double readError) {
  const double e = readError;
  const double logRight = std::log1p(-e);
  const double logWrong = std::log(e);
  // The reads as read, and the reads as a whole-cell error would show them.
  const double altAsRead = altReads * logRight + refReads * logWrong;
  const double refAsRead = altReads * logWrong + refReads * logRight;
  const double logAlt = logAdd(logRight + altAsRead, logWrong + refAsRead);
  const double logRef = logAdd(logRight + refAsRead, logWrong + altAsRead);
  const double logMixed = (altReads + refReads) * std::log(0.5);
  const double top = std::max({logAlt, logRef, logMixed});
  const auto scaled = [&](double x) { return std::exp(std::max(x - top, -kMaxReadEvidence)); };
  return {scaled(logAlt), scaled(logRef), scaled(logMixed)};
}

ReadEvidence readEvidence(int altReads, int refReads, double readError, double ambient,
                          double poolAlt) {
  const double e = readError, a = ambient;
  // Chance that one read shows ALT when the gamete carries ALT, REF, or
  // (two gametes) either.
  const double onAlt = (1 - a) * (1 - e) + a * poolAlt;
  const double onRef = (1 - a) * e + a * poolAlt;
  const double onMixed = 0.5 * (onAlt + onRef);
  const int n = altReads + refReads;
  if (n > 8) {
    const double altAsRead = readsLog(altReads, onAlt) + readsLog(refReads, 1 - onAlt);
    const double refAsRead = readsLog(altReads, onRef) + readsLog(refReads, 1 - onRef);
    const double logAlt = logAdd(std::log1p(-e) + altAsRead, std::log(e) + refAsRead);
    const double logRef = logAdd(std::log1p(-e) + refAsRead, std::log(e) + altAsRead);
    const double logMixed = readsLog(altReads, onMixed) + readsLog(refReads, 1 - onMixed);
    const double top = std::max({logAlt, logRef, logMixed});
    const auto scaled = [&](double x) { return std::exp(std::max(x - top, -kMaxReadEvidence)); };
    return {scaled(logAlt), scaled(logRef), scaled(logMixed)};
  }
  // Few reads: the products stay far above underflow, so no logarithms.
  double altAsRead = 1.0, refAsRead = 1.0, mixed = 1.0;
  for (int i = 0; i < altReads; ++i) {
    altAsRead *= onAlt;
    refAsRead *= onRef;
    mixed *= onMixed;
  }
  for (int i = 0; i < refReads; ++i) {
    altAsRead *= 1 - onAlt;
    refAsRead *= 1 - onRef;
    mixed *= 1 - onMixed;
  }
  const double alt = (1 - e) * altAsRead + e * refAsRead;
  const double ref = (1 - e) * refAsRead + e * altAsRead;
  const double top = std::max({alt, ref, mixed});
  const double least = std::exp(-kMaxReadEvidence);
  return {std::max(alt / top, least), std::max(ref / top, least), std::max(mixed / top, least)};
}

GenotypeLogs genotypeLogs(int altReads, int refReads, double readError, double ambient) {
  const double e = readError, a = ambient;
  // log P(reads) when each read shows ALT with chance `onAlt` as read, or
  // `wrong` after a whole-cell error.
  const auto logOf = [&](double onAlt, double wrong) {
    const double asRead = readsLog(altReads, onAlt) + readsLog(refReads, 1 - onAlt);
    const double asWrong = readsLog(altReads, wrong) + readsLog(refReads, 1 - wrong);
    return logAdd(std::log1p(-e) + asRead, std::log(e) + asWrong);
  };
  const double hetOnAlt = (1 - a) * (1 - e) + 0.5 * a, hetOnRef = (1 - a) * e + 0.5 * a;
  return {logOf(hetOnAlt, hetOnRef), logOf(hetOnRef, hetOnAlt),
          logOf((1 - a) * (1 - e) + a, (1 - a) * e + a), logOf((1 - a) * e, (1 - a) * (1 - e))};
}

EvidenceTable::EvidenceTable(double readError) : readError_(readError) {
  for (int a = 0; a < kSmall; ++a)
    for (int r = 0; r < kSmall; ++r) small_[a * kSmall + r] = readEvidence(a, r, readError);
}

double switchChance(std::int64_t distance, double ratePerBp) {
  return 0.5 *
         -std::expm1(-2.0 * ratePerBp * static_cast<double>(std::max<std::int64_t>(0, distance)));
}

double haplotypeOneBetween(double leftOne, double leftSwitch, double rightOne, double rightSwitch) {
  const double fromLeft = leftSwitch * (1 - leftOne) + (1 - leftSwitch) * leftOne;
  const double fromRight = rightSwitch * (1 - rightOne) + (1 - rightSwitch) * rightOne;
  return share(fromLeft * fromRight, (1 - fromLeft) * (1 - fromRight));
}

void setSwitches(Track& track, double ratePerBp) {
  track.switches.resize(track.pos.size());
  for (std::size_t i = 0; i < track.pos.size(); ++i)
    track.switches[i] = i == 0 ? 0.0 : switchChance(track.pos[i] - track.pos[i - 1], ratePerBp);
}

namespace {

// Emission of state k at phase `phase`: single states are the haplotype;
// doublet states are z1 * 2 + z2.
template <int K>
double emission(const ReadEvidence& ev, int k, int phase) {
  if constexpr (K == 2) {
    return k == phase ? ev.alt : ev.ref;
  } else {
    const int z1 = k >> 1, z2 = k & 1;
    if (z1 != z2) return ev.mixed;
    return z1 == phase ? ev.alt : ev.ref;
  }
}

// Inlined into every step: left to itself the compiler calls the doublet's.
template <int K>
[[gnu::always_inline]] inline void transition(const double* from, double* to, double r) {
  if constexpr (K == 2) {
    to[0] = (1 - r) * from[0] + r * from[1];
    to[1] = r * from[0] + (1 - r) * from[1];
  } else {
    // Each gamete of the doublet switches on its own.
    double mid[4];
    for (int z2 = 0; z2 < 2; ++z2) {
      mid[0 + z2] = (1 - r) * from[0 + z2] + r * from[2 + z2];
      mid[2 + z2] = r * from[0 + z2] + (1 - r) * from[2 + z2];
    }
    for (int z1 = 0; z1 < 2; ++z1) {
      to[2 * z1] = (1 - r) * mid[2 * z1] + r * mid[2 * z1 + 1];
      to[2 * z1 + 1] = r * mid[2 * z1] + (1 - r) * mid[2 * z1 + 1];
    }
  }
}

// The forward chances and the backward messages are brought back to a sum
// of 1 every kRescaleSteps observations, not at each: their sums then never
// wait on a division from one observation to the next. A chance falls at
// most exp(-kMaxReadEvidence) an observation, so between two rescalings it
// stays above exp(-90), and a product of the two above exp(-180).
constexpr std::size_t kRescaleSteps = 4;

// Both forward sweeps' rescaling after observation i of forward chances
// `alpha` that sum to `sum`: every kRescaleSteps observations and after the
// last, the sums' product taken into `logLikelihood` every fourth time and
// at the end, before it can underflow (each sum is at least exp(-120)).
template <int K>
[[gnu::always_inline]] inline void rescaleForward(double* alpha, double sum, std::size_t i,
                                                  bool last, double& scale, double& logLikelihood) {
  if (i % kRescaleSteps != kRescaleSteps - 1 && !last) return;
  scale *= sum;
  if (i % (4 * kRescaleSteps) == 4 * kRescaleSteps - 1 || last) {
    logLikelihood += std::log(scale);
    scale = 1.0;
  }
  const double inverse = 1.0 / sum;
  for (int k = 0; k < K; ++k) alpha[k] *= inverse;
}

template <int K>
void runModel(const Track& track, bool likelihoodOnly, TrackResult& result,
              std::vector<double>& scratch) {
  const std::size_t n = track.size();
  // Sized only: every entry is written below (the forward chances in the
  // forward sweep, the rest in the backward one, which likelihoodOnly skips).
  result.evidence.resize(n);
  if constexpr (K == 2) {
    result.haplotypeOne.resize(n);
    result.haplotypeOneOthers.resize(n);
    result.forwardOne.resize(n);
    result.backwardOne.resize(n);
  }
  result.logLikelihood = 0.0;
  if (n == 0) return;
  scratch.resize(n * K * 2);
  double* predicted = scratch.data();  // forward chances before each observation, unscaled
  double* emit = predicted + n * K;    // emissions with the phase as the others see it
  double alpha[K];
  for (int k = 0; k < K; ++k) predicted[k] = 1.0 / K;
  double scale = 1.0;
  for (std::size_t i = 0; i < n; ++i) {
    const double p = track.phaseOne[i];
    double* e = emit + i * K;
    double sum = 0.0;
    for (int k = 0; k < K; ++k) {
      e[k] =
          p * emission<K>(track.evidence[i], k, 1) + (1 - p) * emission<K>(track.evidence[i], k, 0);
      alpha[k] = predicted[i * K + k] * e[k];
      sum += alpha[k];
    }
    if constexpr (K == 2) result.forwardOne[i] = alpha[1] / sum;
    rescaleForward<K>(alpha, sum, i, i + 1 == n, scale, result.logLikelihood);
    if (i + 1 < n) transition<K>(alpha, predicted + (i + 1) * K, track.switches[i + 1]);
  }
  if (likelihoodOnly) return;
  double beta[K], next[K];
  for (int k = 0; k < K; ++k) beta[k] = 1.0;
  for (std::size_t i = n; i-- > 0;) {
    if (i + 1 < n) {
      const double* e = emit + (i + 1) * K;
      for (int k = 0; k < K; ++k) next[k] = e[k] * beta[k];
      transition<K>(next, beta, track.switches[i + 1]);
      if (i % kRescaleSteps == 0) {
        double sum = 0.0;
        for (int k = 0; k < K; ++k) sum += beta[k];
        const double inverse = 1.0 / sum;
        for (int k = 0; k < K; ++k) beta[k] = sum > 0 ? beta[k] * inverse : 1.0;
      }
    }
    double others[K], othersSum = 0.0;
    for (int k = 0; k < K; ++k) {
      others[k] = predicted[i * K + k] * beta[k];
      othersSum += others[k];
    }
    double one = 0.0, zero = 0.0;
    for (int k = 0; k < K; ++k) {
      one += others[k] * emission<K>(track.evidence[i], k, 1);
      zero += others[k] * emission<K>(track.evidence[i], k, 0);
    }
    // The odds for now, their logarithms all at once below: a side of no
    // chance at all gives the odds' far end, which the clamp takes to the
    // bound, and two such sides even odds.
    result.evidence[i] = one > 0 && zero > 0 ? one / zero
                         : one > zero        ? DBL_MAX
                         : zero > one        ? 0.0
                                             : 1.0;
    if constexpr (K == 2) {
      result.haplotypeOneOthers[i] = othersSum > 0 ? others[1] / othersSum : 0.5;
      const double* e = emit + i * K;
      const double withOwn0 = others[0] * e[0], withOwn1 = others[1] * e[1];
      result.haplotypeOne[i] = share(withOwn1, withOwn0);
      const double back0 = e[0] * beta[0], back1 = e[1] * beta[1];
      result.backwardOne[i] = share(back1, back0);
    }
  }
  logsInPlace(result.evidence.data(), n);
  for (double& x : result.evidence) x = std::clamp(x, -kMaxEvidence, kMaxEvidence);
}

// One forward step of runModel: observation i's emissions taken into the
// forward chances `predicted`, rescaled as runModel rescales them, then
// moved on by `nextSwitch` when another observation follows.
template <int K>
void forwardStep(const ReadEvidence& ev, double p, std::size_t i, bool hasNext, double nextSwitch,
                 double* predicted, double& scale, double& logLikelihood) {
  double alpha[K];
  double sum = 0.0;
  for (int k = 0; k < K; ++k) {
    const double e = p * emission<K>(ev, k, 1) + (1 - p) * emission<K>(ev, k, 0);
    alpha[k] = predicted[k] * e;
    sum += alpha[k];
  }
  rescaleForward<K>(alpha, sum, i, !hasNext, scale, logLikelihood);
  if (hasNext) transition<K>(alpha, predicted, nextSwitch);
}

}  // namespace

void trackLikelihoods(const Track& track, double& single, double& doublet) {
  single = 0.0;
  doublet = 0.0;
  const std::size_t n = track.size();
  if (n == 0) return;
  double one[2], two[4];
  for (double& x : one) x = 1.0 / 2;
  for (double& x : two) x = 1.0 / 4;
  double scaleOne = 1.0, scaleTwo = 1.0;
  for (std::size_t i = 0; i < n; ++i) {
    const bool hasNext = i + 1 < n;
    const double nextSwitch = hasNext ? track.switches[i + 1] : 0.0;
    forwardStep<2>(track.evidence[i], track.phaseOne[i], i, hasNext, nextSwitch, one, scaleOne,
                   single);
    forwardStep<4>(track.evidence[i], track.phaseOne[i], i, hasNext, nextSwitch, two, scaleTwo,
                   doublet);
  }
}

void runTrack(const Track& track, bool doublet, TrackResult& result, std::vector<double>& scratch,
              bool likelihoodOnly) {
  if (doublet)
    runModel<4>(track, likelihoodOnly, result, scratch);
  else
    runModel<2>(track, likelihoodOnly, result, scratch);
}

}  // namespace haplomap
