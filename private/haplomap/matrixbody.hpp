#pragma once

// The entry lines of a MatrixMarket file read on several threads: the body
// is cut into pieces at line ends, each piece's lines are counted, and then
// each is parsed knowing the index of its first entry. Only the plain form
// that the suite writes is taken ("ROW COLUMN COUNT" of decimal digits,
// separated by spaces or tabs, each line ended by a line feed); anything
// else makes parse() return false, and the caller reads the file line by
// line instead, for the message of its first fault. The cutting and the
// reading (LinePieces) serve the SNP table too.

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "threads.hpp"
#include "utils/mtx.hpp"

namespace haplomap {

// The bytes of a file after its first `headerLines` lines, cut into pieces
// of whole lines (every piece but the last ends with a line feed), each read
// in runs of whole lines small enough to stay in a core's cache between the
// read and the parse.
class LinePieces {
 public:
  // False from ok() when the file is no regular file, its header holds a
  // byte that ends lines another way (a carriage return, a NUL), or a piece
  // is too large to hold.
  LinePieces(const std::string& path, std::int64_t headerLines, int threads);
  ~LinePieces();
  LinePieces(const LinePieces&) = delete;
  LinePieces& operator=(const LinePieces&) = delete;

  bool ok() const { return ok_; }
  std::size_t pieces() const { return ok_ ? start_.size() - 1 : 0; }

  // Calls lines(begin, end) on runs of whole lines of piece `p` in file
  // order, the file's last line perhaps without its line feed, reading into
  // `buffer`; false on a read error or as soon as lines returns false.
  // During each call the byte at `end` reads as a NUL.
  template <class Lines>
  bool forRuns(std::size_t p, std::vector<char>& buffer, const Lines& lines) const;

  // Calls piece(p, buffer) for every piece on `threads` threads as they
  // come free, each thread with a buffer of its own for forRuns; false,
  // with no further piece begun, once a call returns false.
  template <class Piece>
  bool forPieces(int threads, const Piece& piece) const;

 private:
  // About this many bytes are read at a time.
  static constexpr std::size_t kRunBytes = std::size_t{256} << 10;

  bool readAt(char* into, std::int64_t bytes, std::int64_t offset) const;

  int fd_ = -1;
  bool ok_ = false;
  std::vector<std::int64_t> start_;  // piece p is the bytes [start_[p], start_[p + 1])
};

class MatrixBody {
 public:
  // Opens `path` and counts the lines after its first `headerLines` lines;
  // false from ok() when the pieces are not (see LinePieces) or a read fails.
  MatrixBody(const std::string& path, std::int64_t headerLines, int threads);

  bool ok() const { return ok_; }
  std::int64_t lines() const { return lines_; }

  // Calls entry(index, row, column, count) for every line, index counting
  // from 0 in file order, on `threads` threads; each call must touch only
  // what belongs to its index. Returns false when a line is not plain (or
  // when entry returns false), having called entry for any subset of lines.
  template <class Entry>
  bool parse(int threads, const Entry& entry) const;

 private:
  LinePieces pieces_;
  bool ok_ = false;
  std::vector<std::int64_t> first_;  // index of piece p's first line
  std::int64_t lines_ = 0;
};

template <class Lines>
bool LinePieces::forRuns(std::size_t p, std::vector<char>& buffer, const Lines& lines) const {
  std::int64_t at = start_[p];
  const std::int64_t end = start_[p + 1];
  std::size_t begun = 0;  // bytes of a line begun in the run before, at the buffer's start
  while (at < end) {
    // A byte past the run for the NUL.
    if (buffer.size() < begun + kRunBytes + 1) buffer.resize(begun + kRunBytes + 1);
    const std::int64_t n =
        std::min<std::int64_t>(end - at, static_cast<std::int64_t>(buffer.size() - begun - 1));
    if (!readAt(buffer.data() + begun, n, at)) return false;
    at += n;
    char* const first = buffer.data();
    const std::size_t held = begun + static_cast<std::size_t>(n);
    if (at == end) {
      first[held] = '\0';
      return lines(static_cast<const char*>(first), static_cast<const char*>(first + held));
    }
    void* const feed = ::memrchr(first, '\n', held);
    if (feed == nullptr) {
      begun = held;  // one line longer than the buffer: read on
      continue;
    }
    char* const cut = static_cast<char*>(feed) + 1;
    const char next = *cut;
    *cut = '\0';
    if (!lines(static_cast<const char*>(first), static_cast<const char*>(cut))) return false;
    *cut = next;
    begun = static_cast<std::size_t>(first + held - cut);
    std::memmove(first, cut, begun);
  }
  return true;
}

template <class Piece>
bool LinePieces::forPieces(int threads, const Piece& piece) const {
  const std::size_t n = pieces();
  std::atomic<std::size_t> next{0};
  std::atomic<bool> ok{true};
  suite::runTasks(std::max<std::size_t>(
                      1, std::min<std::size_t>(static_cast<std::size_t>(std::max(1, threads)), n)),
                  [&](std::size_t) {
                    std::vector<char> buffer;
                    for (std::size_t p; ok.load(std::memory_order_relaxed) && (p = next++) < n;)
                      if (!piece(p, buffer)) ok = false;
                  });
  return ok;
}

// The entry lines of a run as suite::parseEntryRange takes them (the same
// lines, the same calls), `index` counting on; the NUL at `end` stops every
// scan, so no bound is checked within a line.
template <class Entry>
bool parseRun(const char* at, const char* const end, std::int64_t& index, const Entry& entry) {
  const auto number = [&](std::int64_t& value) {
    const char* const from = at;
    std::uint64_t v = 0;
    for (unsigned digit; (digit = static_cast<unsigned char>(*at) - unsigned{'0'}) < 10; ++at)
      v = v * 10 + digit;
    value = static_cast<std::int64_t>(v);
    return at > from && at - from <= 15;
  };
  const auto blanks = [&] {
    const char* const from = at;
    while (*at == ' ' || *at == '\t') ++at;
    return at > from;
  };
  while (at < end) {
    std::int64_t row = 0, column = 0, value = 0;
    if (!number(row) || !blanks() || !number(column) || !blanks() || !number(value)) return false;
    blanks();
    if (at < end) {
      if (*at != '\n') return false;
      ++at;
    }
    if (!entry(index++, row, column, value)) return false;
  }
  return true;
}

template <class Entry>
bool MatrixBody::parse(int threads, const Entry& entry) const {
  if (!ok_) return false;
  const std::size_t pieces = first_.size();
  return pieces_.forPieces(threads, [&](std::size_t p, std::vector<char>& buffer) {
    // A piece holds the lines it was counted with, or the file changed.
    const std::int64_t last = p + 1 < pieces ? first_[p + 1] : lines_;
    const auto counted = [&](std::int64_t i, std::int64_t r, std::int64_t c, std::int64_t n) {
      return i < last && entry(i, r, c, n);
    };
    std::int64_t index = first_[p];
    return pieces_.forRuns(p, buffer, [&](const char* begin, const char* end) {
      return parseRun(begin, end, index, counted);
    }) && index == last;
  });
}

}  // namespace haplomap
