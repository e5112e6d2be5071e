#pragma once

// The files of a run under one prefix: the donor haplotypes, the
// crossovers, the haplotype segments, the per-cell table and, when asked
// for, the completed gamete matrix and its entries' posteriors. Each is
// written to a temporary beside its final name; once all are complete the
// previous run's files are removed and the temporaries renamed, so a failed
// or killed run leaves nothing that looks complete beside files of another
// run.

#include <memory>
#include <string>
#include <vector>

#include "paths.hpp"
#include "phasing.hpp"
#include "settings.hpp"
#include "study.hpp"

namespace haplomap {

struct OutputNames {
  std::string haplotypes, crossovers, segments, cells, gametes, posteriors, vcf, vcfIndex;
  std::string chromosomes;
  std::vector<std::string> all() const;
  // The files of a run with or without the matrix, the posteriors and the
  // donor's VCF (with its index).
  std::vector<std::string> written(bool matrix, bool posteriorsToo, bool vcfToo = false) const;
};
OutputNames outputNames(const std::string& outPrefix);

// With `chances`, also writes the posteriors beside the matrix: the same
// entries, each with the chance that its allele is right.
// The matrix with settings.writeMatrix; crossover intervals left open with
// settings.openIntervals.
void writeOutputs(const Study& study, const Phasing& phasing, const std::vector<CellPath>& paths,
                  const OutputNames& names, const HaplomapSettings& settings,
                  const PathChances* chances = nullptr);

// The same in parts, so that the donor VCF, which needs the phasing only,
// is written while the cells' paths are found and their tables written:
// the constructor creates its temporaries, writeDonor() writes the VCF and
// writeTables() the rest (each once, on any thread, the two at once), and
// commit(), once both have returned, puts every file in place; finish() is
// writeTables() then commit(). Destroyed uncommitted, it removes its
// temporaries. The study, phasing, names and settings must outlive it.
class RunOutputs {
 public:
  RunOutputs(const Study& study, const Phasing& phasing, const OutputNames& names,
             const HaplomapSettings& settings);
  ~RunOutputs();
  RunOutputs(const RunOutputs&) = delete;
  RunOutputs& operator=(const RunOutputs&) = delete;
  void writeDonor();
  void writeTables(const std::vector<CellPath>& paths, const PathChances* chances = nullptr);
  void commit();
  void finish(const std::vector<CellPath>& paths, const PathChances* chances = nullptr) {
    writeTables(paths, chances);
    commit();
  }

 private:
  struct Pending;
  const Study& study_;
  const Phasing& phasing_;
  const OutputNames& names_;
  const HaplomapSettings& settings_;
  std::unique_ptr<Pending> pending_;
};

}  // namespace haplomap
