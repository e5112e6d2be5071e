#include "anchorpick/driver.hpp"
#include "gapfill/driver.hpp"
#include "hts/htslib.hpp"
#include "utils/output.hpp"

#ifndef SUITE_HTSLIB_NAME
#define SUITE_HTSLIB_NAME "libhts.so"
#endif

namespace {

// Test variants of the program read a matrix inside the build tree.
#ifdef SUITE_MATRIX_FILE
const char* const kMatrixFile = SUITE_MATRIX_FILE;
#else
const char* const kMatrixFile = anchorpick::mtxFile;
#endif

}  // namespace

int main() {
  return suite::runMain([] {
    hts::startHtslib(SUITE_HTSLIB_NAME, hts::Scope::versionOnly);
    // anchorpick's whole run comes first; nothing passes from it to ours.
    anchorpick::runAnchorpick(kMatrixFile, stdout);
    gapfill::runGapfill(kMatrixFile, stdout);
    return 0;
  });
}
