#pragma once

// Each cell's final path: its runs of one haplotype per chromosome, read
// from its informative SNPs only (SNPs whose phase the other cells know and
// where the cell's reads show one allele), with crossovers between runs.

#include <cstdint>
#include <vector>

#include "phasing.hpp"
#include "settings.hpp"
#include "study.hpp"

namespace haplomap {

// A run of one haplotype between two informative SNPs of a cell.
struct Run {
  std::int32_t chrom = 0;
  std::int32_t firstRank = 0;  // ranks (in the chromosome's POS order) of its
  std::int32_t lastRank = 0;   // first and last informative SNP
  int haplotype = 0;
  std::int64_t snps = 0;      // informative SNPs in it
  std::int64_t agreeing = 0;  // of them, those whose allele shows this haplotype
  // The first and last of its informative SNPs where the path is on its
  // haplotype with chance kSurePath; a crossover to a neighbour is reported
  // between these, so that it lies in its interval with about that chance.
  std::int32_t sureFirstRank = 0;
  std::int32_t sureLastRank = 0;
};

// The chance of its run's haplotype that bounds a crossover interval.
inline constexpr double kSurePath = 0.99;

struct CellPath {
  std::vector<Run> runs;  // by chromosome, then position
  std::int64_t observed = 0;
  std::int64_t informative = 0;
  std::int64_t discordant = 0;
  std::int64_t crossovers() const;
  double discordance() const {
    return informative > 0 ? static_cast<double>(discordant) / static_cast<double>(informative)
                           : 0.0;
  }
};

// Per observation of a single cell, as its final two-state model left it:
// the forward chance of haplotype 1, the backward message for it, and the
// chance of haplotype 1 with all its reads.
struct PathChances {
  std::vector<float> forwardOne, backwardOne, one;
};

// One informative SNP of a cell: its rank in the chromosome, the haplotype
// of the cell's path there, the haplotype its allele shows, and the path's
// chance of haplotype 1 there.
struct Mark {
  std::int32_t rank;
  int decoded;
  int observed;
  double one = 0.5;
};

// The informative SNPs a run needs: `inner` between two crossovers,
// `outer` for the first and last run of a chromosome, which one crossover
// bounds (a false one there takes as many misread SNPs in a row at the
// chromosome's end, far rarer than a true crossover near it).
struct MinRun {
  std::int64_t inner;
  std::int64_t outer;
};

// Appends to `runs` the runs of equal decoded haplotype of `marks` (in rank
// order, not empty), after each run shorter than its MinRun is taken into
// its neighbours, the shortest first (a single odd read is an error, not
// two crossovers); each run's sure ends move inwards past the marks at its
// crossovers where the path is less sure of its haplotype than kSurePath
// (never past its last mark).
void addRuns(const std::vector<Mark>& marks, std::int32_t chrom, MinRun minRun,
             std::vector<Run>& runs);

// Every cell's path, computed on `model.threads` threads; `chances`, when
// given, receives the model's chances of every observation.
std::vector<CellPath> cellPaths(const Study& study, const Phasing& phasing,
                                const ModelSettings& model, PathChances* chances = nullptr);

// The haplotype of a cell at the SNPs of a chromosome: runs meet half-way
// (in bp) between the last informative SNP of one and the first of the
// next; with `openIntervals` each run ends at its sure informative SNPs, and
// the SNPs inside a reported crossover interval belong to no part. Each part holds
// ranks [firstRank, endRank); the first starts at the chromosome's start
// and the last ends at its end. Empty when the cell has no informative SNP
// on the chromosome: nothing places it there.
struct PathPart {
  std::int32_t firstRank;
  std::int32_t endRank;
  int haplotype;
};
std::vector<PathPart> chromPath(const Study& study, const CellPath& path, std::int32_t chrom,
                                bool openIntervals = false);

}  // namespace haplomap
