#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "handles.hpp"

namespace hts {

// An open variant file (VCF or BCF, plain or compressed), read from start to
// end with one reusable record.
struct VariantReader {
  FilePtr file;
  VcfHeaderPtr header;
  std::string path;
  VariantPtr record;

  // Returns false after one line on standard error when the file cannot be
  // opened; an unreadable header or a refused thread count throws.
  bool open(const std::string& path, const char* mode, const std::vector<std::string>& samples,
            int threads);

  // Reads the next record in file order, unpacked up to its alleles and
  // filters. Returns false at the end of the file. A read error throws
  // FatalError with status 2 whose message holds the error code line and
  // "last read variant:" with the last variant's text.
  bool next();
};

// Variant accessors of the current record.
std::string_view CHROM(const VariantReader& reader);
inline std::int64_t POS(const bcf1_t& v) {
  return v.pos + 1;
}
inline std::string_view REF(const bcf1_t& v) {
  return v.n_allele > 0 ? std::string_view(v.d.allele[0]) : std::string_view();
}
// The first ALT allele, or empty when the record has none.
inline std::string_view firstALT(const bcf1_t& v) {
  return v.n_allele > 1 ? std::string_view(v.d.allele[1]) : std::string_view();
}
std::vector<std::string_view> ALT(const bcf1_t& v);

}  // namespace hts
