// haplomap's model at its parts, against answers worked out by hand: the
// switch chance at known map distances, a cell's read evidence both ways,
// the chance between two observations, and forward-backward on small cells
// checked against the sum over every path.
#include "haplomap/hmm.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

using namespace haplomap;

constexpr double kTight = 1e-12;

// Haldane: r = (1 - exp(-2d)) / 2 at d Morgans, d = distance * rate.
struct SwitchCase {
  const char* name;
  std::int64_t distance;
  double ratePerBp;
  double chance;
};

class SwitchChance : public testing::TestWithParam<SwitchCase> {};

TEST_P(SwitchChance, FollowsHaldanesMap) {
  const SwitchCase& c = GetParam();
  EXPECT_NEAR(switchChance(c.distance, c.ratePerBp), c.chance, kTight)
      << c.distance << " bp at " << c.ratePerBp;
}

INSTANTIATE_TEST_SUITE_P(
    KnownDistances, SwitchChance,
    testing::Values(SwitchCase{"SameSnp", 0, 1e-8, 0.0},
                    // A position before the last one switches nothing.
                    SwitchCase{"Backwards", -500, 1e-8, 0.0},
                    // 1 cM: (1 - e^-0.02) / 2.
                    SwitchCase{"OneCentimorgan", 1'000'000, 1e-8, 0.0099006633466223},
                    // Half a Morgan: (1 - e^-1) / 2.
                    SwitchCase{"HalfAMorgan", 50'000'000, 1e-8, 0.3160602794142788},
                    // One Morgan: (1 - e^-2) / 2.
                    SwitchCase{"OneMorgan", 100'000'000, 1e-8, 0.4323323583816936},
                    // The same Morgan at another rate.
                    SwitchCase{"OneMorganAtAHighRate", 1'000, 1e-3, 0.4323323583816936},
                    // Unlinked SNPs are a coin's toss.
                    SwitchCase{"Unlinked", 10'000'000'000, 1e-8, 0.5}),
    [](const testing::TestParamInfo<SwitchCase>& info) { return std::string(info.param.name); });

TEST(SwitchChance, SetSwitchesTakesEachGapFromTheObservationBefore) {
  Track track;
  track.pos = {100, 1'000'100, 51'000'100, 51'000'100};
  setSwitches(track, 1e-8);
  ASSERT_EQ(track.switches.size(), 4u);
  EXPECT_EQ(track.switches[0], 0.0);
  EXPECT_NEAR(track.switches[1], 0.0099006633466223, kTight);
  EXPECT_NEAR(track.switches[2], 0.3160602794142788, kTight);
  EXPECT_EQ(track.switches[3], 0.0);
}

// A cell's reads at a SNP with read error e: carrying ALT, all a reads show
// it and r show REF, or (chance e) every read is flipped; carrying REF, the
// mirror; from two gametes that differ, each read is either allele, 1/2
// each. The three are scaled so that the largest is 1.
struct EvidenceCase {
  const char* name;
  int alt;
  int ref;
  double readError;
  ReadEvidence expected;
};

class ReadEvidenceOf : public testing::TestWithParam<EvidenceCase> {};

TEST_P(ReadEvidenceOf, MatchesTheHandWorkedChances) {
  const EvidenceCase& c = GetParam();
  const ReadEvidence got = readEvidence(c.alt, c.ref, c.readError);
  EXPECT_NEAR(got.alt, c.expected.alt, 1e-12);
  EXPECT_NEAR(got.ref, c.expected.ref, 1e-12);
  EXPECT_NEAR(got.mixed, c.expected.mixed, 1e-12);
  // The same reads with the alleles swapped give the mirror image.
  const ReadEvidence mirror = readEvidence(c.ref, c.alt, c.readError);
  EXPECT_NEAR(mirror.alt, got.ref, 1e-12);
  EXPECT_NEAR(mirror.ref, got.alt, 1e-12);
  EXPECT_NEAR(mirror.mixed, got.mixed, 1e-12);
  // The program's lookup gives the same answer.
  const ReadEvidence looked = EvidenceTable(c.readError)(c.alt, c.ref);
  EXPECT_NEAR(looked.alt, got.alt, 1e-12);
  EXPECT_NEAR(looked.ref, got.ref, 1e-12);
  EXPECT_NEAR(looked.mixed, got.mixed, 1e-12);
}

INSTANTIATE_TEST_SUITE_P(
    HandWorked, ReadEvidenceOf,
    testing::Values(
        // No reads say nothing.
        EvidenceCase{"NoReads", 0, 0, 0.1, {1.0, 1.0, 1.0}},
        // ALT .9*.9 + .1*.1 = .82, REF .9*.1 + .1*.9 = .18, mixed .5.
        EvidenceCase{"OneAltRead", 1, 0, 0.1, {1.0, 0.18 / 0.82, 0.5 / 0.82}},
        // ALT .9*.81 + .1*.01 = .73, REF .9*.01 + .1*.81 = .09, mixed .25.
        EvidenceCase{"TwoAltReads", 2, 0, 0.1, {1.0, 0.09 / 0.73, 0.25 / 0.73}},
        // ALT = REF = .9*.9*.1 + .1*.1*.9 = .09, mixed .25: both alleles
        // point to two gametes.
        EvidenceCase{"OneOfEach", 1, 1, 0.1, {0.36, 0.36, 1.0}},
        // ALT .99*.99^2*.01 + .01*.01^2*.99, REF the mirror, mixed 1/8.
        EvidenceCase{"TwoAltOneRef",
                     2,
                     1,
                     0.01,
                     {(0.99 * 0.99 * 0.99 * 0.01 + 0.01 * 0.01 * 0.01 * 0.99) / 0.125,
                      (0.99 * 0.01 * 0.01 * 0.99 + 0.01 * 0.99 * 0.99 * 0.01) / 0.125, 1.0}},
        // Past the lookup's small counts: ALT .9*.9^10 + .1*.1^10,
        // REF .9*.1^10 + .1*.9^10, mixed 2^-10.
        EvidenceCase{"TenAltReads",
                     10,
                     0,
                     0.1,
                     {1.0,
                      (0.9 * std::pow(0.1, 10) + 0.1 * std::pow(0.9, 10)) /
                          (0.9 * std::pow(0.9, 10) + 0.1 * std::pow(0.1, 10)),
                      std::pow(0.5, 10) / (0.9 * std::pow(0.9, 10) + 0.1 * std::pow(0.1, 10))}}),
    [](const testing::TestParamInfo<EvidenceCase>& info) { return std::string(info.param.name); });

// Between an observation whose forward chance of haplotype 1 is .9 and one
// whose backward message is .8: from the left .1*.1 + .9*.9 = .82 after a
// switch chance .1, from the right .2*.2 + .8*.8 = .68 after .2.
TEST(HaplotypeOneBetween, CombinesBothSidesThroughTheirSwitches) {
  EXPECT_NEAR(haplotypeOneBetween(0.9, 0.1, 0.8, 0.2), 0.82 * 0.68 / (0.82 * 0.68 + 0.18 * 0.32),
              kTight);
  // A missing side is 0.5 with no switch and leaves the other as it is.
  EXPECT_NEAR(haplotypeOneBetween(0.9, 0.1, 0.5, 0.0), 0.82, kTight);
  EXPECT_NEAR(haplotypeOneBetween(0.5, 0.0, 0.8, 0.2), 0.68, kTight);
  // Far from both, the haplotype is a coin's toss.
  EXPECT_NEAR(haplotypeOneBetween(0.9, 0.5, 0.1, 0.5), 0.5, kTight);
  // Certain but opposite sides, each one switch chance away.
  EXPECT_NEAR(haplotypeOneBetween(1.0, 0.25, 0.0, 0.25), 0.5, kTight);
  EXPECT_NEAR(haplotypeOneBetween(1.0, 0.1, 0.0, 0.3), 0.9 * 0.3 / (0.9 * 0.3 + 0.1 * 0.7), kTight);
}

// A cell seen at two SNPs whose phase is 1, reads giving ALT .8 / REF .2 at
// the first and ALT .3 / REF .6 at the second, switch chance .1 between.
// By hand, with e0 = (.2, .8) and e1 = (.6, .3) for haplotypes (0, 1):
//   forward at 0: (.1, .4) / .5 = (.2, .8); predicted at 1: (.26, .74);
//   forward at 1: (.156, .222) / .378; likelihood .5 * .378 = .189;
//   backward from 1 on to 0: (.9*.6 + .1*.3, .1*.6 + .9*.3) = (.57, .33);
//   haplotype 1 at 0: .8 * .33 / .378; without its reads: .33 / .9;
//   phase evidence at 0: log((.57*.2 + .33*.8) / (.57*.8 + .33*.2)).
TEST(ForwardBackward, SingleGameteOnTwoSnpsByHand) {
  Track track;
  track.pos = {1000, 2000};
  track.switches = {0.0, 0.1};
  track.phaseOne = {1.0, 1.0};
  track.evidence = {{0.8, 0.2, 0.5}, {0.3, 0.6, 0.5}};
  TrackResult result;
  std::vector<double> scratch;
  runTrack(track, false, result, scratch);
  EXPECT_NEAR(result.logLikelihood, std::log(0.189), kTight);
  ASSERT_EQ(result.forwardOne.size(), 2u);
  EXPECT_NEAR(result.forwardOne[0], 0.8, kTight);
  EXPECT_NEAR(result.forwardOne[1], 0.222 / 0.378, kTight);
  EXPECT_NEAR(result.haplotypeOne[0], 0.8 * 0.33 / 0.378, kTight);
  EXPECT_NEAR(result.haplotypeOne[1], 0.222 / 0.378, kTight);
  EXPECT_NEAR(result.haplotypeOneOthers[0], 0.33 / 0.9, kTight);
  EXPECT_NEAR(result.haplotypeOneOthers[1], 0.74, kTight);
  EXPECT_NEAR(result.backwardOne[0], 0.8 * 0.33 / (0.8 * 0.33 + 0.2 * 0.57), kTight);
  EXPECT_NEAR(result.backwardOne[1], 0.3 / 0.9, kTight);
  EXPECT_NEAR(result.evidence[0], std::log((0.57 * 0.2 + 0.33 * 0.8) / (0.57 * 0.8 + 0.33 * 0.2)),
              kTight);
  EXPECT_NEAR(result.evidence[1], std::log((0.26 * 0.6 + 0.74 * 0.3) / (0.26 * 0.3 + 0.74 * 0.6)),
              kTight);
  // The likelihood alone is the same number.
  TrackResult alone;
  runTrack(track, false, alone, scratch, true);
  EXPECT_NEAR(alone.logLikelihood, result.logLikelihood, kTight);
}

// The chance of the reads at observation i in state k when the SNP's phase
// is `phase`: a single gamete's state is its haplotype; a doublet's is
// z1 * 2 + z2 and shows the mixed evidence where its gametes differ.
double emitted(const ReadEvidence& ev, bool doublet, int k, int phase) {
  const int z1 = doublet ? k >> 1 : k, z2 = doublet ? k & 1 : k;
  if (z1 != z2) return ev.mixed;
  return z1 == phase ? ev.alt : ev.ref;
}

// Chance of going from state k to state j after switch chance r: each
// gamete switches on its own.
double moved(bool doublet, int k, int j, double r) {
  auto one = [r](int a, int b) { return a == b ? 1 - r : r; };
  return doublet ? one(k >> 1, j >> 1) * one(k & 1, j & 1) : one(k, j);
}

// What runTrack should give, summed over every path of states and every
// phase of the observation in question.
struct PathSums {
  double likelihood = 0;
  std::vector<double> haplotypeOne, haplotypeOneOthers, evidence;
};

PathSums sumOverPaths(const Track& track, bool doublet) {
  const int states = doublet ? 4 : 2;
  const std::size_t n = track.size();
  auto mixedPhase = [&](std::size_t i, int k) {
    const double p = track.phaseOne[i];
    return p * emitted(track.evidence[i], doublet, k, 1) +
           (1 - p) * emitted(track.evidence[i], doublet, k, 0);
  };
  std::vector<double> one(n), othersOne(n), othersAll(n), phaseOne(n), phaseZero(n);
  PathSums sums;
  std::vector<int> path(n, 0);
  for (;;) {
    double prior = 1.0 / states;
    for (std::size_t i = 1; i < n; ++i)
      prior *= moved(doublet, path[i - 1], path[i], track.switches[i]);
    double all = prior;
    for (std::size_t i = 0; i < n; ++i) all *= mixedPhase(i, path[i]);
    sums.likelihood += all;
    for (std::size_t i = 0; i < n; ++i) {
      double others = prior;
      for (std::size_t j = 0; j < n; ++j)
        if (j != i) others *= mixedPhase(j, path[j]);
      othersAll[i] += others;
      if (path[i] == 1) {
        one[i] += all;
        othersOne[i] += others;
      }
      phaseOne[i] += others * emitted(track.evidence[i], doublet, path[i], 1);
      phaseZero[i] += others * emitted(track.evidence[i], doublet, path[i], 0);
    }
    std::size_t i = 0;
    while (i < n && ++path[i] == states) path[i++] = 0;
    if (i == n) break;
  }
  for (std::size_t i = 0; i < n; ++i) {
    sums.haplotypeOne.push_back(one[i] / sums.likelihood);
    sums.haplotypeOneOthers.push_back(othersOne[i] / othersAll[i]);
    sums.evidence.push_back(std::log(phaseOne[i] / phaseZero[i]));
  }
  return sums;
}

// Four SNPs of uncertain phase: the forward-backward passes of the single
// gamete and of the doublet give what the sum over all paths gives.
TEST(ForwardBackward, EqualsTheSumOverEveryPath) {
  Track track;
  track.pos = {1'000, 400'000, 9'000'000, 9'000'050};
  setSwitches(track, 1e-8);
  track.phaseOne = {0.9, 0.2, 0.5, 0.99};
  track.evidence = {readEvidence(2, 0, 0.05), readEvidence(1, 1, 0.05), readEvidence(0, 3, 0.05),
                    readEvidence(1, 0, 0.05)};
  std::vector<double> scratch;
  for (const bool doublet : {false, true}) {
    TrackResult result;
    runTrack(track, doublet, result, scratch);
    const PathSums sums = sumOverPaths(track, doublet);
    const std::string model = doublet ? "doublet" : "single gamete";
    EXPECT_NEAR(result.logLikelihood, std::log(sums.likelihood), 1e-10) << model;
    for (std::size_t i = 0; i < track.size(); ++i) {
      EXPECT_NEAR(result.evidence[i], sums.evidence[i], 1e-10) << model << " at " << i;
      if (doublet) continue;
      EXPECT_NEAR(result.haplotypeOne[i], sums.haplotypeOne[i], 1e-10) << i;
      EXPECT_NEAR(result.haplotypeOneOthers[i], sums.haplotypeOneOthers[i], 1e-10) << i;
    }
  }
}

// A long track whose every read is about as unlikely as the model lets it
// be, whatever the path: scaling every read's chances up by one factor must
// leave every posterior as it was and move the log-likelihood by the factor's
// logarithm once per observation, with nothing lost to underflow between
// the rescalings.
TEST(ForwardBackward, KeepsALongTrackOfTheLeastLikelyReadsExact) {
  const double least = std::exp(-kMaxReadEvidence);
  for (const std::size_t n : {1u, 3u, 4u, 5u, 999u, 1000u}) {
    Track tiny, scaled;
    for (std::size_t i = 0; i < n; ++i) {
      const auto pos = static_cast<std::int64_t>(1'000 + 30'000 * i);
      const double phase = i % 2 ? 0.9 : 0.2;
      const ReadEvidence ev = i % 3 ? ReadEvidence{1.0, 2.0, 1.5} : ReadEvidence{2.0, 1.0, 1.0};
      tiny.pos.push_back(pos);
      tiny.phaseOne.push_back(phase);
      tiny.evidence.push_back({least * ev.alt, least * ev.ref, least * ev.mixed});
      scaled.pos.push_back(pos);
      scaled.phaseOne.push_back(phase);
      scaled.evidence.push_back(ev);
    }
    setSwitches(tiny, 1e-7);
    setSwitches(scaled, 1e-7);
    const double shift = -kMaxReadEvidence * static_cast<double>(n);
    std::vector<double> scratch;
    for (const bool doublet : {false, true}) {
      const std::string model = std::to_string(n) + (doublet ? " doublet" : " single");
      TrackResult got, want;
      runTrack(tiny, doublet, got, scratch);
      runTrack(scaled, doublet, want, scratch);
      EXPECT_NEAR(got.logLikelihood, want.logLikelihood + shift, 1e-9 * static_cast<double>(n))
          << model;
      for (std::size_t i = 0; i < n; ++i) {
        ASSERT_NEAR(got.evidence[i], want.evidence[i], 1e-9) << model << " at " << i;
        if (doublet) continue;
        ASSERT_NEAR(got.haplotypeOne[i], want.haplotypeOne[i], 1e-9) << model << " at " << i;
        ASSERT_NEAR(got.haplotypeOneOthers[i], want.haplotypeOneOthers[i], 1e-9)
            << model << " at " << i;
      }
    }
  }
}

// The two models side by side give runTrack's likelihoods bit for bit: on
// no observations, a few, and past the 16 after which the scale is taken
// into the logarithm.
TEST(TrackLikelihoods, AreRunTracksBitForBit) {
  for (const std::size_t n : {0u, 1u, 5u, 16u, 17u, 40u}) {
    Track track;
    for (std::size_t i = 0; i < n; ++i) {
      track.pos.push_back(static_cast<std::int64_t>(1'000 + 250'000 * i + 37 * i * i));
      track.phaseOne.push_back(i % 3 == 0 ? 0.5 : 0.05 + 0.9 * static_cast<double>(i % 7) / 6);
      track.evidence.push_back(readEvidence(static_cast<int>(i % 3), static_cast<int>(i % 2), 0.02,
                                            0.1, 0.3 + 0.01 * static_cast<double>(i)));
    }
    setSwitches(track, 2e-8);
    std::vector<double> scratch;
    TrackResult single, doublet;
    runTrack(track, false, single, scratch, true);
    runTrack(track, true, doublet, scratch, true);
    double singleBoth = 1.0, doubletBoth = 1.0;
    trackLikelihoods(track, singleBoth, doubletBoth);
    EXPECT_EQ(singleBoth, single.logLikelihood) << n << " observations";
    EXPECT_EQ(doubletBoth, doublet.logLikelihood) << n << " observations";
  }
}

}  // namespace
