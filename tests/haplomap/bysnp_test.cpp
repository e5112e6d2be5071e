// The sums by SNP: every observation visited once, each SNP's in ascending
// order, on any number of threads, across chromosomes whose rows are not in
// position order and cells that miss some of them.
#include <gtest/gtest.h>

#include <cstdint>
#include <numeric>
#include <vector>

#include "haplomap/bysnp.hpp"
#include "haplomap/study.hpp"

namespace {

using namespace haplomap;

// 3 chromosomes of 700, 5 and 1 300 rows, listed in the file out of
// position order; cell c sees every row whose place in position order is
// divisible by c + 1, and cells 3 and 5 see nothing of the middle one.
Study unevenStudy() {
  Study study;
  const std::int32_t sizes[] = {700, 5, 1300};
  std::int32_t row = 0;
  for (std::int32_t k = 0; k < 3; ++k) {
    study.chromNames.push_back("chr" + std::to_string(k + 1));
    std::vector<std::int32_t> rows(sizes[k]);
    std::iota(rows.begin(), rows.end(), row);
    // Every other row of the file comes from the far end of the chromosome.
    for (std::size_t j = 1; j < rows.size() / 2; j += 2) std::swap(rows[j], rows[rows.size() - j]);
    study.chromRows.push_back(rows);
    row += sizes[k];
  }
  study.nRows = row;
  study.rowChrom.resize(row);
  study.rowRank.resize(row);
  std::vector<std::int32_t> inOrder;
  for (std::int32_t k = 0; k < 3; ++k)
    for (std::size_t rank = 0; rank < study.chromRows[k].size(); ++rank) {
      const std::int32_t r = study.chromRows[k][rank];
      study.rowChrom[r] = k;
      study.rowRank[r] = static_cast<std::int32_t>(rank);
      inOrder.push_back(r);
    }
  study.nCells = 7;
  study.cellStart.push_back(0);
  for (std::int64_t c = 0; c < study.nCells; ++c) {
    for (std::size_t place = 0; place < inOrder.size(); ++place) {
      const bool middle = study.rowChrom[inOrder[place]] == 1;
      if (place % (c + 1) == 0 && !(middle && (c == 3 || c == 5)))
        study.obsRow.push_back(inOrder[place]);
    }
    study.cellStart.push_back(static_cast<std::int64_t>(study.obsRow.size()));
  }
  return study;
}

TEST(SnpBlocks, VisitsEachObservationOnceInOrderPerSnpOnAnyThreadCount) {
  const Study study = unevenStudy();
  std::vector<std::vector<std::int64_t>> expected(study.nRows);
  for (std::int64_t i = 0; i < study.observations(); ++i) expected[study.obsRow[i]].push_back(i);
  for (const int threads : {1, 2, 3, 8, 64}) {
    std::vector<std::vector<std::int64_t>> seen(study.nRows);
    std::vector<std::int64_t> cellOf(study.observations(), -1);
    SnpBlocks(study, threads).forObservations([&](std::int64_t c, std::int64_t i) {
      seen[study.obsRow[i]].push_back(i);
      cellOf[i] = c;
    });
    EXPECT_EQ(seen, expected) << threads << " threads";
    for (std::int64_t c = 0; c < study.nCells; ++c)
      for (std::int64_t i = study.cellStart[c]; i < study.cellStart[c + 1]; ++i)
        ASSERT_EQ(cellOf[i], c) << threads << " threads, observation " << i;
  }
}

}  // namespace
