#include "cli.hpp"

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
  app.set_version_flag("--version", [name = app.get_name()] {
    return name + " " + suiteVersion() + " (htslib " + hts::htslibVersion() + ")";
  });
}

bool parseCommandLine(CLI::App& app, int argc, char** argv) {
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
    for (char& c : message)
      if (c == '\n') c = ' ';
    fail(app.get_name() + ": " + message + " (see --help)", 2);
  }
  return false;
}

}  // namespace suite
