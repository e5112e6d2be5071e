/*
 * Loads htslib, turns the command line into settings and runs haplomap on them, with 0 as the
 * result when no settings come back.
 */
#include <optional>

#include "haplomap/driver.hpp"
#include "haplomap/options.hpp"
#include "hts/htslib.hpp"
#include "utils/outfile.hpp"
#include "utils/output.hpp"

#ifndef SUITE_HTSLIB_NAME
// A build can define another library name beforehand.
#define SUITE_HTSLIB_NAME "libhts.so"
#endif

int main(int argc, char** argv) {
  return suite::runMain([argc, argv] {
    // htslib first, so that --version can name the loaded library.
    hts::startHtslib(SUITE_HTSLIB_NAME, hts::Scope::full);
    const std::optional<haplomap::HaplomapSettings> settings = haplomap::settingsFrom(argc, argv);
    if (!settings) return 0;
    suite::removeTemporariesOnSignals();
    return haplomap::run(*settings);
  });
}
