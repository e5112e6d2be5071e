#include "matrices.hpp"

#include <algorithm>
#include <cstring>
#include <exception>
#include <limits>
#include <string_view>
#include <system_error>
#include <thread>

#include "outputs.hpp"
#include "utils/error.hpp"
#include "utils/fields.hpp"
#include "utils/mtx.hpp"
#include "utils/threads.hpp"

namespace suite {

namespace {

// The packed value: ALT reads in bits 0-14, total reads in bits 15-29, bit 30
// for an ALT call; bit 31 marks an entry whose counts are kept aside, with
// their index in bits 0-30.
constexpr std::uint32_t kCountMask = 0x7FFF;
constexpr std::uint32_t kAltCall = 1u << 30;
constexpr std::uint32_t kKeptAside = 1u << 31;

}  // namespace

CalledEntries::CalledEntries(std::size_t columns) : columns_(columns) {
  calls_.ref.assign(columns, 0);
  calls_.alt.assign(columns, 0);
}

void CalledEntries::startRow() {
  if (rowSizes_.size() >= std::numeric_limits<std::uint32_t>::max())
    fail("more than " + std::to_string(std::numeric_limits<std::uint32_t>::max()) +
         " SNPs to write: the matrices cannot hold them");
  rowSizes_.push_back(0);
}

void CalledEntries::add(std::int64_t column, std::int64_t genotype, std::int64_t total,
                        std::int64_t alt) {
  const bool isAlt = genotype == 2;
  std::uint32_t value;
  if (total <= kCountMask && alt >= 0 && alt <= total) {
    value = static_cast<std::uint32_t>(alt) | (static_cast<std::uint32_t>(total) << 15) |
            (isAlt ? kAltCall : 0);
  } else {
    if (large_.size() >= kAltCall) fail("too many deeply covered matrix entries to keep");
    value = kKeptAside | static_cast<std::uint32_t>(large_.size());
    large_.push_back({total, alt, isAlt});
  }
  const std::size_t index = static_cast<std::size_t>(size_);
  if (index % kBlockEntries == 0) blocks_.push_back(std::make_unique<Block>());
  (*blocks_.back())[index % kBlockEntries] = {static_cast<std::uint32_t>(column - 1), value};
  ++size_;
  ++rowSizes_.back();
  (isAlt ? calls_.alt : calls_.ref)[static_cast<std::size_t>(column - 1)] += 1;
}

CalledEntries::Values CalledEntries::unpack(std::uint32_t value) const {
  if ((value & kKeptAside) != 0) return large_[value & ~kKeptAside];
  return {static_cast<std::int64_t>((value >> 15) & kCountMask),
          static_cast<std::int64_t>(value & kCountMask), (value & kAltCall) != 0};
}

void CalledEntries::release() {
  blocks_.clear();
  blocks_.shrink_to_fit();
  rowSizes_.clear();
  rowSizes_.shrink_to_fit();
}

namespace {

// The entries sorted by column then row: per entry (row << 32) | packed
// value, and where each column's entries begin.
struct SortedEntries {
  std::vector<std::uint64_t> entries;
  std::vector<std::uint64_t> columnStart;  // columns + 1 offsets
};

// A counting sort by column: the walk wrote rows in order, so keeping each
// column's entries in walk order sorts them by row. Each thread counts and
// places the entries of consecutive rows.
SortedEntries sortByColumn(const CalledEntries& kept, int threads) {
  const std::size_t columns = kept.columns();
  const std::size_t total = static_cast<std::size_t>(kept.size());
  const std::vector<std::uint32_t>& rowSizes = kept.rowSizes();
  // The per-thread counts stay within 32 MB.
  const std::size_t byMemory =
      std::max<std::size_t>(1, (std::size_t{32} << 20) / (8 * columns + 8));
  std::size_t parts = std::min<std::size_t>({static_cast<std::size_t>(std::max(threads, 1)),
                                             byMemory, std::max<std::size_t>(rowSizes.size(), 1)});
  if (total < (std::size_t{1} << 16)) parts = 1;
  // Part p holds rows [firstRow[p], firstRow[p + 1]) and begins at entry firstEntry[p].
  std::vector<std::size_t> firstRow{0}, firstEntry{0};
  std::size_t entry = 0;
  for (std::size_t row = 0; row < rowSizes.size() && firstRow.size() < parts; ++row) {
    entry += rowSizes[row];
    if (entry * parts >= total * firstRow.size()) {
      firstRow.push_back(row + 1);
      firstEntry.push_back(entry);
    }
  }
  parts = firstRow.size();
  firstRow.push_back(rowSizes.size());
  firstEntry.push_back(total);

  std::vector<std::uint64_t> counts(parts * columns, 0);
  runTasks(parts, [&](std::size_t p) {
    std::uint64_t* count = counts.data() + p * columns;
    for (std::size_t e = firstEntry[p]; e < firstEntry[p + 1]; ++e) ++count[kept.at(e).column];
  });
  SortedEntries sorted;
  sorted.columnStart.resize(columns + 1);
  std::uint64_t running = 0;
  for (std::size_t c = 0; c < columns; ++c) {
    sorted.columnStart[c] = running;
    for (std::size_t p = 0; p < parts; ++p) {
      const std::uint64_t here = counts[p * columns + c];
      counts[p * columns + c] = running;
      running += here;
    }
  }
  sorted.columnStart[columns] = running;
  sorted.entries.resize(total);
  runTasks(parts, [&](std::size_t p) {
    std::uint64_t* next = counts.data() + p * columns;
    std::size_t e = firstEntry[p];
    for (std::size_t row = firstRow[p]; row < firstRow[p + 1]; ++row) {
      const std::uint64_t rowBits = static_cast<std::uint64_t>(row + 1) << 32;
      for (std::uint32_t i = 0; i < rowSizes[row]; ++i, ++e) {
        const CalledEntries::Packed& packed = kept.at(e);
        sorted.entries[next[packed.column]++] = rowBits | packed.value;
      }
    }
  });
  return sorted;
}

// Formats entry lines into a buffer and hands it to the file when full. The
// column's text is formatted once for all its entries.
class LineBuffer {
 public:
  explicit LineBuffer(OutputFile& out) : out_(out) {}
  void startColumn(std::uint64_t column) {
    column_[0] = ' ';
    columnLength_ =
        1 + static_cast<std::size_t>(formatInt64(column_ + 1, static_cast<std::int64_t>(column)));
    column_[columnLength_++] = ' ';
  }
  void entry(std::uint64_t row, std::int64_t value) {
    if (used_ + 3 * 21 > sizeof text_) flush();
    char* p = text_ + used_;
    p += formatInt64(p, static_cast<std::int64_t>(row));
    std::memcpy(p, column_, columnLength_);
    p += columnLength_;
    p += formatInt64(p, value);
    *p++ = '\n';
    used_ = static_cast<std::size_t>(p - text_);
  }
  void flush() {
    out_.write(std::string_view(text_, used_));
    used_ = 0;
  }

