#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "handles.hpp"
#include "utils/error.hpp"

namespace hts {

// Whether the index describes its alignment file, found out once per run for
// each contig that the run reads, whichever reader reads it first. A contig
// fits when the index counts no read for it and has no chunk, or when its
// first chunk starts at a read of that contig and its last chunk ends at the
// file's end or at a read of another contig.
struct IndexCheck {
  std::mutex mutex;
  std::string path;       // the alignment file
  std::string indexPath;  // the index file, as htslib would find it
  std::string reference;  // the FASTA of a CRAM, or empty
  // After open() failed for want of an index: a "hint: ..." line naming the
  // likely cause (the file is not coordinate-sorted, or was never indexed).
  std::string missingIndexHint;
  const hts_idx_t* index = nullptr;
  std::uint64_t fileSize = UINT64_MAX;  // of a regular file; no bound otherwise
  FilePtr probe;                        // a handle of its own, opened at the first check
  SamHeaderPtr probeHeader;
  AlignmentPtr probeRecord;
  // Per contig: 0 not yet checked, 1 fits; and the end of its last chunk.
  std::vector<std::uint8_t> checked;
  std::vector<std::uint64_t> contigEnd;
};

// An open, indexed alignment file with one reusable read record.
struct AlignmentReader {
  FilePtr file;
  SamHeaderPtr header;
  IndexPtr index;
  std::string path;
  std::string reference;  // the FASTA of a CRAM, or empty
  // After open() failed for want of an index: a "hint: ..." line naming the
  // likely cause (the file is not coordinate-sorted, or was never indexed).
  std::string missingIndexHint;
  AlignmentPtr record;
  std::int64_t failedQueries = 0;  // region queries that ended with an htslib error
  // Shared by every reader of the file in one run.
  std::shared_ptr<IndexCheck> indexCheck;
  std::vector<std::uint8_t> contigsChecked;  // this reader's copy of indexCheck->checked
  std::vector<std::uint64_t> contigEnds;

  // Opens `path`; with `loadIndex` the index beside it is loaded too, and the
  // first contig that the index counts reads for is checked against it.
  // Returns false after one line on standard error when the file or its index
  // cannot be opened, or when the index does not fit the file; a refused
  // thread count or a missing end-of-file marker throws FatalError.
  // `reference` names the FASTA of a CRAM (or is null).
  bool open(const std::string& path, int threads, const char* mode, const char* reference,
            bool loadIndex);

  // Opens another reader of `first`'s file with its own index, sharing the
  // index check (no contig is checked twice).
  bool openSibling(const AlignmentReader& first, int threads, const char* reference);
};

// Keeps htslib from fetching CRAM reference sequences over the network: sets
// REF_PATH to a local place when the user has not set it. Call before the
// first CRAM is opened.
void keepReferencesLocal();

// The index file that htslib loads for `path` (".csi" before ".bai", each
// after the full name or in place of its extension; ".crai" for CRAM), or
// empty when there is none.
std::string indexFileOf(const std::string& path);

// The contig id of `chrom` in the alignment header, or -1 when it names none.
// Any name the header holds is found, whatever characters it contains.
int contigId(const AlignmentReader& reader, std::string_view chrom);

// Makes sure that the index fits the file on contig `tid`; a contig that
// does not fit throws FatalError (status 1) naming the index.
void checkContig(AlignmentReader& reader, int tid);

// The end of the last index chunk of contig `tid` once checkContig has run
// (0 when unknown): no read of the contig lies at or after it.
inline std::uint64_t contigEnd(const AlignmentReader& reader, int tid) {
  const auto at = static_cast<std::size_t>(tid);
  return at < reader.contigEnds.size() ? reader.contigEnds[at] : 0;
}

// The message for an index that does not fit its file.
[[noreturn]] void failIndexMismatch(const AlignmentReader& reader);

// True when the last read of `reader` met a place without a BGZF block
// header: the file was entered at an offset where no block starts.
bool metNoBlockHeader(const AlignmentReader& reader);

// Text of a region for the index: "chrom:start+1-end", "chrom:start+1" or
// "chrom", as start and end allow.
std::string regionText(std::string_view chrom, std::int64_t start, std::int64_t end);

// Why a region query ended.
enum class QueryEnd { complete, failed };

// Calls onRead(record) for every read of `reader` that overlaps the 0-based
// half-open region [start, end) of `chrom`, in file order. A chromosome the
// header does not know yields no read. An htslib error mid-query, or a read
// of another contig within the region's index chunks (a damaged record),
// prints one line on standard error, keeps the reads seen so far, counts the
// failure in reader.failedQueries and returns failed. An index that does not
// fit the file throws FatalError.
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

// The 0-based query offset of the base that a read aligns to the 1-based
// reference position. Inside a deletion or skip it is the offset of a base
// before the gap (possibly negative); past the read's end it is 0.
std::int64_t get_base_offset(std::int64_t position, const bam1_t& read);

// The base at a query offset, or '.' when the offset lies outside the read
// (negative or past its end).
char base_at(const bam1_t& read, std::int64_t offset);
// The raw Phred quality at a query offset, or 0 outside the read.
int base_quality_at(const bam1_t& read, std::int64_t offset);

// The text of a Z, H or A auxiliary tag; none when absent or of another type.
// With `type`, the tag's type byte goes there ('Z', 'i', 'B', ...), 0 when
// the read lacks the tag.
std::optional<std::string_view> tag(const bam1_t& read, std::string_view name,
                                    char* type = nullptr);

// One error line for a region query that met a read of contig `readTid`
// among the reads of its own contig.
void reportStrayRead(int readTid, std::string_view chrom, std::int64_t start, std::int64_t end);

// One error line for a region query that ended with an htslib error.
void reportQueryError(int status, std::string_view chrom, std::int64_t start, std::int64_t end);

// The 0-based half-open region [start, end) of a query, as the region text
// reads it: a negative start is the contig's start, an end of 0 or less its
// end.
std::int64_t queryBegin(std::int64_t start, std::int64_t end);
std::int64_t queryEnd(std::int64_t start, std::int64_t end);

// Sentinel contig id put into the reusable record before a query, so that
// its end can tell a read of this query from one of an earlier query.
inline constexpr std::int32_t kNoReadYet = -2;

// Why the query over contig `tid` ended, from the iterator's last result and
// the record it left: see query().
QueryEnd queryOutcome(AlignmentReader& reader, int result, int tid, std::string_view chrom,
                      std::int64_t start, std::int64_t end);

template <class OnRead>
QueryEnd query(AlignmentReader& reader, std::string_view chrom, std::int64_t start,
               std::int64_t end, OnRead&& onRead) {
  if (!reader.index) suite::fail("must open index before querying");
  const Api& hts = api();
  const int tid = contigId(reader, chrom);
  if (tid < 0) return QueryEnd::complete;
  checkContig(reader, tid);
  IteratorPtr iterator(
      hts.sam_itr_queryi(reader.index.get(), tid, queryBegin(start, end), queryEnd(start, end)));
  if (!iterator) return QueryEnd::complete;
  bam1_t* record = reader.record.get();
  record->core.tid = kNoReadYet;
  int result;
  // A BAM read gives its length, a SAM read 0.
  while ((result = hts.hts_itr_next(reader.file->fp.bgzf, iterator.get(), record,
                                    reader.file.get())) >= 0)
    onRead(static_cast<const bam1_t&>(*record));
  iterator.reset();
  return queryOutcome(reader, result, tid, chrom, start, end);
}

}  // namespace hts
