#include "vcfwriter.hpp"

#include <fcntl.h>

#include <cstdint>

#include "utils/error.hpp"

namespace hts {

VcfWriter::VcfWriter(const std::string& path, const std::string& name,
                     const std::vector<std::string>& headerLines,
                     const std::vector<std::string>& contigs, const std::string& sample,
                     int threads)
    : path_(path), name_(name) {
  const Api& hts = api();
  file_.reset(hts.hts_open(path.c_str(), "wz"));
  if (!file_) failWrite("cannot open it for writing");
  if (threads > 0 && hts.hts_set_threads(file_.get(), threads) != 0)
    failWrite("cannot start its compression threads");
  header_.reset(hts.bcf_hdr_init("w"));
  if (!header_) failWrite("cannot make its header");
  for (const std::string& line : headerLines)
    if (hts.bcf_hdr_append(header_.get(), line.c_str()) != 0) failWrite("bad header line " + line);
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

void VcfWriter::failWrite(const std::string& what) const {
  suite::fail("cannot write " + name_ + ": " + what);
}

void VcfWriter::write(const VcfRecord& r) {
  const Api& hts = api();
  bcf1_t* v = record_.get();
  hts.bcf_clear(v);
  const std::string chrom(r.chrom);
  v->rid = hts.bcf_hdr_id2int(header_.get(), BCF_DT_CTG, chrom.c_str());
  if (v->rid < 0) failWrite("a record on an undeclared contig " + chrom);
  v->pos = r.pos - 1;
  if (!r.id.empty() && r.id != ".") {
    const std::string id(r.id);
    hts.bcf_update_id(header_.get(), v, id.c_str());
  }
  alleles_.assign(r.ref).append(",").append(r.alt);
  if (hts.bcf_update_alleles_str(header_.get(), v, alleles_.c_str()) != 0)
    failWrite("bad alleles at " + chrom);
  auto allele = [&](int a, bool phased) {
    return a < 0 ? (phased ? bcf_gt_missing | 1 : bcf_gt_missing)
                 : (phased ? bcf_gt_phased(a) : bcf_gt_unphased(a));
  };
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

void VcfWriter::close(const std::string& indexPath) {
  record_.reset();
  header_.reset();
  if (api().hts_close(file_.release()) != 0) failWrite(suite::systemError());
  // 14: the minimum shift of a CSI index (16 kb bins), as bcftools uses.
  if (api().bcf_index_build3(path_.c_str(), indexPath.c_str(), 14, 0) != 0)
    failWrite("cannot build its index " + indexPath);
}

}  // namespace hts
