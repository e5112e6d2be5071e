#pragma once

// Sums per SNP over the observations on several threads, each SNP's terms
// added in the order of its observations (the order of a sum on one
// thread), so that every thread count gives the same bits.

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <vector>

#include "study.hpp"
#include "threads.hpp"

namespace haplomap {

// Calls visit(cell, i) for every observation i, on `threads` threads: the
// observations of one SNP all on one thread and in ascending i. Each call
// must write only what belongs to its observation's SNP.
template <class Visit>
void forObservationsBySnp(const Study& study, int threads, const Visit& visit) {
  struct Block {
    std::int32_t chrom, rankBegin, rankEnd;
  };
  std::vector<Block> blocks;
  const std::int64_t size =
      std::max<std::int64_t>(1024, study.nRows / (8 * std::max<std::int64_t>(1, threads)));
  for (std::size_t k = 0; k < study.chromRows.size(); ++k) {
    const std::int64_t n = static_cast<std::int64_t>(study.chromRows[k].size());
    for (std::int64_t from = 0; from < n; from += size)
      blocks.push_back({static_cast<std::int32_t>(k), static_cast<std::int32_t>(from),
                        static_cast<std::int32_t>(std::min(n, from + size))});
  }
  std::atomic<std::size_t> next{0};
  const std::size_t workers = static_cast<std::size_t>(
      std::max<std::int64_t>(1, std::min<std::int64_t>(threads, blocks.size())));
  suite::runTasks(workers, [&](std::size_t) {
    for (std::size_t b; (b = next++) < blocks.size();) {
      const Block& block = blocks[b];
      for (std::int64_t c = 0; c < study.nCells; ++c) {
        const auto [first, last] = cellChromRange(study, c, block.chrom);
        for (std::int64_t i = firstFromRank(study, first, last, block.rankBegin);
             i < last && study.rowRank[study.obsRow[i]] < block.rankEnd; ++i)
          visit(c, i);
      }
    }
  });
}

}  // namespace haplomap
