#include "driver.hpp"

#include "anchorpick/pairs.hpp"
#include "anchorpick/selection.hpp"
#include "utils/error.hpp"
#include "utils/linereader.hpp"
#include "utils/output.hpp"

namespace gapfill {

std::string genotypeListText(std::span<const Genotype> codes) {
  std::string text;
  text.reserve(codes.size() * 4 + 2);
  text += "@[";
  for (std::size_t s = 0; s < codes.size(); ++s) {
    if (s > 0) text += ", ";
    text += suite::toText(codes[s]);
  }
  text += "]";
  return text;
}

namespace {

// Checks, before the long part of the run, what the matrix's size decides.
void checkAgainstMatrix(const GenotypeMatrix& gtMtx, const GapfillRun& run) {
  if (run.templateCell && (*run.templateCell < 0 || *run.templateCell >= gtMtx.ncells))
    suite::fail("gapfill: --template: cell " + std::to_string(*run.templateCell) +
                    " is not in the matrix, whose cells are 0 to " +
                    std::to_string(gtMtx.ncells - 1),
                2);
  if (run.snpAnnot && run.snpAnnot->rows() != gtMtx.nsnps)
    suite::fail(run.snpAnnot->path + ": " + std::to_string(run.snpAnnot->rows()) +
                " SNP lines, but the matrix has " + std::to_string(gtMtx.nsnps) +
                " SNP rows; the annotation must be the one written with the matrix");
}

}  // namespace

std::vector<Genotype> runGapfill(const std::string& matrixPath, std::FILE* out,
                                 const GapfillRun& run) {
  suite::printLine(out, matrixPath);
  suite::LineReader gtMtxFileStream(matrixPath);
  const anchorpick::LoadedMatrix loaded = anchorpick::loadGenotypeMatrix(gtMtxFileStream, out);
  const GenotypeMatrix& gtMtx = loaded.gtMtx;
  if (gtMtx.ncells == 0)
    suite::fail(matrixPath + ": the matrix has no cell, so there is no cell to select");
  checkAgainstMatrix(gtMtx, run);
  std::int64_t tempcell = 0;
  if (run.templateCell) {
    tempcell = *run.templateCell;
    const auto called = anchorpick::countCoexistMatch(gtMtx.cell(tempcell), gtMtx.cell(tempcell));
    suite::printLine(
        out, "template cell: " + std::to_string(tempcell) + " nSnps: " + std::to_string(called[0]));
  } else {
    tempcell = anchorpick::selectTemplateCell(
        gtMtx, run.selection.nPairs, out, run.selection.minCoexistSnps, run.selection.maxDissim);
  }
  const std::span<const Genotype> tempcellGeno = gtMtx.cell(tempcell);
  std::vector<Genotype> fullGeno =
      inferSnpGeno(tempcellGeno, gtMtx, run.inference.voteThreshold, run.inference);
  if (run.printVector) suite::printLine(out, genotypeListText(fullGeno));
  if (run.table) writeSnpTable(*run.table, tempcellGeno, fullGeno, run.snpAnnot);
  return fullGeno;
}

}  // namespace gapfill
