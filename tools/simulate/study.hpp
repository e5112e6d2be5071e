#pragma once

// What is sequenced: the chromosomes of an F1 hybrid, their SNPs, and the
// haploid gametes behind every barcode.

#include <cstdint>
#include <string>
#include <vector>

#include "options.hpp"
#include "recombination.hpp"

namespace sim {

// A SNP: the donor haplotype `altHaplotype` carries ALT, the other one REF.
// Without --random-phase haplotype 1 always carries ALT.
struct Snp {
  std::int64_t pos = 0;  // 1-based
  char ref = 'N';
  char alt = 'N';
  int altHaplotype = 1;
};

// One chromosome: chr1, chr2, ... with its reference and SNPs.
struct Chromosome {
  std::string name;
  std::int64_t length = 0;
  std::string reference;  // 0-based, bases ACGT
  std::vector<Snp> snps;  // sorted by position, distinct
};

// The haplotype a gamete carries along one chromosome: the one at position
// 1 and its crossovers, sorted; a crossover at X gives every position >= X
// the other haplotype.
struct Inheritance {
  int startHaplotype = 0;
  std::vector<std::int64_t> crossovers;
};

// One haploid gamete: its inheritance on each chromosome, in chromosome order.
struct Gamete {
  std::vector<Inheritance> chromosomes;
};

// The haplotype (0 or 1) carried at a 1-based position.
int haplotypeAt(const Inheritance& inheritance, std::int64_t pos);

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
  std::vector<Chromosome> chromosomes;
  // One per chromosome when usesGeneticMap(options), else empty (uniform
  // positions, Poisson counts).
  std::vector<GeneticMap> maps;
  Stretch distortion;
  std::vector<Cell> cells;  // the barcode list, in list order
  std::vector<Cell> decoys;
};

// The length and SNP count of chromosome `index`: --chrom-length and --snps
// split evenly, the first chromosomes taking one more of any remainder.
std::int64_t chromosomeLength(const Options& options, std::int64_t index);
std::int64_t chromosomeSnps(const Options& options, std::int64_t index);

// Draws the reference, the SNPs, the barcodes and the gametes from the seed.
Study makeStudy(const Options& options);

const char* kindName(CellKind kind);

}  // namespace sim
