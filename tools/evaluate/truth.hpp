#pragma once

// The simulator's truth (data/truth/cells.tsv and snps.tsv) in memory.

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace eval {

struct TruthCell {
  std::string barcode;
  bool doublet = false;
  // An aneuploid gamete's chromosome (by name) and its copies of it: 0
  // lost, 2 gained; empty for a euploid one.
  std::string changedChrom;
  int copies = 1;
};

// A chromosome's SNPs are the truth SNPs first .. end - 1.
struct TruthChromosome {
  std::string name;
  std::int64_t first = 0;
  std::int64_t end = 0;
};

struct Truth {
  std::vector<TruthCell> cells;  // the listed cells, in list order
  std::unordered_map<std::string, std::int64_t> cellOfBarcode;
  std::vector<TruthChromosome> chromosomes;  // in file order
  std::vector<std::int32_t> chromosomeOfSnp;
  std::vector<std::int64_t> snpPos;  // 1-based, increasing within a chromosome
  std::string ref, alt;              // one base per SNP
  // Per SNP the donor haplotype that carries ALT, '0' or '1' ('1' unless
  // the truth has the columns hap0 and hap1).
  std::string altHaplotype;
  // Per SNP the donor's genotype: 'h' het, 'r' homozygous REF, 'a'
  // homozygous ALT ('h' unless the truth has the column donor).
  std::string donor;
  // One character per SNP and cell, SNP-major: '0' or '1' for the haplotype,
  // 'x' at a doublet whose two gametes differ.
  std::string haplotypes;

  char haplotype(std::int64_t snp, std::int64_t cell) const {
    return haplotypes[static_cast<std::size_t>(snp) * cells.size() +
                      static_cast<std::size_t>(cell)];
  }
  // The allele the cell's reads show at the SNP: '0' REF, '1' ALT, 'x' both
  // (a doublet whose gametes differ).
  char allele(std::int64_t snp, std::int64_t cell) const {
    const char d = donor[static_cast<std::size_t>(snp)];
    if (d != 'h') return d == 'a' ? '1' : '0';
    const char h = haplotype(snp, cell);
    if (h == 'x') return 'x';
    return h == altHaplotype[static_cast<std::size_t>(snp)] ? '1' : '0';
  }
  // Index of a chromosome by name, or -1; "." or an empty name stands for
  // the only chromosome of a one-chromosome truth.
  std::int64_t chromosomeIndex(std::string_view name) const;
  // Index of the SNP at a position of a chromosome, or -1.
  std::int64_t snpAt(std::int64_t chromosome, std::int64_t pos) const;
  // The cell's copies of a chromosome (1 for every chromosome of a euploid
  // gamete).
  int copies(std::int64_t cell, std::int64_t chromosome) const {
    const TruthCell& c = cells[static_cast<std::size_t>(cell)];
    return !c.changedChrom.empty() &&
                   c.changedChrom == chromosomes[static_cast<std::size_t>(chromosome)].name
               ? c.copies
               : 1;
  }
};

// Reads DIR/cells.tsv and DIR/snps.tsv; snps.tsv is read by its header
// (POS, REF, ALT, haplotypes; CHROM, hap0, hap1 and donor when present). A
// malformed line throws naming the file and the line.
Truth readTruth(const std::string& dir);

}  // namespace eval
