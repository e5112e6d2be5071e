/*
 * Turns the variants of a VCF into rows of genotype, total and ALT counts per cell. For each
 * variant taken up, callSnp gathers the reads by cell, callCells keeps the cells with a clear
 * genotype, and the result is appended to a CalledSnps buffer. writeCalledSnps then gives the
 * buffered SNPs their row numbers, which continue from SnpOutputs::rowsWritten. getGtMtx runs this
 * on the caller's thread or hands it to the chunked walk, and finishes the outputs only after the
 * last row, when the matrix size is known.
 */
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
    // One character per counted read, with '1' marking the ALT allele, so the string's length is
    // the cell's depth.
    const std::string& alleles = cell.node.alleles;
    const auto total = static_cast<std::int64_t>(alleles.size());
    // With minReadsPerCell at 0 an empty cell gets past this test; its fraction is then 0/0, a NaN
    // that fails both comparisons below, so the cell is still dropped.
    if (total < minReadsPerCell) return true;
    const auto alt = static_cast<std::int64_t>(std::count(alleles.begin(), alleles.end(), '1'));
    const double altFraction = static_cast<double>(alt) / static_cast<double>(total);
    // Both limits are exclusive. With 0.3 and 0.8, 2 ALT reads of 10 give gREF and 9 of 10 give
    // gALT, while exactly 3 of 10 or 8 of 10 drops the cell.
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

namespace {

bool isLowerCase(char base) {
  return base >= 'a' && base <= 'z';
}

}  // namespace

