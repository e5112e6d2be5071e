#pragma once

// The phased donor as a one-sample VCF: one record per SNP row that is a
// single-base substitution, in the order of the study's chromosomes and then
// by POS, bgzipped with a CSI index, through the loaded htslib.

#include <string>
#include <vector>

#include "phasing.hpp"
#include "settings.hpp"
#include "study.hpp"

namespace haplomap {

// The donor's sample name: the het_sample setting that snptally recorded in
// the first input's P_summary.tsv when it picked the donor's sites out of a
// panel by that sample, else "donor".
std::string donorSampleName(const std::vector<InputPaths>& inputs);

// Writes the VCF at `vcfPath` and its index at `indexPath` (temporaries the
// caller has created and will rename); `name` stands for the VCF in
// messages. A phased het is 0|1 or 1|0 (haplotype 0's allele first) with PS
// the POS of its chromosome's first phased SNP and PQ the phred-scaled
// chance that its phase is wrong (at most 99); a homozygous site is 0/0 or
// 1/1 and every other row ./., without PS or PQ. GQ is the phred-scaled
// chance that the genotype written is wrong (at most 99), where single
// gametes inform the SNP, else missing. INFO GAMETES counts the single
// gametes informative at the SNP.
void writeDonorVcf(const Study& study, const Phasing& phasing, const std::string& sample,
                   const std::string& vcfPath, const std::string& indexPath,
                   const std::string& name, int threads = 1);

}  // namespace haplomap
