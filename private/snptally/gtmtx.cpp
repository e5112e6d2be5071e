#include "gtmtx.hpp"

#include <algorithm>
#include <string>

#include "chunks.hpp"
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

void callSnp(const SnpSite& site, SnpReads& reads, const CallSettings& settings,
             CalledSnps& called) {
  CellGtNodes cellGtNodes =
      findGtNodes(site, reads, settings.maxTotalReads, settings.minTotalReads, settings.minMapq,
                  *settings.barcodeTable, settings.minBaseq, settings.barcodeTag);
  callCells(cellGtNodes, settings.maxAltFracForRef, settings.minAltFracForAlt,
            settings.minReadsPerCell);
  if (static_cast<std::int64_t>(cellGtNodes.size()) < settings.minCellsPerSnp) return;
  called.rows.push_back({site.position, site.refBase, site.altBase, called.entries.size()});
  for (const CellGtNode& cell : cellGtNodes) {
    const std::string& alleles = cell.node.alleles;
    // The stored code is the matrix value: 1 for gREF, 2 for gALT.
    called.entries.push_back({cell.cellIndex + 1, static_cast<std::int64_t>(cell.node.genotype),
                              static_cast<std::int64_t>(alleles.size()),
                              std::count(alleles.begin(), alleles.end(), '1')});
  }
}

void writeCalledSnps(const CalledSnps& called, SnpOutputs& outputs) {
  for (std::size_t i = 0; i < called.rows.size(); ++i) {
    const CalledSnps::Row& snp = called.rows[i];
    const std::size_t last =
        i + 1 < called.rows.size() ? called.rows[i + 1].firstEntry : called.entries.size();
    const std::int64_t row = outputs.rowsWritten + 1;
    for (std::size_t e = snp.firstEntry; e < last; ++e) {
      const CalledSnps::Entry& entry = called.entries[e];
      outputs.gt->writeEntry(row, entry.column, entry.genotype);
      outputs.total->writeEntry(row, entry.column, entry.total);
      outputs.alt->writeEntry(row, entry.column, entry.alt);
    }
    OutputFile& annot = *outputs.annot;
    annot.writeInt(snp.position);
    annot.put('\t');
    annot.put(snp.ref);
    annot.put('\t');
    annot.put(snp.alt);
    annot.put('\n');
    outputs.rowsWritten = row;
  }
}

namespace {

// One SNP after the other on the caller's thread; returns the variants read.
std::int64_t walkInOrder(hts::AlignmentReader& ibam, hts::VariantReader& ivcf,
                         const CallSettings& settings, ReadEngine engine, SnpOutputs& outputs) {
  SnpReads reads;
  startSnpReads(reads, ibam, engine);
  CalledSnps called;
  std::int64_t variantsRead = 0;
  ProgressMeter progress(progressStream());
  while (ivcf.next()) {
    ++variantsRead;
    progress.note(variantsRead, ivcf);
    const std::optional<SnpSite> site = snpSite(ivcf, variantsRead);
    if (!site) continue;
    callSnp(*site, reads, settings, called);
    writeCalledSnps(called, outputs);
    called.rows.clear();
    called.entries.clear();
  }
  progress.finish(variantsRead);
  return variantsRead;
}

}  // namespace

void getGtMtx(hts::AlignmentReader& ibam, hts::VariantReader& ivcf,
              const BarcodeTable& barcodeTable, MtxWriter& outGtMtx, OutputFile& outSnpAnnot,
              MtxWriter& outTotalCountMtx, MtxWriter& outAltCountMtx, double maxAltFracForRef,
              double minAltFracForAlt, std::int64_t maxTotalReads, std::int64_t minTotalReads,
              std::int64_t minMapq, std::int64_t minBaseq, std::string_view barcodeTag,
              std::int64_t minCellsPerSnp, std::int64_t minReadsPerCell, const WalkOptions& walk) {
  const CallSettings settings{&barcodeTable,  maxAltFracForRef, minAltFracForAlt, maxTotalReads,
                              minTotalReads,  minMapq,          minBaseq,         barcodeTag,
                              minCellsPerSnp, minReadsPerCell};
  SnpOutputs outputs{&outGtMtx, &outSnpAnnot, &outTotalCountMtx, &outAltCountMtx};
  const std::int64_t variantsRead = walk.threads > 1
                                        ? walkInChunks(ibam, ivcf, settings, walk, outputs)
                                        : walkInOrder(ibam, ivcf, settings, walk.engine, outputs);

  const std::int64_t rowsWritten = outputs.rowsWritten;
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
