#pragma once

// The entry lines of a MatrixMarket file read on several threads: the body
// is cut into pieces at line ends, each piece's lines are counted, and then
// each is parsed knowing the index of its first entry. Only the plain form
// that the suite writes is taken ("ROW COLUMN COUNT" of decimal digits,
// separated by spaces or tabs, each line ended by a line feed); anything
// else makes parse() return false, and the caller reads the file line by
// line instead, for the message of its first fault.

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "threads.hpp"
#include "utils/mtx.hpp"

namespace haplomap {

class MatrixBody {
 public:
  // Opens `path` and counts the lines after its first `headerLines` lines;
  // false from ok() when the header holds a byte that ends lines another
  // way (a carriage return, a NUL) or a piece is too large to hold.
  MatrixBody(const std::string& path, std::int64_t headerLines, int threads);
  ~MatrixBody();
  MatrixBody(const MatrixBody&) = delete;
  MatrixBody& operator=(const MatrixBody&) = delete;

  bool ok() const { return ok_; }
  std::int64_t lines() const { return lines_; }

  // Calls entry(index, row, column, count) for every line, index counting
  // from 0 in file order, on `threads` threads; each call must touch only
  // what belongs to its index. Returns false when a line is not plain (or
  // when entry returns false), having called entry for any subset of lines.
  template <class Entry>
  bool parse(int threads, const Entry& entry) const;

 private:
  // Reads piece `p` into `buffer`; false on a read error.
  bool readPiece(std::size_t p, std::vector<char>& buffer) const;

  int fd_ = -1;
  bool ok_ = false;
  std::vector<std::int64_t> start_;  // piece p is the bytes [start_[p], start_[p + 1])
  std::vector<std::int64_t> first_;  // index of piece p's first line
  std::int64_t lines_ = 0;
};

template <class Entry>
bool MatrixBody::parse(int threads, const Entry& entry) const {
  if (!ok_) return false;
  const std::size_t pieces = first_.size();
  std::atomic<std::size_t> next{0};
  std::atomic<bool> plain{true};
  const std::size_t workers = static_cast<std::size_t>(std::max<std::int64_t>(
      1, std::min<std::int64_t>(threads, static_cast<std::int64_t>(pieces))));
  suite::runTasks(workers, [&](std::size_t) {
    std::vector<char> buffer;
    for (std::size_t p; plain.load(std::memory_order_relaxed) && (p = next++) < pieces;) {
      if (!readPiece(p, buffer) ||
          !suite::parseEntryRange(buffer.data(), buffer.data() + buffer.size(), first_[p], entry))
        plain = false;
    }
  });
  return plain;
}

}  // namespace haplomap
