#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "pairs.hpp"

namespace anchorpick {

// The matrix the programs read: test_data/WC_CNV_chr1_nonzero.mtx under the
// project's source directory, fixed when the suite is built.
extern const char* const mtxFile;

// The tuning values of a run; a later version takes them from the command line.
struct AnchorpickSettings {
  std::int64_t nPairs = 3;
  std::int64_t minCoexistSnps = anchorpick::minCoexistSnps;
  double maxDissim = anchorpick::maxDissim;
};

// The whole anchorpick run on one matrix file: prints the path, the size
// lines, the pair list, the "selected cell: " line and the index on `out`,
// and returns the template cell. A file that cannot be opened throws
// "cannot open file stream: " + path once the path line is out.
std::int64_t runAnchorpick(const std::string& matrixPath, std::FILE* out,
                           const AnchorpickSettings& settings = {});

}  // namespace anchorpick
