#include "alignment.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "utils/echo.hpp"
#include "utils/output.hpp"

namespace hts {

namespace {

// True when the index fits the file on contig `tid` (see IndexCheck); notes
// the end of the contig's last chunk. The probe reads through a handle of its
// own without the decompression thread, whose seeks are slow and which htslib
// 1.16 leaks a job on when a block fails to inflate.
bool contigFits(IndexCheck& check, int tid) {
  const Api& hts = api();
  if (!check.probe) {
    check.probe.reset(hts.hts_open(check.path.c_str(), "r"));
    if (!check.probe) return false;
    if (!check.reference.empty() &&
        hts.hts_set_fai_filename(check.probe.get(), check.reference.c_str()) != 0)
      return false;
    // A SAM file's records are parsed against the header of their handle.
    check.probeHeader.reset(hts.sam_hdr_read(check.probe.get()));
    check.probeRecord.reset(hts.bam_init1());
    if (!check.probeHeader || !check.probeRecord) return false;
  }
  hts_idx_t* index = const_cast<hts_idx_t*>(check.index);
  // The contig's declared length (and a window more) bounds the bins looked
  // up, so a short contig costs a few of them, not all 37 449 of a BAI.
  const hts_pos_t length = check.probeHeader->target_len[tid];
  const hts_pos_t end = length > 0 && length < UINT32_MAX ? length + (1 << 14) : HTS_POS_MAX;
  IteratorPtr iterator(hts.sam_itr_queryi(index, tid, 0, end));
  if (!iterator) return false;
  std::uint64_t mapped = 0, unmapped = 0;
  const bool counted = hts.hts_idx_get_stat(index, tid, &mapped, &unmapped) == 0;
  bam1_t* record = check.probeRecord.get();
  htsFile* probe = check.probe.get();
  if (!probe->is_bgzf) {
    // CRAM offsets are no BGZF offsets: the iterator itself reads the first read.
    const int result = hts.hts_itr_next(probe->fp.bgzf, iterator.get(), record, probe);
    return result >= 0 ? record->core.tid == tid : result == -1;
  }
  if (iterator->finished || iterator->n_off == 0) return !counted || mapped + unmapped == 0;
  std::uint64_t last = 0;
  for (int i = 0; i < iterator->n_off; ++i) last = std::max(last, iterator->off[i].v);
  check.contigEnd[static_cast<std::size_t>(tid)] = last;
  // The first chunk starts at a read of the contig ...
  if (hts.bgzf_seek(probe->fp.bgzf, static_cast<std::int64_t>(iterator->off[0].u), SEEK_SET) < 0)
    return false;
  if (hts.sam_read1(probe, check.probeHeader.get(), record) < 0 || record->core.tid != tid)
    return false;
  // ... and the last one ends where the file or the contig does.
  if ((last >> 16) >= check.fileSize) return false;
  if (hts.bgzf_seek(probe->fp.bgzf, static_cast<std::int64_t>(last), SEEK_SET) < 0) return false;
  const int result = hts.sam_read1(probe, check.probeHeader.get(), record);
  if (result < -1) return false;
  return result == -1 || record->core.tid != tid;
}

bool isCram(const AlignmentReader& reader) {
  return reader.file && reader.file->format.format == cram;
}

// Whether the user named a place for CRAM reference sequences (REF_PATH or
// REF_CACHE) before keepReferencesLocal() ran.
bool userReferencePath = false;

std::string mismatchText(const AlignmentReader& reader) {
  const std::string index = reader.indexCheck && !reader.indexCheck->indexPath.empty()
                                ? reader.indexCheck->indexPath
                                : "of " + reader.path;
  return "the index " + index + " does not fit " + reader.path +
         ": it was made for another file or an older version of it; rebuild it with samtools "
         "index";
}

[[noreturn]] void failMissingReference(const AlignmentReader& reader) {
  suite::fail(reader.path +
              " is a CRAM whose reference sequence could not be found: pass --reference FASTA "
              "(or set REF_PATH)");
}

}  // namespace

std::int64_t get_base_offset(std::int64_t position, const bam1_t& read) {
  const std::int64_t target = position - 1;
  std::int64_t referenceCursor = start(read);
  std::int64_t queryCursor = 0;
  const std::uint32_t* elements = cigar(read);
  for (std::uint32_t i = 0; i < cigarLength(read); ++i) {
    const int type = cigarType(op(elements[i]));
    if (type & 1) queryCursor += len(elements[i]);
    if (type & 2) referenceCursor += len(elements[i]);
    if (referenceCursor > target) return queryCursor - (referenceCursor - target);
  }
  return 0;
}

void keepReferencesLocal() {
  userReferencePath = std::getenv("REF_PATH") != nullptr || std::getenv("REF_CACHE") != nullptr;
  // Without REF_PATH htslib would ask a public server for the sequences.
  const char* refPath = std::getenv("REF_PATH");
  if (refPath == nullptr || *refPath == '\0') ::setenv("REF_PATH", "/dev/null/no-reference/%s", 1);
}

std::string indexFileOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  const std::size_t dot = path.rfind('.');
  const bool hasExtension = dot != std::string::npos && (slash == std::string::npos || dot > slash);
  const std::string stem = hasExtension ? path.substr(0, dot) : path;
  std::vector<std::string> names;
  const bool cram = path.size() > 5 && path.compare(path.size() - 5, 5, ".cram") == 0;
  for (const char* suffix : cram ? std::vector<const char*>{".crai"}
                                 : std::vector<const char*>{".csi", ".bai", ".crai"}) {
    names.push_back(path + suffix);
    if (hasExtension) names.push_back(stem + suffix);
  }
  for (const std::string& name : names) {
    struct stat st {};
    if (::stat(name.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return name;
  }
  return "";
}

int contigId(const AlignmentReader& reader, std::string_view chrom) {
  const std::string name(chrom);
  return api().sam_hdr_name2tid(reader.header.get(), name.c_str());
}

void failIndexMismatch(const AlignmentReader& reader) {
  suite::fail(mismatchText(reader));
}

void checkContig(AlignmentReader& reader, int tid) {
  const auto at = static_cast<std::size_t>(tid);
  if (at < reader.contigsChecked.size() && reader.contigsChecked[at] != 0) return;
  if (!reader.indexCheck) return;
  IndexCheck& check = *reader.indexCheck;
  std::lock_guard lock(check.mutex);
  if (at >= check.checked.size()) failIndexMismatch(reader);
  if (check.checked[at] == 0) {
    if (!contigFits(check, tid)) {
      if (isCram(reader) && reader.reference.empty() && !userReferencePath)
        failMissingReference(reader);
      failIndexMismatch(reader);
    }
    check.checked[at] = 1;
  }
  if (reader.contigsChecked.size() != check.checked.size()) {
    reader.contigsChecked.assign(check.checked.size(), 0);
    reader.contigEnds.assign(check.checked.size(), 0);
  }
  reader.contigsChecked[at] = 1;
  reader.contigEnds[at] = check.contigEnd[at];
}

bool metNoBlockHeader(const AlignmentReader& reader) {
  return reader.file && reader.file->is_bgzf && reader.file->fp.bgzf != nullptr &&
         (reader.file->fp.bgzf->errcode & BGZF_ERR_HEADER) != 0;
}

std::int64_t queryBegin(std::int64_t start, std::int64_t end) {
  return start >= 0 && end > 0 ? start : std::max<std::int64_t>(start, 0);
}

std::int64_t queryEnd(std::int64_t start, std::int64_t end) {
  return start >= 0 && end > 0 ? end : HTS_POS_MAX;
}

QueryEnd queryOutcome(AlignmentReader& reader, int result, int tid, std::string_view chrom,
                      std::int64_t start, std::int64_t end) {
  const std::int32_t lastTid = reader.record->core.tid;
  // Within its chunks the index holds reads of its contig only; a read of
  // another contig there is damaged (or the index is another file's).
  const bool strayRead =
      result == -1 && reader.file->is_bgzf && lastTid != kNoReadYet && lastTid != tid;
  if (result >= -1 && !strayRead) return QueryEnd::complete;
  if (metNoBlockHeader(reader)) failIndexMismatch(reader);
  if (isCram(reader) && reader.reference.empty() && !userReferencePath)
    failMissingReference(reader);
  ++reader.failedQueries;
  if (strayRead) {
    reportStrayRead(lastTid, chrom, start, end);
  } else {
    reportQueryError(result, chrom, start, end);
  }
  return QueryEnd::failed;
}

namespace {

// The SO value of the header's @HD line; empty when it has none.
std::string sortOrderOf(const sam_hdr_t& header) {
  if (header.text == nullptr) return "";
  const std::string_view text(header.text, header.l_text);
  if (text.substr(0, 3) != "@HD") return "";
  const std::string_view line = text.substr(0, text.find('\n'));
  const std::size_t so = line.find("\tSO:");
  if (so == std::string_view::npos) return "";
  const std::string_view value = line.substr(so + 4);
  return std::string(value.substr(0, value.find('\t')));
}

// What to do about a file without an index: samtools index refuses a file
// that is not coordinate-sorted, which must be sorted first.
std::string missingIndexHintOf(const sam_hdr_t& header, const std::string& path) {
  const std::string order = sortOrderOf(header);
  if (!order.empty() && order != "coordinate")
    return "hint: " + suite::echoed(path) +
           " is not coordinate-sorted (its header says SO:" + suite::echoed(order) +
           "), so it cannot be indexed: run samtools sort -o sorted.bam " + suite::echoed(path) +
           ", then samtools index sorted.bam";
  return "hint: " + suite::echoed(path) + " has no index beside it (" + suite::echoed(path) +
         ".bai or .csi): run samtools index " + suite::echoed(path);
}

}  // namespace

bool AlignmentReader::open(const std::string& filePath, int threads, const char* mode,
                           const char* reference, bool loadIndex) {
  const Api& hts = api();
  path = filePath;
  errno = 0;
  file.reset(hts.hts_open(path.c_str(), mode));
  if (!file) {
    suite::printWarning("cannot open " + path + ": " + suite::systemError());
    return false;
  }
  this->reference = reference != nullptr ? reference : "";
  if (reference != nullptr && hts.hts_set_fai_filename(file.get(), reference) != 0)
    suite::fail("cannot use the reference " + std::string(reference) + " for " + path);
  // The end-of-file marker is checked before the decompression thread starts:
  // with the thread running, htslib waits forever on a file cut short in its
  // first block.
  if (hts.hts_check_EOF(file.get()) < 1) suite::fail("invalid bgzf file");
  // A SAM file's threads parse its text ahead of the reader, which region
  // queries cannot follow: it is read on the caller's thread.
  if (file->format.format == sam) threads = 0;
  if (mode[0] == 'r' && threads != 0 && hts.hts_set_threads(file.get(), threads) != 0)
    suite::fail("error setting number of threads");
  header.reset(hts.sam_hdr_read(file.get()));
  if (!header) suite::fail("could not read the alignment header of " + path);
  record.reset(hts.bam_init1());
  if (!record) suite::fail("out of memory");
  if (!loadIndex) return true;
  errno = 0;
  index.reset(hts.sam_index_load(file.get(), path.c_str()));
  const std::string indexPath = indexFileOf(path);
  if (!index) {
    if (indexPath.empty()) {
      suite::printWarning("index not found for:" + path + ". " + suite::systemError());
      missingIndexHint = missingIndexHintOf(*header, path);
    } else {
      struct stat st {};
      const bool empty = ::stat(indexPath.c_str(), &st) == 0 && st.st_size == 0;
      suite::printWarning("the index " + indexPath + " of " + path +
                          (empty ? " is empty" : " cannot be read (it is truncated or damaged)") +
                          "; rebuild it with samtools index");
    }
    return false;
  }
  auto check = std::make_shared<IndexCheck>();
  check->path = path;
  check->indexPath = indexPath;
  check->reference = this->reference;
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode))
    check->fileSize = static_cast<std::uint64_t>(st.st_size);
  check->index = index.get();
  const int references = header->n_targets;
  check->checked.assign(static_cast<std::size_t>(std::max(references, 0)), 0);
  check->contigEnd.assign(check->checked.size(), 0);
  indexCheck = check;
  // A CRAM is decoded against its reference from the first read on.
  if (isCram(*this) && hts.sam_read1(file.get(), header.get(), record.get()) < -1) {
    if (this->reference.empty() && !userReferencePath) failMissingReference(*this);
    suite::fail("cannot read the first read of " + path);
  }
  if (hts.hts_idx_nseq(index.get()) > references) {
    suite::printWarning(mismatchText(*this));
    return false;
  }
  // The first contig with reads shows at once most indexes made for another
  // file; the others are checked as the run reaches them.
  for (int tid = 0; tid < references; ++tid) {
    std::uint64_t mapped = 0, unmapped = 0;
    // A CRAM's index counts no reads: its first contig is checked.
    if (!isCram(*this) &&
        (hts.hts_idx_get_stat(index.get(), tid, &mapped, &unmapped) != 0 || mapped + unmapped == 0))
      continue;
    try {
      checkContig(*this, tid);
    } catch (const suite::FatalError& error) {
      suite::printWarning(error.what());
      return false;
    }
    break;
  }
  return true;
}

