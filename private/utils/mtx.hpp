#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "outfile.hpp"

namespace suite {

// Banner of every matrix file the suite writes: 48 characters, so that the
// size line starts at byte 49.
inline constexpr std::string_view sparseMatrixHeader =
    "%%MatrixMarket matrix coordinate integer general";
// Offset of the size line, and the width of its blank placeholder.
inline constexpr long kSizeLineOffset = 49;
inline constexpr std::size_t kSizeLineWidth = 50;

struct MtxEntry {
  std::int64_t row = 0;
  std::int64_t column = 0;
  std::int64_t value = 0;
};

// A matrix file in memory: its first two lines verbatim and its entries.
struct Mtx {
  std::string header;
  std::string dims;
  std::vector<MtxEntry> lines;
};

// Loads a matrix file. Lines holding only white space are skipped; a line
// with one or two fields, or a field that is not an integer, throws.
Mtx readMtx(const std::string& path);
// The same, from bytes in memory; `name` stands for the path in messages.
Mtx readMtxFrom(std::string_view data, const std::string& name);

// Entry order: column, then row. Never 0: equal keys compare as 1.
int compareMtxRow(const MtxEntry& x, const MtxEntry& y);

// Sorts the entries by column then row and writes the file: the two first
// lines verbatim, then one "row column value" line per entry, replacing the
// file as writeReplacing does.
void sortWriteMtx(Mtx& mtx, const std::string& path);

// Writer of a new matrix file: banner, blank size placeholder, entries as
// they come, and the size text written over the placeholder at the end.
class MtxWriter {
 public:
  explicit MtxWriter(const std::string& path);
  void writeEntry(std::int64_t row, std::int64_t column, std::int64_t value);
  // Writes "rows columns entries" at byte 49 and closes the file.
  void finish(std::int64_t rows, std::int64_t columns);
  std::int64_t entries() const { return entries_; }
  const std::string& path() const { return file_.path(); }
  // False once finished (or after a failed finish).
  bool isOpen() const { return file_.isOpen(); }

 private:
  OutputFile file_;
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

}  // namespace suite