 private:
  OutputFile& out_;
  char text_[1 << 16];
  std::size_t used_ = 0;
  char column_[24];
  std::size_t columnLength_ = 0;
};

}  // namespace

void writeSortedMatrices(CalledEntries& entries, std::int64_t columns,
                         const std::array<OutputFile*, 3>& files, int threads) {
  SortedEntries sorted = sortByColumn(entries, threads);
  const std::int64_t rows = entries.rows();
  // The size text sits where the placeholder was, in a line as wide.
  std::string size =
      std::to_string(rows) + ' ' + std::to_string(columns) + ' ' + std::to_string(entries.size());
  if (size.size() < kSizeLineWidth) size.resize(kSizeLineWidth, ' ');
  const CalledEntries& kept = entries;
  auto writeSorted = [&](std::size_t matrix) {
    if (files[matrix] == nullptr) return;
    OutputFile& out = *files[matrix];
    out.writeLine(sparseMatrixHeader);
    out.writeLine(size);
    auto buffer = std::make_unique<LineBuffer>(out);
    for (std::size_t c = 0; c + 1 < sorted.columnStart.size(); ++c) {
      if (sorted.columnStart[c] == sorted.columnStart[c + 1]) continue;
      buffer->startColumn(c + 1);
      for (std::uint64_t e = sorted.columnStart[c]; e < sorted.columnStart[c + 1]; ++e) {
        const std::uint64_t bits = sorted.entries[e];
        const CalledEntries::Values values = kept.unpack(static_cast<std::uint32_t>(bits));
        const std::int64_t value = matrix == 0   ? (values.isAlt ? 2 : 1)
                                   : matrix == 1 ? values.total
                                                 : values.alt;
        buffer->entry(bits >> 32, value);
      }
    }
    buffer->flush();
    out.close();
  };
  // Each matrix is written whatever becomes of the others, so that a failed
  // run leaves the same files on one thread as on several.
  std::array<std::exception_ptr, 3> failures;
  auto write = [&](std::size_t matrix) {
    try {
      writeSorted(matrix);
    } catch (...) {
      failures[matrix] = std::current_exception();
    }
  };
  // The unsorted copy is no longer needed once the sorted one is built.
  entries.release();
  runTasks(threads > 1 ? 3 : 1, [&](std::size_t task) {
    if (threads > 1) {
      write(task);
    } else {
      for (std::size_t matrix = 0; matrix < 3; ++matrix) write(matrix);
    }
  });
  for (const std::exception_ptr& failure : failures)
    if (failure) std::rethrow_exception(failure);
}

void writeSortedMatrices(CalledEntries& entries, std::int64_t columns,
                         const std::array<std::string, 3>& paths, int threads) {
  RunOutputs outputs({paths.begin(), paths.end()});
  const std::array<OutputFile*, 3> files{&outputs.start(paths[0]), &outputs.start(paths[1]),
                                         &outputs.start(paths[2])};
  writeSortedMatrices(entries, columns, files, threads);
  outputs.commit();
}

void writeUnfinishedMatrix(const CalledEntries& entries, std::size_t matrix, OutputFile& out) {
  out.writeLine(sparseMatrixHeader);
  out.writeLine(std::string(kSizeLineWidth, ' '));
  const std::vector<std::uint32_t>& rowSizes = entries.rowSizes();
  std::size_t e = 0;
  for (std::size_t row = 0; row < rowSizes.size(); ++row) {
    for (std::uint32_t i = 0; i < rowSizes[row]; ++i, ++e) {
      const CalledEntries::Packed& packed = entries.at(e);
      const CalledEntries::Values values = entries.unpack(packed.value);
      const std::int64_t value = matrix == 0   ? (values.isAlt ? 2 : 1)
                                 : matrix == 1 ? values.total
                                               : values.alt;
      writeEntryLine(out, static_cast<std::int64_t>(row) + 1,
                     static_cast<std::int64_t>(packed.column) + 1, value);
    }
  }
}

}  // namespace suite
