#pragma once

// A forward sweep over a coordinate-sorted BAM that hands out, SNP by SNP,
// exactly the reads that the region query of the SNP's one base yields, in
// the same order, while decoding each read about once.
//
// The query of base b (0-based) yields the reads of the contig with
// pos <= b < end (end: htslib's bam_endpos, at least pos + 1) whose records
// lie at or after the query's first index chunk. That chunk start depends
// only on the index window of b, so the sweep asks the index once per window
// and applies it to the reads it holds: an index whose linear part leaves out
// unmapped reads placed at their mate's position thereby drops the same reads
// here as the query does there.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "hts/alignment.hpp"

namespace suite {

// One read of the window with where it lies in the file and where it ends.
struct SweptRead {
  hts::AlignmentPtr record;
  std::uint64_t offset = 0;  // virtual file offset of the record's start
  std::int64_t end = 0;      // bam_endpos: one past its last reference base
};

struct ReadSweep {
  hts::AlignmentReader* reader = nullptr;

  // The stream: reading forward from a re-positioning on contig `tid`.
  bool streaming = false;
  bool contigDone = false;  // the stream has met the contig's end (or the file's)
  int tid = -1;
  std::uint64_t contigEnd = 0;  // the end of the contig's last index chunk (0: unknown)
  std::string contig;           // the contig name as the variants give it
  std::string absentContig;     // last name the BAM did not know
  std::int64_t sweptTo = -1;    // last SNP base the window was brought up to
  std::int64_t horizon = 0;     // SNP bases from here on need a re-positioning
  bool firstRead = false;       // no read taken since the last re-positioning
  bool seekPending = false;     // the stream starts at seekTo once a SNP needs it
  std::uint64_t seekTo = 0;
  std::vector<SweptRead> window;  // reads with pos <= sweptTo, end > sweptTo, file order
  SweptRead ahead;                // the first read past sweptTo, once read
  bool hasAhead = false;
  std::vector<hts::AlignmentPtr> spare;  // records to reuse

  // The first index chunk of the last index window asked about.
  int chunkTid = -1;
  std::int64_t chunkWindow = -1;
  bool windowHasReads = false;
  std::uint64_t firstChunk = 0;
  int windowShift = 0;  // 14 for a BAI; 0 (one window per base) otherwise

  // Compressed bytes beyond which a new index query beats reading through
  // the reads in between (a BGZF block holds at most 64 KiB).
  std::uint64_t leapBytes = 256 * 1024;
  // How far past a re-positioning SNP the index is asked for chunks: a query
  // to the contig's end would look up every bin of the contig.
  std::int64_t reach = 1 << 20;

  std::vector<const bam1_t*> reads;  // the reads of the last SNP
};

// True when `reader` is a BGZF-compressed BAM, whose record offsets the
// sweep can follow; other files are read with one query per SNP.
bool canSweep(const hts::AlignmentReader& reader);

// Starts a sweep over an indexed BAM reader (canSweep must hold).
void startSweep(ReadSweep& sweep, hts::AlignmentReader& reader);

// Drops the window: the next SNP re-positions with an index query, as after
// a jump. For a reader that takes up SNPs far from its last ones.
void restartSweep(ReadSweep& sweep);

// Fills sweep.reads with the reads that hts::query(chrom, position - 1,
// position) would yield, valid until the next call. Any order of SNPs is
// served: going back, changing contig, passing the horizon or leaping far
// ahead re-positions through the index. A read error prints the query's
// error line once, counts in the reader's failedQueries, keeps the reads
// found so far and returns failed; the next SNP starts afresh.
hts::QueryEnd sweepTo(ReadSweep& sweep, std::string_view chrom, std::int64_t position);

}  // namespace suite
