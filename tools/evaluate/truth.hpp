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
};

struct Truth {
  std::vector<TruthCell> cells;  // the listed cells, in list order
  std::unordered_map<std::string, std::int64_t> cellOfBarcode;
  std::vector<std::int64_t> snpPos;  // sorted, 1-based
  std::string ref, alt;              // one base per SNP
  // One character per SNP and cell, SNP-major: '0' or '1' for the haplotype,
  // 'x' at a doublet whose two gametes differ.
  std::string haplotypes;

  char haplotype(std::int64_t snp, std::int64_t cell) const {
    return haplotypes[static_cast<std::size_t>(snp) * cells.size() +
                      static_cast<std::size_t>(cell)];
  }
  // Index of the SNP at a position, or -1.
  std::int64_t snpAt(std::int64_t pos) const;
};

// Reads DIR/cells.tsv and DIR/snps.tsv; a malformed line throws naming the
// file and the line.
Truth readTruth(const std::string& dir);

}  // namespace eval
