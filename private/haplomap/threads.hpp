#pragma once

// haplomap's stages slice their work with the suite's one thread helper.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "utils/threads.hpp"

namespace haplomap {

using suite::forChunks;
using suite::forSlices;

// Makes the text of blocks 0 to blocks - 1 with make(b, text) on `threads`
// threads, a few blocks per thread at a time (`text` comes empty), and
// hands each to write(text) in block order: a large table formatted on the
// threads and written as one thread would write it.
template <class Make, class Write>
void writeBlocksInOrder(std::int64_t blocks, int threads, const Make& make, const Write& write) {
  std::vector<std::string> texts(static_cast<std::size_t>(4 * std::max(1, threads)));
  const auto batch = static_cast<std::int64_t>(texts.size());
  for (std::int64_t from = 0; from < blocks; from += batch) {
    const std::int64_t count = std::min(batch, blocks - from);
    forChunks(count, 1, threads, [&](std::int64_t b, std::int64_t) {
      std::string& text = texts[static_cast<std::size_t>(b)];
      text.clear();
      make(from + b, text);
    });
    for (std::int64_t b = 0; b < count; ++b) write(texts[static_cast<std::size_t>(b)]);
  }
}

}  // namespace haplomap
