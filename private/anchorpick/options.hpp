#pragma once

#include "matrix/selection_options.hpp"

namespace anchorpick {

// Reads anchorpick's command line into `options`. False when --help or
// --version has answered; a usage error throws FatalError with status 2.
bool parseAnchorpickCommandLine(int argc, char** argv, AnchorpickOptions& options);

}  // namespace anchorpick
