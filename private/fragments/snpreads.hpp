#pragma once

// Where the reads over each SNP come from: one region query per SNP, the
// reference, or the forward sweep, which yields the same reads in the same
// order and reads the BAM about once.

#include <cstdint>
#include <string_view>

#include "fragments/sweep.hpp"
#include "hts/alignment.hpp"

namespace suite {

enum class ReadEngine { query, sweep };

struct SnpReads {
  hts::AlignmentReader* reader = nullptr;
  ReadEngine engine = ReadEngine::query;
  ReadSweep sweep;
};

// Sets `reads` up over an open, indexed `reader`. The sweep follows BAM
// files only; any other alignment file is read with one query per SNP.
void startSnpReads(SnpReads& reads, hts::AlignmentReader& reader, ReadEngine engine);

// Forgets where the last SNP was, for a source that takes up SNPs of
// another part of the file next.
inline void restartReads(SnpReads& reads) {
  if (reads.engine == ReadEngine::sweep) restartSweep(reads.sweep);
}

// Calls onRead(read) for each read that overlaps the SNP's base at 1-based
// `position` of `chrom`, in file order; see hts::query for the errors.
template <class OnRead>
hts::QueryEnd forEachReadAt(SnpReads& reads, std::string_view chrom, std::int64_t position,
                            OnRead&& onRead) {
  if (reads.engine == ReadEngine::query)
    return hts::query(*reads.reader, chrom, position - 1, position, onRead);
  const hts::QueryEnd end = sweepTo(reads.sweep, chrom, position);
  for (const bam1_t* read : reads.sweep.reads) onRead(*read);
  return end;
}

}  // namespace suite
