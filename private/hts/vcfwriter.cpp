/*
 * Produces a bgzipped VCF of one sample by two routes that must give the same bytes. write() fills
 * one reused htslib record and lets htslib format it, while appendRecordLine() builds the text
 * without a writer, for writeLines() to put into the same stream. The constructor opens the file
 * and writes the header, so either route can follow at once. close() comes last: it gives up the
 * record, header and file handle, then indexes the finished file.
 */
#include "vcfwriter.hpp"

#include <fcntl.h>

#include <cstdint>

#include "utils/error.hpp"
#include "utils/fields.hpp"

namespace hts {

void appendRecordLine(const VcfRecord& r, std::string& line) {
  // The longest 64-bit value, a sign and 19 digits, takes 20 characters.
  char digits[24];
  const auto number = [&](std::int64_t x) {
    line.append(digits, static_cast<std::size_t>(suite::formatInt64(digits, x)));
  };
  line.append(r.chrom).push_back('\t');
  number(r.pos);
  line.push_back('\t');
  line.append(r.id.empty() ? std::string_view(".") : r.id).push_back('\t');
  line.append(r.ref).push_back('\t');
  line.append(r.alt);
  // No QUAL and no FILTER.
  line.append("\t.\t.\t");
  bool none = true;
  // A missing INFO value drops its key as well, as in write(): DP=7 beside a missing AF gives
  // "DP=7", and "." stands only when nothing is left.
  for (const auto& [key, value] : r.info) {
    if (value == VcfRecord::kMissingValue) continue;
    if (!none) line.push_back(';');
    none = false;
    line.append(key).push_back('=');
    number(value);
  }
  if (none) line.push_back('.');
  line.append("\tGT");
  // Keys with a missing value stay here, since the sample column pairs with them by position: DP 5
  // and a missing GQ on 0/1 give "GT:DP:GQ", then "0/1:5:.".
  for (const auto& field : r.format) line.append(":").append(field.first);
  line.push_back('\t');
  const auto allele = [&](int a) {
    if (a < 0)
      line.push_back('.');
    else
      number(a);
  };
  allele(r.allele0);
  line.push_back(r.phased ? '|' : '/');
  allele(r.allele1);
  for (const auto& field : r.format) {
    line.push_back(':');
    if (field.second == VcfRecord::kMissingValue)
      line.push_back('.');
    else
      number(field.second);
  }
  line.push_back('\n');
}

VcfWriter::VcfWriter(const std::string& path, const std::string& name,
                     const std::vector<std::string>& headerLines,
                     const std::vector<std::string>& contigs, const std::string& sample,
                     int threads)
    : path_(path), name_(name), threads_(threads) {
  const Api& hts = api();
  file_.reset(hts.hts_open(path.c_str(), "wz"));
  if (!file_) failWrite("cannot open it for writing");
  if (threads > 0 && hts.hts_set_threads(file_.get(), threads) != 0)
    failWrite("cannot start its compression threads");
  header_.reset(hts.bcf_hdr_init("w"));
  if (!header_) failWrite("cannot make its header");
  for (const std::string& line : headerLines)
    if (hts.bcf_hdr_append(header_.get(), line.c_str()) != 0) failWrite("bad header line " + line);
  // Contigs get their numeric ids in the order appended, and the index needs records grouped by
  // contig, hence the order asked of callers.
  for (const std::string& contig : contigs) {
    const std::string line = "##contig=<ID=" + contig + ">";
    if (hts.bcf_hdr_append(header_.get(), line.c_str()) != 0)
      failWrite("a contig name that VCF cannot hold: " + contig);
  }
  if (hts.bcf_hdr_add_sample(header_.get(), sample.c_str()) != 0 ||
      hts.bcf_hdr_add_sample(header_.get(), nullptr) != 0 || hts.bcf_hdr_sync(header_.get()) != 0)
    failWrite("a sample name that VCF cannot hold: " + sample);
  if (hts.bcf_hdr_write(file_.get(), header_.get()) != 0) failWrite(suite::systemError());
  record_.reset(hts.bcf_init());
  if (!record_) failWrite("out of memory");
}

// Messages carry name_ rather than path_, which may be only a temporary.
void VcfWriter::failWrite(const std::string& what) const {
  suite::fail("cannot write " + name_ + ": " + what);
}

void VcfWriter::write(const VcfRecord& r) {
  const Api& hts = api();
  bcf1_t* v = record_.get();
  hts.bcf_clear(v);
  const std::string chrom(r.chrom);
  // The lookup gives -1 for a name the header lacks.
  v->rid = hts.bcf_hdr_id2int(header_.get(), BCF_DT_CTG, chrom.c_str());
  if (v->rid < 0) failWrite("a record on an undeclared contig " + chrom);
  // htslib holds positions 0-based and adds the 1 back in text: 100 is stored as 99.
  v->pos = r.pos - 1;
  // Always set: bcf_clear keeps the record before's ID as an empty one.
  const std::string id = r.id.empty() ? "." : std::string(r.id);
  hts.bcf_update_id(header_.get(), v, id.c_str());
  // htslib takes the alleles as one comma-separated list, REF first: "A,G".
  alleles_.assign(r.ref).append(",").append(r.alt);
  if (hts.bcf_update_alleles_str(header_.get(), v, alleles_.c_str()) != 0)
    failWrite("bad alleles at " + chrom);
  auto allele = [&](int a, bool phased) {
    return a < 0 ? (phased ? bcf_gt_missing | 1 : bcf_gt_missing)
                 : (phased ? bcf_gt_phased(a) : bcf_gt_unphased(a));
  };
  // An allele is stored as (index + 1) * 2 plus a phase bit, and the separator follows the second
  // allele's bit: 0/1 is {2, 4}, 0|1 is {2, 5}.
  const std::int32_t gt[2] = {allele(r.allele0, false), allele(r.allele1, r.phased)};
  if (hts.bcf_update_format(header_.get(), v, "GT", gt, 2, BCF_HT_INT) != 0)
    failWrite("cannot set GT");
  for (const auto& [key, value] : r.format) {
    const std::int32_t x = value == VcfRecord::kMissingValue ? bcf_int32_missing : value;
    if (hts.bcf_update_format(header_.get(), v, key, &x, 1, BCF_HT_INT) != 0)
      failWrite(std::string("cannot set FORMAT/") + key);
  }
  for (const auto& [key, value] : r.info) {
    if (value == VcfRecord::kMissingValue) continue;
    if (hts.bcf_update_info(header_.get(), v, key, &value, 1, BCF_HT_INT) != 0)
      failWrite(std::string("cannot set INFO/") + key);
  }
  if (hts.bcf_write(file_.get(), header_.get(), v) != 0) failWrite(suite::systemError());
}

void VcfWriter::writeLines(std::string_view lines) {
  const Api& hts = api();
  BGZF* bgzf = hts.hts_get_bgzfp(file_.get());
  // As htslib writes a record: a line that does not fit the current block
  // starts the next one.
  while (!lines.empty()) {
    const std::size_t end = lines.find('\n');
    // The size counts the newline; a last line without one is taken whole.
    const std::size_t size = end == std::string_view::npos ? lines.size() : end + 1;
    if (hts.bgzf_flush_try(bgzf, static_cast<ssize_t>(size)) != 0 ||
        hts.bgzf_write(bgzf, lines.data(), size) != static_cast<ssize_t>(size))
      failWrite(suite::systemError());
    lines.remove_prefix(size);
  }
}

void VcfWriter::close(const std::string& indexPath) {
  record_.reset();
  header_.reset();
  // release() gives up ownership first, so the handle is not closed twice even when closing fails.
  // Closing writes out the last buffered blocks, which the index builder needs as it reads the
  // file again from path_.
  if (api().hts_close(file_.release()) != 0) failWrite(suite::systemError());
  // 14: the minimum shift of a CSI index (16 kb bins), as bcftools uses.
  if (api().bcf_index_build3(path_.c_str(), indexPath.c_str(), 14, threads_) != 0)
    failWrite("cannot build its index " + indexPath);
}

}  // namespace hts