bool AlignmentReader::openSibling(const AlignmentReader& first, int threads,
                                  const char* reference) {
  if (!open(first.path, threads, "r", reference, false)) return false;
  errno = 0;
  index.reset(api().sam_index_load(file.get(), path.c_str()));
  if (!index) {
    suite::printWarning("index not found for:" + path + ". " + suite::systemError());
    return false;
  }
  indexCheck = first.indexCheck;
  return true;
}

std::string regionText(std::string_view chrom, std::int64_t start, std::int64_t end) {
  std::string region(chrom);
  if (start >= 0 && end > 0) {
    region += ':' + std::to_string(start + 1) + '-' + std::to_string(end);
  } else if (start > 0) {
    region += ':' + std::to_string(start + 1);
  }
  return region;
}

char base_at(const bam1_t& read, std::int64_t offset) {
  if (offset < 0 || offset >= read.core.l_qseq) return '.';
  static constexpr char kBases[] = "=ACMGRSVTWYHKDBN";
  const std::uint8_t* seq = read.data + read.core.l_qname + (read.core.n_cigar << 2);
  return kBases[(seq[offset >> 1] >> ((~offset & 1) << 2)) & 0xF];
}

int base_quality_at(const bam1_t& read, std::int64_t offset) {
  if (offset < 0 || offset >= read.core.l_qseq) return 0;
  const std::uint8_t* qual =
      read.data + read.core.l_qname + (read.core.n_cigar << 2) + ((read.core.l_qseq + 1) >> 1);
  return qual[offset];
}

