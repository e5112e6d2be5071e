#pragma once

// Sums per SNP over the observations on several threads, each SNP's terms
// added in the order of its observations (the order of a sum on one
// thread), so that every thread count gives the same bits.

#include <algorithm>
#include <cstdint>
#include <vector>

#include "study.hpp"
#include "threads.hpp"

namespace haplomap {

// The study's rows in blocks (runs of rows in chromosome and position
// order, which is the order of each cell's observations), with where each
// cell's observations in each block begin, found once: the passes sum over
// the observations by SNP many times, and finding a cell's part of a block
// by search each time cost as much as the sums.
class SnpBlocks {
 public:
  SnpBlocks(const Study& study, int threads) : study_(study), threads_(threads) {
    const std::int64_t nCells = study.nCells, nRows = study.nRows;
    // About eight blocks a thread, so that the threads come free together,
    // but no more than a few million starts in all where cells are many.
    constexpr std::int64_t kMostStarts = std::int64_t{1} << 22;
    const std::int64_t t = std::max(1, threads);
    blocks_ = std::clamp<std::int64_t>(kMostStarts / std::max<std::int64_t>(1, nCells), t, 8 * t);
    blocks_ = std::max<std::int64_t>(1, std::min(blocks_, nRows));
    std::vector<std::int32_t> place(static_cast<std::size_t>(nRows));
    {
      std::int32_t at = 0;
      for (const auto& rows : study.chromRows)
        for (const std::int32_t r : rows) place[r] = at++;
    }
    starts_.assign(static_cast<std::size_t>((blocks_ + 1) * nCells), 0);
    forSlices(nCells, threads, [&](std::int64_t from, std::int64_t to, int) {
      for (std::int64_t c = from; c < to; ++c) {
        const auto begin = study.obsRow.begin() + study.cellStart[c];
        const auto end = study.obsRow.begin() + study.cellStart[c + 1];
        auto at = begin;
        for (std::int64_t b = 0; b <= blocks_; ++b) {
          const std::int64_t firstRow = b * nRows / blocks_;
          at = std::partition_point(at, end,
                                    [&](std::int32_t row) { return place[row] < firstRow; });
          starts_[static_cast<std::size_t>(b * nCells + c)] = static_cast<std::int32_t>(at - begin);
        }
      }
    });
  }

  // Calls visit(cell, i) for every observation i: the observations of one
  // SNP all on one thread and in ascending i. Each call must write only what
  // belongs to its observation's SNP.
  template <class Visit>
  void forObservations(const Visit& visit) const {
    const std::int64_t nCells = study_.nCells;
    forChunks(blocks_, 1, threads_, [&](std::int64_t b, std::int64_t) {
      const std::int32_t* const from = starts_.data() + b * nCells;
      const std::int32_t* const to = from + nCells;
      for (std::int64_t c = 0; c < nCells; ++c) {
        const std::int64_t start = study_.cellStart[c];
        for (std::int64_t i = start + from[c], end = start + to[c]; i < end; ++i) visit(c, i);
      }
    });
  }

 private:
  const Study& study_;
  int threads_;
  std::int64_t blocks_ = 1;
  // Per block b and cell c, at b * nCells + c, the offset of the cell's
  // first observation in the block from its first of all; block `blocks_`
  // holds each cell's count.
  std::vector<std::int32_t> starts_;
};

}  // namespace haplomap
