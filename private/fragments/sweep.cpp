#include "sweep.hpp"

#include <cstdio>
#include <limits>
#include <optional>
#include <utility>

#include "utils/error.hpp"

namespace suite {

namespace {

// The virtual offset of the stream's next record.
std::uint64_t tell(ReadSweep& sweep) {
  return hts::streamOffset(*sweep.reader);
}

hts::AlignmentPtr takeRecord(ReadSweep& sweep) {
  if (!sweep.spare.empty()) {
    hts::AlignmentPtr record = std::move(sweep.spare.back());
    sweep.spare.pop_back();
    return record;
  }
  hts::AlignmentPtr record(hts::api().bam_init1());
  if (!record) fail("out of memory");
  return record;
}

void giveBack(ReadSweep& sweep, hts::AlignmentPtr record) {
  sweep.spare.push_back(std::move(record));
}

void clearWindow(ReadSweep& sweep) {
  for (SweptRead& read : sweep.window) giveBack(sweep, std::move(read.record));
  sweep.window.clear();
  if (sweep.hasAhead) giveBack(sweep, std::move(sweep.ahead.record));
  sweep.hasAhead = false;
}

// Notes where the query of a base in `window` starts reading, from its
// iterator: no chunk at all means that the query yields no read.
void noteChunk(ReadSweep& sweep, std::int64_t window, const hts_itr_t* iterator) {
  sweep.chunkTid = sweep.tid;
  sweep.chunkWindow = window;
  const std::optional<std::uint64_t> first = hts::firstChunk(iterator);
  sweep.windowHasReads = first.has_value();
  sweep.firstChunk = first.value_or(0);
}

void askIndex(ReadSweep& sweep, std::int64_t start) {
  const std::int64_t window = start >> sweep.windowShift;
  if (sweep.chunkTid == sweep.tid && sweep.chunkWindow == window) return;
  const hts::IteratorPtr iterator = hts::contigQuery(*sweep.reader, sweep.tid, start, start + 1);
  noteChunk(sweep, window, iterator.get());
}

// Starts the stream afresh for the SNP at 1-based `position` and the SNPs
// after it on its contig, at the first index chunk of the region that
// reaches sweep.reach bases on. No read that one of those SNPs needs lies before
// it: a read over the region lies in one of its chunks at or after the start
// the SNP's own query has, and a later one lies after the first read there,
// as long as that read starts within the region (see advance()). Returns
// false, leaving the stream where it is, for a contig the BAM lacks.
bool reposition(ReadSweep& sweep, std::string_view chrom, std::int64_t position) {
  hts::AlignmentReader& reader = *sweep.reader;
  const std::int64_t start = position - 1;
  // The contig is found by its name in the header, whatever characters the
  // name holds. A contig the BAM lacks leaves the stream where it is.
  const int tid = hts::contigId(reader, chrom);
  hts::IteratorPtr own;
  if (tid >= 0) own = hts::contigQuery(reader, tid, start, position);
  if (!own) {
    sweep.absentContig.assign(chrom);
    return false;
  }
  hts::checkContig(reader, tid);
  clearWindow(sweep);
  sweep.streaming = false;
  sweep.tid = tid;
  sweep.contigEnd = hts::contigEnd(reader, tid);
  sweep.contig.assign(chrom);
  noteChunk(sweep, start >> sweep.windowShift, own.get());
  own.reset();
  const std::optional<std::uint64_t> first =
      hts::firstChunk(hts::contigQuery(reader, sweep.tid, start, start + sweep.reach).get());
  sweep.sweptTo = start;
  sweep.horizon = start + sweep.reach;
  sweep.firstRead = true;
  sweep.contigDone = !first;
  // The seek waits for a SNP that has reads: SNPs without any cost no I/O.
  sweep.seekPending = !sweep.contigDone;
  sweep.seekTo = first.value_or(0);
  sweep.streaming = true;
  return true;
}

std::uint64_t nextOffset(ReadSweep& sweep) {
  if (sweep.hasAhead) return sweep.ahead.offset;
  return sweep.seekPending ? sweep.seekTo : tell(sweep);
}

// True when the reads of `start` begin so far beyond the stream's next read
// that a fresh index query is cheaper than reading on to them.
bool leapsAhead(ReadSweep& sweep, std::int64_t start) {
  if (sweep.contigDone || (sweep.hasAhead && sweep.ahead.record->core.pos > start)) return false;
  return (sweep.firstChunk >> 16) > (nextOffset(sweep) >> 16) + sweep.leapBytes;
}

// Reads on up to the first read that starts past `start`; reads ending at or
// before `start` can overlap no later SNP and are dropped at once.
hts::QueryEnd advance(ReadSweep& sweep, std::string_view chrom, std::int64_t position) {
  const std::int64_t start = position - 1;
  sweep.sweptTo = start;
  if (sweep.hasAhead) {
    if (sweep.ahead.record->core.pos > start) return hts::QueryEnd::complete;
    sweep.hasAhead = false;
    if (sweep.ahead.end > start) {
      sweep.window.push_back(std::move(sweep.ahead));
    } else {
      giveBack(sweep, std::move(sweep.ahead.record));
    }
  }
  const hts::Api& hts = hts::api();
  hts::AlignmentReader& reader = *sweep.reader;
  if (sweep.seekPending && !sweep.contigDone) {
    sweep.seekPending = false;
    if (!hts::seekStream(reader, sweep.seekTo)) {
      ++sweep.reader->failedQueries;
      hts::reportQueryError(-2, chrom, start, position);
      sweep.streaming = false;
      return hts::QueryEnd::failed;
    }
  }
  while (!sweep.contigDone) {
    SweptRead read{takeRecord(sweep), tell(sweep), 0};
    bam1_t* record = read.record.get();
    const int result = hts.sam_read1(reader.file.get(), reader.header.get(), record);
    // Right after a seek to an index chunk the stream must stand at a read of
    // the contig; and no read of the contig lies past the index's last chunk.
    if (sweep.firstRead && (result == -1 || (result >= 0 && record->core.tid != sweep.tid) ||
                            (result < -1 && hts::metNoBlockHeader(reader))))
      hts::failIndexMismatch(reader);
    if (result >= 0 && record->core.tid == sweep.tid && sweep.contigEnd != 0 &&
        read.offset >= sweep.contigEnd)
      hts::failIndexMismatch(reader);
    if (result < -1) {
      giveBack(sweep, std::move(read.record));
      ++sweep.reader->failedQueries;
      hts::reportQueryError(result, chrom, start, position);
      sweep.streaming = false;
      return hts::QueryEnd::failed;
    }
    // Before the end of the contig's last index chunk every read is of the
    // contig: another contig's read there is damaged, not the contig's end.
    if (result >= 0 && record->core.tid != sweep.tid && read.offset < sweep.contigEnd) {
      const int readTid = record->core.tid;
      giveBack(sweep, std::move(read.record));
      ++sweep.reader->failedQueries;
      hts::reportStrayRead(readTid, chrom, start, position);
      sweep.streaming = false;
      return hts::QueryEnd::failed;
    }
    if (result < 0 || record->core.tid != sweep.tid) {
      giveBack(sweep, std::move(read.record));
      sweep.contigDone = true;
      break;
    }
    read.end = hts.bam_endpos(record);
    // A first read within the reach makes the stream good to the contig's
    // end; one beyond it leaves later SNPs past the reach to a new query.
    if (sweep.firstRead && record->core.pos < sweep.horizon)
      sweep.horizon = std::numeric_limits<std::int64_t>::max();
    sweep.firstRead = false;
    if (record->core.pos > start) {
      sweep.ahead = std::move(read);
      sweep.hasAhead = true;
      break;
    }
    if (read.end > start) {
      sweep.window.push_back(std::move(read));
    } else {
      giveBack(sweep, std::move(read.record));
    }
  }
  return hts::QueryEnd::complete;
}

// Drops the reads that end at or before `start` and hands out those the
// query would read, in file order.
void collect(ReadSweep& sweep, std::int64_t start) {
  std::size_t kept = 0;
  for (SweptRead& read : sweep.window) {
    if (read.end <= start) {
      giveBack(sweep, std::move(read.record));
      continue;
    }
    if (&sweep.window[kept] != &read) sweep.window[kept] = std::move(read);
    ++kept;
  }
  sweep.window.erase(sweep.window.begin() + static_cast<std::ptrdiff_t>(kept), sweep.window.end());
  for (const SweptRead& read : sweep.window) {
    if (read.offset >= sweep.firstChunk) {
      sweep.reads.push_back(read.record.get());
    } else if (!hts::unmapped(hts::flag(*read.record))) {
      // An index that fits its file starts the query of a base at or before
      // every mapped read over it; only unmapped reads may lie before.
      hts::failIndexMismatch(*sweep.reader);
    }
  }
}

}  // namespace

bool canSweep(const hts::AlignmentReader& reader) {
  return reader.file && reader.index && reader.header && reader.file->is_bgzf &&
         reader.file->format.format == bam;
}

void startSweep(ReadSweep& sweep, hts::AlignmentReader& reader) {
  clearWindow(sweep);
  sweep = ReadSweep{};
  sweep.reader = &reader;
  // A BAI's windows are 16 kb: every base of one window has the same chunks.
  // Other indexes may bin more finely, so they are asked per base.
  sweep.windowShift = hts::api().hts_idx_fmt(reader.index.get()) == HTS_FMT_BAI ? 14 : 0;
}

void restartSweep(ReadSweep& sweep) {
  clearWindow(sweep);
  sweep.streaming = false;
}

hts::QueryEnd sweepTo(ReadSweep& sweep, std::string_view chrom, std::int64_t position) {
  sweep.reads.clear();
  if (!sweep.absentContig.empty() && chrom == sweep.absentContig) return hts::QueryEnd::complete;
  const std::int64_t start = position - 1;
  const bool onCourse =
      sweep.streaming && chrom == sweep.contig && start >= sweep.sweptTo && start < sweep.horizon;
  if (onCourse) {
    askIndex(sweep, start);
  } else if (!reposition(sweep, chrom, position)) {
    return hts::QueryEnd::complete;  // a contig the BAM lacks
  }
  // Without a chunk the query reads nothing; the window waits for the next SNP.
  if (!sweep.windowHasReads) return hts::QueryEnd::complete;
  if (onCourse && leapsAhead(sweep, start)) reposition(sweep, chrom, position);
  const hts::QueryEnd end = advance(sweep, chrom, position);
  collect(sweep, start);
  return end;
}

}  // namespace suite
