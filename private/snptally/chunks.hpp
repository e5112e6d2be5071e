#pragma once

// The variant walk in parallel chunks: one thread reads the variants in file
// order and hands consecutive batches to the workers, each with its own
// reader of the BAM; the calling thread writes the finished batches in file
// order, so the files are the same for any number of workers.

#include <cstdint>

#include "fragments/snpreads.hpp"
#include "gtmtx.hpp"
#include "hts/alignment.hpp"
#include "hts/variant.hpp"

namespace snptally {

using namespace suite;

// Walks every variant of `ivcf` with walk.threads workers (2 or more): ibam
// and walk.threads - 1 further readers of its file. Writes every SNP to `outputs` and
// returns the variants read. A failure of any thread ends the walk with that
// thread's FatalError, once the batches before its variant are written; a
// variant read error comes after every batch read before it. The further
// readers' failed queries, and damaged data one of them passed over, are
// added to ibam.failedQueries.
std::int64_t walkInChunks(hts::AlignmentReader& ibam, hts::VariantReader& ivcf,
                          const CallSettings& settings, const WalkOptions& walk,
                          SnpOutputs& outputs);

}  // namespace snptally
