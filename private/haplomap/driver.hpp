#pragma once

#include "settings.hpp"

namespace haplomap {

// The whole run: reads the inputs, phases the donor, places every cell,
// writes the five files and prints a summary on standard output. Returns the
// exit status; failures throw FatalError.
int run(const HaplomapSettings& settings);

}  // namespace haplomap
