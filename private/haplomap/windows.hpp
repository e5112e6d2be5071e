#pragma once

// The starting phase of one chromosome. Within a window of SNPs small enough
// that most gametes carry one haplotype throughout it, the cells' signed
// reads (ALT +1, REF -1) are close to the product of a cell sign and a SNP
// sign; the leading singular vectors of that sparse cell x SNP matrix give
// both. Neighbouring windows are then joined by the agreement of the signs
// their cells got in each.

#include <cstdint>
#include <vector>

#include "settings.hpp"
#include "study.hpp"

namespace haplomap {

// Each observation's starting cell sign on chromosome `chrom` (+1 for
// haplotype 1, -1 for haplotype 0, 0 where its window placed the cell
// nowhere), written into `signs`, indexed like the study's observations.
void startingSigns(const Study& study, std::int32_t chrom, const ModelSettings& model,
                   std::vector<std::int8_t>& signs);

}  // namespace haplomap
