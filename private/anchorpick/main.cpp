#include <optional>

#include "anchorpick/driver.hpp"
#include "anchorpick/options.hpp"
#include "hts/htslib.hpp"
#include "matrix/template_run.hpp"
#include "utils/output.hpp"

#ifndef SUITE_HTSLIB_NAME
#define SUITE_HTSLIB_NAME "libhts.so"
#endif

namespace {

// Test variants of the program read a matrix inside the build tree.
#ifdef SUITE_MATRIX_FILE
const char* const kMatrixFile = SUITE_MATRIX_FILE;
const char* const kMatrixShown = "";
#else
const char* const kMatrixFile = matrix::mtxFile;
const char* const kMatrixShown = matrix::mtxFileShown;
#endif

}  // namespace

int main(int argc, char** argv) {
  return suite::runMain([&] {
    // htslib comes first so that --version can name the loaded library.
    hts::startHtslib(SUITE_HTSLIB_NAME, hts::Scope::versionOnly);
    anchorpick::Settings defaults;
    defaults.matrixPath = kMatrixFile;
    defaults.matrixShown = kMatrixShown;
    const std::optional<anchorpick::Settings> settings =
        anchorpick::settingsFrom(argc, argv, defaults);
    if (!settings) return 0;
    return anchorpick::run(*settings);
  });
}
