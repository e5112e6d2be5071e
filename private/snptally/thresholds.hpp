#pragma once

#include <cstdint>

namespace snptally {

using namespace suite;

// How a cell is called at a SNP from its reads there, and how many called
// cells make the SNP a row, as the user set them.
struct CallThresholds {
  double maxAltFracForRef = 0.3;  // at most this ALT share: gREF
  double minAltFracForAlt = 0.8;  // at least this ALT share: gALT
  std::int64_t minCellsPerSnp = 1;
  std::int64_t minReadsPerCell = 2;
};

}  // namespace snptally
