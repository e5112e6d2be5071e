#pragma once

// What is sequenced: one chromosome of an F1 hybrid, its SNPs, and the
// haploid gametes behind every barcode.

#include <cstdint>
#include <string>
#include <vector>

#include "options.hpp"

namespace sim {

inline constexpr const char* kChrom = "chr1";

// A SNP: haplotype 0 carries REF, haplotype 1 carries ALT.
struct Snp {
  std::int64_t pos = 0;  // 1-based
  char ref = 'N';
  char alt = 'N';
};

// One haploid gamete: its haplotype at position 1 and its crossovers, sorted;
// a crossover at X gives every position >= X the other haplotype.
struct Gamete {
  int startHaplotype = 0;
  std::vector<std::int64_t> crossovers;
};

// The haplotype (0 or 1) a gamete carries at a 1-based position.
int haplotypeAt(const Gamete& gamete, std::int64_t pos);

enum class CellKind { single, doublet, decoy };

// A barcode and the gametes whose reads carry it: one for a single cell, two
// for a doublet, one for a decoy (a barcode left out of the list).
struct Cell {
  std::string barcode;
  CellKind kind = CellKind::single;
  std::vector<Gamete> gametes;
  double coverage = 0;  // mean read depth of each of its gametes
};

struct Study {
  std::string reference;    // the chromosome, 0-based, bases ACGT
  std::vector<Snp> snps;    // sorted by position, distinct
  std::vector<Cell> cells;  // the barcode list, in list order
  std::vector<Cell> decoys;
};

// Draws the reference, the SNPs, the barcodes and the gametes from the seed.
Study makeStudy(const Options& options);

const char* kindName(CellKind kind);

}  // namespace sim
