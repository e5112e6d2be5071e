#pragma once

// haplomap's stages slice their work with the suite's one thread helper.
#include "utils/threads.hpp"

namespace haplomap {

using suite::forChunks;
using suite::forSlices;

}  // namespace haplomap
