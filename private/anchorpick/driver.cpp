#include "driver.hpp"

#include "genotype_matrix.hpp"
#include "selection.hpp"
#include "utils/error.hpp"
#include "utils/linereader.hpp"
#include "utils/output.hpp"

namespace anchorpick {

const char* const mtxFile = SUITE_PROJECT_MATRIX_FILE;

std::int64_t runAnchorpick(const std::string& matrixPath, std::FILE* out,
                           const AnchorpickSettings& settings) {
  suite::printLine(out, matrixPath);
  suite::LineReader gtMtxFileStream(matrixPath);
  const LoadedMatrix loaded = loadGenotypeMatrix(gtMtxFileStream, out);
  if (loaded.gtMtx.ncells == 0)
    suite::fail(matrixPath + ": the matrix has no cell, so there is no cell to select");
  const std::int64_t templateCell = selectTemplateCell(loaded.gtMtx, settings.nPairs, out,
                                                       settings.minCoexistSnps, settings.maxDissim);
  suite::printLine(out, std::to_string(templateCell));
  return templateCell;
}

}  // namespace anchorpick
