#pragma once

// The donor's known phase read from a phased VCF of the donor (by trio or
// long reads), for the rows of a study.

#include <cstdint>
#include <string>
#include <vector>

#include "study.hpp"

namespace haplomap {

// Per row of `study`: 1 where the sample's record at the row's CHROM and POS
// with the row's REF and ALT has a phased het GT with ALT on haplotype 1
// ("0|1": a|b gives haplotype 0 allele a, haplotype 1 allele b), -1 where
// ALT is on haplotype 0 ("1|0"), 0 where there is no such record (absent,
// unphased, homozygous or missing). `sample` empty means the file's only
// sample; several samples then fail with status 2 naming them. A file that
// cannot be read, lacks the sample or GT, or has no record at any row's
// CHROM and POS fails with status 1.
std::vector<std::int8_t> readGivenPhase(const Study& study, const std::string& path,
                                        const std::string& sample);

}  // namespace haplomap
