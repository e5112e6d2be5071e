#pragma once

// Small matrices of gapfill's tests: cells that carry one of two
// complementary haplotypes without a single wrong call, so that every missing
// SNP of the template that other cells call is decided by their votes, and a
// qualifying pair whose gaps all complete to gREF.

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

// 1200 SNPs. Cells 0 and 1 agree on 1197 co-called SNPs; cell 0 lacks SNPs 3
// and 25, cell 1 (the template, one call more) lacks SNP 7, which cell 0 and
// cell 2 (SNPs 0 to 29 only) call gREF. Every choice of template completes
// to gREF.
inline std::vector<std::string> pairCells() {
  std::string c0(1200, 'R'), c1(1200, 'R'), c2(30, 'R');
  c0[3] = c0[25] = '.';
  c1[7] = '.';
  c2.resize(1200, '.');
  return {c0, c1, c2};
}

// The printed vector of n gREF codes.
inline std::string allRef(int n) {
  std::string text = "@[";
  for (int s = 0; s < n; ++s) text += s ? ", 0" : "0";
  return text + "]";
}

}  // namespace testing_support
