#pragma once

// The run's matrix entries kept in memory, compact, so that the three matrices
// are written sorted at the end without reading back the files the walk wrote.

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tally.hpp"
#include "utils/mtx.hpp"

namespace suite {

// Entries in the order the walk wrote them: per entry its column and its
// packed values (8 bytes), per row its entry count (4 bytes), in blocks so
// that growing never copies what is kept.
class CalledEntries {
 public:
  explicit CalledEntries(std::size_t columns);
  // The next row begins; its entries follow.
  void startRow();
  void add(std::int64_t column, std::int64_t genotype, std::int64_t total, std::int64_t alt);
  std::int64_t size() const { return size_; }
  std::int64_t rows() const { return static_cast<std::int64_t>(rowSizes_.size()); }
  // REF and ALT calls per column.
  const CellCalls& calls() const { return calls_; }

  struct Packed {
    std::uint32_t column;  // 0-based
    std::uint32_t value;   // see pack()
  };
  static constexpr std::size_t kBlockEntries = std::size_t{1} << 16;
  using Block = std::array<Packed, kBlockEntries>;

  // Total and ALT reads of an entry, and whether it is called ALT.
  struct Values {
    std::int64_t total = 0;
    std::int64_t alt = 0;
    bool isAlt = false;
  };
  Values unpack(std::uint32_t value) const;
  const Packed& at(std::size_t index) const {
    return (*blocks_[index / kBlockEntries])[index % kBlockEntries];
  }
  const std::vector<std::uint32_t>& rowSizes() const { return rowSizes_; }
  std::size_t columns() const { return columns_; }
  // Frees the entries (the calls per column stay).
  void release();

 private:
  std::size_t columns_;
  std::vector<std::unique_ptr<Block>> blocks_;
  std::vector<std::uint32_t> rowSizes_;
  std::vector<Values> large_;  // entries whose counts do not fit the packed value
  std::int64_t size_ = 0;
  CellCalls calls_;
};

// Sorts the entries by column then row on `threads` threads and writes the
// three matrices to `files` (gt, total, alt; a null one is left out) at
// once, closing each: banner,
// "rows columns entries" padded as the size placeholder is, then "row column
// value" lines (value: 1 REF / 2 ALT, the total reads, the ALT reads). The
// entries are released once sorted. A failure throws the first failed
// matrix's error in the order gt, total, alt.
void writeSortedMatrices(CalledEntries& entries, std::int64_t columns,
                         const std::array<OutputFile*, 3>& files, int threads);
// The same to the files at `paths`, each put in place (as RunOutputs does)
// once all three are complete.
void writeSortedMatrices(CalledEntries& entries, std::int64_t columns,
                         const std::array<std::string, 3>& paths, int threads);

// One matrix (0 gt, 1 total, 2 alt) as a failed run leaves it: the banner,
// the blank size placeholder and the entries as the walk found them.
void writeUnfinishedMatrix(const CalledEntries& entries, std::size_t matrix, OutputFile& out);

}  // namespace suite
