#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "fragments/barcodetable.hpp"

namespace snptally {

using namespace suite;

struct BarcodeList {
  BarcodeTable table;        // distinct barcodes, indexed in list order
  std::int64_t repeats = 0;  // lines whose barcode was already listed
};

// The longest line a barcode list may hold (a barcode is some tens of bytes;
// the bound keeps a file that is no list from becoming one huge barcode).
inline constexpr std::size_t kMaxBarcodeLine = 64 * 1024;

// The barcode of one list line: the text before the first tab, without a
// trailing carriage return; empty for a comment ("#...") or an empty line.
std::string_view barcodeOfLine(std::string_view line);

// Reads a plain or compressed barcode list. A file that cannot be opened or
// read, that ends without its BGZF end-of-file block, that lists no
// barcode, that holds a line longer than kMaxBarcodeLine, or whose barcode
// holds a byte outside printable text (binary data) throws FatalError with
// status 1, naming the file (and the line).
BarcodeList loadBarcodeTable(const std::string& path);

}  // namespace snptally
