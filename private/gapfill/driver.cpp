#include "driver.hpp"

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

std::vector<Genotype> runGapfill(const std::string& matrixPath, std::FILE* out,
                                 const GapfillSettings& settings) {
  suite::printLine(out, matrixPath);
  suite::LineReader gtMtxFileStream(matrixPath);
  const anchorpick::LoadedMatrix loaded = anchorpick::loadGenotypeMatrix(gtMtxFileStream, out);
  const GenotypeMatrix& gtMtx = loaded.gtMtx;
  if (gtMtx.ncells == 0)
    suite::fail(matrixPath + ": the matrix has no cell, so there is no cell to select");
  const std::int64_t tempcell = anchorpick::selectTemplateCell(gtMtx, settings.nPairs, out);
  const std::span<const Genotype> tempcellGeno = gtMtx.cell(tempcell);
  std::vector<Genotype> fullGeno =
      inferSnpGeno(tempcellGeno, gtMtx, settings.voteThreshold, settings);
  suite::printLine(out, genotypeListText(fullGeno));
  return fullGeno;
}

}  // namespace gapfill
