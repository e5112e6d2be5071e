#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "inference.hpp"

namespace gapfill {

// "@[" + the codes' texts ("-1", "0", "1") joined by ", " + "]".
std::string genotypeListText(std::span<const Genotype> codes);

// gapfill's own run on one matrix file (after anchorpick's run): prints the
// path and the size lines, selects the template cell (printing its report
// lines), infers its missing SNPs and prints the completed vector on `out`,
// which it also returns. A file that cannot be opened throws
// "cannot open file stream: " + path once the path line is out.
std::vector<Genotype> runGapfill(const std::string& matrixPath, std::FILE* out,
                                 const GapfillSettings& settings = {});

}  // namespace gapfill
