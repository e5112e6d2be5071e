#include "phasing.hpp"

#include <algorithm>
#include <array>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>
#include <numeric>

#include "bysnp.hpp"
#include "hmm.hpp"
#include "logs.hpp"
#include "threads.hpp"
#include "utils/hugepages.hpp"
#include "windows.hpp"

namespace haplomap {

std::string_view toText(SnpStatus status) {
  switch (status) {
    case SnpStatus::phased:
      return "phased";
    case SnpStatus::unseen:
      return "unseen";
    case SnpStatus::homRef:
      return "hom_ref";
    case SnpStatus::homAlt:
      return "hom_alt";
    case SnpStatus::notSnv:
      return "not_snv";
    case SnpStatus::errorProne:
      return "filtered_error_prone";
    case SnpStatus::doubletOnly:
      return "filtered_doublet_only";
    case SnpStatus::phaseContradicted:
      return "phase_contradicted";
  }
  return "unseen";
}

std::string_view toText(CellStatus status) {
  switch (status) {
    case CellStatus::single:
      return "single";
    case CellStatus::doublet:
      return "doublet";
    case CellStatus::sparse:
      return "sparse";
  }
  return "single";
}

namespace {

// log(exp(a) + exp(b)), either may be minus infinity.
double logAddTwo(double a, double b) {
  if (a < b) std::swap(a, b);
  if (b == -std::numeric_limits<double>::infinity()) return a;
  return a + std::log1p(std::exp(b - a));
}

double logistic(double x) {
  return 1.0 / (1.0 + std::exp(-x));
}

// Chance that a cell's window sign is right at the start: nine times in
// ten.
constexpr double kStartTrust = 0.9;
// A cell's path at a SNP counts as known, for the SNP tests, beyond this.
constexpr double kKnownPath = 0.95;
// Doublet-only SNPs are phased from doublets beyond these log odds (0.98):
// more than one doublet's reads must agree.
const double kDoubletPhase = std::log(49.0);
// A given phase, as the cells' models read it, and as the outputs hold it.
constexpr double kGivenOne = 1 - 1e-4;
constexpr double kGivenPhase = 20.0;
// And the prior share of homozygous ALT, and of REF, at a row of given
// phase, whatever the panel's share.
constexpr double kGivenHomShare = 0.01;
// The gametes contradict a given phase when their evidence for the other
// phase is more than one read error of a well-placed gamete gives (about
// 5.3 at the default error): at least two gametes must disagree.
constexpr double kContradictedPhase = 8.0;
// A SNP phased from its one read is wrong as often as a read shows the other
// haplotype; past one in a hundred, such SNPs would make most of a study's
// phasing errors.
constexpr double kNoisyOneRead = 0.01;

bool mixedReads(const Study& study, std::int64_t i) {
  return study.obsAlt[i] > 0 && study.obsRef[i] > 0;
}

// What a pass reads of a SNP's row for each cell that saw it, side by side:
// a cell's SNPs lie far apart, so each costs one cache line rather than one
// per array.
struct alignas(32) PassRow {
  double phase = 0.0;
  std::int64_t pos = 0;
  float poolAlt = 0.0f;
  std::int32_t chrom = 0;
  std::uint8_t used = 0;
};

// What one pass over the cells leaves per cell.
struct CellFit {
  double singleLikelihood = 0.0;
  double doubletLikelihood = 0.0;
};

// A SNP whose cells on either haplotype show the same allele is not
// heterozygous, or its reads are unreliable: `against` of `seen` known
// paths contradict the better phase.
bool contradicted(std::int32_t against, std::int32_t seen) {
  return against >= 3 && against >= 0.3 * seen;
}

// Where a cell's path is on haplotype 1 with chance `one`: 1 when beyond
// doubt (0.9) on haplotype 1, -1 when on haplotype 0, 0 when unsure.
std::int8_t surePath(float one) {
  constexpr double kSure = 0.9;
  if (one >= kSure) return 1;
  return one < kSure && one > 1 - kSure ? 0 : -1;
}

// mendSwitches (below) on chromosome k, on `threads` threads.
std::int64_t mendChromosome(const Study& study, const std::vector<std::int8_t>& pathSure,
                            Phasing& ph, std::size_t k, int threads,
                            std::vector<UnmendedSwitch>* found) {
  // Fewer cells switching together are as likely a chance meeting of
  // crossovers near a chromosome's end, where few cells are known.
  constexpr std::int32_t kFewestSwitching = 5;
  // Half-widths of the gaps, as shares of the mean distance between a
  // gamete's crossovers: at a tenth, a fifth of the cells cross over in
  // the gap, well below the half that a switch error makes.
  constexpr double kGaps[] = {0.0, 0.01, 0.03, 0.1};
  // Where the cells have this many sure SNPs on a chromosome on average, a
  // stretch of scrambled phase holds enough of each cell's SNPs for its
  // paths to switch at one place, so no gap is needed (and none is
  // counted: at donor scale it would cost more than the pass).
  constexpr double kDenseSure = 200.0;
  const std::int64_t n = static_cast<std::int64_t>(study.chromRows[k].size());
  if (n < 2) return 0;
  std::vector<std::int64_t> posByRank(n);
  for (std::int64_t rank = 0; rank < n; ++rank)
    posByRank[rank] = study.rowPos[study.chromRows[k][rank]];
  // Per boundary b (between ranks b and b + 1): cells known on both sides
  // of the gap around it, and of them the cells whose path differs across
  // (a pair of known observations at ranks a < b adds one at a and takes
  // one at b). Without a gap each thread counts the observations of a
  // stretch of ranks, in blocks whose counts stay in cache, and a pair that
  // starts before the stretch adds its one at a afterwards; across a gap,
  // per slice of cells, then added up: integers, so in any order.
  const std::int64_t slices =
      std::max<std::int64_t>(1, std::min<std::int64_t>(threads, study.nCells));
  std::vector<std::vector<std::int32_t>> acrossBy(slices), switchingBy(slices);
  std::vector<std::int32_t> turns, switchedNear;
  std::int64_t sureSeen = 0;
  // Each cell's observations on the chromosome, found once for every
  // stretch and gap.
  std::vector<std::pair<std::int64_t, std::int64_t>> range(static_cast<std::size_t>(study.nCells));
  forSlices(study.nCells, threads, [&](std::int64_t from, std::int64_t to, int) {
    for (std::int64_t c = from; c < to; ++c)
      range[c] = cellChromRange(study, c, static_cast<std::int32_t>(k));
  });
  for (double gapShare : kGaps) {
    const std::int64_t gap = static_cast<std::int64_t>(gapShare / std::max(ph.ratePerBp[k], 1e-12));
    if (gapShare > 0 && (gap <= 0 || sureSeen >= kDenseSure * static_cast<double>(study.nCells)))
      continue;
    std::vector<std::int32_t>& across = acrossBy[0];
    std::vector<std::int32_t>& switching = switchingBy[0];
    if (gap == 0) {
      across.assign(n + 1, 0);
      switching.assign(n + 1, 0);
      const auto rankOf = [&](std::int64_t i) { return study.rowRank[study.obsRow[i]]; };
      const std::int64_t stretches = std::max<std::int64_t>(1, std::min<std::int64_t>(threads, n));
      std::vector<std::vector<std::pair<std::int32_t, bool>>> startsBefore(stretches);
      std::vector<std::int64_t> sureIn(stretches, 0);
      forSlices(n, threads, [&](std::int64_t rankFrom, std::int64_t rankTo, int slice) {
        // Per cell: its next observation, the end of its run on the
        // chromosome, and its last known observation before the next (-1:
        // none).
        std::vector<std::int64_t> next(study.nCells), end(study.nCells), previous(study.nCells);
        for (std::int64_t c = 0; c < study.nCells; ++c) {
          const auto [first, last] = range[c];
          next[c] = firstFromRank(study, first, last, rankFrom);
          end[c] = last;
          std::int64_t i = next[c] - 1;
          while (i >= first && pathSure[i] == 0) --i;
          previous[c] = i >= first ? i : -1;
        }
        constexpr std::int64_t kBlock = std::int64_t{1} << 14;
        // Counted here, not in sureIn: the threads' counts share a cache line.
        std::int64_t sure = 0;
        for (std::int64_t blockFrom = rankFrom; blockFrom < rankTo; blockFrom += kBlock) {
          const std::int64_t blockTo = std::min(rankTo, blockFrom + kBlock);
          for (std::int64_t c = 0; c < study.nCells; ++c) {
            std::int64_t i = next[c], before = previous[c];
            for (; i < end[c] && rankOf(i) < blockTo; ++i) {
              const std::int8_t path = pathSure[i];
              if (path == 0) continue;
              ++sure;
              if (before >= 0) {
                const std::int32_t a = rankOf(before), b = rankOf(i);
                // Switches are rare: their counts are touched only then.
                const bool switches = path != pathSure[before];
                if (a >= rankFrom) {
                  ++across[a];
                  if (switches) ++switching[a];
                } else {
                  startsBefore[slice].push_back({a, switches});
                }
                --across[b];
                if (switches) --switching[b];
              }
              before = i;
            }
            next[c] = i;
            previous[c] = before;
          }
        }
        sureIn[slice] = sure;
      });
      for (const auto& pairs : startsBefore)
        for (const auto& [a, switches] : pairs) {
          ++across[a];
          switching[a] += switches;
        }
      for (const std::int64_t count : sureIn) sureSeen += count;
    } else {
      forSlices(study.nCells, threads, [&](std::int64_t from, std::int64_t to, int slice) {
        std::vector<std::int32_t>& sliceAcross = acrossBy[slice];
        std::vector<std::int32_t>& sliceSwitching = switchingBy[slice];
        sliceAcross.assign(n + 1, 0);
        sliceSwitching.assign(n + 1, 0);
        std::vector<std::int64_t> surePos;
        std::vector<std::uint8_t> sureOne;
        for (std::int64_t c = from; c < to; ++c) {
          const auto [first, last] = range[c];
          surePos.clear();
          sureOne.clear();
          for (std::int64_t i = first; i < last; ++i) {
            if (pathSure[i] == 0) continue;
            surePos.push_back(study.rowPos[study.obsRow[i]]);
            sureOne.push_back(pathSure[i] == 1);
          }
          const std::int64_t m = static_cast<std::int64_t>(surePos.size());
          // Boundary b (at the position of rank b) sees on its left the last
          // sure SNP at or before gap before it, on its right the first one
          // more than gap after it; both move on at ranks found by search.
          const auto rankFrom = [&](std::int64_t pos) {
            return static_cast<std::int64_t>(
                std::lower_bound(posByRank.begin(), posByRank.end(), pos) - posByRank.begin());
          };
          std::int64_t left = -1, right = 0, b = 0;
          while (left + 1 < m && rankFrom(surePos[left + 1] + gap) <= 0) ++left;
          while (right < m && rankFrom(surePos[right] - gap) <= 0) ++right;
          while (b < n - 1) {
            const std::int64_t nextLeft = left + 1 < m ? rankFrom(surePos[left + 1] + gap) : n;
            const std::int64_t nextRight = right < m ? rankFrom(surePos[right] - gap) : n;
            const std::int64_t next = std::min({nextLeft, nextRight, n - 1});
            if (next > b && left >= 0 && right < m) {
              ++sliceAcross[b];
              --sliceAcross[next];
              if (sureOne[left] != sureOne[right]) {
                ++sliceSwitching[b];
                --sliceSwitching[next];
              }
            }
            b = std::max(b, next);
            if (b >= n - 1) break;
            while (left + 1 < m && rankFrom(surePos[left + 1] + gap) <= b) ++left;
            while (right < m && rankFrom(surePos[right] - gap) <= b) ++right;
          }
        }
      });
      for (std::size_t t = 1; t < acrossBy.size(); ++t)
        for (std::int64_t b = 0; b <= n; ++b) {
          across[b] += acrossBy[t][b];
          switching[b] += switchingBy[t][b];
        }
    }
    // Without a gap each stretch where most cells switch is mended; across
    // a gap, where stretches of scrambled phase lie close, only the place
    // of the most cells switching beyond half of those known, so that one
    // switch is not counted in two stretches.
    std::int32_t known = 0, switched = 0;
    std::int32_t bestAt = -1;
    double best = 0.0;
    UnmendedSwitch place{static_cast<std::int32_t>(k), 0, gap, 0, 0};
    for (std::int32_t b = 0; b + 1 < n; ++b) {
      known += across[b];
      switched += switching[b];
      const double share = known > 0 ? static_cast<double>(switched) / known : 0.0;
      const double score = gap == 0 ? share : switched - 0.5 * known;
      if (switched >= kFewestSwitching && share > 0.5) {
        if (score > best) {
          best = score;
          bestAt = b;
          place.switching = switched;
          place.known = known;
        }
      } else if (bestAt >= 0 && gap == 0) {
        if (found) {
          place.pos = posByRank[bestAt];
          found->push_back(place);
        }
        turns.push_back(bestAt);
        bestAt = -1;
        best = 0.0;
      }
    }
    if (gap == 0) {
      // Cells switching between neighbouring sure SNPs, per boundary: where a
      // switch found across a gap lies.
      switchedNear.resize(n);
      std::int32_t running = 0;
      for (std::int32_t b = 0; b < n; ++b) switchedNear[b] = running += switching[b];
    } else if (bestAt >= 0) {
      // Within the gap, the turn goes where most cells switch between
      // neighbouring sure SNPs: into the scrambled stretch, not beside it.
      std::int32_t at = bestAt;
      for (std::int32_t b = bestAt; b >= 0 && posByRank[b] >= posByRank[bestAt] - gap; --b)
        if (switchedNear[b] > switchedNear[at]) at = b;
      for (std::int32_t b = bestAt; b + 1 < n && posByRank[b] <= posByRank[bestAt] + gap; ++b)
        if (switchedNear[b] > switchedNear[at]) at = b;
      bestAt = at;
    }
    if (bestAt >= 0) {
      if (found) {
        place.pos = posByRank[bestAt];
        found->push_back(place);
      }
      turns.push_back(bestAt);
    }
    if (!turns.empty()) break;
  }
  if (turns.empty() || found) return 0;
  // Each SNP turns once for every switch before it.
  std::vector<std::uint8_t> turned(n, 0);
  std::uint8_t parity = 0;
  std::size_t t = 0;
  for (std::int32_t rank = 0; rank < n; ++rank) {
    while (t < turns.size() && turns[t] < rank) {
      parity ^= 1;
      ++t;
    }
    turned[rank] = parity;
  }
  for (std::int32_t rank = 0; rank < n; ++rank)
    if (turned[rank]) ph.phase[study.chromRows[k][rank]] *= -1;
  forSlices(study.nCells, threads, [&](std::int64_t from, std::int64_t to, int) {
    for (std::int64_t c = from; c < to; ++c) {
      const auto [first, last] = range[c];
      for (std::int64_t i = first; i < last; ++i)
        if (turned[study.rowRank[study.obsRow[i]]]) ph.evidence[i] = -ph.evidence[i];
    }
  });
  return static_cast<std::int64_t>(turns.size());
}

// A switch error in the phase makes nearly every cell whose path is known
// on both sides switch at the same place, where true crossovers are spread
// thin. Where most such cells switch, the phase of every SNP beyond the
// place is turned over (the evidence with it), which removes the switches.
// Where few gametes see each SNP, the phase can instead be scrambled over a
// stretch (its SNPs' phases half one way, half the other) that the paths
// cross at scattered places, so no one place has most cells switching; the
// cells' paths on the two sides of a gap over the stretch still differ in
// most cells. Gaps are tried from none to a tenth of a chromosome's mean
// distance between crossovers, the first with a switch to mend is used.
// Returns the number of places turned; with `found`, the places are listed
// there and nothing is turned. `pathSure` holds surePath of each
// observation's chance of haplotype 1.
std::int64_t mendSwitches(const Study& study, const std::vector<std::int8_t>& pathSure, Phasing& ph,
                          int threads, std::vector<UnmendedSwitch>* found = nullptr) {
  const auto nChroms = static_cast<std::int64_t>(study.chromNames.size());
  std::vector<std::int64_t> mended(static_cast<std::size_t>(nChroms), 0);
  std::vector<std::vector<UnmendedSwitch>> places(static_cast<std::size_t>(nChroms));
  const auto mend = [&](std::int64_t k, int inner) {
    mended[k] = mendChromosome(study, pathSure, ph, static_cast<std::size_t>(k), inner,
                               found ? &places[k] : nullptr);
  };
  // Where chromosomes are at least as many as the threads, each is mended
  // on a thread of its own: it touches only its own rows and observations,
  // and counts in integers, so the same either way.
  if (threads > 1 && nChroms >= threads)
    forChunks(nChroms, 1, threads, [&](std::int64_t from, std::int64_t to) {
      for (std::int64_t k = from; k < to; ++k) mend(k, 1);
    });
  else
    for (std::int64_t k = 0; k < nChroms; ++k) mend(k, threads);
  if (found)
    for (const auto& at : places) found->insert(found->end(), at.begin(), at.end());
  return std::accumulate(mended.begin(), mended.end(), std::int64_t{0});
}

// Rows used in the phasing whose phase was at least `sure` (log odds) one
// way before a pass and is as sure the other way after it.
std::int64_t turnedPhases(const std::vector<double>& before, const std::vector<double>& after,
                          const std::vector<std::uint8_t>& used, double sure) {
  std::int64_t turned = 0;
  for (std::size_t r = 0; r < after.size(); ++r)
    turned += used[r] && std::fabs(before[r]) >= sure && std::fabs(after[r]) >= sure &&
              (before[r] > 0) != (after[r] > 0);
  return turned;
}

// The shares of homozygous ALT and REF SNPs among the seen ones, by
// expectation-maximisation over the rows' genotype evidence (`sums`, of
// the rows where `seen` is 1), from `shares` (the last pass's) until they
// settle; each row's chances on `threads` threads, added up in row order
// (an unseen row adds 0, which leaves a sum's bits as they are).
std::pair<double, double> learnHomShares(const std::vector<GenotypeTerms>& sums,
                                         const std::vector<std::uint8_t>& seen,
                                         std::pair<double, double> shares, int threads) {
  auto [altShare, refShare] = shares;
  const auto rows = static_cast<std::int64_t>(sums.size());
  const auto nSeen = std::count(seen.begin(), seen.end(), std::uint8_t{1});
  if (nSeen == 0) return shares;
  // Per row the het's log-likelihood of unknown phase over the mean, which
  // the shares do not change.
  std::vector<double> het(sums.size());
  forSlices(rows, threads, [&](std::int64_t from, std::int64_t to, int) {
    for (std::int64_t i = from; i < to; ++i) {
      if (!seen[i]) continue;
      const double half = 0.5 * std::fabs(sums[i].phase);
      het[i] = half + std::log1p(std::exp(-2 * half)) - std::log(2.0);
    }
  });
  std::vector<double> altOf(sums.size()), refOf(sums.size());
  constexpr int kMaxRounds = 50;
  for (int round = 0; round < kMaxRounds; ++round) {
    const double logHet = std::log(1 - altShare - refShare);
    const double logAlt = std::log(altShare), logRef = std::log(refShare);
    forSlices(rows, threads, [&](std::int64_t from, std::int64_t to, int) {
      for (std::int64_t i = from; i < to; ++i) {
        if (!seen[i]) continue;
        const double h = logHet + het[i], a = logAlt + sums[i].homAlt, r = logRef + sums[i].homRef;
        const double top = std::max({h, a, r});
        const double eh = std::exp(h - top), ea = std::exp(a - top), er = std::exp(r - top);
        altOf[i] = ea / (eh + ea + er);
        refOf[i] = er / (eh + ea + er);
      }
    });
    double alt = 0.0, ref = 0.0;
    for (std::int64_t i = 0; i < rows; ++i) {
      alt += altOf[i];
      ref += refOf[i];
    }
    const double n = static_cast<double>(nSeen);
    // Never quite none, so that a panel of hets can still show a hom site.
    const double newAlt = std::clamp(alt / n, 1e-4, 0.98);
    const double newRef = std::clamp(ref / n, 1e-4, 0.99 - newAlt);
    const bool settled = std::fabs(newAlt - altShare) + std::fabs(newRef - refShare) < 1e-5;
    altShare = newAlt;
    refShare = newRef;
    if (settled) break;
  }
  return {altShare, refShare};
}

// One observation of a single gamete as its noise is learned from: its
// reads, the chance that its gamete carries ALT there, the pooled ALT
// fraction, and whether the SNP is a het (at a homozygous site the pool
// shows the gamete's allele, so its reads say nothing of the ambient share).
struct NoiseObservation {
  float alt, ref, carriesAlt, poolAlt;
  bool het;
};

// Reads that a study-wide noise weighs as in each cell's own: a cell's
// few reads only move its noise away from the study's by as much as they
// show.
constexpr double kNoisePriorReads = 100.0;
// And the reads that the given read error and no ambient weigh as in the
// study's noise.
constexpr double kStudyPriorReads = 2000.0;
// The share of homozygous SNPs above which a lone read of an allele at a
// phased SNP is taken for a misread that may have phased a homozygous site.
constexpr double kManyHomozygous = 0.3;

// The reads of one allele of a NoiseObservation as every round of
// learnCellNoise takes them: their count, the chances that the pool and the
// gamete show that allele, and 1 at a het (0 at a homozygous site). Padded
// with reads of count 0 to a whole number of kNoiseLanes.
struct NoiseReads {
  std::vector<double> reads, poolShows, gameteShows, het;
  void clear() {
    het.clear();
    reads.clear();
    poolShows.clear();
    gameteShows.clear();
  }
};

// A round's sums run in this many interleaved parts, added up at the end
// in lane order: the same bits on any processor and at any width.
constexpr std::size_t kNoiseLanes = 4;

// What one round of learnCellNoise sums over a cell's reads.
struct NoiseSums {
  double pool = 0.0, gamete = 0.0, wrong = 0.0;
};

// kNoiseLanes doubles worked on as one.
using NoiseLanes = double __attribute__((vector_size(kNoiseLanes * sizeof(double))));

// For `m` (a multiple of kNoiseLanes) reads of one allele each at ambient
// `a` and read error `e`: the expected reads from the pool (at hets only),
// from the gamete, and of them misread. Also built for AVX, taken where the
// processor has it: the same IEEE operations in each lane (no fused ones),
// so the same bits, four at a time.
__attribute__((target_clones("avx", "default"))) NoiseSums noiseSums(
    double a, double e, std::size_t m, const double* __restrict n,
    const double* __restrict poolShows, const double* __restrict shows,
    const double* __restrict het) {
  const NoiseLanes none{}, least = none + DBL_MIN, ambient = none + a;
  const NoiseLanes rightShare = none + (1 - a) * (1 - e), wrongShare = none + (1 - a) * e;
  NoiseLanes pool{}, gamete{}, wrong{};
  for (std::size_t j = 0; j < m; j += kNoiseLanes) {
    NoiseLanes reads, poolShown, shown, atHet;
    std::memcpy(&reads, n + j, sizeof reads);
    std::memcpy(&poolShown, poolShows + j, sizeof poolShown);
    std::memcpy(&shown, shows + j, sizeof shown);
    std::memcpy(&atHet, het + j, sizeof atHet);
    const NoiseLanes fromPool = ambient * poolShown;
    const NoiseLanes right = rightShare * shown, misread = wrongShare * (1 - shown);
    // A read that no source could show (all three 0) counts nowhere.
    const NoiseLanes total = fromPool + right + misread;
    const NoiseLanes each = reads / (total > least ? total : least);
    pool += atHet * (fromPool * each);
    gamete += (right + misread) * each;
    wrong += misread * each;
  }
  NoiseSums sums;
  for (std::size_t l = 0; l < kNoiseLanes; ++l) {
    sums.pool += pool[l];
    sums.gamete += gamete[l];
    sums.wrong += wrong[l];
  }
  return sums;
}

// A cell's noise by expectation-maximisation over its reads, each from the
// pool, its gamete read right, or its gamete read wrong, drawn towards
// `prior` by kNoisePriorReads, the ambient share from the reads at hets
// only; `counts` receives the reads' expected sources (reads at hets, of
// them from the pool; reads from the gamete, of them wrong). `alleles` is
// scratch that the calls reuse.
CellNoise learnCellNoise(const std::vector<NoiseObservation>& obs, CellNoise prior, bool learnError,
                         bool learnAmbient, std::array<double, 4>& counts, NoiseReads& alleles) {
  alleles.clear();
  double hetReads = 0;
  for (const NoiseObservation& o : obs)
    for (int allele = 0; allele < 2; ++allele) {
      const double n = allele ? o.alt : o.ref;
      if (n == 0) continue;
      alleles.reads.push_back(n);
      alleles.poolShows.push_back(allele ? o.poolAlt : 1 - o.poolAlt);
      alleles.gameteShows.push_back(allele ? o.carriesAlt : 1 - o.carriesAlt);
      alleles.het.push_back(o.het ? 1.0 : 0.0);
      if (o.het) hetReads += n;
    }
  while (alleles.reads.size() % kNoiseLanes != 0) {
    alleles.reads.push_back(0.0);
    alleles.poolShows.push_back(0.0);
    alleles.gameteShows.push_back(0.0);
    alleles.het.push_back(0.0);
  }
  const std::size_t m = alleles.reads.size();
  CellNoise noise = prior;
  constexpr int kRounds = 12;
  for (int round = 0; round < kRounds; ++round) {
    const auto [pool, gamete, wrong] =
        noiseSums(noise.ambient, noise.readError, m, alleles.reads.data(), alleles.poolShows.data(),
                  alleles.gameteShows.data(), alleles.het.data());
    counts = {hetReads, pool, gamete, wrong};
    if (learnAmbient)
      noise.ambient = std::clamp(
          (pool + kNoisePriorReads * prior.ambient) / (hetReads + kNoisePriorReads), 0.0, 0.5);
    if (learnError)
      noise.readError = std::clamp(
          (wrong + kNoisePriorReads * prior.readError) / (gamete + kNoisePriorReads), 1e-4, 0.2);
  }
  return noise;
}

// A gain with both homologs needs the rest of the cell's genome to look
// single: two gametes' gain there below this.
constexpr double kRestOfGenomeLlr = 6.0;

// log P(X <= x) and log P(X >= x) for X Poisson with mean `mean`.
double logPoissonBelow(std::int64_t x, double mean) {
  double total = -std::numeric_limits<double>::infinity();
  for (std::int64_t k = 0; k <= x; ++k)
    total = logAddTwo(total, k * std::log(mean) - mean - std::lgamma(k + 1.0));
  return total;
}

// A chromosome counts as lost where so few of a cell's SNPs on it were seen
// that one copy gives them less often than this, and as gained from depth
// alone at this many standard deviations above one copy's.
const double kLostChance = std::log(1e-4);
constexpr double kGainedDeviations = 6.0;
// And only where its depth is this far from one copy's.
constexpr double kLostRatio = 0.3, kGainedRatio = 1.6;

// Each cell's copies of each chromosome: a gain with both homologs as the
// passes found it, else from its SNPs seen there against the cell's
// genome-wide rate, each chromosome's share of SNPs seen taken from the
// single cells.
void copyNumbers(const Study& study, const std::vector<std::uint8_t>& gained, int threads,
                 Phasing& ph) {
  const std::size_t nChroms = study.chromNames.size();
  const auto n = static_cast<std::size_t>(study.nCells) * nChroms;
  ph.chromSeen.assign(n, 0);
  forSlices(study.nCells, threads, [&](std::int64_t from, std::int64_t to, int) {
    for (std::int64_t c = from; c < to; ++c)
      for (std::int64_t i = study.cellStart[c]; i < study.cellStart[c + 1]; ++i)
        ++ph.chromSeen[ph.chromIndex(c, study.rowChrom[study.obsRow[i]])];
  });
  std::vector<double> share(nChroms, 0.0);
  double all = 0.0;
  for (std::int64_t c = 0; c < study.nCells; ++c) {
    if (ph.cellStatus[c] != CellStatus::single) continue;
    for (std::size_t k = 0; k < nChroms; ++k) {
      if (gained[ph.chromIndex(c, static_cast<std::int32_t>(k))]) continue;
      share[k] += ph.chromSeen[ph.chromIndex(c, static_cast<std::int32_t>(k))];
    }
  }
  for (double x : share) all += x;
  for (double& x : share) x = all > 0 ? x / all : 1.0 / static_cast<double>(nChroms);
  ph.depthRatio.assign(n, 1.0f);
  ph.copies.assign(n, 1);
  ph.bothHomologs.assign(n, 0);
  std::vector<double> ratios;
  for (std::int64_t c = 0; c < study.nCells; ++c) {
    double seen = 0.0;
    for (std::size_t k = 0; k < nChroms; ++k)
      seen += ph.chromSeen[ph.chromIndex(c, static_cast<std::int32_t>(k))];
    if (seen == 0) continue;
    // The cell's rate from its chromosomes' median ratio, so that one
    // gained or lost chromosome does not move it.
    ratios.clear();
    for (std::size_t k = 0; k < nChroms; ++k)
      if (share[k] > 0)
        ratios.push_back(ph.chromSeen[ph.chromIndex(c, static_cast<std::int32_t>(k))] /
                         (share[k] * seen));
    double scale = 1.0;
    if (ratios.size() >= 3) {
      const auto middle = ratios.begin() + static_cast<std::ptrdiff_t>(ratios.size() / 2);
      std::nth_element(ratios.begin(), middle, ratios.end());
      if (*middle > 0) scale = *middle;
    }
    for (std::size_t k = 0; k < nChroms; ++k) {
      const std::int64_t at = ph.chromIndex(c, static_cast<std::int32_t>(k));
      const double expected = share[k] * seen * scale;
      const std::int32_t x = ph.chromSeen[at];
      ph.depthRatio[at] = expected > 0 ? static_cast<float>(x / expected) : 1.0f;
      if (ph.cellStatus[c] == CellStatus::sparse || nChroms < 2) continue;
      if (gained[at] && ph.cellStatus[c] == CellStatus::single) {
        ph.copies[at] = 2;
        ph.bothHomologs[at] = 1;
      } else if (x < kLostRatio * expected && logPoissonBelow(x, expected) < kLostChance) {
        ph.copies[at] = 0;
      } else if (x > kGainedRatio * expected &&
                 x > expected + kGainedDeviations * std::sqrt(expected)) {
        ph.copies[at] = 2;
      }
    }
  }
}

// The het's two chances of genotypeTerms: its gamete carrying ALT, and REF,
// on the path's chance `pathOne` of haplotype 1.
std::pair<double, double> hetChances(double alt, double ref, double pathOne) {
  const double p = std::clamp(pathOne, 0.0, 1.0);
  return {p * alt + (1 - p) * ref, p * ref + (1 - p) * alt};
}

// genotypeTerms from the logarithms of the het's two chances (hetChances)
// and of the homozygous sites' chances.
GenotypeTerms termsFromLogs(double one, double zero, double homAlt, double homRef) {
  // Each within kMaxEvidence of the best, so that the terms are bounded and
  // a het of one phase keeps its tie with the homozygous site it mimics.
  const double floor = std::max({one, zero, homAlt, homRef}) - kMaxEvidence;
  for (double* x : {&one, &zero, &homAlt, &homRef}) *x = std::max(*x, floor);
  const double het = 0.5 * (one + zero);
  return {one - zero, homAlt - het, homRef - het};
}

// termsWithLogs' chances and logarithms for one read count's genotype
// logarithms: the het's two chances over the larger, and the homozygous
// sites' logarithms on that scale.
struct ScaledLogs {
  double alt, ref, logAlt, logRef;
};
ScaledLogs scaledLogs(const GenotypeLogs& logs) {
  const double top = std::max(logs.hetAlt, logs.hetRef);
  return {std::exp(logs.hetAlt - top), std::exp(logs.hetRef - top), logs.homAlt - top,
          logs.homRef - top};
}

// A worker's buffers in a pass's cell loop, reused from cell to cell.
struct PassScratch {
  Track track;
  std::vector<ReadEvidence> judged;
  TrackResult single, doublet;
  std::vector<double> model;
  // Each of the track's observations' pooled ALT fraction and use, read once
  // from the SNP's row: the rows lie far apart in memory.
  std::vector<float> trackPool;
  std::vector<std::uint8_t> trackUsed;
  std::vector<NoiseObservation> noiseObs;
  NoiseReads noiseReads;
  // The track's homozygous sites' logarithms, and its hets' two chances,
  // then their logarithms.
  std::vector<std::array<double, 2>> homLogs;
  std::vector<double> hetLogs;
};

}  // namespace

GenotypeTerms genotypeTerms(double alt, double ref, double pathOne) {
  const auto [one, zero] = hetChances(alt, ref, pathOne);
  return termsFromLogs(std::log(one), std::log(zero), std::log(alt), std::log(ref));
}

std::pair<double, double> homChances(const GenotypeTerms& sum, double homAltShare,
                                     double homRefShare) {
  // log of 0.5 (e^(x/2) + e^(-x/2)) for a het of unknown phase, over the mean.
  const double half = 0.5 * std::fabs(sum.phase);
  const double het = std::log(1 - homAltShare - homRefShare) + half +
                     std::log1p(std::exp(-2 * half)) - std::log(2.0);
  const double alt = std::log(homAltShare) + sum.homAlt;
  const double ref = std::log(homRefShare) + sum.homRef;
  const double top = std::max({het, alt, ref});
  const double h = std::exp(het - top), a = std::exp(alt - top), r = std::exp(ref - top);
  return {a / (h + a + r), r / (h + a + r)};
}

double phaseOneWithout(double phase, double evidence) {
  return logistic(phase - evidence);
}

Phasing phaseStudy(const Study& study, const ModelSettings& model, const StageNote& note) {
  const std::int64_t nObs = study.observations();
  const std::int64_t nCells = study.nCells;
  const std::size_t nChroms = study.chromNames.size();
  Phasing ph;
  ph.ratePerBp.assign(nChroms, 0.0);
  for (std::size_t k = 0; k < nChroms; ++k) {
    const auto& rows = study.chromRows[k];
    const std::int64_t span =
        rows.empty()
            ? 1
            : std::max<std::int64_t>(1, study.rowPos[rows.back()] - study.rowPos[rows.front()]);
    ph.ratePerBp[k] = model.crossovers / static_cast<double>(span);
  }

  note("starting phase");
  const SnpBlocks bySnp(study, model.threads);
  std::vector<std::int8_t> signs;
  suite::assignLarge(signs, nObs, std::int8_t{0});
  // One chromosome at a time: its windows share the threads. A given phase
  // needs no start.
  const bool known = model.knownPhase;
  // Where chromosomes are at least as many as the threads, they share the
  // threads instead, the largest first: a chromosome's signs are the same
  // on any number of threads.
  if (!known && model.threads > 1 && nChroms >= static_cast<std::size_t>(model.threads)) {
    std::vector<std::int32_t> bySize(nChroms);
    std::iota(bySize.begin(), bySize.end(), 0);
    std::stable_sort(bySize.begin(), bySize.end(), [&](std::int32_t a, std::int32_t b) {
      return study.chromRows[a].size() > study.chromRows[b].size();
    });
    ModelSettings alone = model;
    alone.threads = 1;
    forChunks(static_cast<std::int64_t>(nChroms), 1, model.threads,
              [&](std::int64_t from, std::int64_t to) {
                for (std::int64_t j = from; j < to; ++j)
                  startingSigns(study, bySize[j], alone, signs);
              });
  } else if (!known) {
    for (std::size_t k = 0; k < nChroms; ++k)
      startingSigns(study, static_cast<std::int32_t>(k), model, signs);
  }
  suite::assignLarge(ph.evidence, nObs, 0.0f);
  const EvidenceTable evidence(model.readError);
  forSlices(nObs, model.threads, [&](std::int64_t from, std::int64_t to, int) {
    for (std::int64_t i = from; i < to; ++i) {
      const ReadEvidence ev = evidence(study.obsAlt[i], study.obsRef[i]);
      if (signs[i] == 0) continue;
      const double q = signs[i] > 0 ? kStartTrust : 1 - kStartTrust;
      ph.evidence[i] = static_cast<float>(std::log(q * ev.alt + (1 - q) * ev.ref) -
                                          std::log(q * ev.ref + (1 - q) * ev.alt));
    }
  });
  signs.clear();
  signs.shrink_to_fit();

  // At each SNP whose rarer allele has one read among several of the other,
  // that allele (1 ALT, 2 REF), else 0.
  std::vector<std::uint8_t> loneAllele(study.nRows, 0);
  // The pooled ALT fraction at each SNP, over every cell's reads.
  {
    std::vector<std::int64_t> alt(study.nRows, 0), all(study.nRows, 0);
    bySnp.forObservations([&](std::int64_t, std::int64_t i) {
      alt[study.obsRow[i]] += study.obsAlt[i];
      all[study.obsRow[i]] += study.obsAlt[i] + study.obsRef[i];
    });
    ph.poolAlt.resize(study.nRows);
    for (std::int64_t r = 0; r < study.nRows; ++r) {
      const std::int64_t refReads = all[r] - alt[r];
      loneAllele[r] = alt[r] == 1 && refReads > 1 ? 1 : refReads == 1 && alt[r] > 1 ? 2 : 0;
    }
    for (std::int64_t r = 0; r < study.nRows; ++r)
      ph.poolAlt[r] = static_cast<float>((static_cast<double>(alt[r]) + 0.5) /
                                         (static_cast<double>(all[r]) + 1));
  }
  ph.noise = {model.readError, model.learnAmbient ? 0.0 : model.ambient};
  ph.cellNoise.assign(nCells, ph.noise);
  // What the first noise learned is drawn towards: a little ambient, so
  // that the learning can find it.
  CellNoise noisePrior{model.readError, model.learnAmbient ? 0.01 : model.ambient};
  std::vector<CellNoise> newNoise(nCells);
  std::vector<std::array<double, 4>> noiseCounts(nCells);

  suite::assignLarge(ph.phase, study.nRows, 0.0);
  bySnp.forObservations(
      [&](std::int64_t, std::int64_t i) { ph.phase[study.obsRow[i]] += ph.evidence[i]; });
  // A row whose phase is not given is left out of the phasing.
  const auto given = [&](std::int64_t r) -> int {
    return model.givenPhase.empty() ? 1 : model.givenPhase[static_cast<std::size_t>(r)];
  };
  std::vector<std::uint8_t> used(study.nRows, 1);
  if (known)
    for (std::int64_t r = 0; r < study.nRows; ++r) used[r] = given(r) != 0;
  std::vector<std::uint8_t> trusted(study.nRows, 1);  // a given phase the gametes do not contradict
  ph.cellStatus.assign(nCells, CellStatus::single);

  // Cells' reads that show one allele only, and the median count of them.
  std::vector<std::int64_t> clearReads(nCells, 0), seenReads(nCells, 0);
  forSlices(nCells, model.threads, [&](std::int64_t from, std::int64_t to, int) {
    for (std::int64_t c = from; c < to; ++c)
      for (std::int64_t i = study.cellStart[c]; i < study.cellStart[c + 1]; ++i) {
        ++seenReads[c];
        clearReads[c] += !mixedReads(study, i);
      }
  });
  // The median cell's SNPs seen, and the spread of log(SNPs seen) as a
  // robust standard deviation (1.4826 x the median absolute deviation).
  double medianSeen = 0.0, depthSpread = 0.0;
  {
    std::vector<double> logSeen;
    for (std::int64_t n : seenReads)
      if (n > 0) logSeen.push_back(std::log(static_cast<double>(n)));
    if (!logSeen.empty()) {
      const auto middle = logSeen.begin() + static_cast<std::ptrdiff_t>(logSeen.size() / 2);
      std::nth_element(logSeen.begin(), middle, logSeen.end());
      const double median = *middle;
      medianSeen = std::exp(median);
      for (double& x : logSeen) x = std::fabs(x - median);
      std::nth_element(logSeen.begin(), middle, logSeen.end());
      depthSpread = 1.4826 * *middle;
    }
  }
  // Depth alone marks a doublet only where single cells' depths are too
  // tight to reach the mark (four spreads below it).
  const double depthAlone =
      model.doubletDepth > 0 ? std::max(std::log(model.doubletDepth), 4 * depthSpread) : 0.0;

  // Per observation of a single cell with a known path: which phase its
  // allele supports (1 or 2 for phase 1 or 0), else 0.
  std::vector<std::uint8_t> supports;
  suite::assignLarge(supports, nObs, std::uint8_t{0});
  std::vector<CellFit> fits(nCells);
  // Per cell and chromosome: the gain of two gametes over one there, and
  // whether the cell gained the chromosome with both homologs (its reads
  // there then mix like a doublet's, and say nothing of its path).
  std::vector<float> chromGain(static_cast<std::size_t>(nCells) * nChroms, 0.0f);
  std::vector<std::uint8_t> gained(static_cast<std::size_t>(nCells) * nChroms, 0);
  // Per cell and chromosome its SNPs seen, and each chromosome's share of
  // all cells' SNPs seen.
  std::vector<std::int32_t> chromSeenAll(static_cast<std::size_t>(nCells) * nChroms, 0);
  std::vector<double> seenShare(nChroms, 0.0);
  forSlices(nCells, model.threads, [&](std::int64_t from, std::int64_t to, int) {
    for (std::int64_t c = from; c < to; ++c)
      for (std::int64_t i = study.cellStart[c]; i < study.cellStart[c + 1]; ++i) {
        const std::int32_t k = study.rowChrom[study.obsRow[i]];
        ++chromSeenAll[static_cast<std::size_t>(c) * nChroms + static_cast<std::size_t>(k)];
      }
  });
  // Whole numbers, so the sums are exact in any order.
  for (std::int64_t c = 0; c < nCells; ++c)
    for (std::size_t k = 0; k < nChroms; ++k)
      seenShare[k] += chromSeenAll[static_cast<std::size_t>(c) * nChroms + k];
  for (double& x : seenShare) x /= std::max<double>(1, static_cast<double>(nObs));
  // Per observation of a single cell: whether its path is on haplotype 1
  // beyond doubt (surePath), and its evidence for a homozygous ALT and REF
  // site over a het.
  std::vector<std::int8_t> pathSure;
  suite::assignLarge(pathSure, nObs, std::int8_t{0});
  std::vector<float> homAltTerm, homRefTerm;
  suite::assignLarge(homAltTerm, nObs, 0.0f);
  suite::assignLarge(homRefTerm, nObs, 0.0f);
  std::pair<double, double> homShares{0.05, 0.05};
  std::vector<std::uint8_t> singleSeen(study.nRows, 0);
  ph.homChance.assign(study.nRows, 0.0f);
  std::vector<std::int32_t> forOne(study.nRows), forZero(study.nRows);
  // Each pass mends the worst switch of each stretch; while any was mended,
  // or a sure phase turned, the passes go on (up to kExtraPasses more), and
  // the last pass mends nothing so that the phases it leaves fit the paths
  // it found.
  constexpr int kExtraPasses = 30;
  int lastPass = model.passes;
  const double surePhase = std::log(model.minConfidence / (1 - model.minConfidence));
  std::vector<PassRow> passRows;
  // Each worker's buffers of the cell loop, kept from pass to pass: made
  // anew, each pass's would take memory of its own.
  std::vector<PassScratch> scratches(static_cast<std::size_t>(std::max(1, model.threads)));
  for (int pass = 1; pass <= lastPass; ++pass) {
    note("pass " + std::to_string(pass));
    // Made for the cell loop only: the per-SNP sums after it run at the
    // phasing's peak memory.
    suite::assignLarge(passRows, study.nRows, PassRow{});
    forSlices(study.nRows, model.threads, [&](std::int64_t from, std::int64_t to, int) {
      for (std::int64_t r = from; r < to; ++r)
        passRows[r] = {ph.phase[r], study.rowPos[r], ph.poolAlt[r], study.rowChrom[r], used[r]};
    });
    // Cells in small chunks, as the threads come free: their reads differ
    // a lot.
    constexpr std::int64_t kCellChunk = 8;
    forChunks(nCells, kCellChunk, model.threads, [&](std::int64_t first, std::int64_t last, int w) {
      auto& [track, judged, single, doublet, scratch, trackPool, trackUsed, noiseObs, noiseReads,
             homLogs, hetLogs] = scratches[static_cast<std::size_t>(w)];
      // A cell's genotype logarithms for the read counts nearly every
      // observation has, filled as met.
      constexpr int kSmallReads = 8;
      ScaledLogs logsOf[kSmallReads * kSmallReads];
      bool logsFilled[kSmallReads * kSmallReads];
      // A population panel, as the last pass judged the SNPs.
      const bool manyHomozygous = ph.nonHetShare > kManyHomozygous;
      for (std::int64_t c = first; c < last; ++c) {
        CellFit fit;
        const bool isDoublet = ph.cellStatus[c] == CellStatus::doublet;
        const CellNoise noise = ph.cellNoise[c];
        noiseObs.clear();
        std::fill(std::begin(logsFilled), std::end(logsFilled), false);
        for (std::int64_t begin = study.cellStart[c]; begin < study.cellStart[c + 1];) {
          std::int64_t end = begin;
          track.clear();
          trackPool.clear();
          trackUsed.clear();
          const std::int64_t cellEnd = study.cellStart[c + 1];
          std::int64_t posBefore = 0;
          std::int32_t chromBefore = 0;
          for (; end < cellEnd; ++end) {
            // A cell's SNPs lie far apart in the phase: ask for them early.
            if (end + 16 < cellEnd) __builtin_prefetch(&passRows[study.obsRow[end + 16]]);
            const std::int32_t row = study.obsRow[end];
            const PassRow& at = passRows[row];
            // The switch chance from the cell's observation before, in
            // float, worked out here rather than kept (4 bytes an
            // observation); a new chromosome ends the track.
            double switches = 0.0;
            if (end > begin) {
              if (at.chrom != chromBefore) break;
              switches =
                  static_cast<float>(switchChance(at.pos - posBefore, ph.ratePerBp[at.chrom]));
            }
            posBefore = at.pos;
            chromBefore = at.chrom;
            track.switches.push_back(switches);
            trackUsed.push_back(at.used);
            track.phaseOne.push_back(!at.used       ? 0.5
                                     : !known       ? logistic(at.phase - ph.evidence[end])
                                     : trusted[row] ? (given(row) > 0 ? kGivenOne : 1 - kGivenOne)
                                                    : 0.5);
            trackPool.push_back(at.poolAlt);
            track.evidence.push_back(readEvidence(study.obsAlt[end], study.obsRef[end],
                                                  noise.readError, noise.ambient, at.poolAlt));
          }
          runTrack(track, false, single, scratch);
          // Two gametes are weighed only once cells are sorted into kinds,
          // both models under the study's noise: a cell's own would take a
          // second gamete's reads for ambient ones.
          if (isDoublet || pass >= 3) {
            const bool own =
                noise.readError != ph.noise.readError || noise.ambient != ph.noise.ambient;
            if (own) {
              // The study's noise in place of the cell's: the track's own
              // evidence is not read again.
              judged.clear();
              for (std::int64_t i = begin; i < end; ++i)
                judged.push_back(readEvidence(study.obsAlt[i], study.obsRef[i], ph.noise.readError,
                                              ph.noise.ambient,
                                              trackPool[static_cast<std::size_t>(i - begin)]));
              track.evidence.swap(judged);
            }
            double singleHere = 0.0, doubletHere = 0.0;
            if (own && !isDoublet) {
              trackLikelihoods(track, singleHere, doubletHere);
            } else {
              if (own) runTrack(track, false, doublet, scratch, true);
              singleHere = own ? doublet.logLikelihood : single.logLikelihood;
              runTrack(track, true, doublet, scratch, !isDoublet);
              doubletHere = doublet.logLikelihood;
            }
            fit.singleLikelihood += singleHere;
            fit.doubletLikelihood += doubletHere;
            chromGain[static_cast<std::size_t>(c) * nChroms +
                      static_cast<std::size_t>(study.rowChrom[study.obsRow[begin]])] =
                static_cast<float>(doubletHere - singleHere);
          }
          const bool twoHomologs =
              gained[static_cast<std::size_t>(c) * nChroms +
                     static_cast<std::size_t>(study.rowChrom[study.obsRow[begin]])] != 0;
          // Doublets too, as if single: their reads of one allele at a
          // homozygous site fit both their gametes. Each observation's
          // genotype logarithms, and the het's two chances on the cell's
          // path at its other SNPs, their logarithms taken all at once.
          if (pass >= 2) {
            homLogs.clear();
            hetLogs.clear();
            for (std::int64_t i = begin; i < end; ++i) {
              const int a = study.obsAlt[i], r = study.obsRef[i];
              ScaledLogs logs;
              if (a < kSmallReads && r < kSmallReads) {
                const int k = a * kSmallReads + r;
                if (!logsFilled[k]) {
                  logsOf[k] = scaledLogs(genotypeLogs(a, r, noise.readError, noise.ambient));
                  logsFilled[k] = true;
                }
                logs = logsOf[k];
              } else {
                logs = scaledLogs(genotypeLogs(a, r, noise.readError, noise.ambient));
              }
              homLogs.push_back({logs.logAlt, logs.logRef});
              const auto [one, zero] =
                  hetChances(logs.alt, logs.ref,
                             single.haplotypeOneOthers[static_cast<std::size_t>(i - begin)]);
              hetLogs.push_back(one);
              hetLogs.push_back(zero);
            }
            logsInPlace(hetLogs.data(), hetLogs.size());
          }
          for (std::int64_t i = begin; i < end; ++i) {
            const std::size_t j = static_cast<std::size_t>(i - begin);
            // In place: the cell's evidence was read into its track above,
            // and no other cell reads it in this pass.
            if (isDoublet)
              ph.evidence[i] = model.doubletModel ? static_cast<float>(doublet.evidence[j]) : 0.0f;
            else
              ph.evidence[i] = twoHomologs ? 0.0f : static_cast<float>(single.evidence[j]);
            const double one = single.haplotypeOneOthers[j];
            pathSure[i] = surePath(
                isDoublet || twoHomologs ? 0.5f : static_cast<float>(single.haplotypeOne[j]));
            if (pass >= 2) {
              const int a = study.obsAlt[i], r = study.obsRef[i];
              const GenotypeTerms terms =
                  termsFromLogs(hetLogs[2 * j], hetLogs[2 * j + 1], homLogs[j][0], homLogs[j][1]);
              homAltTerm[i] = static_cast<float>(terms.homAlt);
              homRefTerm[i] = static_cast<float>(terms.homRef);
              // The gamete's allele where its path and the SNP's phase, or
              // the donor's homozygous genotype, say it beyond doubt; from
              // the third pass, once the second has judged each SNP's
              // genotype (before, a homozygous site counts as a het whose
              // gametes on one haplotype all show the other allele, which
              // the noise would take for ambient reads). On a panel of many
              // homozygous SNPs, at a phased SNP whose rarer allele has one
              // read, only the cell that read it: if the site is homozygous
              // and that read a misread, the phase it gave would make the
              // other cells on its haplotype seem to misread. (On a panel of
              // hets there are few such sites, and the rule only thins the
              // evidence.)
              if (!isDoublet && !twoHomologs && pass >= 3) {
                const std::int32_t row = study.obsRow[i];
                const double p = track.phaseOne[j];
                const bool counts = !manyHomozygous || loneAllele[row] == 0 ||
                                    (loneAllele[row] == 1 ? a > 0 : r > 0);
                const double carries = trackUsed[j] ? (counts ? p * one + (1 - p) * (1 - one) : 0.5)
                                       : ph.homChance[row] > 0.9f
                                           ? (trackPool[j] > 0.5f ? 1.0 : 0.0)
                                           : 0.5;
                // A clump of reads at one SNP counts as two reads at most:
                // they are often copies of one molecule.
                const float reads = static_cast<float>(a + r);
                const float weight = reads > 2 ? 2 / reads : 1.0f;
                if (std::fabs(carries - 0.5) > 0.45)
                  noiseObs.push_back({weight * static_cast<float>(a),
                                      weight * static_cast<float>(r), static_cast<float>(carries),
                                      trackPool[j], trackUsed[j] != 0});
              }
            }
            supports[i] = 0;
            if (isDoublet || twoHomologs || mixedReads(study, i) ||
                (one < kKnownPath && one > 1 - kKnownPath))
              continue;
            const bool alt = study.obsAlt[i] > 0;
            const bool onOne = one >= kKnownPath;
            supports[i] = alt == onOne ? 1 : 2;
          }
          begin = end;
        }
        fits[c] = fit;
        noiseCounts[c] = {0, 0, 0, 0};
        newNoise[c] = isDoublet || noiseObs.empty()
                          ? noisePrior
                          : learnCellNoise(noiseObs, noisePrior, model.learnReadError,
                                           model.learnAmbient, noiseCounts[c], noiseReads);
      }
    });
    passRows.clear();
    passRows.shrink_to_fit();
    // The noise learned in this pass serves the next one and the paths;
    // the study's own, from every cell's reads, is the next pass's prior.
    if (pass >= 2 && (model.learnReadError || model.learnAmbient)) {
      double reads = 0, pool = 0, gamete = 0, wrong = 0;
      for (std::int64_t c = 0; c < nCells; ++c) {
        reads += noiseCounts[c][0];
        pool += noiseCounts[c][1];
        gamete += noiseCounts[c][2];
        wrong += noiseCounts[c][3];
      }
      if (reads > 0) {
        // A study of few reads keeps about the given error and no ambient.
        if (model.learnAmbient)
          ph.noise.ambient = std::clamp(pool / (reads + kStudyPriorReads), 0.0, 0.5);
        if (model.learnReadError)
          ph.noise.readError =
              std::clamp((wrong + kStudyPriorReads * model.readError) / (gamete + kStudyPriorReads),
                         1e-4, 0.2);
        noisePrior = {ph.noise.readError,
                      model.learnAmbient ? std::max(ph.noise.ambient, 1e-3) : ph.noise.ambient};
        for (std::int64_t c = 0; c < nCells; ++c)
          ph.cellNoise[c] = noiseCounts[c][0] > 0 ? newNoise[c] : ph.noise;
      }
    }

    // Sums in observation order, so that every thread count gives the same.
    // Kept for this pass only, like genotypeSums below: the cell loop of the
    // next one runs at the phasing's peak memory.
    const std::vector<double> phaseBefore = ph.phase;
    std::fill(ph.phase.begin(), ph.phase.end(), 0.0);
    std::fill(forOne.begin(), forOne.end(), 0);
    std::fill(forZero.begin(), forZero.end(), 0);
    bySnp.forObservations([&](std::int64_t, std::int64_t i) {
      const std::int32_t row = study.obsRow[i];
      ph.phase[row] += ph.evidence[i];
      forOne[row] += supports[i] == 1;
      forZero[row] += supports[i] == 2;
    });
    if (known)
      for (std::int64_t r = 0; r < study.nRows; ++r)
        trusted[r] = given(r) * ph.phase[r] > -kContradictedPhase;
    if (!known && pass < model.passes + kExtraPasses &&
        mendSwitches(study, pathSure, ph, model.threads) > 0)
      lastPass = std::min(std::max(lastPass, pass + 3), model.passes + kExtraPasses);
    // A stretch whose phase and paths turned together near a chromosome's
    // end settles over several passes: while sure phases still turn, the
    // passes go on.
    if (!known && pass == lastPass && pass < model.passes + kExtraPasses &&
        turnedPhases(phaseBefore, ph.phase, used, surePhase) > 0)
      ++lastPass;
    if (pass < 2) continue;
    // The donor's genotype at each SNP from the placed cells' reads, with
    // the share of homozygous SNPs learned over all of them; from the second
    // pass on, so that homozygous sites are left out before cells are
    // sorted into kinds.
    std::vector<GenotypeTerms> genotypeSums;
    suite::assignLarge(genotypeSums, study.nRows);
    std::fill(singleSeen.begin(), singleSeen.end(), 0);
    bySnp.forObservations([&](std::int64_t c, std::int64_t i) {
      if (ph.cellStatus[c] == CellStatus::sparse) return;
      const std::int32_t row = study.obsRow[i];
      genotypeSums[row].homAlt += homAltTerm[i];
      genotypeSums[row].homRef += homRefTerm[i];
      singleSeen[row] = 1;
    });
    forSlices(study.nRows, model.threads, [&](std::int64_t from, std::int64_t to, int) {
      for (std::int64_t r = from; r < to; ++r) genotypeSums[r].phase = ph.phase[r];
    });
    homShares = learnHomShares(genotypeSums, singleSeen, homShares, model.threads);
    const auto [altShare, refShare] = homShares;
    ph.nonHetShare = altShare + refShare;
    const double homAltShare = altShare, homRefShare = refShare;
    forSlices(study.nRows, model.threads, [&](std::int64_t from, std::int64_t to, int) {
      for (std::int64_t r = from; r < to; ++r) {
        // A given phase says the donor is het there: gametes all on one
        // haplotype, which fit a homozygous site as well, do not overrule it.
        const double cap = known && given(r) != 0 ? kGivenHomShare : 1.0;
        const auto [a, h] =
            homChances(genotypeSums[r], std::min(homAltShare, cap), std::min(homRefShare, cap));
        ph.homChance[r] = singleSeen[r] ? static_cast<float>(a + h) : 0.0f;
        used[r] =
            (!known || given(r) != 0) && ph.homChance[r] < 0.5f &&
            (pass < 3 || !contradicted(std::min(forOne[r], forZero[r]), forOne[r] + forZero[r]));
      }
    });
    if (pass < 3) continue;
    for (std::int64_t c = 0; c < nCells; ++c) {
      if (clearReads[c] < model.minSnps) {
        ph.cellStatus[c] = CellStatus::sparse;
        continue;
      }
      // Where coverage varies, depth alone would mark many deep single
      // cells: a deep cell then needs its reads to fit two gametes at least
      // as well as one.
      const double gain = fits[c].doubletLikelihood - fits[c].singleLikelihood;
      const double depth = seenReads[c] > 0 && medianSeen > 0
                               ? std::log(static_cast<double>(seenReads[c]) / medianSeen)
                               : 0.0;
      const bool deep = model.doubletDepth > 0 && depth > std::log(model.doubletDepth);
      const bool alone = model.doubletDepth > 0 && depth > depthAlone;
      // Two gametes explain mixing spread over the genome; one chromosome
      // gained with both homologs explains it on that chromosome only.
      const std::size_t at = static_cast<std::size_t>(c) * nChroms;
      std::size_t most = 0;
      for (std::size_t k = 1; k < nChroms; ++k)
        if (chromGain[at + k] > chromGain[at + most]) most = k;
      const double rest = gain - chromGain[at + most];
      // A gain also carries twice the reads on its chromosome: the log
      // odds of the cell's SNPs seen there at twice the rate of its other
      // chromosomes over once (Poisson).
      const double x = chromSeenAll[at + most];
      const double others = static_cast<double>(seenReads[c]) - x;
      const double one = seenShare[most] < 1 ? seenShare[most] / (1 - seenShare[most]) * others : x;
      const double depthGain = x * std::log(2.0) - one;
      const bool oneGained = nChroms > 1 && chromGain[at + most] > model.doubletLlr &&
                             rest < kRestOfGenomeLlr && depthGain > rest && !alone;
      std::fill(gained.begin() + static_cast<std::ptrdiff_t>(at),
                gained.begin() + static_cast<std::ptrdiff_t>(at + nChroms), 0);
      if (oneGained) {
        gained[at + most] = 1;
        ph.cellStatus[c] = CellStatus::single;
        continue;
      }
      ph.cellStatus[c] = gain > model.doubletLlr || (deep && gain > 0) || alone
                             ? CellStatus::doublet
                             : CellStatus::single;
    }
  }

  // Switches the passes left: the study's phase rests on too few gametes
  // there to be put right.
  // Only a clear majority counts (three standard deviations of a fair coin
  // above half): near a chromosome's end few gametes are known across a gap.
  if (!known) {
    std::vector<UnmendedSwitch> places;
    mendSwitches(study, pathSure, ph, model.threads, &places);
    for (const UnmendedSwitch& at : places)
      if (at.switching - 0.5 * at.known >= 1.5 * std::sqrt(static_cast<double>(at.known)))
        ph.unmendedSwitches.push_back(at);
  }

  // What each SNP ends as.
  std::vector<std::int64_t> altReads(study.nRows, 0), allReads(study.nRows, 0),
      everyRead(study.nRows, 0);
  std::vector<std::uint8_t> seen(study.nRows, 0);
  ph.snpGametes.assign(study.nRows, 0);
  bySnp.forObservations([&](std::int64_t c, std::int64_t i) {
    const std::int32_t row = study.obsRow[i];
    seen[row] = 1;
    everyRead[row] += study.obsAlt[i] + study.obsRef[i];
    if (ph.cellStatus[c] == CellStatus::doublet) return;
    altReads[row] += study.obsAlt[i];
    allReads[row] += study.obsAlt[i] + study.obsRef[i];
    ph.snpGametes[row] += !mixedReads(study, i);
  });
  ph.snpStatus.assign(study.nRows, SnpStatus::phased);
  const double minPhase = std::log(model.minConfidence / (1 - model.minConfidence));
  const bool noisyReads = ph.noise.readError + 0.5 * ph.noise.ambient > kNoisyOneRead;
  for (std::int64_t r = 0; r < study.nRows; ++r) {
    SnpStatus& status = ph.snpStatus[r];
    if (!study.rowSnv[r]) {
      status = SnpStatus::notSnv;
    } else if (!seen[r]) {
      // A given phase holds where no gamete was seen too.
      if (!known || given(r) == 0) status = SnpStatus::unseen;
    } else if (known && given(r) == 0 && ph.homChance[r] < 0.5f) {
      // No phase given and not homozygous as the gametes see it.
      status = SnpStatus::errorProne;
    } else if (!used[r]) {
      // A homozygous site shows one allele, up to read errors; reads that
      // fit no genotype make the SNP error-prone.
      const double altShare = static_cast<double>(altReads[r]) /
                              static_cast<double>(std::max<std::int64_t>(1, allReads[r]));
      status = altShare >= 0.85   ? SnpStatus::homAlt
               : altShare <= 0.15 ? SnpStatus::homRef
                                  : SnpStatus::errorProne;
    } else if (known) {
      if (!trusted[r]) status = SnpStatus::phaseContradicted;
    } else if (allReads[r] == 0) {
      if (std::fabs(ph.phase[r]) < kDoubletPhase) status = SnpStatus::doubletOnly;
    } else if (std::fabs(ph.phase[r]) < minPhase || (everyRead[r] == 1 && noisyReads)) {
      // The cells' reads contradict each other, or come from a path that is
      // unsure here, or the SNP's one read is all its phase rests on in a
      // study whose reads show the other haplotype too often.
      status = SnpStatus::errorProne;
    }
  }
  copyNumbers(study, gained, model.threads, ph);
  if (known) {
    // What the outputs and the final paths read: the given phase, whole.
    for (std::int64_t r = 0; r < study.nRows; ++r)
      ph.phase[r] = ph.snpStatus[r] == SnpStatus::phased ? given(r) * kGivenPhase : 0.0;
    std::fill(ph.evidence.begin(), ph.evidence.end(), 0.0f);
  }
  return ph;
}

}  // namespace haplomap