void callSnp(const SnpSite& site, SnpReads& reads, const CallSettings& settings, CalledSnps& called,
             WalkTally* tally) {
  const ReadFilters filters{settings.maxTotalReads, settings.minMapq,
                            settings.minBaseq,      settings.barcodeTag,
                            settings.barcodeTable,  tally != nullptr ? &tally->reads : nullptr,
                            settings.excludeFlags};
  SnpObservation observation = observeSnp(site, reads, filters);
  // Read before the observation is moved into finishObservation; the tally still needs the depth
  // after that.
  const std::int64_t depth = observation.countedReads;
  if (tally != nullptr) {
    // An observation counts as below depth when its cell is too thin or the whole SNP lies outside
    // the window. With a window of 5 to 30, a cell with 3 reads at a SNP of depth 4 is counted
    // there even if minReadsPerCell is 2.
    const bool outsideWindow = depth < settings.minTotalReads || depth > settings.maxTotalReads;
    VariantTally& variants = tally->variants;
    for (const CellGtNode& cell : observation.cells) {
      const auto n = static_cast<std::int64_t>(cell.node.alleles.size());
      if (n == 0) continue;
      ++variants.cellObservations;
      if (n == 1) ++variants.singleReadObservations;
      if (outsideWindow || n < settings.minReadsPerCell) ++variants.observationsBelowDepth;
    }
  }
  CellGtNodes cellGtNodes =
      finishObservation(std::move(observation), settings.minTotalReads, settings.maxTotalReads);
  // The cells with reads, before calling drops the mixed and the thin ones.
  const std::size_t firstCell = called.cells.size();
  // These entries are added before it is known whether the SNP gets a row; firstCell marks where
  // they begin so that they can be taken back.
  if (settings.keepCellsWithReads)
    for (const CellGtNode& cell : cellGtNodes) {
      const std::string& alleles = cell.node.alleles;
      called.cells.push_back({cell.cellIndex + 1, 0, static_cast<std::int64_t>(alleles.size()),
                              std::count(alleles.begin(), alleles.end(), '1')});
    }
  callCells(cellGtNodes, settings.maxAltFracForRef, settings.minAltFracForAlt,
            settings.minReadsPerCell);
  // A minCellsPerSnp of 0 writes every SNP that reaches this point, even one without a called
  // cell, as a row with no entries.
  const bool written = static_cast<std::int64_t>(cellGtNodes.size()) >= settings.minCellsPerSnp;
  if (tally != nullptr) {
    VariantTally& variants = tally->variants;
    ++variants.usable;
    if (isLowerCase(site.refBase) || isLowerCase(site.altBase)) ++variants.lowerCaseAlleles;
    // Exactly one of these outcomes is counted per SNP, the first that fits. The contig is tested
    // before the depth because a contig without reads would otherwise pass for a depth below the
    // minimum.
    if (written) {
      ++variants.written;
    } else if (!settings.tally->inBam(*tally, site.chrom)) {
      ++variants.contigAbsent;
      variants.noteAbsentContig(site.chrom);
    } else if (depth < settings.minTotalReads || depth > settings.maxTotalReads) {
      ++variants.depthOutsideWindow;
    } else if (cellGtNodes.empty()) {
      ++variants.noCellCalled;
    } else {
      ++variants.tooFewCells;
    }
  }
  if (!written) {
    // Takes back this SNP's cells with reads, so that the range of the next row doesn't begin with
    // them.
    called.cells.resize(firstCell);
    return;
  }
  // The row goes in before its entries, so entries.size() is the index of its first one.
  called.rows.push_back({site.position, site.refBase, site.altBase, called.entries.size(),
                         firstCell, site.chrom, site.id});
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
    // A row's entries end where the next row's begin, and the last row's at the end of the vector.
    // With firstEntry 0, 3, 3 and five entries, the rows hold three, none and two.
    const std::size_t last =
        i + 1 < called.rows.size() ? called.rows[i + 1].firstEntry : called.entries.size();
    const std::int64_t row = outputs.rowsWritten + 1;
    if (outputs.kept != nullptr) outputs.kept->startRow();
    // startRow is called even for a SNP without such cells, which keeps the rows here in step with
    // those of `kept`.
    if (outputs.keptCells != nullptr) {
      outputs.keptCells->startRow();
      const std::size_t lastCell =
          i + 1 < called.rows.size() ? called.rows[i + 1].firstCell : called.cells.size();
      for (std::size_t c = snp.firstCell; c < lastCell; ++c) {
        const CalledSnps::Entry& cell = called.cells[c];
        // These cells carry no call, their stored genotype being 0; a constant 1 is passed in its
        // place.
        outputs.keptCells->add(cell.column, 1, cell.total, cell.alt);
      }
    }
    for (std::size_t e = snp.firstEntry; e < last; ++e) {
      const CalledSnps::Entry& entry = called.entries[e];
      if (outputs.kept != nullptr) {
        outputs.kept->add(entry.column, entry.genotype, entry.total, entry.alt);
      } else {
        outputs.gt->writeEntry(row, entry.column, entry.genotype);
        outputs.total->writeEntry(row, entry.column, entry.total);
        outputs.alt->writeEntry(row, entry.column, entry.alt);
      }
    }
    OutputFile& annot = *outputs.annot;
    annot.writeInt(snp.position);
    annot.put('\t');
    annot.put(snp.ref);
    annot.put('\t');
    annot.put(snp.alt);
    annot.put('\n');
    if (outputs.snps != nullptr) {
      OutputFile& snps = *outputs.snps;
      snps.write(snp.chrom);
      snps.put('\t');
      snps.writeInt(snp.position);
      snps.put('\t');
      snps.write(snp.id);
      snps.put('\t');
      snps.put(snp.ref);
      snps.put('\t');
      snps.put(snp.alt);
      snps.put('\n');
    }
    outputs.rowsWritten = row;
  }
}

