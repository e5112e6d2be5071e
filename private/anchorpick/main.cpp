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
const char* const kMatrixFile = anchorpick::mtxFile;
// The path lies in the tree the program was built from, which means nothing
// to a user of the installed program.
const char* const kMatrixShown = "the build's own test_data/WC_CNV_chr1_nonzero.mtx";
#endif

}  // namespace

int main(int argc, char** argv) {
  return suite::runMain([&] {
    // htslib comes first so that --version can name the loaded library.
    hts::startHtslib(SUITE_HTSLIB_NAME, hts::Scope::versionOnly);
    anchorpick::AnchorpickOptions options;
    options.matrixPath = kMatrixFile;
    options.matrixShown = kMatrixShown;
    if (!anchorpick::parseAnchorpickCommandLine(argc, argv, options)) return 0;
    anchorpick::runAnchorpick(options.matrixPath, stdout, options.settings, options.files);
    return 0;
  });
}
