#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "pair_search.hpp"

namespace anchorpick {

// An output that replaces `path` only once it is whole: the text goes to a
// new temporary beside it (created exclusively under a unique name, never
// through a link), and commit() flushes, closes and checks it and renames
// it over `path`. Until then, and on any failure, an existing file at
// `path` is untouched; the destructor removes an uncommitted temporary.
class ReplacedFile {
 public:
  // Throws "cannot open file stream: " + path when `path` is a directory or
  // no temporary can be made in its directory (a missing directory, no
  // permission).
  explicit ReplacedFile(std::string path);
  ~ReplacedFile();
  ReplacedFile(const ReplacedFile&) = delete;
  ReplacedFile& operator=(const ReplacedFile&) = delete;

  void write(std::string_view text);
  void writeLine(std::string_view text) {
    write(text);
    put('\n');
  }
  void put(char c) {
    if (std::fputc(c, file_) == EOF) failWrite();
  }
  void writeInt(std::int64_t v) { write(std::to_string(v)); }
  void commit();
  const std::string& path() const { return path_; }

 private:
  [[noreturn]] void failWrite();
  std::string path_;
  std::string temporary_;
  std::FILE* file_ = nullptr;
};

// The longest line a barcode list may hold.
inline constexpr std::size_t kMaxBarcodeLine = 64 * 1024;

// A barcode list as snptally reads one (its _barcodes.tsv, or the list it was
// given): one barcode per line, blank lines and lines starting with '#'
// skipped, a repeated barcode kept at its first place, so that barcode k is
// matrix column k + 1. A compressed file or a line longer than
// kMaxBarcodeLine throws naming the file and line.
std::vector<std::string> readBarcodeList(const std::string& path);

// Throws, naming the file, when the list does not hold one barcode per cell.
void checkBarcodeCount(const std::vector<std::string>& barcodes, const std::string& path,
                       std::int64_t ncells);

// The pair table: header "cell1 cell2 shared agreement qualifies" (tabs),
// then one line per compared pair in search order, cells 0-based, agreement
// the share of co-called SNPs with the same call ("NA" when none), qualifies
// 0 or 1.
void writePairTable(ReplacedFile& table, const std::vector<ComparedPair>& compared,
                    const PairSearchSettings& settings);

}  // namespace anchorpick
