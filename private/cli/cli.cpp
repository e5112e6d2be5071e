/*
 * Holds the command-line handling that programs share on top of CLI11. describeProgram runs before
 * a program adds its options and parseCommandLine after, since it wraps the text of the options
 * present at that moment. The validator factories return closures that check an argument's text
 * and, on success, rewrite it for CLI11 to convert. An empty string from a closure means accepted;
 * other text is the reason, which parseCommandLine turns into its usage error.
 */
#include "cli.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>

#include "hts/htslib.hpp"
#include "utils/error.hpp"
#include "utils/output.hpp"

#ifndef SUITE_VERSION
#define SUITE_VERSION "0.0.0"
#endif

namespace suite {

std::string suiteVersion() {
  return SUITE_VERSION;
}

void describeProgram(CLI::App& app, const std::string& description) {
  app.description(description);
  // CLI11 copies these defaults into an option when it is added, so options added earlier would
  // show no default.
  app.option_defaults()->always_capture_default();
  app.set_version_flag("--version", [name = app.get_name()] {
    const std::string& failure = hts::htslibStartFailure();
    if (failure.empty())
      return name + " " + suiteVersion() + " (htslib " + hts::htslibVersion() + ")";
    // Only the first line of the failure is shown; without a line break, find gives npos and
    // substr keeps it all.
    return name + " " + suiteVersion() +
           " (no htslib loaded: " + failure.substr(0, failure.find('\n')) + ")";
  });
}

namespace {

// Breaks each line of `text` at blanks into lines of at most `width`
// characters; a longer word keeps a line of its own.
std::string wrapText(const std::string& text, std::size_t width) {
  std::string wrapped;
  std::size_t paragraphStart = 0;
  // The bound is inclusive so that a text ending in a line break gets one more, empty pass, which
  // keeps that break.
  while (paragraphStart <= text.size()) {
    std::size_t paragraphEnd = text.find('\n', paragraphStart);
    if (paragraphEnd == std::string::npos) paragraphEnd = text.size();
    if (paragraphStart > 0) wrapped += '\n';
    std::size_t lineStart = wrapped.size();
    for (std::size_t start = paragraphStart; start < paragraphEnd;) {
      std::size_t end = text.find(' ', start);
      if (end == std::string::npos || end > paragraphEnd) end = paragraphEnd;
      const std::size_t length = end - start;
      // Repeated blanks give words of length zero, which are skipped, so runs of blanks shrink to
      // one.
      if (length > 0) {
        const std::size_t used = wrapped.size() - lineStart;
        // The 1 is the joining blank. At width 10, "one three" takes 3 + 1 + 5 = 9 and fits;
        // adding "five" would make 14, so it starts a new line.
        if (used > 0 && used + 1 + length > width) {
          wrapped += '\n';
          lineStart = wrapped.size();
        } else if (used > 0) {
          wrapped += ' ';
        }
        wrapped.append(text, start, length);
      }
      start = end + 1;
    }
    paragraphStart = paragraphEnd + 1;
  }
  return wrapped;
}

}  // namespace

bool parseCommandLine(CLI::App& app, int argc, char** argv) {
  // --help fits a terminal of 80 columns; descriptions start at the
  // formatter's column.
  constexpr std::size_t kWidth = 79;
  const std::size_t column = app.get_formatter()->get_column_width();
  app.description(wrapText(app.get_description(), kWidth));
  app.footer(wrapText(app.get_footer(), kWidth));
  for (CLI::Option* option : app.get_options())
    option->description(wrapText(option->get_description(), kWidth - column));
  // CLI11 derives the help and version exceptions from ParseError, so their handlers must stand
  // before its own, or --help would end as a usage error.
  try {
    app.parse(argc, argv);
    // A run needs the library that --help and --version could do without.
    hts::requireHtslib();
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
    for (char& c : message)
      if (c == '\n') c = ' ';
    fail(app.get_name() + ": " + message + " (see --help)", 2);
  }
  return false;
}

namespace {

// The bound as a user writes it: 0.5, not 0.500000.
std::string boundText(double value) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%g", value);
  return buffer;
}

}  // namespace

CLI::Validator atLeast(std::int64_t min) {
  return integerIn(min, std::numeric_limits<std::int64_t>::max());
}

CLI::Validator integerIn(std::int64_t low, std::int64_t high) {
  // The largest 64-bit value stands for no upper bound, as atLeast passes it, and is left out of
  // the message.
  const std::string wanted =
      high == std::numeric_limits<std::int64_t>::max()
          ? "must be an integer of at least " + std::to_string(low)
          : "must be an integer from " + std::to_string(low) + " to " + std::to_string(high);
  return CLI::Validator(
      [low, high, wanted](std::string& text) -> std::string {
        std::int64_t value = 0;
        const char* last = text.data() + text.size();
        auto [ptr, ec] = std::from_chars(text.data(), last, value);
        // from_chars stops at the first character it cannot use, so "12x" fails on ptr and a value
        // too large for 64 bits on ec.
        if (text.empty() || ec != std::errc() || ptr != last || value < low || value > high)
          return wanted + ", got " + text;
        // "010" was read as decimal 10 and goes on as "10", without the leading zero.
        text = std::to_string(value);
        return {};
      },
      "");
}

CLI::Validator between(double low, double high, End lowEnd, End highEnd) {
  // With bounds 0 and 1 and only the low end open, this reads "(0, 1]".
  const std::string interval = (lowEnd == End::open ? "(" : "[") + boundText(low) + ", " +
                               boundText(high) + (highEnd == End::open ? ")" : "]");
  return CLI::Validator(
      [=](std::string& text) -> std::string {
        double value = 0.0;
        const char* last = text.data() + text.size();
        auto [ptr, ec] = std::from_chars(text.data(), last, value);
        // Written so that NaN fails every comparison and is refused.
        const bool aboveLow = lowEnd == End::open ? value > low : value >= low;
        const bool belowHigh = highEnd == End::open ? value < high : value <= high;
        if (text.empty() || ec != std::errc() || ptr != last || !std::isfinite(value) ||
            !aboveLow || !belowHigh)
          return "must be a number in " + interval + ", got " + text;
        // The hexadecimal form names the double exactly.
        char exact[32];
        std::snprintf(exact, sizeof exact, "%a", value);
        text = exact;
        return {};
      },
      "");
}

}  // namespace suite
