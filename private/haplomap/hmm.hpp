#pragma once

// The model of one cell along one chromosome. A single gamete carries donor
// haplotype 0 or 1 at each SNP and switches between them at crossovers; a
// doublet holds two such gametes, each read coming from either. At a SNP the
// phase says which haplotype carries ALT (phase 1: haplotype 1), so a gamete
// on haplotype z carries ALT exactly when z equals the phase.

#include <cstdint>
#include <vector>

namespace haplomap {

// The chances of a cell's reads at one SNP when its gamete carries ALT, when
// it carries REF, and when the reads come from two gametes that differ
// there; all three share one scale, so only their ratios mean anything.
struct ReadEvidence {
  double alt = 1.0;
  double ref = 1.0;
  double mixed = 1.0;
};

// No one of a cell's three chances at a SNP falls below exp(-30) of the
// largest, whatever its reads and the read error: a run of such SNPs then
// keeps the model's sums far from underflow (16 steps between logarithms).
inline constexpr double kMaxReadEvidence = 30.0;

// `readError` is both the chance that one read shows the other allele and
// the chance that all of a cell's reads at a SNP do (an amplified error).
// Finite for any counts and any error in (0, 0.5).
ReadEvidence readEvidence(int altReads, int refReads, double readError);

// readEvidence where a share `ambient` of the cell's reads come from the
// pool rather than its gamete and show ALT with chance `poolAlt` (the
// pooled ALT fraction at the SNP), each read on its own. The same as the
// one above when `ambient` is 0, up to rounding.
ReadEvidence readEvidence(int altReads, int refReads, double readError, double ambient,
                          double poolAlt);

// The log-likelihoods of a cell's reads at a SNP for the donor's genotype:
// its gamete carrying ALT or REF at a het (where the pool shows ALT half
// the time), and at a homozygous ALT or REF site (where the pool shows that
// allele too); readEvidence's error and ambient model, unscaled.
struct GenotypeLogs {
  double hetAlt = 0.0, hetRef = 0.0, homAlt = 0.0, homRef = 0.0;
};
GenotypeLogs genotypeLogs(int altReads, int refReads, double readError, double ambient);

// readEvidence for one error rate, looked up for the few read counts that
// nearly every observation has.
class EvidenceTable {
 public:
  explicit EvidenceTable(double readError);
  ReadEvidence operator()(int altReads, int refReads) const {
    if (altReads < kSmall && refReads < kSmall) return small_[altReads * kSmall + refReads];
    return readEvidence(altReads, refReads, readError_);
  }

 private:
  static constexpr int kSmall = 8;
  double readError_;
  ReadEvidence small_[kSmall * kSmall];
};

// Switch chance of one gamete between two SNPs `distance` bp apart, at
// `ratePerBp` expected crossovers per bp (Haldane's map).
double switchChance(std::int64_t distance, double ratePerBp);

// The largest phase evidence one cell gives one SNP, in log odds, so that no
// single cell decides a SNP beyond doubt.
inline constexpr double kMaxEvidence = 9.0;

// One cell's observations on one chromosome in position order, with the
// chance that the SNP's phase is 1 as the other cells see it.
// The model reads `switches`, `phaseOne` and `evidence`; `pos` serves
// setSwitches.
struct Track {
  std::vector<std::int64_t> pos;
  std::vector<double> switches;  // switch chance from the observation before (0 first)
  std::vector<double> phaseOne;
  std::vector<ReadEvidence> evidence;
  std::size_t size() const { return evidence.size(); }
  void clear() {
    pos.clear();
    switches.clear();
    phaseOne.clear();
    evidence.clear();
  }
};

// What forward-backward gives back for a track.
struct TrackResult {
  // Per observation: the log odds of phase 1 over phase 0 that the cell's
  // reads give the SNP, judged from the cell's path at the other SNPs only
  // (the observation's own reads place the path nowhere).
  std::vector<double> evidence;
  // Per observation, single gametes only: the chance of haplotype 1 with all
  // the cell's reads, and without the observation's own reads.
  std::vector<double> haplotypeOne;
  std::vector<double> haplotypeOneOthers;
  // Per observation, single gametes only: the forward chance of haplotype 1
  // after the observation's reads, and the backward message from it (its
  // reads and all after them) for haplotype 1, both normalised; from them
  // the chance at any position between two observations follows.
  std::vector<double> forwardOne;
  std::vector<double> backwardOne;
  double logLikelihood = 0.0;
};

// Chance of haplotype 1 at a position `leftSwitch` (switch chance) after
// an observation with forward chance `leftOne` and `rightSwitch` before one
// with backward message `rightOne`; a missing side is given as 0.5 with
// switch chance 0.
double haplotypeOneBetween(double leftOne, double leftSwitch, double rightOne, double rightSwitch);

// Fills track.switches from track.pos.
void setSwitches(Track& track, double ratePerBp);

// Runs the two-state model of a single gamete (doublet false) or the
// four-state model of a doublet over `track`, whose switches are set.
// `scratch` is reused between calls. With `likelihoodOnly` the result holds
// the log-likelihood alone (the per-observation vectors are sized, their
// entries unspecified).
void runTrack(const Track& track, bool doublet, TrackResult& result, std::vector<double>& scratch,
              bool likelihoodOnly = false);

// The log-likelihoods runTrack gives `track` with likelihoodOnly under the
// single and the doublet model, the two worked out side by side: the same
// bits as two calls, their steps overlapping in the processor.
void trackLikelihoods(const Track& track, double& single, double& doublet);

}  // namespace haplomap
