#include "variant.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <span>

#include "utils/echo.hpp"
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
  if (hts.hts_check_EOF(file.get()) <= 0) failMissingEofMarker(path);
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

namespace {

// A file read through a pipe has its end-of-file block checked only here.
void failIfCutShort(const VariantReader& reader) {
  if (endedWithoutEofBlock(*reader.file)) failMissingEofMarker(reader.path);
}

// Ends the run with status 2: the error and the last variant read as text.
[[noreturn]] void failRead(const VariantReader& reader, const std::string& error) {
  const Api& hts = api();
  std::string text;
  kstring_t line = {0, 0, nullptr};
  if (hts.vcf_format(reader.header.get(), reader.record.get(), &line) == 0 && line.s != nullptr) {
    text.assign(line.s, line.l);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  }
  std::free(line.s);
  suite::fail("variant read error " + error + " in " + reader.path +
                  "\nlast read variant:" + suite::echoed(text),
              2);
}

// An iterator over the records of `stretch` on the index's contig `id`.
IteratorPtr queryStretch(const VariantReader& reader, int id, const Region& stretch) {
  const Api& hts = api();
  const RegionWalk& walk = reader.regionWalk;
  IteratorPtr iterator(hts.hts_itr_query(walk.tabix ? walk.tabix->idx : walk.index.get(), id,
                                         stretch.start, std::min(stretch.end, HTS_POS_MAX),
                                         walk.tabix ? hts.tbx_readrec : hts.bcf_readrec));
  if (!iterator) suite::fail("cannot query the index of " + reader.path);
  return iterator;
}

// The header's contig id of `chrom`, or -1.
int headerContig(const bcf_hdr_t& header, std::string_view chrom) {
  for (int id = 0; id < header.n[BCF_DT_CTG]; ++id)
    if (chrom == header.id[BCF_DT_CTG][id].key) return id;
  return -1;
}

}  // namespace

bool VariantReader::next() {
  if (!regionWalk.active) return nextInFile();
  if (regionWalk.index || regionWalk.tabix) return nextInIndex();
  while (nextInFile())
    if (inRegions()) return true;
  for (std::size_t i = 0; i < regionWalk.unconfirmed.size(); ++i)
    if (!regionWalk.confirmed[i])
      suite::fail("region contig " + regionWalk.unconfirmed[i] + " is not in the variant file " +
                  path + ": its header names no contigs and no variant lies on it");
  return false;
}

bool VariantReader::nextInFile() {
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
  if (result == -1 && code <= 1 && !damaged) {
    failIfCutShort(*this);
    return false;
  }
  failRead(*this, result == -1 && code <= 1 && damaged ? "damaged compressed data"
                                                       : "code " + std::to_string(code));
}

bool VariantReader::inRegions() {
  RegionWalk& walk = regionWalk;
  const std::string_view chrom = CHROM(*this);
  if (walk.lastStretches == nullptr || chrom != walk.lastChrom) {
    walk.lastChrom.assign(chrom);
    walk.lastStretches = &walk.regions.stretches(chrom);
    for (std::size_t i = 0; i < walk.unconfirmed.size(); ++i)
      if (walk.unconfirmed[i] == chrom) walk.confirmed[i] = true;
  }
  return inStretches(*walk.lastStretches, record->pos);
}

