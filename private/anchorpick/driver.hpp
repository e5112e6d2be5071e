#pragma once

#include "options.hpp"

namespace anchorpick {

// The whole run as the command line set it: the template-cell selection on
// the matrix, its lines on standard output. Returns the exit status;
// failures throw FatalError.
int run(const Settings& settings);

}  // namespace anchorpick
