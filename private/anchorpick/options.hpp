#pragma once

#include <optional>

#include "matrix/selection_options.hpp"

namespace anchorpick {

using Settings = matrix::AnchorpickOptions;

// anchorpick's command line over `defaults`. Nothing when --help or
// --version has answered; a usage error throws FatalError with status 2.
std::optional<Settings> settingsFrom(int argc, char** argv, Settings defaults);

}  // namespace anchorpick
