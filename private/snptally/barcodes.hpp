#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "fragments/barcodetable.hpp"

namespace suite {

struct BarcodeList {
  BarcodeTable table;        // distinct barcodes, indexed in list order
  std::int64_t repeats = 0;  // lines whose barcode was already listed
};

// The barcode of one list line: the text before the first tab, without a
// trailing carriage return; empty for a comment ("#...") or an empty line.
std::string_view barcodeOfLine(std::string_view line);

// Reads a plain or compressed barcode list. A file that cannot be opened or
// read, that lists no barcode, or whose barcode holds a byte outside
// printable text (binary data) throws FatalError with status 1.
BarcodeList loadBarcodeTable(const std::string& path);

}  // namespace suite
