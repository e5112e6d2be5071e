#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "pair_search.hpp"
#include "pairs.hpp"

namespace anchorpick {

// The matrix the programs read: test_data/WC_CNV_chr1_nonzero.mtx under the
// project's source directory, fixed when the suite is built.
extern const char* const mtxFile;

// The tuning values of a run are those of its pair search; the run itself
// keeps the compared pairs when a pair table is asked for.
using AnchorpickSettings = PairSearchSettings;

// Files beside the report: none by default.
struct AnchorpickFiles {
  std::string pairTablePath;  // every compared pair, written to a temporary and renamed
  std::string barcodesPath;   // names the template's barcode on standard error
};

// The most records --pairs may ask for.
inline constexpr std::int64_t kMaxPairs = 100000;

// The whole anchorpick run on one matrix file: prints the path, the size
// lines, the pair list, the "selected cell: " line and the index on `out`,
// and returns the template cell. A file that cannot be opened throws
// "cannot open file stream: " + path once the path line is out. With a
// barcode list, a line "template cell C (matrix column C + 1): barcode B"
// goes to standard error.
std::int64_t runAnchorpick(const std::string& matrixPath, std::FILE* out,
                           const AnchorpickSettings& settings = {},
                           const AnchorpickFiles& files = {});

}  // namespace anchorpick
