#include "matrixbody.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace haplomap {

namespace {

// Pieces of about this many bytes, at least a few per thread: small, so
// that the threads end a pass at about the same time.
constexpr std::int64_t kPieceBytes = std::int64_t{2} << 20;
// A piece this large (a line of this length) is not the plain form.
constexpr std::int64_t kLargestPiece = std::int64_t{256} << 20;

// The line feeds in [at, end), 64 bytes at a time: a byte's count per block
// vectorises as std::count's 64-bit counts do not.
std::int64_t countLineFeeds(const char* at, const char* const end) {
  std::int64_t n = 0;
  for (; end - at >= 64; at += 64) {
    unsigned char block = 0;
    for (int k = 0; k < 64; ++k) block += at[k] == '\n';
    n += block;
  }
  for (; at < end; ++at) n += *at == '\n';
  return n;
}

}  // namespace

bool LinePieces::readAt(char* into, std::int64_t bytes, std::int64_t offset) const {
  while (bytes > 0) {
    const ssize_t n = ::pread(fd_, into, static_cast<std::size_t>(bytes), offset);
    if (n <= 0) return false;
    into += n;
    bytes -= n;
    offset += n;
  }
  return true;
}

LinePieces::LinePieces(const std::string& path, std::int64_t headerLines, int threads) {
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
      if (n <= 0 || !readAt(block, n, offset)) return;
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
      if (!readAt(block, n, at)) return;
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
  for (std::size_t p = 0; p + 1 < start_.size(); ++p)
    if (start_[p + 1] - start_[p] > kLargestPiece) return;
  ok_ = true;
}

LinePieces::~LinePieces() {
  if (fd_ >= 0) ::close(fd_);
}

MatrixBody::MatrixBody(const std::string& path, std::int64_t headerLines, int threads)
    : pieces_(path, headerLines, threads) {
  if (!pieces_.ok()) return;
  // Lines per piece: its line feeds, and a last line without one.
  const std::size_t pieces = pieces_.pieces();
  std::vector<std::int64_t> counts(pieces, 0);
  const bool read = pieces_.forPieces(threads, [&](std::size_t p, std::vector<char>& buffer) {
    std::int64_t feeds = 0;
    char last = '\n';
    const bool whole = pieces_.forRuns(p, buffer, [&](const char* begin, const char* end) {
      feeds += countLineFeeds(begin, end);
      last = end[-1];
      return true;
    });
    counts[p] = feeds + (last != '\n');
    return whole;
  });
  if (!read) return;
  first_.assign(pieces, 0);
  for (std::size_t p = 0; p < pieces; ++p) {
    first_[p] = lines_;
    lines_ += counts[p];
  }
  ok_ = true;
}

}  // namespace haplomap
