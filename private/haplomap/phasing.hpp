#pragma once

// The donor's phase and the cells' kinds, found by alternating two views of
// one model: each cell's path along each chromosome given the SNP phases,
// and each SNP's phase given the cells' paths. A cell's evidence on a SNP
// is judged from its path at its other SNPs only, and the phase a cell's
// path reads at a SNP leaves that cell's own evidence out; otherwise a SNP
// seen by one cell would only confirm itself.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "hmm.hpp"
#include "settings.hpp"
#include "study.hpp"

namespace haplomap {

// What a SNP row ends as: phased (a het of the donor, phased), unseen (no
// cell's reads), homRef / homAlt (the donor is homozygous there), notSnv (not
// a single-base substitution, so not used), errorProne (its reads fit no
// genotype, or the phase is unsure), doubletOnly (seen by doublets only, and
// not phased from them), phaseContradicted (a given phase that the gametes
// contradict).
enum class SnpStatus : std::uint8_t {
  phased,
  unseen,
  homRef,
  homAlt,
  notSnv,
  errorProne,
  doubletOnly,
  phaseContradicted
};
enum class CellStatus : std::uint8_t { single, doublet, sparse };

std::string_view toText(SnpStatus status);
std::string_view toText(CellStatus status);

// A cell's read error and the share of its reads that come from the pool
// (ambient DNA) rather than its gamete, learned with the phase.
struct CellNoise {
  double readError = 0.0;
  double ambient = 0.0;
};

// A place where, after the last pass, most gametes whose paths are sure on
// both sides of it (across a gap of `gap` bp around it) still switch: the
// phase on one side is likely turned over against the other.
struct UnmendedSwitch {
  std::int32_t chrom = 0;
  std::int64_t pos = 0, gap = 0;
  std::int32_t switching = 0, known = 0;
};

struct Phasing {
  // Per row: log odds that ALT sits on haplotype 1 rather than haplotype 0.
  std::vector<double> phase;
  std::vector<SnpStatus> snpStatus;
  std::vector<std::int32_t> snpGametes;  // single gametes informative at the SNP
  // Per observation: the evidence its cell gives the SNP's phase.
  std::vector<float> evidence;
  std::vector<CellStatus> cellStatus;
  std::vector<double> ratePerBp;  // per chromosome
  // Per row: the chance that the donor is homozygous there, from the single
  // gametes' reads weighed with their paths; and the share of non-het SNPs
  // among the seen ones, learned with it.
  std::vector<float> homChance;
  double nonHetShare = 0.0;
  // Per cell its noise, and the study's own (what cells too few to judge
  // take); per row the pooled ALT fraction that ambient reads show.
  std::vector<CellNoise> cellNoise;
  CellNoise noise;
  std::vector<float> poolAlt;
  // Per cell and chromosome (cell * chromosomes + chromosome): its SNPs
  // seen, their count against the cell's genome-wide rate, its copies of
  // the chromosome (0, 1 or 2), and for a gain whether its reads mix both
  // homologs (else one homolog twice, judged from depth alone).
  std::vector<std::int32_t> chromSeen;
  std::vector<float> depthRatio;
  std::vector<std::uint8_t> copies;
  std::vector<std::uint8_t> bothHomologs;
  std::vector<UnmendedSwitch> unmendedSwitches;
  std::int64_t chromIndex(std::int64_t cell, std::int32_t chrom) const {
    return cell * static_cast<std::int64_t>(ratePerBp.size()) + chrom;
  }
};

// One single gamete's evidence on the donor's genotype at a SNP, from its
// reads there (a ReadEvidence's alt and ref) and the chance that its path is
// on haplotype 1 there as its other SNPs show: the log odds of phase 1 over
// phase 0, and of homozygous ALT and of homozygous REF over a het of either
// phase (the mean of the two phases' log-likelihoods), each bounded by
// kMaxEvidence. Reads of gametes on both haplotypes showing one allele add
// up to evidence of a homozygous site; reads of gametes on one haplotype
// only fit a het of one phase as well.
struct GenotypeTerms {
  double phase = 0.0, homAlt = 0.0, homRef = 0.0;
};
GenotypeTerms genotypeTerms(double alt, double ref, double pathOne);

// The chances of homozygous ALT and REF at a SNP whose gametes' terms sum
// to `sum`, when shares `homAltShare` and `homRefShare` of the panel's SNPs
// are each (the rest het, either phase equally likely).
std::pair<double, double> homChances(const GenotypeTerms& sum, double homAltShare,
                                     double homRefShare);

// Chance that a phased SNP's phase is 1 as every cell but one sees it:
// `phase` the SNP's log odds, `evidence` that cell's observation's.
double phaseOneWithout(double phase, double evidence);

// Reports a stage ("pass 3 of 8") as the run goes.
using StageNote = std::function<void(const std::string&)>;

// With model.knownPhase the phase is given (ALT on haplotype 1 at every SNP)
// rather than found: the gametes' paths are called against it, and a SNP
// whose gametes say otherwise is not trusted.
Phasing phaseStudy(const Study& study, const ModelSettings& model, const StageNote& note);

}  // namespace haplomap
