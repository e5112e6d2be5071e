#pragma once

#include <string>
#include <string_view>

namespace suite {

// Input text shown in a message: a field or record from a file can be of any
// size, so a message shows at most its first `limit` bytes and then marks
// the cut with the number of bytes left out.
inline std::string echoed(std::string_view text, std::size_t limit = 80) {
  if (text.size() <= limit) return std::string(text);
  return std::string(text.substr(0, limit)) + "... (" + std::to_string(text.size() - limit) +
         " more bytes)";
}

}  // namespace suite
