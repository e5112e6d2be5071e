#pragma once

#include <CLI/CLI.hpp>

#include <cstdint>
#include <string>

namespace suite {

// Version of the suite, from the build.
std::string suiteVersion();

// Sets up what every program's command line shares: the description,
// defaults shown in --help, and --version giving the suite's and the loaded
// htslib's versions.
void describeProgram(CLI::App& app, const std::string& description);

// Parses the command line. --help and --version print to standard output and
// give false (the program then ends with status 0). A usage error (an unknown
// option, a missing or out-of-range value) throws FatalError with status 2
// and a one-line message naming the option.
bool parseCommandLine(CLI::App& app, int argc, char** argv);

// Accepts a plain decimal integer (no sign other than '-', no blanks) that
// fits in 64 bits and is at least `min`. The bound goes in the option's own
// description, so the check adds nothing to --help.
CLI::Validator atLeast(std::int64_t min);

// Accepts a finite decimal number from `low` to `high`; an open end excludes
// its bound. Like atLeast, it adds nothing to --help.
enum class End { closed, open };
CLI::Validator between(double low, double high, End lowEnd = End::closed,
                       End highEnd = End::closed);

}  // namespace suite
