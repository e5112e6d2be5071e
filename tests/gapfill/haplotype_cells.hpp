#pragma once

// A matrix of cells that carry one of two complementary haplotypes without
// a single wrong call, so that every missing SNP of the template that other
// cells call is decided by their votes.

#include <string>
#include <vector>

namespace testing_support {

// The template's haplotype: 'R' or 'A' at each SNP, in an irregular pattern.
inline std::string templateHaplotype(int nsnps) {
  std::string hap(static_cast<std::size_t>(nsnps), 'R');
  for (int s = 0; s < nsnps; ++s)
    if ((s * s * 7 + s * 3) % 5 < 2) hap[s] = 'A';
  return hap;
}

// Cell 0 is the template and lacks every third SNP (from SNP 1) besides the
// SNPs no cell of its stripe calls; even cells carry its haplotype, odd
// cells the other one. Each cell misses one SNP in five.
inline std::vector<std::string> haplotypeCells(int nsnps, int ncells) {
  const std::string hap = templateHaplotype(nsnps);
  std::vector<std::string> cells;
  for (int c = 0; c < ncells; ++c) {
    std::string calls(static_cast<std::size_t>(nsnps), '.');
    for (int s = 0; s < nsnps; ++s) {
      if ((s * 13 + c * 7) % 5 == 0 || (c == 0 && s % 3 == 1)) continue;
      const bool same = c % 2 == 0;
      calls[s] = same ? hap[s] : (hap[s] == 'R' ? 'A' : 'R');
    }
    cells.push_back(calls);
  }
  return cells;
}

}  // namespace testing_support
