#include "mtx.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "error.hpp"
#include "fields.hpp"
#include "linereader.hpp"

namespace suite {

namespace {

Mtx readMtxLines(LineReader& in) {
  Mtx mtx;
  mtx.header = in.readLine();
  mtx.dims = in.readLine();
  while (!in.atEnd()) {
    std::string_view rest = in.readLine();
    if (isBlankLine(rest)) continue;
    std::string_view fields[3];
    for (auto& field : fields) {
      field = nextField(rest);
      if (field.empty())
        fail(in.path() + ": line " + std::to_string(in.lineNumber()) +
             ": an entry needs three fields (row, column, value)");
    }
    mtx.lines.push_back({parseInt64(fields[0]), parseInt64(fields[1]), parseInt64(fields[2])});
  }
  return mtx;
}

}  // namespace

Mtx readMtx(const std::string& path) {
  LineReader in(path);
  return readMtxLines(in);
}

Mtx readMtxFrom(std::string_view data, const std::string& name) {
  LineReader in(data, name);
  return readMtxLines(in);
}

int compareMtxRow(const MtxEntry& x, const MtxEntry& y) {
  if (x.column < y.column) return -1;
  if (x.column > y.column) return 1;
  return x.row < y.row ? -1 : 1;
}

void writeEntryLine(OutputFile& out, std::int64_t row, std::int64_t column, std::int64_t value) {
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

void sortWriteMtx(Mtx& mtx, const std::string& path) {
  std::sort(mtx.lines.begin(), mtx.lines.end(),
            [](const MtxEntry& x, const MtxEntry& y) { return compareMtxRow(x, y) < 0; });
  writeReplacing(path, [&](OutputFile& out) {
    out.writeLine(mtx.header);
    out.writeLine(mtx.dims);
    for (const MtxEntry& e : mtx.lines) writeEntryLine(out, e.row, e.column, e.value);
  });
}

bool restoreSizePlaceholder(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
            st.st_size >= kSizeLineOffset + static_cast<off_t>(kSizeLineWidth) + 1;
  if (ok) {
    // Only a file that begins with the banner line has a size line at byte 49.
    char banner[kSizeLineOffset];
    ok = ::pread(fd, banner, sizeof banner, 0) == static_cast<ssize_t>(sizeof banner) &&
         std::string_view(banner, sparseMatrixHeader.size()) == sparseMatrixHeader &&
         banner[kSizeLineOffset - 1] == '\n';
  }
  if (ok) {
    const std::string blanks(kSizeLineWidth, ' ');
    ok = ::pwrite(fd, blanks.data(), blanks.size(), kSizeLineOffset) ==
         static_cast<ssize_t>(blanks.size());
  }
  ok = (::close(fd) == 0) && ok;
  return ok;
}

MtxWriter::MtxWriter(const std::string& path) : file_(path) {
  file_.writeLine(sparseMatrixHeader);
  file_.writeLine(std::string(kSizeLineWidth, ' '));
}

void MtxWriter::writeEntry(std::int64_t row, std::int64_t column, std::int64_t value) {
  writeEntryLine(file_, row, column, value);
  ++entries_;
}

void MtxWriter::finish(std::int64_t rows, std::int64_t columns) {
  std::string size =
      std::to_string(rows) + ' ' + std::to_string(columns) + ' ' + std::to_string(entries_);
  file_.seek(kSizeLineOffset);
  file_.write(size);
  file_.close();
}

}  // namespace suite
