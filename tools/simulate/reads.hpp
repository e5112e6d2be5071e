#pragma once

// Reads in coordinate order: start positions are drawn chunk by chunk along
// each chromosome in turn, so only one chunk's read starts are ever held;
// each read's content comes from its own random stream when it is written.

#include <cstdint>
#include <string>
#include <vector>

#include "options.hpp"
#include "study.hpp"

namespace sim {

// Where reads come from: one gamete of a listed cell or of a decoy.
struct Source {
  const Cell* cell = nullptr;
  const Gamete* gamete = nullptr;
  double coverage = 0;  // mean read depth
};

std::vector<Source> makeSources(const Study& study);

// A read start, sortable into file order; `seed` drives the read's content.
struct ReadStart {
  std::int64_t pos = 0;  // 0-based leftmost aligned base
  std::uint32_t source = 0;
  std::uint32_t serial = 0;
  std::uint64_t seed = 0;
};

inline constexpr std::int64_t kChunkLength = 100'000;
// Room left at the chromosome's end for the longest deletion.
inline constexpr std::int64_t kMaxDeletion = 3;

// The read starts of chunk `chunk` of a chromosome, sorted by position,
// source and serial; `stream` (the chunk's number counted over all
// chromosomes) picks its random stream.
// A gamete's reads on the chromosome (`index`) scale with its copies there.
std::vector<ReadStart> chunkStarts(const std::vector<Source>& sources, const Chromosome& chromosome,
                                   std::size_t index, const Options& options, std::int64_t chunk,
                                   std::int64_t stream);
// Number of chunks covering every possible start on a chromosome.
std::int64_t chunkCount(const Chromosome& chromosome, const Options& options);

// One alignment as it goes into the BAM.
struct SimRead {
  std::int32_t tid = 0;  // chromosome index
  std::uint16_t flag = 0;
  std::int64_t pos = 0;
  std::uint8_t mapq = 60;
  std::vector<std::uint32_t> cigar;  // BAM encoding: length << 4 | op
  std::string seq;
  std::string qual;     // raw Phred values
  std::string barcode;  // empty: no CB tag
};

// Counts of what the reads show, for the summary.
struct ReadCounts {
  std::int64_t reads = 0;
  std::int64_t duplicates = 0;
  std::int64_t lowMapq = 0;
  std::int64_t noBarcode = 0;
  std::int64_t decoy = 0;
  std::int64_t softClipped = 0;
  std::int64_t insertions = 0;
  std::int64_t deletions = 0;
  std::int64_t indelsAtSnp = 0;
  std::int64_t ambient = 0;  // reads of a listed cell showing another gamete of the pool
};

// Makes the read of `start`, and its PCR duplicate when it has one (flagged
// 0x400, same alignment and barcode, its own sequencing errors); returns the
// number of reads put into `out` (1 or 2).
int makeReads(const ReadStart& start, const std::vector<Source>& sources, const Study& study,
              std::int32_t chromosome, const Options& options, SimRead out[2], ReadCounts& counts);

}  // namespace sim
