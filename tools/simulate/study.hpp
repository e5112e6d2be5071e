#pragma once

// What is sequenced: the chromosomes of an F1 hybrid, their SNPs, and the
// haploid gametes behind every barcode.

#include <cstdint>
#include <string>
#include <vector>

#include "options.hpp"
#include "recombination.hpp"

namespace sim {

enum class Donor { het, homRef, homAlt };

// What one donor carries at a SNP: ALT on `altHaplotype` when het.
struct DonorGenotype {
  int altHaplotype = 1;
  Donor donor = Donor::het;
};

// A SNP: the donor haplotype `altHaplotype` carries ALT, the other one REF.
// Without --random-phase haplotype 1 always carries ALT. With --non-het the
// donor may carry REF (homRef) or ALT (homAlt) on both haplotypes.
struct Snp {
  std::int64_t pos = 0;  // 1-based
  char ref = 'N';
  char alt = 'N';
  int altHaplotype = 1;
  Donor donor = Donor::het;
  // With --donors N above 1: donors 2 .. N, in order.
  std::vector<DonorGenotype> otherDonors;

  // The base on haplotype h of donor d (0: the first donor, described above).
  char base(int h, int d = 0) const {
    const DonorGenotype g =
        d == 0 ? DonorGenotype{altHaplotype, donor} : otherDonors[static_cast<std::size_t>(d - 1)];
    if (g.donor == Donor::homRef) return ref;
    if (g.donor == Donor::homAlt) return alt;
    return h == g.altHaplotype ? alt : ref;
  }
};

// An indel record of the VCF: REF and ALT differ in length; no read shows it.
struct IndelRecord {
  std::int64_t pos = 0;
  std::string ref, alt;
};

// One chromosome: chr1, chr2, ... with its reference and SNPs.
struct Chromosome {
  std::string name;
  std::int64_t length = 0;
  std::string reference;            // 0-based, bases ACGT
  std::vector<Snp> snps;            // sorted by position, distinct
  std::vector<IndelRecord> indels;  // sorted, at positions without a SNP
};

// The haplotype a gamete carries along one chromosome: the one at position
// 1 and its crossovers, sorted; a crossover at X gives every position >= X
// the other haplotype.
struct Inheritance {
  int startHaplotype = 0;
  std::vector<std::int64_t> crossovers;
  // Copies of the chromosome in the gamete: 1, or with --aneuploid 0 (lost)
  // or 2 (gained: this homolog and the other, the complement of this one).
  int copies = 1;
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
  int donor = 0;        // whose gametes it holds: 0 .. --donors - 1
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
