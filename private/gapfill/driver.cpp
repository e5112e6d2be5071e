/*
 * Takes one matrix file from loading to a completed genotype vector for a single template cell.
 * Size checks run between loading and the costly steps, so a bad cell number or annotation stops
 * the run early. The template's calls are then spread into a vector with one entry per SNP, and
 * inference returns a second vector. Both are kept, since comparing them SNP by SNP gives the
 * table's and the summary's status.
 */
#include "driver.hpp"

#include "matrix/pairs.hpp"
#include "matrix/selection.hpp"
#include "utils/error.hpp"
#include "utils/linereader.hpp"
#include "utils/output.hpp"

namespace gapfill {

// Four characters per code cover the longest text, "-1", plus a separator: three codes reserve 14,
// and "@[-1, 0, 1]" takes 11.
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
void checkAgainstMatrix(const anchorpick::CallMatrix& gtMtx, const GapfillRun& run) {
  if (run.templateCell && (*run.templateCell < 0 || *run.templateCell >= gtMtx.ncells))
    suite::fail("gapfill: --template: cell " + std::to_string(*run.templateCell) +
                    " is not in the matrix, whose cells are 0 to " +
                    std::to_string(gtMtx.ncells - 1),
                2);
  // Annotation lines and matrix rows are paired by index alone, and the chromosome starts are such
  // indices too, so the counts have to agree.
  if (run.snpAnnot && run.snpAnnot->rows() != gtMtx.nsnps)
    suite::fail(run.snpAnnot->path + ": " + std::to_string(run.snpAnnot->rows()) +
                " SNP lines, but the matrix has " + std::to_string(gtMtx.nsnps) +
                " SNP rows; the annotation must be the one written with the matrix");
  if (run.barcodes) anchorpick::checkBarcodeCount(*run.barcodes, run.barcodesPath, gtMtx.ncells);
}

}  // namespace

std::vector<Genotype> runGapfill(const std::string& matrixPath, std::FILE* out,
                                 const GapfillRun& run) {
  suite::printLine(out, matrixPath);
  anchorpick::LoadedCalls loaded;
  loaded = anchorpick::loadCallMatrixFile(matrixPath, out, run.selection.threads);
  const anchorpick::CallMatrix& gtMtx = loaded.calls;
  // Comes before checkAgainstMatrix, whose message would otherwise give the cell range as 0 to -1.
  if (gtMtx.ncells == 0)
    suite::fail(matrixPath + ": the matrix has no cell, so there is no cell to select");
  checkAgainstMatrix(gtMtx, run);
  std::int64_t tempcell = 0;
  if (run.templateCell) {
    tempcell = *run.templateCell;
    suite::printLine(out, "template cell: " + std::to_string(tempcell) +
                              " nSnps: " + std::to_string(gtMtx.calledSnps(tempcell)));
  } else {
    tempcell = anchorpick::selectTemplateCell(gtMtx, run.selection, out).templateCell;
  }
  // The matrix lists only a cell's calls, so each SNP without one keeps gUnknown, the mark
  // inference looks for.
  std::vector<Genotype> tempcellGeno(static_cast<std::size_t>(gtMtx.nsnps), suite::gUnknown);
  for (std::uint32_t call : gtMtx.cell(tempcell))
    tempcellGeno[anchorpick::callSnp(call)] = anchorpick::callCode(call);
  // Empty starts treat all SNPs as one chromosome, so without an annotation anchors may come from
  // any distance.
  const ChromosomeStarts noChromosomes;
  std::vector<Genotype> fullGeno =
      inferSnpGeno(tempcellGeno, gtMtx, run.inference.voteThreshold, run.inference,
                   run.snpAnnot ? run.snpAnnot->chromosomeStarts : noChromosomes);
  if (run.printVector) suite::printLine(out, genotypeListText(fullGeno));
  // Cells count from 0 but the message's columns from 1: cell 4 is matrix column 5.
  const std::string barcode = run.barcodes ? " (matrix column " + std::to_string(tempcell + 1) +
                                                 ", barcode " + (*run.barcodes)[tempcell] + ")"
                                           : std::string();
  if (run.table) {
    writeSnpTable(*run.table, tempcellGeno, fullGeno, run.snpAnnot);
    run.table->commit();
    std::int64_t counts[3] = {0, 0, 0};
    for (std::size_t s = 0; s < fullGeno.size(); ++s) {
      const std::string_view status = snpStatus(tempcellGeno[s], fullGeno[s]);
      // Whatever is neither observed nor inferred counts as unknown, including missing SNPs the
      // pass stopped short of.
      ++counts[status == "observed" ? 0 : status == "inferred" ? 1 : 2];
    }
    suite::printWarning("gapfill: template cell " + std::to_string(tempcell) + barcode + ": " +
                        std::to_string(counts[0]) + " observed, " + std::to_string(counts[1]) +
                        " inferred, " + std::to_string(counts[2]) + " unknown SNPs; table " +
                        run.table->path());
  } else if (run.barcodes) {
    suite::printWarning("gapfill: template cell " + std::to_string(tempcell) + barcode);
  }
  return fullGeno;
}

}  // namespace gapfill