namespace {

// One SNP after the other on the caller's thread; returns the variants read.
std::int64_t walkInOrder(hts::AlignmentReader& ibam, hts::VariantReader& ivcf,
                         const CallSettings& settings, ReadEngine engine, SnpOutputs& outputs) {
  SnpReads reads;
  startSnpReads(reads, ibam, engine);
  // Counts gather in a local share and join the run's tally once, after the loop.
  WalkTally share = settings.tally != nullptr ? settings.tally->share() : WalkTally{};
  WalkTally* tally = settings.tally != nullptr ? &share : nullptr;
  CalledSnps called;
  std::int64_t variantsRead = 0;
  ProgressMeter progress(progressStream());
  VariantScreen screen(settings.panel);
  while (ivcf.next()) {
    // Counted before any screening, so skipped variants are part of the returned number too.
    ++variantsRead;
    progress.note(variantsRead, ivcf);
    const std::optional<SnpSite> site = snpSite(ivcf, variantsRead);
    if (!site || !screen.keep(ivcf)) continue;
    callSnp(*site, reads, settings, called, tally);
    // Written before the next ivcf.next(), because the row's chrom and id are views that last only
    // as long as the current variant.
    writeCalledSnps(called, outputs);
    // All three are cleared together, since firstEntry and firstCell index into the other two
    // vectors.
    called.rows.clear();
    called.entries.clear();
    called.cells.clear();
  }
  progress.finish(variantsRead);
  share.variants.merge(screen.counts());
  if (tally != nullptr) settings.tally->add(share);
  return variantsRead;
}

}  // namespace

std::int64_t getGtMtx(hts::AlignmentReader& ibam, hts::VariantReader& ivcf,
                      const CallSettings& settings, const WalkOptions& walk, SnpOutputs& outputs) {
  const std::int64_t variantsRead = walk.threads > 1
                                        ? walkInChunks(ibam, ivcf, settings, walk, outputs)
                                        : walkInOrder(ibam, ivcf, settings, walk.engine, outputs);

  const std::int64_t rowsWritten = outputs.rowsWritten;
  printLine(stdout, "processed " + std::to_string(variantsRead) + " variants");
  printLine(stdout,
            "wrote " + std::to_string(rowsWritten) + " variants to matrices and snpAnnot file");
  if (outputs.kept == nullptr) {
    // The width is the whole barcode table, so cells that were never called keep their column.
    const auto columns = static_cast<std::int64_t>(settings.barcodeTable->size());
    outputs.gt->finish(rowsWritten, columns);
    outputs.total->finish(rowsWritten, columns);
    outputs.alt->finish(rowsWritten, columns);
  }
  outputs.annot->close();
  if (outputs.snps != nullptr) outputs.snps->close();
  return variantsRead;
}

void getGtMtx(hts::AlignmentReader& ibam, hts::VariantReader& ivcf,
              const BarcodeTable& barcodeTable, MtxWriter& outGtMtx, OutputFile& outSnpAnnot,
              MtxWriter& outTotalCountMtx, MtxWriter& outAltCountMtx, double maxAltFracForRef,
              double minAltFracForAlt, std::int64_t maxTotalReads, std::int64_t minTotalReads,
              std::int64_t minMapq, std::int64_t minBaseq, std::string_view barcodeTag,
              std::int64_t minCellsPerSnp, std::int64_t minReadsPerCell, const WalkOptions& walk,
              RunTally* tally, std::uint16_t excludeFlags) {
  CallSettings settings;
  settings.barcodeTable = &barcodeTable;
  settings.maxAltFracForRef = maxAltFracForRef;
  settings.minAltFracForAlt = minAltFracForAlt;
  settings.maxTotalReads = maxTotalReads;
  settings.minTotalReads = minTotalReads;
  settings.minMapq = minMapq;
  settings.minBaseq = minBaseq;
  settings.barcodeTag = barcodeTag;
  settings.minCellsPerSnp = minCellsPerSnp;
  settings.minReadsPerCell = minReadsPerCell;
  settings.tally = tally;
  settings.excludeFlags = excludeFlags;
  // The order follows the members of SnpOutputs, with the annotation second. Total and ALT have
  // the same type, so swapping them would compile and exchange the two matrices. `snps` and `kept`
  // stay null, so entries go straight to the writers.
  SnpOutputs outputs{&outGtMtx, &outSnpAnnot, &outTotalCountMtx, &outAltCountMtx};
  getGtMtx(ibam, ivcf, settings, walk, outputs);
}

}  // namespace suite
