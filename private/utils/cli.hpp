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

// Option values, used with CLI::Option::transform. CLI11 alone would clamp a
// whole number beyond 64 bits without a word, read "010" as octal, let "nan"
// through a range and round a decimal by way of long double; these refuse
// such text and hand CLI11 an exact form of the value to convert.
// A decimal whole number from low to high.
CLI::Validator wholeNumberIn(std::int64_t low, std::int64_t high);
// A decimal number from low to high.
CLI::Validator numberIn(double low, double high);

}  // namespace suite
