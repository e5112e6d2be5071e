#pragma once

#include <CLI/CLI.hpp>

#include <string>
#include <vector>

#include "template_run.hpp"

namespace anchorpick {

// What anchorpick's command line sets; the defaults are the run without
// arguments (matrixPath is filled in by main, which knows the fixed path).
struct AnchorpickOptions {
  std::string matrixPath;
  // How --help shows matrixPath's default; empty: the path itself.
  std::string matrixShown;
  AnchorpickSettings settings;
  AnchorpickFiles files;
};

// The options of the template selection, as gapfill needs to know which
// ones were given.
struct SelectionOptions {
  CLI::Option* pairs = nullptr;
  CLI::Option* minShared = nullptr;
  CLI::Option* maxDissim = nullptr;
  CLI::Option* threads = nullptr;
};

// Adds --matrix, --pairs, --min-shared, --max-dissim, --threads and
// --barcodes over `options`, whose current values are the defaults that
// --help shows. gapfill adds them too.
SelectionOptions addSelectionOptions(CLI::App& app, AnchorpickOptions& options);

// Refuses (status 2) an output that is one of the inputs.
void checkNotAnInput(const std::string& program, const std::string& option,
                     const std::string& output, const std::vector<std::string>& inputs);

}  // namespace anchorpick
