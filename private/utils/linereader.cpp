/*
 * Splits a file or a block of memory into lines, scanning one buffer at a time. A line that lies
 * inside the buffer is returned as a view of it; one that crosses a refill is gathered in carry_.
 * A carriage return at the very end of a buffer can't show whether a line feed follows, so
 * readLine only sets a flag and settle resolves it on the next call.
 */
#include "linereader.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "error.hpp"

namespace suite {

namespace {

inline bool endsLine(char c) {
  return c == '\n' || c == '\r' || c == '\0';
}

}  // namespace

LineReader::LineReader(const std::string& path, std::size_t bufferSize) : path_(path) {
  fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat st {};
  // open succeeds on a directory when only reading is asked for, so directories are turned away
  // here.
  if (fd_ >= 0 && (::fstat(fd_, &st) != 0 || S_ISDIR(st.st_mode))) {
    ::close(fd_);
    fd_ = -1;
  }
  if (fd_ < 0) fail("cannot open file stream: " + path);
  storage_.resize(bufferSize > 0 ? bufferSize : 1);
  begin_ = pos_ = end_ = storage_.data();
}

LineReader::LineReader(std::string_view data, std::string name)
    : path_(std::move(name)),
      begin_(data.data()),
      pos_(data.data()),
      end_(data.data() + data.size()),
      eof_(true) {}

LineReader::~LineReader() {
  if (fd_ >= 0) ::close(fd_);
}

bool LineReader::fill() {
  if (eof_) return false;
  for (;;) {
    ssize_t n = ::read(fd_, storage_.data(), storage_.size());
    if (n > 0) {
      // Overwrites the storage, which ends the life of earlier views; callers refill only once
      // pos_ has reached end_.
      begin_ = pos_ = storage_.data();
      end_ = begin_ + n;
      return true;
    }
    if (n == 0) {
      eof_ = true;
      return false;
    }
    if (errno != EINTR) fail("error reading " + path_ + ": " + systemError());
  }
}

void LineReader::settle() {
  if (pos_ == end_ && !fill()) {
    afterCarriageReturn_ = false;
    return;
  }
  if (afterCarriageReturn_) {
    afterCarriageReturn_ = false;
    if (*pos_ == '\n') {
      ++pos_;
      // Refills at once, so that pos_ == end_ after settle means the end of the input even when
      // the line feed was the buffer's last byte.
      if (pos_ == end_) fill();
    }
  }
}

bool LineReader::atEnd() {
  settle();
  return pos_ == end_;
}

std::string_view LineReader::readLine() {
  if (atEnd()) fail("cannot read from stream");
  ++lineNumber_;
  const char* p = pos_;
  while (p < end_ && !endsLine(*p)) ++p;
  if (p < end_) {
    // The one byte beyond the limit lets a caller tell a cut line from one of exactly keepAtMost_
    // bytes.
    std::string_view line(pos_, std::min(static_cast<std::size_t>(p - pos_), keepAtMost_ + 1));
    afterCarriageReturn_ = *p == '\r';
    pos_ = p + 1;
    return line;
  }
  // The line runs past the buffer: gather it in carry_, up to the cut.
  const std::size_t keep = keepAtMost_ + 1;
  carry_.assign(pos_, pos_ + std::min(static_cast<std::size_t>(end_ - pos_), keep));
  pos_ = end_;
  // Scanning goes on after carry_ is full, so the next call starts at a new line. If the input
  // ends first, what was gathered is the last line.
  while (fill()) {
    p = pos_;
    while (p < end_ && !endsLine(*p)) ++p;
    if (carry_.size() < keep)
      carry_.append(pos_,
                    pos_ + std::min(static_cast<std::size_t>(p - pos_), keep - carry_.size()));
    if (p < end_) {
      afterCarriageReturn_ = *p == '\r';
      pos_ = p + 1;
      break;
    }
    pos_ = end_;
  }
  return carry_;
}

}  // namespace suite
