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
    const std::optional<snptally::Settings> settings = snptally::settingsFrom(argc, argv);
    if (!settings) return 0;
    // A person who typed the bare command learns first what it works on; a
    // pipe or a log gets nothing new.
    if (argc == 1 && snptally::progressStream() != nullptr)
      suite::printWarning(snptally::builtInPathsNote(*settings));
    // A run ended by SIGTERM (a job scheduler's, say) leaves no temporaries.
    suite::removeTemporariesOnSignals();
    return snptally::run(*settings);
  });
}
