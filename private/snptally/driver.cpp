#include "driver.hpp"

#include <cstdio>
#include <vector>

#include "barcodes.hpp"
#include "gtmtx.hpp"
#include "hts/alignment.hpp"
#include "hts/variant.hpp"
#include "utils/error.hpp"
#include "utils/mtx.hpp"
#include "utils/outfile.hpp"
#include "utils/output.hpp"

namespace suite {

namespace {

void reportRepeats(const BarcodeList& list, const std::string& path) {
  if (list.repeats == 0) return;
  printWarning("skipped " + std::to_string(list.repeats) +
               (list.repeats == 1 ? " repeated barcode in " : " repeated barcodes in ") + path);
}

}  // namespace

int runSnptally(const SnptallySettings& settings) {
  // Inputs first, so that a missing one leaves every output file untouched.
  hts::AlignmentReader ibam;
  // Each reader gets one htslib decompression thread.
  if (!ibam.open(settings.bam_file, 1, "r", nullptr, true)) fail("couldn't open input bam");
  hts::VariantReader ivcf;
  if (!ivcf.open(settings.vcf_file, "r", {}, 1)) fail("couldn't open: vcf file");
  const BarcodeList barcodes = loadBarcodeTable(settings.barcode_file);
  reportRepeats(barcodes, settings.barcode_file);

  printLine(stdout, "generating gtMtx");
  const std::string& out_prefix = settings.out_prefix;
  const std::string gtPath = out_prefix + kGtMtxSuffix;
  const std::string totalPath = out_prefix + kTotalMtxSuffix;
  const std::string altPath = out_prefix + kAltMtxSuffix;
  // Should the run fail from here on, every matrix file it has created gets
  // its blank size placeholder back, so no reader takes it for complete.
  UnfinishedMatrices unfinished;
  // Each matrix writer puts its banner and size placeholder down on opening.
  MtxWriter outGtMtx(gtPath);
  unfinished.add(gtPath);
  OutputFile outSnpAnnot(out_prefix + kSnpAnnotSuffix);
  MtxWriter outTotalCountMtx(totalPath);
  unfinished.add(totalPath);
  MtxWriter outAltCountMtx(altPath);
  unfinished.add(altPath);
  outSnpAnnot.writeLine("POS\tREF\tALT");

  getGtMtx(ibam, ivcf, barcodes.table, outGtMtx, outSnpAnnot, outTotalCountMtx, outAltCountMtx,
           settings.maxAltFracForRef, settings.minAltFracForAlt, settings.maxTotalReads,
           settings.minTotalReads, settings.minMapq, settings.minBaseq, settings.barcodeTag,
           settings.minCellsPerSnp, settings.minReadsPerCell,
           WalkOptions{settings.engine, settings.threads});
  // Each failed query was reported and the walk went on, but the reads it
  // lost are missing from the matrices: such a run is no complete one. The
  // walk counts the failures of every worker's reader here.
  if (ibam.failedQueries > 0)
    fail(settings.bam_file + " is damaged: " + std::to_string(ibam.failedQueries) +
         (ibam.failedQueries == 1 ? " region query" : " region queries") +
         " failed, so the matrices lack reads");
  if (hts::compressedDataDamaged(*ibam.file))
    fail(settings.bam_file + " is damaged: htslib passed over data it could not inflate, " +
         "so the matrices may lack reads");

  // The walk has closed the files; sort each by column, then row.
  for (const std::string& path : {gtPath, totalPath, altPath}) {
    Mtx matrix = readMtx(path);
    sortWriteMtx(matrix, path);
  }
  unfinished.dismiss();
  return 0;
}

}  // namespace suite
