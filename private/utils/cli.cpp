/*
 * Gives command-line programs one way to set up a CLI11 app, parse its arguments and check numeric
 * options. The validators run inside the parse: a non-empty string from one is an error message
 * that CLI11 throws, and parseCommandLine turns it into a FatalError. Help and version requests
 * arrive as exceptions too, but they print and give false. Call describeProgram before
 * parseCommandLine, since it adds the version flag.
 */
#include "cli.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>

#include "error.hpp"
#include "hts/htslib.hpp"
#include "output.hpp"

#ifndef SUITE_VERSION
#define SUITE_VERSION "0.0.0"
#endif

namespace suite {

std::string suiteVersion() {
  return SUITE_VERSION;
}

void describeProgram(CLI::App& app, const std::string& description) {
  app.description(description);
  app.option_defaults()->always_capture_default();
  // The name is copied here, so the app must have its name before this call.
  app.set_version_flag("--version", [name = app.get_name()] {
    return name + " " + suiteVersion() + " (htslib " + hts::htslibVersion() + ")";
  });
}

bool parseCommandLine(CLI::App& app, int argc, char** argv) {
  // The help and version exceptions derive from ParseError, so their handlers must stand before
  // the general one or they would end as usage errors.
  try {
    app.parse(argc, argv);
    return true;
  } catch (const CLI::CallForHelp&) {
    std::string help = app.help();
    while (!help.empty() && help.back() == '\n') help.pop_back();
    printLine(stdout, help);
  } catch (const CLI::CallForAllHelp&) {
    std::string help = app.help("", CLI::AppFormatMode::All);
    while (!help.empty() && help.back() == '\n') help.pop_back();
    printLine(stdout, help);
  } catch (const CLI::CallForVersion& version) {
    printLine(stdout, version.what());
  } catch (const CLI::ParseError& error) {
    std::string message = error.what();
    // CLI11 may spread a message over several lines; this keeps it to one.
    for (char& c : message)
      if (c == '\n') c = ' ';
    fail(app.get_name() + ": " + message + " (see --help)", 2);
  }
  return false;
}

CLI::Validator wholeNumberIn(std::int64_t low, std::int64_t high) {
  const std::string wanted =
      high == std::numeric_limits<std::int64_t>::max()
          ? "a whole number of at least " + std::to_string(low)
          : "a whole number from " + std::to_string(low) + " to " + std::to_string(high);
  return CLI::Validator(
      [low, high, wanted](std::string& text) -> std::string {
        std::int64_t value = 0;
        const char* last = text.data() + text.size();
        const auto [end, error] = std::from_chars(text.data(), last, value);
        // from_chars stops at the first character it can't use, so "12x" parses as 12 and only the
        // end test rejects it.
        if (text.empty() || error != std::errc() || end != last || value < low || value > high)
          return "'" + text + "' is not " + wanted;
        // Passes on the canonical form: "007" becomes "7".
        text = std::to_string(value);
        return "";
      },
      "");
}

CLI::Validator numberIn(double low, double high) {
  char range[64];
  std::snprintf(range, sizeof range, "a number from %g to %g", low, high);
  return CLI::Validator(
      [low, high, wanted = std::string(range)](std::string& text) -> std::string {
        double value = 0;
        const char* last = text.data() + text.size();
        const auto [end, error] = std::from_chars(text.data(), last, value);
        // from_chars accepts "nan", and NaN compares false with both bounds, so it needs a test of
        // its own.
        if (text.empty() || error != std::errc() || end != last || std::isnan(value) ||
            value < low || value > high)
          return "'" + text + "' is not " + wanted;
        // The hexadecimal form names the double exactly, so CLI11's own
        // conversion gives this very value back.
        char exact[64];
        std::snprintf(exact, sizeof exact, "%a", value);
        text = exact;
        return "";
      },
      "");
}

}  // namespace suite
