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

#include "settings.hpp"
#include "study.hpp"

namespace haplomap {

enum class SnpStatus : std::uint8_t { phased, unseen, notHet, errorProne, doubletOnly };
enum class CellStatus : std::uint8_t { single, doublet, sparse };

std::string_view toText(SnpStatus status);
std::string_view toText(CellStatus status);

struct Phasing {
  // Per row: log odds that ALT sits on haplotype 1 rather than haplotype 0.
  std::vector<double> phase;
  std::vector<SnpStatus> snpStatus;
  std::vector<std::int32_t> snpGametes;  // single gametes informative at the SNP
  // Per observation: the evidence its cell gives the SNP's phase.
  std::vector<float> evidence;
  std::vector<CellStatus> cellStatus;
  std::vector<double> ratePerBp;  // per chromosome
};

// Chance that the SNP's phase is 1 as every cell but the one of observation
// `obs` sees it; one half for a SNP the phasing does not use.
double phaseOneWithout(const Study& study, const Phasing& phasing, std::int64_t obs);

// Reports a stage ("pass 3 of 8") as the run goes.
using StageNote = std::function<void(const std::string&)>;

Phasing phaseStudy(const Study& study, const ModelSettings& model, const StageNote& note);

}  // namespace haplomap
