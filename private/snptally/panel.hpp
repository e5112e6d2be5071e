#pragma once

// Which records of the variant file the walk takes up beyond those with a
// usable REF and ALT base: what a VCF that is a genotyping panel rather than
// the donor's heterozygous SNPs needs.

#include <cstdint>

#include "hts/variant.hpp"
#include "tally.hpp"

namespace suite {

// Screens the records in file order, counting each one it passes over by
// the first reason (not a substitution, not PASS, not heterozygous).
class VariantScreen {
 public:
  // Sample 0's genotypes are noted at this many records at most, enough
  // to tell a panel from a list of heterozygous sites.
  static constexpr std::int64_t kGenotypesNoted = 10000;

  explicit VariantScreen(const PanelSettings& settings) : settings_(settings) {}
  // True when the walk takes up the current record, which has a usable REF
  // and ALT base.
  bool keep(hts::VariantReader& reader);
  // The counts so far, in the variant accounting's fields.
  const VariantTally& counts() const { return counts_; }

 private:
  PanelSettings settings_;
  VariantTally counts_;
};

}  // namespace suite
