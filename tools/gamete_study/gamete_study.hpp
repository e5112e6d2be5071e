#pragma once

// A small simulated study of one donor's gametes, made in memory from a
// seed: a random-phase heterozygous donor, gametes with Poisson crossovers,
// doublets, sparse Poisson reads per SNP with allele errors. It writes the
// files haplomap reads and scores haplomap's outputs against its truth.

#include <cstdint>
#include <string>
#include <vector>

namespace gametestudy {

struct StudySettings {
  std::int64_t gametes = 150;
  std::int64_t snps = 3000;
  std::int64_t chromosomes = 1;
  std::int64_t chromLength = 30'000'000;  // bp per chromosome
  double coverage = 0.01;                 // mean reads per gamete and SNP
  double readError = 0.005;
  double crossovers = 1.0;  // mean per gamete and chromosome
  double doublets = 0.05;
  double nonHet = 0.0;         // share of panel SNPs homozygous in the donor (half REF, half ALT)
  double indels = 0.0;         // share of rows that are indel records (REF A, ALT AT), read as hets
  bool f1 = false;             // ALT on haplotype 1 at every het (an F1 hybrid)
  std::int64_t f1Flipped = 0;  // of them, this many (evenly spread) with ALT on haplotype 0
  // Share of single gametes with one chromosome gained with both homologs
  // or lost, half each (drawn from a stream of their own).
  double aneuploid = 0.0;
  std::uint64_t seed = 1;
};

inline constexpr int kHomRef = 2, kHomAlt = 3;

struct Gamete {
  std::vector<int> starts;                            // haplotype at each chromosome's start
  std::vector<std::vector<std::int64_t>> crossovers;  // per chromosome, sorted POS
  int haplotypeAt(std::int64_t chrom, std::int64_t pos) const;
};

struct Cell {
  std::vector<Gamete> gametes;  // one, or two for a doublet
  bool doublet() const { return gametes.size() == 2; }
  std::int64_t changedChrom = -1;  // an aneuploid gamete's chromosome
  int copies = 1;                  // its copies of it: 0 lost, 2 gained (both homologs)
};

struct Entry {
  std::int64_t row, column, total, alt;
};

struct GameteStudy {
  StudySettings settings;
  std::vector<std::int64_t> chrom, pos;  // per SNP (0-based row)
  // Donor haplotype carrying ALT: 0 or 1 at a het, kHomRef or kHomAlt.
  std::vector<int> altHaplotype;
  std::vector<bool> indel;  // rows written as indel records
  std::vector<Cell> cells;
  std::vector<Entry> entries;  // sorted by column then row
};

GameteStudy makeStudy(const StudySettings& settings);

// Writes P_totalMtx.mtx, P_AltMtx.mtx, P_snps.tsv and P_barcodes.tsv.
void writeStudy(const GameteStudy& study, const std::string& prefix);

struct Scores {
  double accuracy = 0;          // phased het SNPs on the right haplotype
  double completeness = 0;      // phased among het SNPs seen with both alleles
  double completenessSeen = 0;  // phased among SNPs seen at least once
  double imputation = 0;        // matrix entries of true single gametes that are right
  double crossoverRecall = 0;
  double crossoverPrecision = 0;
  double doubletRecall = 0;
  double singlesFlagged = 0;  // true single gametes called doublets
  std::int64_t phased = 0;
  double nonHetPhased = 0;  // non-het SNPs seen (indel rows aside) that are phased
  double nonHetCalled = 0;  // of them, those given their right hom_ref or hom_alt
  double indelsNotSnv = 0;  // indel rows given not_snv
};

// Reads Q_haplotypes.tsv, Q_crossovers.tsv, Q_gamete_cells.tsv and (when
// present) Q_gametes.mtx, and scores them.
Scores scoreOutputs(const GameteStudy& study, const std::string& outPrefix);

std::string formatScores(const Scores& scores);

}  // namespace gametestudy
