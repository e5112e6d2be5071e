/*
 * Runs the template selection from a matrix file to the printed cell index. Cheap checks of the
 * side files come before the matrix is loaded, and the pair table is committed before the index is
 * printed, so a table that cannot be written ends the run without that last line.
 */
#include "template_run.hpp"

#include <memory>
#include <optional>
#include <vector>

#include "call_matrix.hpp"
#include "selection.hpp"
#include "side_files.hpp"
#include "utils/error.hpp"
#include "utils/linereader.hpp"
#include "utils/output.hpp"

namespace anchorpick {

const char* const mtxFile = SUITE_PROJECT_MATRIX_FILE;

std::int64_t runAnchorpick(const std::string& matrixPath, std::FILE* out,
                           const AnchorpickSettings& settings, const AnchorpickFiles& files) {
  suite::printLine(out, matrixPath);
  // The pair table's temporary comes first, so that a directory that cannot
  // take it ends the run before the work.
  std::unique_ptr<ReplacedFile> pairTable;
  if (!files.pairTablePath.empty()) pairTable = std::make_unique<ReplacedFile>(files.pairTablePath);
  std::vector<std::string> barcodes;
  // Read before the matrix, so a bad list fails early; its length can be checked only once the
  // cell count is known.
  if (!files.barcodesPath.empty()) barcodes = readBarcodeList(files.barcodesPath);
  LoadedCalls loaded;
  loaded = loadCallMatrixFile(matrixPath, out, settings.threads);
  if (loaded.calls.ncells == 0)
    suite::fail(matrixPath + ": the matrix has no cell, so there is no cell to select");
  // Makes the lookup barcodes[templateCell] below stay within the list.
  if (!files.barcodesPath.empty())
    checkBarcodeCount(barcodes, files.barcodesPath, loaded.calls.ncells);
  PairSearchSettings search = settings;
  // Set on a copy, overriding whatever the caller's settings held, because the table is written
  // from the kept pairs.
  search.keepCompared = pairTable != nullptr;
  const TemplateSelection selection = selectTemplateCell(loaded.calls, search, out);
  const std::int64_t templateCell = selection.templateCell;
  if (pairTable) {
    writePairTable(*pairTable, selection.search.compared, search);
    pairTable->commit();
  }
  // Cell 41, counted from 0, is matrix column 42.
  if (!files.barcodesPath.empty())
    suite::printWarning("template cell " + std::to_string(templateCell) + " (matrix column " +
                        std::to_string(templateCell + 1) + "): barcode " + barcodes[templateCell]);
  suite::printLine(out, std::to_string(templateCell));
  return templateCell;
}

}  // namespace anchorpick
