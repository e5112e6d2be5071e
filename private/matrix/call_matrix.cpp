#include "call_matrix.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <string_view>

#include "utils/error.hpp"
#include "utils/fields.hpp"
#include "utils/output.hpp"
#include "utils/threads.hpp"

namespace anchorpick {

std::string excerpt(std::string_view text, std::size_t limit) {
  std::string shown;
  const std::size_t n = std::min(text.size(), limit);
  for (std::size_t k = 0; k < n; ++k) {
    const auto c = static_cast<unsigned char>(text[k]);
    if (c >= 0x20 && c < 0x7f) {
      shown += static_cast<char>(c);
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02x", c);
      shown += hex;
    }
  }
  if (text.size() > limit) shown += "... (cut; " + std::to_string(text.size()) + " bytes in all)";
  return shown;
}

namespace {

std::string where(const suite::LineReader& in) {
  return in.path() + ": line " + std::to_string(in.lineNumber()) + ": ";
}

// What a first line shows when the file is not a genotype matrix at all;
// empty when it could be one.
std::string foreignFile(std::string_view banner) {
  auto starts = [&](std::string_view prefix) { return banner.starts_with(prefix); };
  if (starts("\x1f\x8b"))
    return "the file begins with the gzip magic bytes: it is compressed (a BAM, a BCF, a "
           "bgzipped VCF or a gzipped matrix); a genotype matrix is read as plain text "
           "(gunzip a gzipped one first)";
  if (starts("CRAM")) return "the file begins like a CRAM alignment file, not a genotype matrix";
  if (starts("BAM\x01")) return "the file begins like a BAM alignment file, not a genotype matrix";
  if (starts("##fileformat=VCF")) return "the file begins like a VCF, not a genotype matrix";
  if (starts("@HD\t") || starts("@SQ\t") || starts("@RG\t") || starts("@PG\t"))
    return "the file begins like a SAM alignment file, not a genotype matrix";
  if (starts("POS\tREF\tALT"))
    return "the file begins like snptally's SNP annotation (_snpAnnot.txt), not a genotype matrix";
  if (starts("CHROM\tPOS\tID\tREF\tALT"))
    return "the file begins like snptally's SNP table (_snps.tsv), not a genotype matrix";
  if (starts("column\tbarcode"))
    return "the file begins like snptally's cell table (_cells.tsv), not a genotype matrix";
  return {};
}

// The added line of a failure at the current line: what the line looks like.
std::string lineContext(const suite::LineReader& in, std::string_view line,
                        const std::string& foreign) {
  if (!foreign.empty()) return in.path() + ": line 1: " + foreign;
  if (line.starts_with("%"))
    return where(in) +
           "a comment line after the banner; these programs take the size line right after "
           "the banner and no comment lines (remove them): " +
           excerpt(line);
  return where(in) + "the line reads: " + excerpt(line);
}

// What an entry value other than 1 or 2 suggests.
std::string valueContext(const suite::LineReader& in, std::string_view line, std::int64_t value) {
  std::string what;
  if (value > 2)
    what = "a count above 2 (" + std::to_string(value) +
           "): this looks like a count matrix (_totalMtx.mtx or _AltMtx.mtx), not the genotype "
           "matrix (_gtMtx.mtx)";
  else if (value == 0)
    what =
        "a value of 0: genotype matrices hold 1 (REF) and 2 (ALT) only; an alternative-count "
        "matrix (_AltMtx.mtx) holds zeros";
  else
    what = "a negative value (" + std::to_string(value) + ")";
  return where(in) + what + ": " + excerpt(line);
}

// "invalid integer: " with the field cut for the message.
std::int64_t parseField(std::string_view field) {
  std::int64_t value = 0;
  const char* last = field.data() + field.size();
  auto [ptr, ec] = std::from_chars(field.data(), last, value);
  if (field.empty() || ec != std::errc() || ptr != last)
    suite::fail("invalid integer: " + excerpt(field));
  return value;
}

// Plain unsigned decimals "row col value" separated by blanks or tabs; false
// on anything else, which the careful path then reads.
inline bool parseEntryFast(std::string_view line, std::int64_t (&values)[3]) {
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

// Collects entries: while they come sorted by cell and then SNP (snptally's
// sorted files) they go straight into place; after the first entry out of
// that order each entry's cell is kept too and the cells are put in order
// at the end.
class CallBuilder {
 public:
  explicit CallBuilder(CallMatrix& m) : m_(m) {
    m_.cellStart.assign(static_cast<std::size_t>(m_.ncells) + 1, 0);
  }

  void add(std::int64_t cell, std::int64_t snp, bool alt) {
    const auto call = static_cast<std::uint32_t>((snp << 1) | (alt ? 1 : 0));
    if (inOrder_) {
      if (cell > lastCell_ || (cell == lastCell_ && snp > lastSnp_)) {
        for (std::int64_t c = lastCell_ + 1; c <= cell; ++c) m_.cellStart[c] = m_.calls.size();
        lastCell_ = cell;
        lastSnp_ = snp;
        m_.calls.push_back(call);
        return;
      }
      leaveOrder();
    }
    cellOf_.push_back(static_cast<std::uint32_t>(cell));
    m_.calls.push_back(call);
  }

  void finish() {
    if (inOrder_) {
      for (std::int64_t c = lastCell_ + 1; c <= m_.ncells; ++c) m_.cellStart[c] = m_.calls.size();
      return;
    }
    // A stable counting sort by cell keeps each cell's entries in file order.
    std::vector<std::uint64_t>& start = m_.cellStart;
    std::fill(start.begin(), start.end(), 0);
    for (std::uint32_t c : cellOf_) ++start[c + 1];
    for (std::size_t c = 1; c < start.size(); ++c) start[c] += start[c - 1];
    std::vector<std::uint32_t> placed(m_.calls.size());
    {
      std::vector<std::uint64_t> next(start.begin(), start.end() - 1);
      for (std::size_t k = 0; k < cellOf_.size(); ++k) placed[next[cellOf_[k]]++] = m_.calls[k];
    }
    std::vector<std::uint32_t>().swap(cellOf_);
    std::vector<std::uint32_t>().swap(m_.calls);
    // Per cell: SNPs ascending, and of repeated entries the last one read.
    std::uint64_t kept = 0;
    std::uint64_t from = 0;
    for (std::int64_t c = 0; c < m_.ncells; ++c) {
      const std::uint64_t to = start[c + 1];
      auto first = placed.begin() + static_cast<std::ptrdiff_t>(from);
      auto last = placed.begin() + static_cast<std::ptrdiff_t>(to);
      auto bySnp = [](std::uint32_t x, std::uint32_t y) { return (x >> 1) < (y >> 1); };
      if (!std::is_sorted(first, last, bySnp)) std::stable_sort(first, last, bySnp);
      start[c] = kept;
      for (std::uint64_t k = from; k < to; ++k) {
        if (k + 1 < to && (placed[k] >> 1) == (placed[k + 1] >> 1)) continue;
        placed[kept++] = placed[k];
      }
      from = to;
    }
    start[m_.ncells] = kept;
    placed.resize(kept);
    placed.shrink_to_fit();
    m_.calls = std::move(placed);
  }

 private:
  void leaveOrder() {
    inOrder_ = false;
    for (std::int64_t c = lastCell_ + 1; c <= m_.ncells; ++c) m_.cellStart[c] = m_.calls.size();
    cellOf_.reserve(m_.calls.capacity());
    for (std::int64_t c = 0; c < m_.ncells; ++c)
      for (std::uint64_t k = m_.cellStart[c]; k < m_.cellStart[c + 1]; ++k)
        cellOf_.push_back(static_cast<std::uint32_t>(c));
  }

  CallMatrix& m_;
  bool inOrder_ = true;
  std::int64_t lastCell_ = -1;
  std::int64_t lastSnp_ = -1;
  std::vector<std::uint32_t> cellOf_;
};

// The careful reading of one entry line, with the loader's messages; stores
// the entry or throws.
void readEntrySlowly(suite::LineReader& in, std::string_view line, const std::string& foreign,
                     CallBuilder& builder, const CallMatrix& m) {
  std::string_view rest = line;
  std::int64_t values[3];
  try {
    for (auto& value : values) {
      std::string_view field = suite::nextField(rest);
      if (field.empty())
        suite::fail(where(in) + "an entry needs three fields (row, column, value)");
      value = parseField(field);
    }
    for (auto field = suite::nextField(rest); !field.empty(); field = suite::nextField(rest))
      parseField(field);
  } catch (const suite::FatalError& error) {
    if (std::string_view(error.what()).starts_with("invalid integer: "))
      suite::fail(std::string(error.what()) + "\n" + lineContext(in, line, foreign));
    if (!foreign.empty())
      suite::fail(std::string(error.what()) + "\n" + lineContext(in, line, foreign));
    throw;
  }
  if (values[2] != 1 && values[2] != 2)
    suite::fail("mtx geno is not 1 or 2\n" + (foreign.empty() ? valueContext(in, line, values[2])
                                                              : lineContext(in, line, foreign)));
  const std::int64_t row = values[0];
  const std::int64_t column = values[1];
  checkEntryInMatrix(in, row, column, m.nsnps, m.ncells);
  builder.add(column - 1, row - 1, values[2] == 2);
}

}  // namespace

namespace {

struct Started {
  LoadedCalls loaded;
  std::string foreign;
};

// The banner and the size line, with the size lines printed on `out`.
Started startLoading(suite::LineReader& in, std::FILE* out) {
  Started started;
  const std::string& foreign = started.foreign = foreignFile(in.readLine());
  std::string_view rest = in.readLine();
  const std::string sizeLine(rest.substr(0, 200));
  if (suite::isBlankLine(rest)) {
    if (!foreign.empty())
      suite::fail(where(in) + "the size line is blank\n" + lineContext(in, rest, foreign));
    suite::fail(where(in) +
                "the size line is blank: the matrix file is unfinished (the run that wrote it "
                "did not complete)");
  }
  std::int64_t sizes[3] = {0, 0, 0};
  int count = 0;
  try {
    for (auto field = suite::nextField(rest); !field.empty(); field = suite::nextField(rest)) {
      const std::int64_t value = parseField(field);
      if (count < 3) sizes[count] = value;
      ++count;
    }
  } catch (const suite::FatalError& error) {
    suite::fail(std::string(error.what()) + "\n" + lineContext(in, sizeLine, foreign));
  }
  if (count < 3)
    suite::fail(where(in) + "the size line needs three integers (rows, columns, entries)" +
                (foreign.empty() ? "" : "\n" + lineContext(in, sizeLine, foreign)));
  LoadedCalls& loaded = started.loaded;
  loaded.size = {sizes[0], sizes[1], sizes[2]};
  if (loaded.size.nsnps < 0 || loaded.size.ncells < 0)
    suite::fail(where(in) + "negative matrix size (rows " + std::to_string(sizes[0]) +
                ", columns " + std::to_string(sizes[1]) + ")");
  const std::int64_t sizeLineNumber = in.lineNumber();
  suite::printLine(out, "nsnps " + std::to_string(loaded.size.nsnps));
  suite::printLine(out, "ncells " + std::to_string(loaded.size.ncells));
  suite::printLine(out, "totalEntries " + std::to_string(loaded.size.totalEntries));
  if (loaded.size.nsnps > kMaxDeclaredRowsAndColumns ||
      loaded.size.ncells > kMaxDeclaredRowsAndColumns - loaded.size.nsnps)
    suite::fail(in.path() + ": line " + std::to_string(sizeLineNumber) +
                ": cannot allocate the genotype matrix of " + std::to_string(loaded.size.ncells) +
                " cells x " + std::to_string(loaded.size.nsnps) +
                " SNPs: the size line declares more than the " +
                std::to_string(kMaxDeclaredRowsAndColumns) +
                " rows and columns together that these programs take");
  CallMatrix& m = loaded.calls;
  m.ncells = loaded.size.ncells;
  m.nsnps = loaded.size.nsnps;
  // The declared count is a hint only; a false one must not claim memory.
  m.calls.reserve(static_cast<std::size_t>(
      std::clamp<std::int64_t>(loaded.size.totalEntries, 0, std::int64_t{1} << 22)));
  return started;
}

inline bool takeFast(std::string_view line, const CallMatrix& m, std::int64_t (&values)[3]) {
  return parseEntryFast(line, values) && (values[2] == 1 || values[2] == 2) && values[0] >= 1 &&
         values[0] <= m.nsnps && values[1] >= 1 && values[1] <= m.ncells;
}

// Every entry line from the reader's position to the end of the file.
void readEntries(suite::LineReader& in, const std::string& foreign, CallMatrix& m) {
  CallBuilder builder(m);
  while (!in.atEnd()) {
    const std::string_view line = in.readLine();
    std::int64_t values[3];
    if (takeFast(line, m, values)) {
      builder.add(values[1] - 1, values[0] - 1, values[2] == 2);
      continue;
    }
    if (suite::isBlankLine(line)) continue;
    readEntrySlowly(in, line, foreign, builder, m);
  }
  builder.finish();
}

// The byte offset after the file's first two lines, as LineReader ends
// them (at a line feed, a carriage return or a NUL byte, a line feed right
// after a carriage return belonging to that end); -1 when there are fewer.
off_t afterTwoLines(int fd) {
  char buffer[1 << 16];
  off_t offset = 0;
  int ends = 0;
  bool afterReturn = false;
  for (;;) {
    const ssize_t n = ::pread(fd, buffer, sizeof buffer, offset);
    if (n <= 0) return ends == 2 ? offset : -1;
    for (ssize_t k = 0; k < n; ++k) {
      const char c = buffer[k];
      if (afterReturn) {
        afterReturn = false;
        if (c == '\n') continue;
      }
      if (ends == 2) return offset + k;
      if (c == '\n' || c == '\r' || c == '\0') {
        ++ends;
        afterReturn = c == '\r';
      }
    }
    offset += n;
  }
}

// The entries of one block of whole lines, or false when a line needs the
// careful reading (its messages count lines, which the block cannot).
bool parseBlock(std::string_view block, const CallMatrix& m, std::vector<std::uint64_t>& entries) {
  entries.clear();
  if (std::memchr(block.data(), '\r', block.size()) ||
      std::memchr(block.data(), '\0', block.size()))
    return false;
  for (std::size_t at = 0; at < block.size();) {
    std::size_t end = block.find('\n', at);
    if (end == std::string_view::npos) end = block.size();
    const std::string_view line = block.substr(at, end - at);
    at = end + 1;
    std::int64_t values[3];
    if (takeFast(line, m, values)) {
      entries.push_back(static_cast<std::uint64_t>(values[1] - 1) << 32 |
                        static_cast<std::uint64_t>(((values[0] - 1) << 1) | (values[2] == 2)));
      continue;
    }
    if (!suite::isBlankLine(line)) return false;
  }
  return true;
}

// Reads the entries from `offset` on in blocks that `threads` threads parse
// at once, added in file order. False when a block needs the careful
// reading; the matrix is then left for the caller to read again.
bool readEntriesInParallel(int fd, off_t offset, int threads, std::size_t blockBytes,
                           CallMatrix& m) {
  CallBuilder builder(m);
  std::string carry;
  std::vector<std::string> blocks(static_cast<std::size_t>(threads));
  std::vector<std::vector<std::uint64_t>> entries(blocks.size());
  std::vector<char> sound(blocks.size());
  bool ended = false;
  while (!ended) {
    std::size_t filled = 0;
    for (; filled < blocks.size() && !ended; ++filled) {
      std::string& block = blocks[filled];
      block.swap(carry);
      carry.clear();
      const std::size_t start = block.size();
      block.resize(start + blockBytes);
      std::size_t got = start;
      while (got < block.size()) {
        const ssize_t n = ::pread(fd, block.data() + got, block.size() - got, offset);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) suite::fail("error reading matrix: " + suite::systemError());
        if (n == 0) {
          ended = true;
          break;
        }
        got += static_cast<std::size_t>(n);
        offset += n;
      }
      block.resize(got);
      if (!ended) {
        std::size_t cut = block.size();
        while (cut > 0 && block[cut - 1] != '\n' && block[cut - 1] != '\r' &&
               block[cut - 1] != '\0')
          --cut;
        cut = cut == 0 ? std::string::npos : cut - 1;
        if (cut == std::string::npos) {
          carry.swap(block);
          --filled;
          continue;
        }
        carry.assign(block, cut + 1);
        block.resize(cut + 1);
      }
    }
    suite::runTasks(filled,
                    [&](std::size_t k) { sound[k] = parseBlock(blocks[k], m, entries[k]); });
    for (std::size_t k = 0; k < filled; ++k) {
      if (!sound[k]) return false;
      for (std::uint64_t e : entries[k])
        builder.add(static_cast<std::int64_t>(e >> 32),
                    static_cast<std::int64_t>((e & 0xffffffffu) >> 1), (e & 1) != 0);
    }
  }
  builder.finish();
  return true;
}

}  // namespace

LoadedCalls loadCallMatrix(suite::LineReader& in, std::FILE* out) {
  Started started = startLoading(in, out);
  readEntries(in, started.foreign, started.loaded.calls);
  return std::move(started.loaded);
}

LoadedCalls loadCallMatrixFile(const std::string& path, std::FILE* out, int threads,
                               std::size_t blockBytes) {
  suite::LineReader in(path);
  Started started = startLoading(in, out);
  // An entry line takes at least 6 bytes, which bounds what the declared
  // count may reserve.
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode))
    started.loaded.calls.calls.reserve(static_cast<std::size_t>(
        std::clamp<std::int64_t>(started.loaded.size.totalEntries, 0, st.st_size / 6)));
  if (threads > 1 && started.foreign.empty()) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    const off_t offset = fd >= 0 ? afterTwoLines(fd) : -1;
    bool done = false;
    if (offset >= 0) {
      try {
        done = readEntriesInParallel(fd, offset, threads, std::max<std::size_t>(blockBytes, 1),
                                     started.loaded.calls);
      } catch (...) {
        ::close(fd);
        throw;
      }
    }
    if (fd >= 0) ::close(fd);
    if (done) return std::move(started.loaded);
    // A line that needs a message (or a file that changed): read it all
    // again, line by line.
    CallMatrix& m = started.loaded.calls;
    m.calls.clear();
  }
  readEntries(in, started.foreign, started.loaded.calls);
  return std::move(started.loaded);
}

CallMatrix toCallMatrix(const GenotypeMatrix& gtMtx) {
  CallMatrix m;
  m.ncells = gtMtx.ncells;
  m.nsnps = gtMtx.nsnps;
  m.cellStart.assign(static_cast<std::size_t>(m.ncells) + 1, 0);
  for (std::int64_t c = 0; c < m.ncells; ++c) {
    m.cellStart[c] = m.calls.size();
    for (std::int64_t s = 0; s < m.nsnps; ++s) {
      const Genotype g = gtMtx.at(c, s);
      if (g != suite::gUnknown)
        m.calls.push_back(static_cast<std::uint32_t>((s << 1) | (g == suite::gALT ? 1 : 0)));
    }
  }
  m.cellStart[m.ncells] = m.calls.size();
  return m;
}

GenotypeMatrix toGenotypeMatrix(const CallMatrix& calls) {
  GenotypeMatrix m = makeGenotypeMatrix(calls.ncells, calls.nsnps);
  for (std::int64_t c = 0; c < calls.ncells; ++c)
    for (std::uint32_t call : calls.cell(c)) m.cell(c)[callSnp(call)] = callCode(call);
  return m;
}

}  // namespace anchorpick
