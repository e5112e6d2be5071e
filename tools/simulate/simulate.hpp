#pragma once

#include "options.hpp"
#include "reads.hpp"

namespace sim {

// Writes the whole data set under options.out and returns what the reads show.
ReadCounts simulate(const Options& options);

}  // namespace sim