std::optional<std::string_view> tag(const bam1_t& read, std::string_view name, char* type) {
  if (type != nullptr) *type = 0;
  if (name.size() < 2) return std::nullopt;
  const char key[3] = {name[0], name[1], '\0'};
  const Api& hts = api();
  const std::uint8_t* aux = hts.bam_aux_get(&read, key);
  if (aux == nullptr) return std::nullopt;
  if (type != nullptr) *type = static_cast<char>(aux[0]);
  switch (aux[0]) {
    case 'Z':
    case 'H': {
      const char* text = hts.bam_aux2Z(aux);
      if (text == nullptr) return std::nullopt;
      return std::string_view(text);
    }
    case 'A':
      // The character sits right after the type byte, inside the record.
      return std::string_view(reinterpret_cast<const char*>(aux + 1), 1);
    default:
      return std::nullopt;
  }
}

void reportStrayRead(int readTid, std::string_view chrom, std::int64_t start, std::int64_t end) {
  suite::printWarning("region query met a read of contig id " + std::to_string(readTid) +
                      " (a damaged record) on " + suite::echoed(chrom) + " from " +
                      std::to_string(start) + " to " + std::to_string(end));
}

void reportQueryError(int status, std::string_view chrom, std::int64_t start, std::int64_t end) {
  suite::printWarning("region query failed with status " + std::to_string(status) + " on " +
                      suite::echoed(chrom) + " from " + std::to_string(start) + " to " +
                      std::to_string(end));
}

}  // namespace hts
