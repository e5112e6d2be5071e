#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "handles.hpp"
#include "utils/error.hpp"

namespace hts {

// An open, indexed alignment file with one reusable read record.
struct AlignmentReader {
  FilePtr file;
  SamHeaderPtr header;
  IndexPtr index;
  std::string path;
  AlignmentPtr record;
  std::int64_t failedQueries = 0;  // region queries that ended with an htslib error

  // Opens `path`; with `loadIndex` the index beside it is loaded too.
  // Returns false after one line on standard error when the file or its index
  // cannot be opened; a refused thread count or a missing end-of-file marker
  // throws FatalError.
  bool open(const std::string& path, int threads, const char* mode, const char* fastaIndex,
            bool loadIndex);
};

// Text of a region for the index: "chrom:start+1-end", "chrom:start+1" or
// "chrom", as start and end allow.
std::string regionText(std::string_view chrom, std::int64_t start, std::int64_t end);

// Why a region query ended.
enum class QueryEnd { complete, failed };

// Calls onRead(record) for every read of `reader` that overlaps the 0-based
// half-open region [start, end) of `chrom`, in file order. A chromosome the
// header does not know yields no read. An htslib error mid-query prints one
// line on standard error, keeps the reads seen so far, counts the failure in
// reader.failedQueries and returns failed.
template <class OnRead>
QueryEnd query(AlignmentReader& reader, std::string_view chrom, std::int64_t start,
               std::int64_t end, OnRead&& onRead);

// Read accessors: pure functions of one record.
inline std::int64_t start(const bam1_t& read) {
  return read.core.pos;
}
inline std::uint16_t flag(const bam1_t& read) {
  return read.core.flag;
}
inline bool unmapped(std::uint16_t flag) {
  return (flag & 0x4) != 0;
}
inline bool dup(std::uint16_t flag) {
  return (flag & 0x400) != 0;
}
inline std::uint8_t mapping_quality(const bam1_t& read) {
  return read.core.qual;
}
inline const std::uint32_t* cigar(const bam1_t& read) {
  return reinterpret_cast<const std::uint32_t*>(read.data + read.core.l_qname);
}
inline std::uint32_t cigarLength(const bam1_t& read) {
  return read.core.n_cigar;
}
inline int op(std::uint32_t element) {
  return static_cast<int>(element & 0xF);
}
inline std::int64_t len(std::uint32_t element) {
  return element >> 4;
}
// htslib's bam_cigar_type: bit 1 consumes the query, bit 2 the reference.
inline int cigarType(int op) {
  return (0x3C1A7 >> (op << 1)) & 3;
}

// The base at a query offset, or '.' when the offset lies outside the read
// (negative or past its end).
char base_at(const bam1_t& read, std::int64_t offset);
// The raw Phred quality at a query offset, or 0 outside the read.
int base_quality_at(const bam1_t& read, std::int64_t offset);

// The text of a Z, H or A auxiliary tag; none when absent or of another type.
std::optional<std::string_view> tag(const bam1_t& read, std::string_view name);

// One error line for a region query that ended with an htslib error.
void reportQueryError(int status, std::string_view chrom, std::int64_t start, std::int64_t end);

template <class OnRead>
QueryEnd query(AlignmentReader& reader, std::string_view chrom, std::int64_t start,
               std::int64_t end, OnRead&& onRead) {
  if (!reader.index) suite::fail("must open index before querying");
  const Api& hts = api();
  std::string region = regionText(chrom, start, end);
  IteratorPtr iterator(hts.sam_itr_querys(reader.index.get(), reader.header.get(), region.c_str()));
  if (!iterator) return QueryEnd::complete;
  bam1_t* record = reader.record.get();
  int result;
  while ((result = hts.hts_itr_next(reader.file->fp.bgzf, iterator.get(), record,
                                    reader.file.get())) > 0)
    onRead(static_cast<const bam1_t&>(*record));
  iterator.reset();
  if (result < -1) {
    ++reader.failedQueries;
    reportQueryError(result, chrom, start, end);
    return QueryEnd::failed;
  }
  return QueryEnd::complete;
}

}  // namespace hts
