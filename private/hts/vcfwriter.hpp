#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "handles.hpp"

namespace hts {

// One record of a one-sample VCF: a SNP with its alleles, the sample's
// genotype and integer FORMAT and INFO values. A value of
// kMissingValue is written as ".".
struct VcfRecord {
  static constexpr std::int32_t kMissingValue = INT32_MIN;
  std::string_view chrom;
  std::int64_t pos = 0;  // 1-based
  std::string_view id;   // "." or empty for none
  std::string_view ref;
  std::string_view alt;
  // The sample's two alleles (0 = REF, 1 = ALT, -1 = missing); `phased`
  // writes them as a|b, otherwise a/b.
  int allele0 = -1, allele1 = -1;
  bool phased = false;
  // FORMAT keys after GT, and INFO keys, each declared in the header lines.
  std::vector<std::pair<const char*, std::int32_t>> format;
  std::vector<std::pair<const char*, std::int32_t>> info;
};

// Appends to `line` the line, newline included, that htslib's VCF writer
// makes of `record`, whose REF and ALT are not empty and whose FORMAT and
// INFO values are kMissingValue or above htslib's reserved ones (up to
// INT32_MIN + 7).
void appendRecordLine(const VcfRecord& record, std::string& line);

// A bgzipped VCF of one sample written through htslib, with a CSI index
// built once it is complete. The file is written at `path`, which the caller
// has created exclusively (a temporary it renames when this is closed).
class VcfWriter {
 public:
  // `headerLines` are whole "##..." lines (INFO, FORMAT, source) besides the
  // contig lines, which `contigs` give in the order records come. Throws
  // "cannot write NAME: ..." (`name` stands for the file in messages).
  // `threads` above 0 compress on that many threads of htslib's (the bytes
  // are the same).
  VcfWriter(const std::string& path, const std::string& name,
            const std::vector<std::string>& headerLines, const std::vector<std::string>& contigs,
            const std::string& sample, int threads = 0);
  VcfWriter(const VcfWriter&) = delete;
  VcfWriter& operator=(const VcfWriter&) = delete;

  // Records come sorted by contig (in `contigs` order) and position.
  void write(const VcfRecord& record);

  // Writes whole lines of records made by appendRecordLine, in write()'s
  // order and on declared contigs: the file gets the bytes that write()
  // gives the same records, without htslib's record in between.
  void writeLines(std::string_view lines);

  // Closes the file and writes its CSI index to `indexPath`; a failure of
  // either throws.
  void close(const std::string& indexPath);

 private:
  [[noreturn]] void failWrite(const std::string& what) const;
  std::string path_, name_;
  FilePtr file_;
  VcfHeaderPtr header_;
  VariantPtr record_;
  std::string alleles_;
  int threads_ = 0;
};

}  // namespace hts
