#pragma once

// The MatrixMarket coordinate files the suite reads and writes: one reader
// with two sets of rules, the entry parsers it and the threaded readers
// share, and the writers (banner, blank size placeholder, entries, size
// written over the placeholder; or sorted, to a temporary renamed into place).

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "linereader.hpp"
#include "outfile.hpp"

namespace suite {

// What an entry's third field holds.
enum class MtxValues { integer, real };

// Banner of every integer matrix the suite writes: 48 characters, so that
// the size line starts at byte 49.
inline constexpr std::string_view sparseMatrixHeader =
    "%%MatrixMarket matrix coordinate integer general";
inline constexpr std::string_view realMatrixHeader =
    "%%MatrixMarket matrix coordinate real general";
// Offset of an integer matrix's size line, and the width of its blank
// placeholder.
inline constexpr long kSizeLineOffset = 49;
inline constexpr std::size_t kSizeLineWidth = 50;

constexpr std::string_view mtxBanner(MtxValues values) {
  return values == MtxValues::integer ? sparseMatrixHeader : realMatrixHeader;
}

struct MtxSize {
  std::int64_t rows = 0;
  std::int64_t columns = 0;
  std::int64_t entries = 0;
};

// "rows columns entries", padded with blanks to the placeholder's width.
std::string paddedSizeLine(const MtxSize& size);

// The reading rules.
//  lenient: the rules anchorpick and gapfill have always had: the first line
//    is taken whatever it holds, the second is the size line (blank: the file
//    is unfinished), then entries of at least three integer fields; fields
//    after the third must be integers too; blank lines are skipped.
//  strict: the banner must begin "%%MatrixMarket", comment lines ('%') may
//    follow it, the size line and each entry hold exactly three integers
//    (the size's non-negative); blank lines are skipped.
enum class MtxRules { lenient, strict };

// "row column value" of unsigned decimals separated by blanks or tabs, and
// nothing else on the line; false on anything else (the reader then gives
// the message).
inline bool parsePlainEntry(std::string_view line, std::int64_t (&values)[3]) {
  const char* p = line.data();
  const char* end = p + line.size();
  for (int k = 0; k < 3; ++k) {
    while (p < end && (*p == ' ' || *p == '\t')) ++p;
    const char* start = p;
    std::int64_t v = 0;
    while (p < end && static_cast<unsigned>(*p - '0') < 10) {
      if (p - start == 18) return false;  // beyond what surely fits in 63 bits
      v = v * 10 + (*p++ - '0');
    }
    if (p == start) return false;
    if (p < end && *p != ' ' && *p != '\t') return false;
    values[k] = v;
  }
  while (p < end && (*p == ' ' || *p == '\t')) ++p;
  return p == end;
}

// The entry lines of one byte range of whole lines in the plain form the
// suite writes (each line ended by a line feed, the last one perhaps not):
// calls entry(index, row, column, value) for each, `index` counting on from
// the range's first line. False at the first line not in that form, or when
// entry returns false.
template <class Entry>
bool parseEntryRange(const char* at, const char* end, std::int64_t index, const Entry& entry) {
  const auto number = [&](std::int64_t& value) {
    const char* const from = at;
    value = 0;
    while (at < end && *at >= '0' && *at <= '9' && at - from < 15)
      value = value * 10 + (*at++ - '0');
    return at > from && (at == end || *at < '0' || *at > '9');
  };
  const auto blanks = [&] {
    const char* const from = at;
    while (at < end && (*at == ' ' || *at == '\t')) ++at;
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

// A matrix file read line by line under one set of rules: the constructor
// reads up to the size line and throws on a fault there; next() gives the
// entries. Messages name the file and the line.
class MtxReader {
 public:
  MtxReader(const std::string& path, MtxRules rules);
  // Reads from `in`, which must outlive the reader.
  MtxReader(LineReader& in, MtxRules rules);

  // The next entry; false at the end of the file. Throws on a line that is
  // no entry under the rules.
  bool next(std::int64_t entry[3]);
  // "PATH: line N: " of the line read last.
  std::string here() const;
  std::int64_t lineNumber() const { return in_->lineNumber(); }
  const std::string& path() const { return in_->path(); }
  std::int64_t entriesRead() const { return read_; }
  MtxSize size() const { return {rows, columns, entries}; }

  // The size line's values and its line number.
  std::int64_t rows = 0, columns = 0, entries = 0, sizeLine = 0;

 private:
  void readHeader();

  std::unique_ptr<LineReader> owned_;
  LineReader* in_;
  MtxRules rules_;
  std::int64_t read_ = 0;
};

struct MtxEntry {
  std::int64_t row = 0;
  std::int64_t column = 0;
  std::int64_t value = 0;
};

// A matrix file in memory.
struct Mtx {
  MtxSize size;
  std::vector<MtxEntry> lines;
};

// Loads a whole matrix file under `rules`.
Mtx readMtx(const std::string& path, MtxRules rules);
// The same, from bytes in memory; `name` stands for the path in messages.
Mtx readMtxFrom(std::string_view data, const std::string& name, MtxRules rules);

// Sorts the entries by column, then row (entries at one place keep their
// order), and writes the integer matrix: banner, the size line padded to the
// placeholder's width, one "row column value" line per entry; to a
// temporary renamed over `path` when complete, as writeReplacing does.
void writeSortedMtx(const std::string& path, std::int64_t rows, std::int64_t columns,
                    std::vector<MtxEntry>& entries);

// The banner and the blank size placeholder, at the start of `out`.
void startMtx(OutputFile& out, MtxValues values);
// Writes "rows columns entries" over the placeholder that startMtx left
// and closes the file.
void finishMtx(OutputFile& out, MtxValues values, const MtxSize& size);

// Writer of a new matrix file: banner, blank size placeholder, entries as
// they come, and the size text written over the placeholder at the end.
class MtxWriter {
 public:
  explicit MtxWriter(const std::string& path, MtxValues values = MtxValues::integer);
  void writeEntry(std::int64_t row, std::int64_t column, std::int64_t value);
  // Writes "rows columns entries" at the size line and closes the file.
  void finish(std::int64_t rows, std::int64_t columns);
  std::int64_t entries() const { return entries_; }
  const std::string& path() const { return file_.path(); }
  // False once finished (or after a failed finish).
  bool isOpen() const { return file_.isOpen(); }

 private:
  OutputFile file_;
  MtxValues values_;
  std::int64_t entries_ = 0;
};

// Puts the blank size placeholder back over the size line of a regular file
// that MtxWriter created, so that no reader takes the matrix of a failed run
// for a complete one. Best effort: false when the file is not such a file or
// cannot be written.
bool restoreSizePlaceholder(const std::string& path);

// Until dismissed, puts the placeholder back into each file it was given when
// it goes out of scope. Declared before the writers, it acts once they have
// let go of their files.
class UnfinishedMatrices {
 public:
  UnfinishedMatrices() = default;
  UnfinishedMatrices(const UnfinishedMatrices&) = delete;
  UnfinishedMatrices& operator=(const UnfinishedMatrices&) = delete;
  ~UnfinishedMatrices() {
    for (const std::string& path : paths_) restoreSizePlaceholder(path);
  }
  void add(const std::string& path) { paths_.push_back(path); }
  void dismiss() { paths_.clear(); }

 private:
  std::vector<std::string> paths_;
};

// Writes "row column value" and a line feed.
void writeEntryLine(OutputFile& out, std::int64_t row, std::int64_t column, std::int64_t value);
// Writes "row column value" with the value to `decimals` places, and a line
// feed.
void writeEntryLine(OutputFile& out, std::int64_t row, std::int64_t column, double value,
                    int decimals);

}  // namespace suite
