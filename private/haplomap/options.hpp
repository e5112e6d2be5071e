#pragma once

#include <optional>

#include "settings.hpp"

namespace haplomap {

// Reads haplomap's command line. Empty when --help or --version has
// answered; a usage error throws FatalError with status 2.
std::optional<HaplomapSettings> settingsFrom(int argc, char** argv);

// Fills in the input paths that --in-prefix names and no explicit option
// overrides: P_totalMtx.mtx, P_AltMtx.mtx, P_snps.tsv (or P_snpAnnot.txt when
// that is absent) and P_barcodes.tsv when it exists. A missing input path
// with no prefix to take it from throws FatalError with status 2.
void resolveInputs(const std::string& inPrefix, InputPaths& paths);

}  // namespace haplomap
