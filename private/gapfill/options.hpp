#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "driver.hpp"
#include "matrix/selection_options.hpp"

namespace gapfill {

// What gapfill's command line sets; the defaults are the run without
// arguments (selection.matrixPath is filled in by main).
struct GapfillOptions {
  anchorpick::AnchorpickOptions selection;
  GapfillSettings inference;
  std::optional<std::int64_t> templateCell;
  std::string outputPath;    // empty: no table
  std::string snpAnnotPath;  // empty: no POS, REF, ALT in the table
  std::string snpsPath;      // empty: one chromosome, no CHROM in the table
  bool quietVector = false;
};

// Reads gapfill's command line into `options`. False when --help or
// --version has answered; a usage error, or an --output naming one of the
// input files, throws FatalError with status 2.
bool parseGapfillCommandLine(int argc, char** argv, GapfillOptions& options);

}  // namespace gapfill
