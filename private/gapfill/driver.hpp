#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "inference.hpp"
#include "matrix/template_run.hpp"
#include "snp_table.hpp"
#include "utils/outfile.hpp"

namespace gapfill {

// "@[" + the codes' texts ("-1", "0", "1") joined by ", " + "]".
std::string genotypeListText(std::span<const Genotype> codes);

// What one gapfill run does with its matrix; the defaults are the run
// without arguments.
struct GapfillRun {
  anchorpick::AnchorpickSettings selection;
  GapfillSettings inference;
  std::optional<std::int64_t> templateCell;   // given: no selection
  bool printVector = true;                    // the "@[...]" line
  anchorpick::ReplacedFile* table = nullptr;  // open: receives the SNP table
  const SnpAnnot* snpAnnot = nullptr;         // given: the table carries its columns (and CHROM
                                              // keeps the anchors in each chromosome)
  // Given: standard error names the template cell's barcode.
  const std::vector<std::string>* barcodes = nullptr;
  std::string barcodesPath;
};

// gapfill's own run on one matrix file (after anchorpick's run): prints the
// path and the size lines, selects the template cell (printing its report
// lines) or takes the given one (printing "template cell: " and its called
// SNPs), infers its missing SNPs, prints the completed vector on `out` and
// writes the table; returns the vector. A file that cannot be opened throws
// "cannot open file stream: " + path once the path line is out; a given cell
// outside the matrix throws with status 2, and an annotation whose rows are
// not the matrix's SNPs with status 1, both before the selection. With a
// table, one line on standard error sums it up (observed, inferred and
// unknown SNPs and the table's path); with barcodes, one line names the
// template cell's barcode.
std::vector<Genotype> runGapfill(const std::string& matrixPath, std::FILE* out,
                                 const GapfillRun& run = {});

}  // namespace gapfill
