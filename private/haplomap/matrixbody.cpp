#include "matrixbody.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace haplomap {

namespace {

// Pieces of about this many bytes, at least a few per thread.
constexpr std::int64_t kPieceBytes = std::int64_t{8} << 20;
// A piece this large (a line of this length) is not the plain form.
constexpr std::int64_t kLargestPiece = std::int64_t{256} << 20;

bool readAt(int fd, char* into, std::int64_t bytes, std::int64_t offset) {
  while (bytes > 0) {
    const ssize_t n = ::pread(fd, into, static_cast<std::size_t>(bytes), offset);
    if (n <= 0) return false;
    into += n;
    bytes -= n;
    offset += n;
  }
  return true;
}

}  // namespace

MatrixBody::MatrixBody(const std::string& path, std::int64_t headerLines, int threads) {
  fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat st {};
  if (fd_ < 0 || ::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) return;
  const std::int64_t size = st.st_size;
  // The body starts after the header's line feeds.
  std::int64_t offset = 0;
  {
    char block[1 << 16];
    std::int64_t seen = 0;
    while (seen < headerLines) {
      const std::int64_t n = std::min<std::int64_t>(sizeof block, size - offset);
      if (n <= 0 || !readAt(fd_, block, n, offset)) return;
      std::int64_t i = 0;
      for (; i < n && seen < headerLines; ++i) {
        if (block[i] == '\r' || block[i] == '\0') return;
        seen += block[i] == '\n';
      }
      offset += i;
    }
  }
  // Cut points moved to just after the next line feed.
  const std::int64_t body = size - offset;
  const std::int64_t wanted = std::max<std::int64_t>(std::max<std::int64_t>(1, threads) * 4,
                                                     (body + kPieceBytes - 1) / kPieceBytes);
  start_.push_back(offset);
  for (std::int64_t j = 1; j < wanted; ++j) {
    std::int64_t at = std::max(offset + body * j / wanted, start_.back());
    char block[4096];
    for (bool found = false; !found && at < size;) {
      const std::int64_t n = std::min<std::int64_t>(sizeof block, size - at);
      if (!readAt(fd_, block, n, at)) return;
      const void* const feed = std::memchr(block, '\n', static_cast<std::size_t>(n));
      if (feed != nullptr) {
        at += static_cast<const char*>(feed) - block + 1;
        found = true;
      } else {
        at += n;
      }
    }
    start_.push_back(std::min(at, size));
  }
  start_.push_back(size);
  const std::size_t pieces = start_.size() - 1;
  for (std::size_t p = 0; p < pieces; ++p)
    if (start_[p + 1] - start_[p] > kLargestPiece) return;
  // Lines per piece: its line feeds, and a last line without one.
  std::vector<std::int64_t> counts(pieces, 0);
  std::atomic<std::size_t> next{0};
  std::atomic<bool> read{true};
  suite::runTasks(
      static_cast<std::size_t>(std::max(1, std::min<int>(threads, static_cast<int>(pieces)))),
      [&](std::size_t) {
        std::vector<char> buffer;
        for (std::size_t p; (p = next++) < pieces;) {
          if (!readPiece(p, buffer)) {
            read = false;
            return;
          }
          counts[p] = std::count(buffer.begin(), buffer.end(), '\n');
          if (!buffer.empty() && buffer.back() != '\n') ++counts[p];
        }
      });
  if (!read) return;
  first_.assign(pieces, 0);
  for (std::size_t p = 0; p < pieces; ++p) {
    first_[p] = lines_;
    lines_ += counts[p];
  }
  ok_ = true;
}

MatrixBody::~MatrixBody() {
  if (fd_ >= 0) ::close(fd_);
}

bool MatrixBody::readPiece(std::size_t p, std::vector<char>& buffer) const {
  const std::int64_t bytes = start_[p + 1] - start_[p];
  buffer.resize(static_cast<std::size_t>(bytes));
  return readAt(fd_, buffer.data(), bytes, start_[p]);
}

}  // namespace haplomap
