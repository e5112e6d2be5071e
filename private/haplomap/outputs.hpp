#pragma once

// The files of a run under one prefix: the donor haplotypes, the
// crossovers, the haplotype segments, the per-cell table, the completed
// gamete matrix and, when asked for, its entries' posteriors. Tables (the
// posteriors among them) are written beside their final names and renamed
// once every file is complete; the matrix keeps a blank size line until its
// last entry is written, so a failed run leaves nothing that looks complete.

#include <string>
#include <vector>

#include "paths.hpp"
#include "phasing.hpp"
#include "study.hpp"

namespace haplomap {

struct OutputNames {
  std::string haplotypes, crossovers, segments, cells, gametes, posteriors;
};
OutputNames outputNames(const std::string& outPrefix);

// With `chances`, also writes the posteriors beside the matrix: the same
// entries, each with the chance that its allele is right.
void writeOutputs(const Study& study, const Phasing& phasing, const std::vector<CellPath>& paths,
                  const OutputNames& names, bool writeMatrix, int threads,
                  const PathChances* chances = nullptr);

}  // namespace haplomap
