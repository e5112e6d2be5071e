#include "barcodes.hpp"

#include "hts/htslib.hpp"
#include "hts/textlines.hpp"
#include "utils/error.hpp"

namespace snptally {

using namespace suite;

namespace {

// A read's barcode tag holds printable text only (SAM Z values), so a line
// with any other byte cannot name a cell: the file is no barcode list.
bool isTagText(std::string_view text) {
  for (unsigned char c : text)
    if (c < 0x20 || c > 0x7E) return false;
  return true;
}

}  // namespace

std::string_view barcodeOfLine(std::string_view line) {
  if (!line.empty() && line.front() == '#') return {};
  line = line.substr(0, line.find('\t'));
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

BarcodeList loadBarcodeTable(const std::string& path) {
  hts::TextLines lines;
  if (!lines.open(path, kMaxBarcodeLine)) fail("couldn't open barcode file: " + path);
  BarcodeList list;
  list.table.reserve(1024);
  std::int64_t ithSperm = 0;
  std::int64_t lineNumber = 0;
  hts::TextLines::Read read;
  while ((read = lines.next()) != hts::TextLines::Read::end) {
    if (read == hts::TextLines::Read::failed) break;
    ++lineNumber;
    // Refused once the line has passed the limit, before the rest is read.
    if (read == hts::TextLines::Read::tooLong)
      fail(path + ": line " + std::to_string(lineNumber) + ": longer than " +
           std::to_string(kMaxBarcodeLine) + " bytes, which no barcode line is");
    const std::string_view barcode = barcodeOfLine(lines.line());
    if (barcode.empty()) continue;
    if (!isTagText(barcode))
      fail(path + ": line " + std::to_string(lineNumber) +
           ": not a barcode (it holds bytes that no barcode tag can hold)");
    // A repeat keeps the first index and takes none, so the columns stay
    // exactly the distinct barcodes.
    if (list.table.try_emplace(std::string(barcode), ithSperm).second) {
      ++ithSperm;
    } else {
      ++list.repeats;
    }
  }
  if (read == hts::TextLines::Read::failed || lines.damaged())
    fail("error reading barcode file: " + path);
  if (lines.cutShort()) hts::failMissingEofMarker(path);
  lines.close();
  if (list.table.empty()) fail("no barcode found in barcode file: " + path);
  return list;
}

}  // namespace snptally
