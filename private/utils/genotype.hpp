#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace suite {

// A genotype call, one byte. The stored value is also the value of the call
// in a genotype matrix file.
enum Genotype : std::uint8_t {
  gUnknown = 0,  // no call
  gREF = 1,
  gALT = 2,
};

// "-1", "0" or "1": the code as a signed number.
constexpr std::string_view toText(Genotype g) {
  switch (g) {
    case gREF:
      return "0";
    case gALT:
      return "1";
    default:
      return "-1";
  }
}

// One cell's observations at one SNP.
struct GtNode {
  std::string chrom;
  std::int64_t variantIndex = 0;
  std::string alleles;  // "0" per read showing REF, "1" per read showing ALT
  Genotype genotype = gUnknown;
};

// The node's alleles followed by the decimal form of `allele`.
std::string add_allele(const GtNode& node, std::int64_t allele);

}  // namespace suite
