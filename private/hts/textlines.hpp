#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "handles.hpp"

namespace hts {

// Lines of a plain or gzip/BGZF-compressed text file, read through htslib in
// blocks and split here, so that a line is never held longer than the limit
// given at opening: a file that is no list of lines costs a bounded buffer,
// not its size. A line is the text before "\n" without one "\r" before it
// (and, in compressed files, without a "\r" ending the last line), as
// htslib's own line reader gives it.
class TextLines {
 public:
  enum class Read {
    line,     // line() holds the next line
    end,      // the end of the file
    failed,   // a read error
    tooLong,  // the next line is longer than the limit; reading stops
  };

  // No limit: a line may be as long as memory allows.
  static constexpr std::size_t kNoLimit = SIZE_MAX / 4;

  // Returns false when the file cannot be opened.
  bool open(const std::string& path, std::size_t maxLine = kNoLimit);
  Read next();
  std::string_view line() const { return line_; }
  // True when reading passed over damaged compressed data, which htslib
  // reports and skips: lines are missing even though the end was reached.
  bool damaged() const { return file_ && compressedDataDamaged(*file_); }
  // True at the end of a BGZF file that lacks its end-of-file block.
  bool cutShort() const { return file_ && endedWithoutEofBlock(*file_); }
  // Closes the file; its result is not used.
  void close() { file_.reset(); }

 private:
  // Appends the next bytes of the file to the buffer; false at the end of
  // the file or on a read error (failed_).
  bool fill();

  FilePtr file_;
  std::size_t maxLine_ = kNoLimit;
  bool compressed_ = false;
  std::string buffer_;
  std::size_t begin_ = 0;    // the first byte not yet split off
  std::size_t scanned_ = 0;  // bytes from begin_ known to hold no "\n"
  std::size_t end_ = 0;      // the end of the bytes read
  bool atEnd_ = false;
  bool failed_ = false;
  std::string_view line_;
};

}  // namespace hts
