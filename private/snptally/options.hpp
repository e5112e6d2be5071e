#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "driver.hpp"

namespace suite {

// --sparse's upper depth bound: the largest --max-total-reads.
inline constexpr std::int64_t kSparseMaxTotalReads = std::numeric_limits<std::int64_t>::max();

// --sparse's read flags: unmapped, duplicate, secondary, QC-fail and
// supplementary reads are dropped.
inline constexpr std::uint16_t kSparseExcludeFlags = 0xF04;

// Text of an engine as the command line names it ("query", "sweep").
std::string_view engineName(ReadEngine engine);

// The line a run without any option shows a person first: which built-in
// paths it reads and writes, and where the options are listed.
std::string builtInPathsNote(const SnptallySettings& settings);

// The settings of one run: the defaults, with the command-line options over
// them. Gives nothing after --help or --version has been printed; a usage
// error (an unknown option, a missing value, a value out of range, bounds
// that cross) throws FatalError with status 2 and a line naming the option.
// htslib must be bound, as --version names its version.
std::optional<SnptallySettings> snptallySettingsFrom(int argc, char** argv);

}  // namespace suite
