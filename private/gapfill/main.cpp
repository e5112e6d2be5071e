#include <memory>
#include <optional>

#include "gapfill/driver.hpp"
#include "gapfill/options.hpp"
#include "hts/htslib.hpp"
#include "matrix/side_files.hpp"
#include "matrix/template_run.hpp"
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

int main(int argc, char** argv) {
  return suite::runMain([&] {
    // htslib comes first so that --version can name the loaded library.
    hts::startHtslib(SUITE_HTSLIB_NAME, hts::Scope::versionOnly);
    gapfill::GapfillOptions options;
    options.selection.matrixPath = kMatrixFile;
    if (!gapfill::parseGapfillCommandLine(argc, argv, options)) return 0;
    const std::string& matrixPath = options.selection.matrixPath;
    gapfill::GapfillRun run;
    run.selection = options.selection.settings;
    run.inference = options.inference;
    run.templateCell = options.templateCell;
    run.printVector = !options.quietVector;
    // The annotation and the table file come first, so that a mistake in
    // either ends the run before the long work on the matrix.
    std::optional<gapfill::SnpAnnot> snpAnnot;
    if (!options.snpAnnotPath.empty()) snpAnnot = gapfill::readSnpAnnot(options.snpAnnotPath);
    if (!options.snpsPath.empty()) snpAnnot = gapfill::readSnpTable(options.snpsPath);
    if (snpAnnot) run.snpAnnot = &*snpAnnot;
    std::vector<std::string> barcodes;
    run.barcodesPath = options.selection.files.barcodesPath;
    if (!run.barcodesPath.empty()) {
      barcodes = anchorpick::readBarcodeList(run.barcodesPath);
      run.barcodes = &barcodes;
    }
    // The table's temporary is made now and renamed over the table only
    // once it is whole: a failure anywhere leaves an existing table as it was.
    std::unique_ptr<anchorpick::ReplacedFile> table;
    if (!options.outputPath.empty()) {
      table = std::make_unique<anchorpick::ReplacedFile>(options.outputPath);
      run.table = table.get();
    }
    // anchorpick's whole run comes first; nothing passes from it to ours.
    // A given template needs no selection, so it has none.
    if (!run.templateCell) anchorpick::runAnchorpick(matrixPath, stdout, run.selection);
    gapfill::runGapfill(matrixPath, stdout, run);
    return 0;
  });
}
