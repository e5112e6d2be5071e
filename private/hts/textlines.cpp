#include "textlines.hpp"

#include <algorithm>
#include <cstring>

namespace hts {

namespace {

// The fewest bytes read at a time. The buffer starts small, as most files
// read are a few lines, and grows only for a line longer than it.
constexpr std::size_t kMinRead = 4 * 1024;

}  // namespace

bool TextLines::open(const std::string& path, std::size_t maxLine) {
  file_.reset(api().hts_open(path.c_str(), "r"));
  maxLine_ = maxLine;
  buffer_.clear();
  begin_ = scanned_ = end_ = 0;
  atEnd_ = failed_ = false;
  line_ = {};
  if (file_ == nullptr) return false;
  const htsCompression compression = file_->format.compression;
  compressed_ = compression == gzip || compression == bgzf;
  // htslib opens other compressions (CRAM's) as no text; reading them fails.
  failed_ = !compressed_ && compression != no_compression;
  return true;
}

bool TextLines::fill() {
  if (atEnd_ || failed_) return false;
  // Keep the unsplit bytes at the front, and room for a block after them.
  if (begin_ > 0) {
    std::memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);
    end_ -= begin_;
    begin_ = 0;
  }
  if (buffer_.size() < end_ + kMinRead)
    buffer_.resize(std::max(end_ + kMinRead, 2 * buffer_.size()));
  char* const room = buffer_.data() + end_;
  const std::size_t space = buffer_.size() - end_;
  std::int64_t got;
  if (compressed_) {
    // At most the rest of the current block, so that a damaged block later
    // on does not take the bytes before it with it: every line before the
    // damage is still split off, as a line-by-line reader gives them.
    BGZF* const stream = file_->fp.bgzf;
    const std::int64_t inBlock = stream->block_length - stream->block_offset;
    got = api().bgzf_read(stream, room,
                          std::min<std::int64_t>(space, std::max<std::int64_t>(inBlock, 1)));
  } else {
    // Up to and with the next "\n"; hgetdelim ends what it gives with a NUL.
    got = api().hgetdelim(room, space, '\n', file_->fp.hfile);
  }
  if (got < 0) failed_ = true;
  if (got <= 0) {
    atEnd_ = true;
    return false;
  }
  end_ += static_cast<std::size_t>(got);
  return true;
}

TextLines::Read TextLines::next() {
  while (true) {
    const char* const data = buffer_.data();
    const void* const newline =
        std::memchr(data + begin_ + scanned_, '\n', end_ - begin_ - scanned_);
    if (newline != nullptr) {
      std::size_t length = static_cast<const char*>(newline) - (data + begin_);
      if (length > 0 && data[begin_ + length - 1] == '\r') --length;
      if (length > maxLine_) return Read::tooLong;
      line_ = std::string_view(data + begin_, length);
      begin_ = static_cast<const char*>(newline) - data + 1;
      scanned_ = 0;
      return Read::line;
    }
    scanned_ = end_ - begin_;
    // A "\r" may still be cut off the line, so one byte more than the limit
    // is allowed before the line is refused unseen.
    if (scanned_ > maxLine_ + 1) return Read::tooLong;
    if (!fill()) break;
  }
  // A read error gives the line it cut first and fails at the next read, as
  // htslib's line reader does.
  if (failed_ && begin_ == end_) return Read::failed;
  if (begin_ == end_) return Read::end;
  // The last line, without "\n".
  std::size_t length = end_ - begin_;
  if (compressed_ && buffer_[end_ - 1] == '\r') --length;
  if (length > maxLine_) return Read::tooLong;
  line_ = std::string_view(buffer_.data() + begin_, length);
  begin_ = end_;
  scanned_ = 0;
  return Read::line;
}

}  // namespace hts
