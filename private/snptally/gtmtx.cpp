#include "gtmtx.hpp"

#include <algorithm>
#include <string>

#include "progress.hpp"
#include "utils/output.hpp"

namespace suite {

void callCells(CellGtNodes& cellGtNodes, double maxAltFracForRef, double minAltFracForAlt,
               std::int64_t minReadsPerCell) {
  // Every cell is visited once; erasing keeps the survivors in their order.
  std::erase_if(cellGtNodes, [&](CellGtNode& cell) {
    const std::string& alleles = cell.node.alleles;
    const auto total = static_cast<std::int64_t>(alleles.size());
    if (total < minReadsPerCell) return true;
    const auto alt = static_cast<std::int64_t>(std::count(alleles.begin(), alleles.end(), '1'));
    const double altFraction = static_cast<double>(alt) / static_cast<double>(total);
    if (altFraction < maxAltFracForRef) {
      cell.node.genotype = gREF;
    } else if (altFraction > minAltFracForAlt) {
      cell.node.genotype = gALT;
    } else {
      return true;
    }
    return false;
  });
}

void getGtMtx(hts::AlignmentReader& ibam, hts::VariantReader& ivcf,
              const BarcodeTable& barcodeTable, MtxWriter& outGtMtx, OutputFile& outSnpAnnot,
              MtxWriter& outTotalCountMtx, MtxWriter& outAltCountMtx, double maxAltFracForRef,
              double minAltFracForAlt, std::int64_t maxTotalReads, std::int64_t minTotalReads,
              std::int64_t minMapq, std::int64_t minBaseq, std::string_view barcodeTag,
              std::int64_t minCellsPerSnp, std::int64_t minReadsPerCell) {
  std::int64_t variantsRead = 0;
  std::int64_t rowsWritten = 0;
  ProgressMeter progress(progressStream());
  while (ivcf.next()) {
    ++variantsRead;
    progress.note(variantsRead, ivcf);
    const bcf1_t& variant = *ivcf.record;
    const std::string_view ref = hts::REF(variant);
    const std::string_view alt = hts::firstALT(variant);
    const std::int64_t position = hts::POS(variant);
    if (ref.empty() || alt.empty() || position < 1) continue;

    CellGtNodes cellGtNodes = findGtNodes(ivcf, variantsRead, ibam, maxTotalReads, minTotalReads,
                                          minMapq, barcodeTable, minBaseq, barcodeTag);
    callCells(cellGtNodes, maxAltFracForRef, minAltFracForAlt, minReadsPerCell);
    if (static_cast<std::int64_t>(cellGtNodes.size()) < minCellsPerSnp) continue;

    const std::int64_t row = rowsWritten + 1;
    for (const CellGtNode& cell : cellGtNodes) {
      const std::string& alleles = cell.node.alleles;
      const std::int64_t column = cell.cellIndex + 1;
      // The stored code is the matrix value: 1 for gREF, 2 for gALT.
      outGtMtx.writeEntry(row, column, static_cast<std::int64_t>(cell.node.genotype));
      outTotalCountMtx.writeEntry(row, column, static_cast<std::int64_t>(alleles.size()));
      outAltCountMtx.writeEntry(row, column, std::count(alleles.begin(), alleles.end(), '1'));
    }
    outSnpAnnot.writeInt(position);
    outSnpAnnot.put('\t');
    outSnpAnnot.put(ref[0]);
    outSnpAnnot.put('\t');
    outSnpAnnot.put(alt[0]);
    outSnpAnnot.put('\n');
    rowsWritten = row;
  }
  progress.finish(variantsRead);

  printLine(stdout, "processed " + std::to_string(variantsRead) + " variants");
  printLine(stdout,
            "wrote " + std::to_string(rowsWritten) + " variants to matrices and snpAnnot file");
  const auto columns = static_cast<std::int64_t>(barcodeTable.size());
  outGtMtx.finish(rowsWritten, columns);
  outTotalCountMtx.finish(rowsWritten, columns);
  outAltCountMtx.finish(rowsWritten, columns);
  outSnpAnnot.close();
}

}  // namespace suite
