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
  std::int64_t pos = 0;
  char ref = 'N';
  char alt = 'N';
};

// snptally's SNP annotation: the header line, then line k + 1 for matrix row k.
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
  std::vector<ReportedPair> pairs;            // the first pair list, empty records dropped
  std::optional<std::int64_t> templateCell;   // the last "selected cell: " line
  std::optional<std::vector<int>> genotypes;  // the last "@[...]" line of codes (-1, 0, 1)
};

// Parses printed lines; `name` stands in messages. A pair list or genotype
// line that does not parse throws.
ProgramOutput parseProgramOutput(std::string_view text, const std::string& name);
ProgramOutput readProgramOutput(const std::string& path);

}  // namespace eval
