#pragma once

// haplomap's outputs held against the truth: the donor haplotypes, each
// gamete's completed haplotype, its crossovers and the doublets it flagged.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "evaluation.hpp"
#include "truth.hpp"
#include "utils/mtx.hpp"

namespace eval {

// The files of one haplomap run and of the snptally run it read.
struct HaplomapFiles {
  // Under haplomap's prefix; the segments are read when the gametes' matrix
  // is not there.
  std::string haplotypes, crossovers, segments, gametes, gameteCells;
  std::string chromosomes;  // read when there
  std::string total, alt;   // snptally's count matrices
};

// `in` is snptally's prefix, `out` haplomap's.
HaplomapFiles haplomapFiles(const std::string& in, const std::string& out);

// Streams a MatrixMarket coordinate file read under the strict rules: calls
// onSize with its size line, before any entry, then onEntry(row, column,
// value) for every entry. A malformed line or an entry outside the size
// throws naming the file and the line.
using MtxSize = suite::MtxSize;
void forEachEntry(const std::string& path, const std::function<void(const MtxSize&)>& onSize,
                  const std::function<void(std::int64_t, std::int64_t, std::int64_t)>& onEntry);

// Scores of one chromosome, or of all together.
struct HaplomapScores {
  std::int64_t snps = 0;         // simulated
  std::int64_t seen = 0;         // with a read in some cell
  std::int64_t bothAlleles = 0;  // with a REF read and an ALT read, in any cells
  std::int64_t phased = 0;
  std::int64_t phasedSeen = 0, phasedBoth = 0;
  std::int64_t phasingErrors = 0;  // the fewer of the two orientations
  std::int64_t switchErrors = 0, switchPairs = 0;
  std::int64_t imputedScored = 0, imputedRight = 0;  // gametes.mtx entries of single cells
  std::int64_t singleCellSnps = 0;                   // single cells x simulated SNPs
  std::int64_t trueCrossovers = 0, crossoversFound = 0;
  std::int64_t reportedCrossovers = 0, reportedRight = 0, reportedInDoublets = 0;
  std::vector<std::int64_t> widths;  // end - start of the crossovers reported in single cells
  // The donor's genotype: het SNPs phased among those seen with both
  // alleles, non-het SNPs phased, and the phased het SNPs phasing accuracy
  // is measured on.
  std::int64_t hetBoth = 0, hetBothPhased = 0, nonHet = 0, nonHetPhased = 0, phasedHet = 0;
  // Every SNP row of a single gamete placed on the chromosome: the calls at
  // phased SNPs and the donor's allele at SNPs called homozygous, against
  // the gamete's true allele; the rest count as not called.
  std::int64_t rowsScored = 0, rowsRight = 0;
};

// Flags of haplomap's per-cell table against the truth.
struct DoubletScores {
  std::int64_t doublets = 0, flagged = 0, flaggedRight = 0;
  std::int64_t singles = 0, singlesFlaggedDoublet = 0, singlesFlaggedSparse = 0;
};

// Copy numbers of Q_chromosomes.tsv against the truth's, over true single
// gametes: aneuploid chromosomes given their right copies, euploid ones
// given other than one, and gametes with a gain called doublets.
struct CopyScores {
  bool scored = false;  // Q_chromosomes.tsv was there
  std::int64_t aneuploid = 0, aneuploidRight = 0, euploid = 0, euploidCalled = 0;
  std::int64_t gainGametes = 0, gainCalledDoublet = 0;
};

struct HaplomapEvaluation {
  std::vector<HaplomapScores> chromosomes;  // in truth order
  HaplomapScores overall;
  DoubletScores doublets;
  CopyScores copies;
  // SNP lines of the haplotype table per status, in the order of kStatusNames.
  std::vector<std::int64_t> statusCounts;
};

// filtered_not_het is what earlier versions wrote where hom_ref and hom_alt
// are written now.
inline const std::vector<std::string> kStatusNames = {
    "phased",  "unseen",  "filtered_not_het", "filtered_error_prone", "filtered_doublet_only",
    "hom_ref", "hom_alt", "not_snv",          "phase_contradicted"};

// Crossovers are scored on the euploid chromosomes of single gametes.
// Scores a run. `map` is mapCalls' mapping of snptally's matrix rows to
// truth SNPs, `barcodes` the list its columns were written with (column
// c + 1 is barcode c). Any file that does not fit them or the truth throws
// naming the file.
HaplomapEvaluation evaluateHaplomap(const Truth& truth, const CallMap& map,
                                    const std::string& annotationName,
                                    const std::vector<std::string>& barcodes,
                                    const HaplomapFiles& files);

// Report lines: per chromosome when there are several, then overall.
std::vector<std::string> haplomapReport(const Truth& truth, const HaplomapEvaluation& evaluation);

// One "chromosome\tmetric\tvalue" line per figure (chromosome "all" for the
// whole run), after a header line.
std::vector<std::string> haplomapMetrics(const Truth& truth, const HaplomapEvaluation& evaluation);

// The figures the checks compare; -1 when there is nothing to measure.
double phasingAccuracy(const HaplomapScores& s);
double completeness(const HaplomapScores& s);    // over the SNPs seen with both alleles
double gameteAccuracy(const HaplomapScores& s);  // over every SNP row
double imputationAccuracy(const HaplomapScores& s);
double crossoverRecall(const HaplomapScores& s);
double crossoverPrecision(const HaplomapScores& s);
double doubletRecall(const DoubletScores& s);

}  // namespace eval