bool VariantReader::nextInIndex() {
  const Api& hts = api();
  RegionWalk& walk = regionWalk;
  for (;;) {
    if (!walk.iterator) {
      if (walk.nextStretch == walk.queue.size()) {
        if (compressedDataDamaged(*file)) failRead(*this, "damaged compressed data");
        return false;
      }
      const auto& [id, stretch] = walk.queue[walk.nextStretch++];
      walk.current = stretch;
      walk.iterator = queryStretch(*this, id, stretch);
    }
    int result;
    if (walk.tabix) {
      result =
          hts.hts_itr_next(file->fp.bgzf, walk.iterator.get(), &walk.line.text, walk.tabix.get());
      if (result >= 0 && hts.vcf_parse(&walk.line.text, header.get(), record.get()) < 0)
        failRead(*this, "code " + std::to_string(record->errcode));
    } else {
      result = hts.hts_itr_next(file->fp.bgzf, walk.iterator.get(), record.get(), nullptr);
    }
    if (result >= 0) {
      hts.bcf_unpack(record.get(), BCF_UN_STR | BCF_UN_FLT);
      // The index also yields variants that start before the stretch and
      // reach into it; only POS decides, as when the file is read whole.
      if (record->pos >= walk.current.start && record->pos < walk.current.end) return true;
      continue;
    }
    walk.iterator.reset();
    if (result < -1) failRead(*this, "code " + std::to_string(result) + " reading the index");
  }
}

