/*
 * Writes an output through a temporary that is renamed into place, reads the barcode list that
 * names matrix columns, and writes the table of compared cell pairs. A ReplacedFile is opened,
 * written and then committed once; destroyed without a commit, it leaves the target as it was. The
 * pair table goes through such a file, but its caller does the commit.
 */
#include "side_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <unordered_set>

#include "call_matrix.hpp"
#include "utils/error.hpp"
#include "utils/fields.hpp"
#include "utils/linereader.hpp"

namespace anchorpick {

ReplacedFile::ReplacedFile(std::string path) : path_(std::move(path)) {
  // A directory in the way would be found only at the rename, after the work.
  struct stat st {};
  if (::stat(path_.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
    suite::fail("cannot open file stream: " + path_ + " (it is a directory)");
  const std::filesystem::path target(path_);
  // "out/pairs.tsv" gives "out/.pairs.tsv.tmp.XXXXXX". Staying in the target's directory keeps the
  // final rename within one file system.
  std::string pattern =
      (target.parent_path().empty() ? std::string(".") : target.parent_path().string()) + "/." +
      target.filename().string() + ".tmp.XXXXXX";
  // Fills in the X's in place, so `pattern` holds the real name afterwards.
  const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
  if (fd < 0) suite::fail("cannot open file stream: " + path_);
  temporary_ = pattern;
  // mkstemp makes the file private to its owner; the output is not.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  ::fchmod(fd, 0666 & ~mask);
  file_ = ::fdopen(fd, "w");
  // The destructor does not run when a constructor throws, so the descriptor and the temporary are
  // released by hand.
  if (!file_) {
    ::close(fd);
    ::unlink(temporary_.c_str());
    suite::fail("cannot open file stream: " + path_);
  }
  std::setvbuf(file_, nullptr, _IOFBF, 1 << 16);
}

// After a successful commit both members are cleared and nothing happens here.
ReplacedFile::~ReplacedFile() {
  if (file_) std::fclose(file_);
  if (!temporary_.empty()) ::unlink(temporary_.c_str());
}

void ReplacedFile::failWrite() {
  suite::fail("error writing " + path_ + ": " + suite::systemError());
}

void ReplacedFile::write(std::string_view text) {
  if (std::fwrite(text.data(), 1, text.size(), file_) != text.size()) failWrite();
}

void ReplacedFile::commit() {
  std::FILE* f = file_;
  // Cleared first because fclose ends the stream even when it fails; the destructor must not close
  // it again. No write may follow.
  file_ = nullptr;
  bool ok = std::fflush(f) == 0 && std::ferror(f) == 0;
  // The data must reach the disk before the rename, or a crash could leave the target name on an
  // incomplete file.
  ok = ok && ::fsync(::fileno(f)) == 0;
  // fclose stands on the left so that it runs even after an earlier failure.
  ok = (std::fclose(f) == 0) && ok;
  if (!ok) failWrite();
  if (std::rename(temporary_.c_str(), path_.c_str()) != 0)
    suite::fail("cannot write " + path_ + ": " + suite::systemError());
  // The temporary name is gone after the rename; on the failures above it stays set, and the
  // destructor removes the file.
  temporary_.clear();
}

std::vector<std::string> readBarcodeList(const std::string& path) {
  suite::LineReader in(path);
  in.keepAtMost(kMaxBarcodeLine);
  std::vector<std::string> barcodes;
  std::unordered_set<std::string> seen;
  while (!in.atEnd()) {
    const std::string_view line = in.readLine();
    const std::string at = path + ": line " + std::to_string(in.lineNumber()) + ": ";
    // These two bytes open every gzip file.
    if (in.lineNumber() == 1 && line.starts_with("\x1f\x8b"))
      suite::fail(at + "the barcode list is compressed; give it as plain text (gunzip it)");
    if (line.size() > kMaxBarcodeLine)
      suite::fail(at + "a line longer than the " + std::to_string(kMaxBarcodeLine) +
                  " bytes a barcode line may hold: " + excerpt(line));
    if (suite::isBlankLine(line) || line.starts_with("#")) continue;
    std::string barcode(line);
    // The lines A, C, A, G give A, C, G at indexes 0, 1, 2.
    if (seen.insert(barcode).second) barcodes.push_back(std::move(barcode));
  }
  return barcodes;
}

void checkBarcodeCount(const std::vector<std::string>& barcodes, const std::string& path,
                       std::int64_t ncells) {
  if (static_cast<std::int64_t>(barcodes.size()) != ncells)
    suite::fail(path + ": " + std::to_string(barcodes.size()) + " barcodes, but the matrix has " +
                std::to_string(ncells) +
                " cells; the list must be the one snptally wrote or read for this matrix");
}

void writePairTable(ReplacedFile& table, const std::vector<ComparedPair>& compared,
                    const PairSearchSettings& settings) {
  table.writeLine("cell1\tcell2\tshared\tagreement\tqualifies");
  std::string line;
  for (const ComparedPair& p : compared) {
    line.clear();
    line += std::to_string(p.cell1);
    line += '\t';
    line += std::to_string(p.cell2);
    line += '\t';
    line += std::to_string(p.coexistSnps);
    line += '\t';
    // Avoids 0 / 0; otherwise 9 matches of 12 shared SNPs make 0.75, the casts preventing integer
    // division.
    if (p.coexistSnps == 0)
      line += "NA";
    else
      line += formatDouble(static_cast<double>(p.matches) / static_cast<double>(p.coexistSnps));
    // Judged with the settings passed in, so they must be the ones the search used.
    line += qualifies(p, settings) ? "\t1" : "\t0";
    table.writeLine(line);
  }
}

}  // namespace anchorpick
