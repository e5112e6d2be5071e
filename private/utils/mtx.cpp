/*
 * Reads and writes MatrixMarket coordinate files. MtxReader takes the header in its constructor
 * and then yields one entry per call; readMtx and readMtxFrom drain it into memory. A streaming
 * writer can't know the entry count in advance, so startMtx leaves a blank size line, entries
 * follow, and finishMtx fills the line in last. A file whose size line is still blank is therefore
 * unfinished, and both reading rules refuse it. writeSortedMtx has all entries at hand and writes
 * the size straight away.
 */
#include "mtx.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdio>

#include "error.hpp"
#include "fields.hpp"
#include "linereader.hpp"

namespace suite {

namespace {

// Names the line read last, so call it after readLine and before reading on.
std::string at(const LineReader& in) {
  return in.path() + ": line " + std::to_string(in.lineNumber()) + ": ";
}

// Exactly three integers and nothing more.
bool parseThree(std::string_view line, std::int64_t out[3]) {
  // line is a by-value view, so cutting fields off it leaves the caller's view whole. On failure,
  // out may already hold the first values.
  for (int i = 0; i < 3; ++i) {
    const std::string_view field = nextField(line);
    const auto [ptr, ec] = std::from_chars(field.data(), field.data() + field.size(), out[i]);
    if (field.empty() || ec != std::errc() || ptr != field.data() + field.size()) return false;
  }
  return nextField(line).empty();
}

}  // namespace

std::string paddedSizeLine(const MtxSize& size) {
  std::string text = std::to_string(size.rows) + ' ' + std::to_string(size.columns) + ' ' +
                     std::to_string(size.entries);
  if (text.size() < kSizeLineWidth) text.resize(kSizeLineWidth, ' ');
  return text;
}

// owned_ is declared before in_ and so is set first; in_ then points at the reader it holds.
MtxReader::MtxReader(const std::string& path, MtxRules rules)
    : owned_(std::make_unique<LineReader>(path)), in_(owned_.get()), rules_(rules) {
  readHeader();
}

MtxReader::MtxReader(LineReader& in, MtxRules rules) : in_(&in), rules_(rules) {
  readHeader();
}

void MtxReader::readHeader() {
  LineReader& in = *in_;
  if (rules_ == MtxRules::strict) {
    // atEnd is asked first because readLine throws its own, less telling error on an empty file.
    if (in.atEnd() || in.readLine().rfind("%%MatrixMarket", 0) != 0)
      fail(in.path() + ": line 1: not a MatrixMarket file (the banner is missing)");
    std::string_view line;
    // Skips comment lines only. A blank line ends the loop and then fails as a size line.
    do {
      if (in.atEnd()) fail(in.path() + ": the size line is missing");
      line = in.readLine();
    } while (!line.empty() && line[0] == '%');
    std::int64_t size[3];
    if (!parseThree(line, size) || size[0] < 0 || size[1] < 0 || size[2] < 0)
      fail(at(in) +
           "the size line needs three non-negative integers (rows, columns, entries) and nothing "
           "more");
    rows = size[0];
    columns = size[1];
    entries = size[2];
  } else {
    in.readLine();  // the banner, whatever it holds
    std::string_view rest = in.readLine();
    if (isBlankLine(rest))
      fail(at(in) +
           "the size line is blank: the matrix file is unfinished (the run that wrote it "
           "did not complete)");
    // Every field is parsed before the size is taken.
    std::int64_t sizes[3] = {0, 0, 0};
    int count = 0;
    // Goes through the whole line, so a fourth field that is no integer throws although its value
    // is not kept.
    for (auto field = nextField(rest); !field.empty(); field = nextField(rest)) {
      const std::int64_t value = parseInt64(field);
      if (count < 3) sizes[count] = value;
      ++count;
    }
    if (count < 3) fail(at(in) + "the size line needs three integers (rows, columns, entries)");
    if (sizes[0] < 0 || sizes[1] < 0)
      fail(at(in) + "negative matrix size (rows " + std::to_string(sizes[0]) + ", columns " +
           std::to_string(sizes[1]) + ")");
    rows = sizes[0];
    columns = sizes[1];
    entries = sizes[2];
  }
  sizeLine = in.lineNumber();
}

bool MtxReader::next(std::int64_t entry[3]) {
  LineReader& in = *in_;
  // Blank lines are passed over and don't count in read_, but they do advance the line number used
  // in messages.
  while (!in.atEnd()) {
    std::string_view rest = in.readLine();
    if (isBlankLine(rest)) continue;
    if (rules_ == MtxRules::strict) {
      if (!parseThree(rest, entry))
        fail(at(in) + "an entry needs three integers (row, column, count) and nothing more");
    } else {
      for (int k = 0; k < 3; ++k) {
        const std::string_view field = nextField(rest);
        if (field.empty()) fail(at(in) + "an entry needs three fields (row, column, value)");
        entry[k] = parseInt64(field);
      }
      // Fields after the third carry nothing but must still be integers.
      for (auto field = nextField(rest); !field.empty(); field = nextField(rest)) parseInt64(field);
    }
    ++read_;
    return true;
  }
  return false;
}

std::string MtxReader::here() const {
  return at(*in_);
}

namespace {

Mtx readAll(MtxReader& reader) {
  Mtx mtx;
  mtx.size = reader.size();
  std::int64_t e[3];
  while (reader.next(e)) mtx.lines.push_back({e[0], e[1], e[2]});
  return mtx;
}

}  // namespace

Mtx readMtx(const std::string& path, MtxRules rules) {
  MtxReader reader(path, rules);
  return readAll(reader);
}

// The Mtx holds only numbers, so data need not outlive this call.
Mtx readMtxFrom(std::string_view data, const std::string& name, MtxRules rules) {
  LineReader in(data, name);
  MtxReader reader(in, rules);
  return readAll(reader);
}

void writeEntryLine(OutputFile& out, std::int64_t row, std::int64_t column, std::int64_t value) {
  // Each number takes at most 20 characters plus one for the blank or line feed after it, hence 3
  // * 21.
  char buffer[3 * 21];
  char* p = buffer;
  p += formatInt64(p, row);
  *p++ = ' ';
  p += formatInt64(p, column);
  *p++ = ' ';
  p += formatInt64(p, value);
  *p++ = '\n';
  out.write(std::string_view(buffer, static_cast<std::size_t>(p - buffer)));
}

void writeEntryLine(OutputFile& out, std::int64_t row, std::int64_t column, double value,
                    int decimals) {
  char buffer[2 * 21 + 64];
  const int length =
      std::snprintf(buffer, sizeof buffer, "%lld %lld %.*f\n", static_cast<long long>(row),
                    static_cast<long long>(column), decimals, value);
  out.write(std::string_view(buffer, static_cast<std::size_t>(length)));
}

void writeSortedMtx(const std::string& path, std::int64_t rows, std::int64_t columns,
                    std::vector<MtxEntry>& entries) {
  // Reorders the caller's vector in place. For example, (row 2, column 1) comes before (row 1,
  // column 2).
  std::stable_sort(entries.begin(), entries.end(), [](const MtxEntry& x, const MtxEntry& y) {
    return x.column != y.column ? x.column < y.column : x.row < y.row;
  });
  // Entries at the same place are not merged, so each counts towards the size.
  const MtxSize size{rows, columns, static_cast<std::int64_t>(entries.size())};
  writeReplacing(path, [&](OutputFile& out) {
    out.writeLine(sparseMatrixHeader);
    out.writeLine(paddedSizeLine(size));
    for (const MtxEntry& e : entries) writeEntryLine(out, e.row, e.column, e.value);
  });
}

void startMtx(OutputFile& out, MtxValues values) {
  out.writeLine(mtxBanner(values));
  out.writeLine(std::string(kSizeLineWidth, ' '));
}

void finishMtx(OutputFile& out, MtxValues values, const MtxSize& size) {
  // The size line starts just past the banner and its line feed: 48 + 1 = 49 for integer matrices,
  // 45 + 1 = 46 for real ones.
  out.seek(static_cast<long>(mtxBanner(values).size()) + 1);
  // No padding is needed, as the placeholder's remaining blanks stay: "10 5 7" covers 6 of the 50
  // and leaves 44.
  out.write(std::to_string(size.rows) + ' ' + std::to_string(size.columns) + ' ' +
            std::to_string(size.entries));
  out.close();
}

bool restoreSizePlaceholder(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  // The smallest size that fits is 49 + 50 + 1 = 100 bytes: the banner line, the placeholder and
  // its line feed.
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
            st.st_size >= kSizeLineOffset + static_cast<off_t>(kSizeLineWidth) + 1;
  if (ok) {
    // Only a file that begins with the banner line has a size line at byte 49.
    char banner[kSizeLineOffset];
    // A real matrix has another banner and its size line at another offset, so it fails here and
    // is left untouched.
    ok = ::pread(fd, banner, sizeof banner, 0) == static_cast<ssize_t>(sizeof banner) &&
         std::string_view(banner, sparseMatrixHeader.size()) == sparseMatrixHeader &&
         banner[kSizeLineOffset - 1] == '\n';
  }
  if (ok) {
    const std::string blanks(kSizeLineWidth, ' ');
    // Overwrites only the 50 bytes of the size line; the line feed after it and the entries stay
    // as they are.
    ok = ::pwrite(fd, blanks.data(), blanks.size(), kSizeLineOffset) ==
         static_cast<ssize_t>(blanks.size());
  }
  // close stands on the left of && so that it runs even when an earlier step failed.
  ok = (::close(fd) == 0) && ok;
  return ok;
}

MtxWriter::MtxWriter(const std::string& path, MtxValues values) : file_(path), values_(values) {
  startMtx(file_, values_);
}

void MtxWriter::writeEntry(std::int64_t row, std::int64_t column, std::int64_t value) {
  writeEntryLine(file_, row, column, value);
  // Counted after the write, so an entry whose write throws is not included in the size.
  ++entries_;
}

// Must be called for a complete file: until then the size line is blank. The entry count comes
// from writeEntry, while the caller supplies rows and columns, which are not checked against the
// entries.
void MtxWriter::finish(std::int64_t rows, std::int64_t columns) {
  finishMtx(file_, values_, {rows, columns, entries_});
}

}  // namespace suite
