/*
 * Decides record by record whether the walk takes it up, noting the evidence of a genotyping panel
 * before the option tests, so that refused records are covered too.
 */
#include "panel.hpp"

namespace suite {

bool VariantScreen::keep(hts::VariantReader& reader) {
  const bool snv = hts::isSingleBaseSubstitution(*reader.record);
  if (!snv) ++counts_.notSubstitutionSeen;
  // A missing genotype uses up a place too, so genotyped may end below genotypesNoted.
  if (settings_.lookAtGenotypes && counts_.genotypesNoted < kGenotypesNoted) {
    ++counts_.genotypesNoted;
    const hts::Zygosity zygosity = hts::zygosity(reader, 0);
    if (zygosity != hts::Zygosity::missing) ++counts_.genotyped;
    if (zygosity == hts::Zygosity::het) ++counts_.genotypedHet;
  }
  if (settings_.snvOnly && !snv) {
    ++counts_.notSnv;
    return false;
  }
  if (settings_.passOnly && !hts::passedFilters(reader)) {
    ++counts_.notPass;
    return false;
  }
  if (settings_.hetSample && hts::zygosity(reader, 0) != hts::Zygosity::het) {
    ++counts_.notHet;
    return false;
  }
  return true;
}

}  // namespace suite
