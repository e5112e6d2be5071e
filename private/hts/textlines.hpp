#pragma once

#include <string>
#include <string_view>

#include "handles.hpp"

namespace hts {

// Lines of a plain or gzip/BGZF-compressed text file, read through htslib.
class TextLines {
 public:
  // Returns false when the file cannot be opened.
  bool open(const std::string& path);
  // Result of hts_getline: the line's length (the line is in line()), -1 at
  // the end of the file, below -1 on a read error.
  int next();
  std::string_view line() const { return std::string_view(buffer_.s ? buffer_.s : "", buffer_.l); }
  // True when reading passed over damaged compressed data, which htslib
  // reports and skips: lines are missing even though the end was reached.
  bool damaged() const { return file_ && compressedDataDamaged(*file_); }
  // Closes the file; its result is not used.
  void close() { file_.reset(); }
  ~TextLines() { std::free(buffer_.s); }

 private:
  FilePtr file_;
  kstring_t buffer_ = {0, 0, nullptr};
};

}  // namespace hts
