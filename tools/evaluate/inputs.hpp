#pragma once

// The files the programs read and wrote, as the evaluation needs them.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace eval {

// The barcode list, plain or compressed: lines beginning with '#' and empty
// lines skipped, a line's text up to its first tab, repeated barcodes kept
// once. Position i is matrix column i + 1.
std::vector<std::string> readBarcodeList(const std::string& path);

struct AnnotatedSnp {
  std::string chrom;  // empty when the annotation names none
  std::int64_t pos = 0;
  char ref = 'N';
  char alt = 'N';
};

// snptally's SNP annotation: the header line, then line k + 1 for matrix row
// k. Either `_snpAnnot.txt` (header POS REF ALT) or `_snps.tsv` (header
// CHROM POS ID REF ALT), told apart by the header.
std::vector<AnnotatedSnp> readAnnotation(const std::string& path);

// One record of anchorpick's pair list; an empty record has coexistSnps 0.
struct ReportedPair {
  std::int64_t cell1 = 0;
  std::int64_t cell2 = 0;
  std::int64_t coexistSnps = 0;
  double dissimilarity = 0;
};

// What anchorpick or gapfill printed.
struct ProgramOutput {
  std::vector<ReportedPair> pairs;           // the first pair list, empty records dropped
  std::optional<std::int64_t> templateCell;  // the last "selected cell: " or "template cell: " line
  std::optional<std::vector<int>> genotypes;  // the last "@[...]" line of codes (-1, 0, 1)
};

enum class SnpStatus { observed, inferred, unknown };

// The table that `gapfill --output` writes, read by its header: one line per
// matrix row, in row order. `positions` is empty unless the table has a POS
// column.
struct SnpTable {
  std::vector<int> genotypes;  // -1, 0, 1
  std::vector<SnpStatus> statuses;
  std::vector<std::int64_t> positions;
};

// A missing snp, genotype or status column, a line whose field count differs
// from the header's, a snp number out of row order or an unknown genotype or
// status throws naming the file and the line.
SnpTable readSnpTable(const std::string& path);

// Parses printed lines; `name` stands in messages. A pair list or genotype
// line that does not parse throws.
ProgramOutput parseProgramOutput(std::string_view text, const std::string& name);
ProgramOutput readProgramOutput(const std::string& path);

}  // namespace eval
