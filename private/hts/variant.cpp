#include "variant.hpp"

#include <cerrno>

#include "utils/error.hpp"
#include "utils/output.hpp"

namespace hts {

bool VariantReader::open(const std::string& filePath, const char* mode,
                         const std::vector<std::string>& samples, int threads) {
  const Api& hts = api();
  path = filePath;
  errno = 0;
  file.reset(hts.hts_open(path.c_str(), mode));
  if (!file) {
    suite::printWarning("cannot open " + path + ": " + suite::systemError());
    return false;
  }
  // A compressed file cut short can read like a complete one (htslib only
  // warns), so its end-of-file marker must be there. It is checked before the
  // decompression thread starts, which would wait forever on a file cut short
  // in its first block.
  if (hts.hts_check_EOF(file.get()) <= 0)
    suite::fail("invalid bgzf file: " + path + " has no end-of-file marker (is it truncated?)");
  if (threads != 0 && hts.hts_set_threads(file.get(), threads) != 0)
    suite::fail("error setting number of threads");
  header.reset(hts.bcf_hdr_read(file.get()));
  if (!header) suite::fail("could not read the variant header of " + path);
  if (!samples.empty()) {
    std::string list;
    for (const auto& s : samples) list += (list.empty() ? "" : ",") + s;
    if (hts.bcf_hdr_set_samples(header.get(), list.c_str(), 0) < 0)
      suite::fail("could not select samples of " + path);
  }
  record.reset(hts.bcf_init());
  if (!record) {
    suite::printWarning("could not allocate a variant record for " + path);
    return false;
  }
  return true;
}

bool VariantReader::next() {
  const Api& hts = api();
  int result = hts.bcf_read(file.get(), header.get(), record.get());
  if (result == 0) {
    hts.bcf_unpack(record.get(), BCF_UN_STR | BCF_UN_FLT);
    return true;
  }
  // Code 1 (a contig missing from the header) is tolerated. htslib reads on
  // past a block of damaged compressed data, so the end of the file is only
  // an end when no such block was met.
  int code = record->errcode;
  const bool damaged = compressedDataDamaged(*file);
  if (result == -1 && code <= 1 && !damaged) return false;
  std::string text;
  kstring_t line = {0, 0, nullptr};
  if (hts.vcf_format(header.get(), record.get(), &line) == 0 && line.s != nullptr) {
    text.assign(line.s, line.l);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  }
  std::free(line.s);
  const std::string error = result == -1 && code <= 1 && damaged ? "damaged compressed data"
                                                                 : "code " + std::to_string(code);
  suite::fail("variant read error " + error + " in " + path + "\nlast read variant:" + text, 2);
}

std::string_view CHROM(const VariantReader& reader) {
  const bcf1_t& v = *reader.record;
  const bcf_hdr_t& h = *reader.header;
  if (v.rid < 0 || v.rid >= h.n[BCF_DT_CTG]) return std::string_view();
  return h.id[BCF_DT_CTG][v.rid].key;
}

std::vector<std::string_view> ALT(const bcf1_t& v) {
  std::vector<std::string_view> alts;
  for (int i = 1; i < v.n_allele; ++i) alts.emplace_back(v.d.allele[i]);
  return alts;
}

}  // namespace hts