void VariantReader::restrictTo(const RegionSet& regions) {
  const Api& hts = api();
  RegionWalk& walk = regionWalk;
  walk.active = true;
  walk.regions = regions;
  const htsFormat& format = file->format;
  // An index only serves a BGZF-compressed file; a missing one is no error.
  if (format.compression == bgzf) {
    if (format.format == bcf)
      walk.index.reset(hts.bcf_index_load3(path.c_str(), nullptr, HTS_IDX_SILENT_FAIL));
    else if (format.format == vcf)
      walk.tabix.reset(hts.tbx_index_load3(path.c_str(), nullptr, HTS_IDX_SILENT_FAIL));
  }
  const bool headerNamesContigs = header->n[BCF_DT_CTG] > 0;
  // Each contig's first stretch with data, by where its records start,
  // puts the contigs in file order.
  std::vector<std::pair<std::uint64_t, std::vector<std::pair<int, Region>>>> contigs;
  for (const std::string& chrom : regions.contigs()) {
    const int inHeader = headerContig(*header, chrom);
    const int inTabix = walk.tabix ? hts.tbx_name2id(walk.tabix.get(), chrom.c_str()) : -1;
    if (inHeader < 0 && inTabix < 0) {
      if (headerNamesContigs || walk.index || walk.tabix)
        suite::fail("region contig " + chrom + " is not in the variant file " + path);
      walk.unconfirmed.push_back(chrom);
    }
    if (!walk.index && !walk.tabix) continue;
    const int id = walk.tabix ? inTabix : inHeader;
    if (id < 0) continue;  // a contig of the header that the index holds no variant of
    std::pair<std::uint64_t, std::vector<std::pair<int, Region>>> contig{UINT64_MAX, {}};
    for (const Region& stretch : regions.stretches(chrom)) {
      contig.second.emplace_back(id, stretch);
      if (contig.first != UINT64_MAX) continue;
      const IteratorPtr probe = queryStretch(*this, id, stretch);
      if (probe->n_off > 0) contig.first = probe->off[0].u;
    }
    if (contig.first != UINT64_MAX) contigs.push_back(std::move(contig));
  }
  walk.confirmed.assign(walk.unconfirmed.size(), false);
  std::sort(contigs.begin(), contigs.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  for (auto& contig : contigs)
    for (auto& stretch : contig.second) walk.queue.push_back(std::move(stretch));
}

bool VariantReader::readsThroughIndex() const {
  return regionWalk.index != nullptr || regionWalk.tabix != nullptr;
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

void VariantReader::keepOnlySample(const std::string& sample) {
  if (api().bcf_hdr_set_samples(header.get(), sample.c_str(), 0) != 0)
    suite::fail("could not select sample " + suite::echoed(sample) + " of " + path);
}

namespace {

bool isBase(std::string_view allele) {
  return allele.size() == 1 &&
         std::string_view("ACGTacgt").find(allele[0]) != std::string_view::npos;
}

}  // namespace

bool isSingleBaseSubstitution(const bcf1_t& v) {
  if (v.n_allele < 2 || !isBase(REF(v))) return false;
  const char ref = static_cast<char>(REF(v)[0] & ~0x20);
  for (int i = 1; i < v.n_allele; ++i) {
    const std::string_view alt(v.d.allele[i]);
    if (!isBase(alt) || static_cast<char>(alt[0] & ~0x20) == ref) return false;
  }
  return true;
}

bool passedFilters(const VariantReader& reader) {
  const bcf1_t& v = *reader.record;
  if (v.d.n_flt == 0) return true;
  if (v.d.n_flt > 1) return false;
  char pass[] = "PASS";
  return api().bcf_has_filter(reader.header.get(), reader.record.get(), pass) == 1;
}

std::vector<std::string> sampleNames(const VariantReader& reader) {
  const bcf_hdr_t& h = *reader.header;
  std::vector<std::string> names;
  for (int i = 0; i < h.n[BCF_DT_SAMPLE]; ++i) names.emplace_back(h.samples[i]);
  return names;
}

bool declaresGenotypes(const VariantReader& reader) {
  const bcf_hdr_t& h = *reader.header;
  for (int id = 0; id < h.n[BCF_DT_ID]; ++id) {
    const bcf_idpair_t& pair = h.id[BCF_DT_ID][id];
    if (pair.key != nullptr && std::string_view(pair.key) == "GT" && pair.val != nullptr &&
        pair.val->hrec[BCF_HL_FMT] != nullptr)
      return true;
  }
  return false;
}

namespace {

// The GT values of one sample of the current record (its ploidy of them,
// padded with bcf_int32_vector_end), or none when the record has no GT or the
// sample is out of range.
std::span<const std::int32_t> sampleGenotype(VariantReader& reader, int sample) {
  const bcf_hdr_t& h = *reader.header;
  if (sample < 0 || sample >= h.n[BCF_DT_SAMPLE]) return {};
  FormatBuffer& gt = reader.genotypes;
  void* values = gt.values;
  const int n = api().bcf_get_format_values(reader.header.get(), reader.record.get(), "GT", &values,
                                            &gt.capacity, BCF_HT_INT);
  gt.values = static_cast<std::int32_t*>(values);
  const int samples = h.n[BCF_DT_SAMPLE];
  if (n <= 0 || n % samples != 0) return {};
  const auto ploidy = static_cast<std::size_t>(n / samples);
  return {gt.values + static_cast<std::size_t>(sample) * ploidy, ploidy};
}

}  // namespace

Zygosity zygosity(VariantReader& reader, int sample) {
  const std::span<const std::int32_t> values = sampleGenotype(reader, sample);
  if (values.empty()) return Zygosity::missing;
  int alleles[2] = {-1, -1};
  int called = 0;
  for (const std::int32_t value : values) {
    if (value == bcf_int32_vector_end) break;
    if (bcf_gt_is_missing(value)) return Zygosity::missing;
    if (called == 2) return Zygosity::other;
    alleles[called++] = bcf_gt_allele(value);
  }
  if (called != 2) return called == 0 ? Zygosity::missing : Zygosity::other;
  if (alleles[0] > 1 || alleles[1] > 1) return Zygosity::other;
  if (alleles[0] != alleles[1]) return Zygosity::het;
  return alleles[0] == 0 ? Zygosity::homRef : Zygosity::homAlt;
}

GenotypePair genotypePair(VariantReader& reader, int sample) {
  const std::span<const std::int32_t> v = sampleGenotype(reader, sample);
  if (v.size() < 2 || v[0] == bcf_int32_vector_end || v[1] == bcf_int32_vector_end ||
      bcf_gt_is_missing(v[0]) || bcf_gt_is_missing(v[1]) ||
      (v.size() > 2 && v[2] != bcf_int32_vector_end))
    return {};
  return {bcf_gt_allele(v[0]), bcf_gt_allele(v[1]), bcf_gt_is_phased(v[1]) != 0};
}

}  // namespace hts
