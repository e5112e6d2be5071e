#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace suite {

// Hash that accepts any text form, so a barcode seen in a read as a
// string_view is looked up without building a string.
struct BarcodeHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view text) const noexcept {
    return std::hash<std::string_view>{}(text);
  }
};

// The known cells: barcode text to 0-based cell index (matrix column - 1).
using BarcodeTable = std::unordered_map<std::string, std::int64_t, BarcodeHash, std::equal_to<>>;

}  // namespace suite
