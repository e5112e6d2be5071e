#include <optional>

#include "driver.hpp"
#include "hts/htslib.hpp"
#include "options.hpp"
#include "progress.hpp"
#include "utils/outfile.hpp"
#include "utils/output.hpp"

#ifndef SUITE_HTSLIB_NAME
#define SUITE_HTSLIB_NAME "libhts.so"
#endif

int main(int argc, char** argv) {
  return suite::runMain([argc, argv] {
    // htslib first, so that --version can name the loaded library.
    hts::startHtslib(SUITE_HTSLIB_NAME, hts::Scope::full);
    const std::optional<suite::SnptallySettings> settings = suite::snptallySettingsFrom(argc, argv);
    if (!settings) return 0;
    // A person who typed the bare command learns first what it works on; a
    // pipe or a log gets nothing new.
    if (argc == 1 && suite::progressStream() != nullptr)
      suite::printWarning(suite::builtInPathsNote(*settings));
    // A run ended by SIGTERM (a job scheduler's, say) leaves no temporaries.
    suite::removeTemporariesOnSignals();
    return suite::runSnptally(*settings);
  });
}
