#pragma once

#include <CLI/CLI.hpp>

#include <cstdint>
#include <string>

namespace suite {

// Version of the suite, from the build.
std::string suiteVersion();

// Sets up what every program's command line shares: the description,
// defaults shown in --help, and --version giving the suite's and the loaded
// htslib's versions (or, when hts::startHtslib failed, why none was loaded).
void describeProgram(CLI::App& app, const std::string& description);

// Parses the command line. --help and --version print to standard output and
// give false (the program then ends with status 0), with or without a usable
// htslib. A usage error (an unknown option, a missing or out-of-range value)
// throws FatalError with status 2 and a one-line message naming the option.
// A command line that asks for a run after a failed hts::startHtslib throws
// that failure (status 1).
bool parseCommandLine(CLI::App& app, int argc, char** argv);

// Given to CLI::Option::transform rather than check, these checks also hand
// CLI11 an exact form of the value they accepted: CLI11 alone reads "010" as
// octal 8 and converts a decimal by way of long double, which can land one
// step off the double that was written (0.011227, for one).

// Accepts a plain decimal integer (no sign other than '-', no blanks) that
// fits in 64 bits and is at least `min`. The bound goes in the option's own
// description, so the check adds nothing to --help.
CLI::Validator atLeast(std::int64_t min);
// The same for an integer from `low` to `high`.
CLI::Validator integerIn(std::int64_t low, std::int64_t high);

// Accepts a finite decimal number from `low` to `high`; an open end excludes
// its bound. Like atLeast, it adds nothing to --help.
enum class End { closed, open };
CLI::Validator between(double low, double high, End lowEnd = End::closed,
                       End highEnd = End::closed);

}  // namespace suite
