#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace suite {

// Buffered reader of text lines from a file or from bytes in memory.
// A line ends at a line feed, a carriage return + line feed, a lone carriage
// return (the byte after it is kept), a NUL byte, or the end of the input.
class LineReader {
 public:
  // Bytes read from a file at a time.
  static constexpr std::size_t kBufferSize = 1 << 18;

  // Opens `path`; a missing or unreadable file or a directory throws
  // "cannot open file stream: " + path. A small `bufferSize` lets tests put
  // line ends on either side of a refill.
  explicit LineReader(const std::string& path, std::size_t bufferSize = kBufferSize);
  // Reads lines from `data`, which must outlive the reader; `name` stands in
  // messages where a path would.
  LineReader(std::string_view data, std::string name);
  ~LineReader();
  LineReader(const LineReader&) = delete;
  LineReader& operator=(const LineReader&) = delete;

  // True when no byte is left to read.
  bool atEnd();
  // The next line without its line end, valid until the next call. At the
  // end of the input it throws "cannot read from stream".
  std::string_view readLine();
  // Lines longer than `bytes` are returned cut to their first `bytes` + 1
  // bytes (the rest is read and dropped), so a caller that refuses long lines
  // sees one without holding it whole.
  void keepAtMost(std::size_t bytes) { keepAtMost_ = bytes; }
  // 1-based number of the line last returned by readLine.
  std::int64_t lineNumber() const { return lineNumber_; }
  const std::string& path() const { return path_; }

 private:
  bool fill();    // refills the buffer; false at the end of the input
  void settle();  // drops the line feed of a carriage return + line feed pair

  std::string path_;
  int fd_ = -1;
  std::vector<char> storage_;
  const char* begin_ = nullptr;
  const char* pos_ = nullptr;
  const char* end_ = nullptr;
  std::string carry_;
  bool eof_ = false;
  bool afterCarriageReturn_ = false;
  std::size_t keepAtMost_ = static_cast<std::size_t>(-1) - 1;
  std::int64_t lineNumber_ = 0;
};

}  // namespace suite
