#include "alignment.hpp"

#include <cerrno>
#include <cstring>

#include "utils/output.hpp"

namespace hts {

namespace {

// An index made for another file (or before the file was rewritten) sends
// queries to the wrong places. For each reference the first read that the
// index finds must be readable and lie on that reference, and a reference
// that the index counts reads for must yield one. The probe reads through a
// handle of its own without the decompression thread, whose seeks are slow
// and which htslib 1.16 leaks a job on when a block fails to inflate.
bool indexFitsFile(AlignmentReader& reader) {
  const Api& hts = api();
  const int references = reader.header->n_targets;
  if (hts.hts_idx_nseq(reader.index.get()) > references) return false;
  FilePtr probe(hts.hts_open(reader.path.c_str(), "r"));
  if (!probe) return false;
  for (int tid = 0; tid < references; ++tid) {
    IteratorPtr iterator(hts.sam_itr_queryi(reader.index.get(), tid, 0, HTS_POS_MAX));
    if (!iterator) return false;
    const int result =
        hts.hts_itr_next(probe->fp.bgzf, iterator.get(), reader.record.get(), probe.get());
    if (result < -1) return false;
    if (result >= 0 && reader.record->core.tid != tid) return false;
    std::uint64_t mapped = 0, unmapped = 0;
    if (result == -1 && hts.hts_idx_get_stat(reader.index.get(), tid, &mapped, &unmapped) == 0 &&
        mapped + unmapped > 0)
      return false;
  }
  return true;
}

}  // namespace

bool AlignmentReader::open(const std::string& filePath, int threads, const char* mode,
                           const char* fastaIndex, bool loadIndex) {
  const Api& hts = api();
  path = filePath;
  errno = 0;
  file.reset(hts.hts_open(path.c_str(), mode));
  if (!file) {
    suite::printWarning("cannot open " + path + ": " + suite::systemError());
    return false;
  }
  (void)fastaIndex;  // only CRAM input would need a reference index
  // The end-of-file marker is checked before the decompression thread starts:
  // with the thread running, htslib waits forever on a file cut short in its
  // first block.
  if (hts.hts_check_EOF(file.get()) < 1) suite::fail("invalid bgzf file");
  if (mode[0] == 'r' && threads != 0 && hts.hts_set_threads(file.get(), threads) != 0)
    suite::fail("error setting number of threads");
  header.reset(hts.sam_hdr_read(file.get()));
  if (!header) suite::fail("could not read the alignment header of " + path);
  record.reset(hts.bam_init1());
  if (!record) suite::fail("out of memory");
  if (loadIndex) {
    errno = 0;
    index.reset(hts.sam_index_load(file.get(), path.c_str()));
    if (!index) {
      suite::printWarning("index not found for:" + path + ". " + suite::systemError());
      return false;
    }
    if (!indexFitsFile(*this)) {
      suite::printWarning("queries through the index of " + path +
                          " fail: the index was made for another file or an older version of "
                          "it, or the file is damaged");
      return false;
    }
  }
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

std::optional<std::string_view> tag(const bam1_t& read, std::string_view name) {
  if (name.size() < 2) return std::nullopt;
  const char key[3] = {name[0], name[1], '\0'};
  const Api& hts = api();
  const std::uint8_t* aux = hts.bam_aux_get(&read, key);
  if (aux == nullptr) return std::nullopt;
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

void reportQueryError(int status, std::string_view chrom, std::int64_t start, std::int64_t end) {
  suite::printWarning("region query failed with status " + std::to_string(status) + " on " +
                      std::string(chrom) + " from " + std::to_string(start) + " to " +
                      std::to_string(end));
}

}  // namespace hts
