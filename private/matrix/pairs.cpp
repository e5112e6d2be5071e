/*
 * Finds qualifying cell pairs directly on the dense matrix and writes pairs as text. findCellPairs
 * walks the pairs in order and lets countCoexistMatch count each one, storing the per-cell counts
 * for its caller as it goes. The text functions build on one another, from formatDouble for a
 * number through toText for a record to pairListText for the list.
 */
#include "pairs.hpp"

#include <cctype>
#include <cstdio>

#include "utils/error.hpp"

namespace anchorpick {

std::array<std::int64_t, 4> countCoexistMatch(std::span<const Genotype> a,
                                              std::span<const Genotype> b) {
  if (a.size() != b.size())
    suite::fail("cells' genotypes under comparison do not have the same length");
  const auto* pa = reinterpret_cast<const std::uint8_t*>(a.data());
  const auto* pb = reinterpret_cast<const std::uint8_t*>(b.data());
  std::int64_t calledA = 0, calledB = 0, matches = 0, coexist = 0;
  // Byte-wide sums over blocks of 240 SNPs (a multiple of the vector width
  // that cannot overflow a byte) let the compiler count 16 SNPs per
  // instruction; inside a block every count is a sum of comparisons.
  constexpr std::size_t kBlock = 240;
  const std::size_t n = a.size();
  for (std::size_t start = 0; start < n; start += kBlock) {
    const std::size_t end = n - start < kBlock ? n : start + kBlock;
    std::uint8_t ca = 0, cb = 0, cm = 0, cc = 0;
    for (std::size_t s = start; s < end; ++s) {
      // gUnknown is 0, so a nonzero byte is a called SNP.
      const std::uint8_t x = pa[s] != 0;
      const std::uint8_t y = pb[s] != 0;
      ca += x;
      cb += y;
      cc += x & y;
      // Equal codes of a called SNP are a co-called match.
      cm += (pa[s] == pb[s]) & x;
    }
    calledA += ca;
    calledB += cb;
    matches += cm;
    coexist += cc;
  }
  return {calledA, calledB, matches, coexist};
}

std::vector<CellPair> findCellPairs(const GenotypeMatrix& gtMtx, std::int64_t nPairs,
                                    std::span<std::int64_t> cellNSnps, std::int64_t minCoexist,
                                    double dissimLimit) {
  if (nPairs < 0) suite::fail("the number of cell pairs sought must not be negative");
  if (static_cast<std::int64_t>(cellNSnps.size()) < gtMtx.ncells)
    suite::fail("the called-SNP counts must cover every cell");
  std::vector<CellPair> pairs(static_cast<std::size_t>(nPairs));
  std::int64_t found = 0;
  for (std::int64_t i = 0; i + 1 < gtMtx.ncells; ++i) {
    // Also covers `nPairs` of 0: nothing is compared, and nothing is written to the empty vector.
    if (found == nPairs) break;
    for (std::int64_t j = i + 1; j < gtMtx.ncells; ++j) {
      const auto r = countCoexistMatch(gtMtx.cell(i), gtMtx.cell(j));
      // Stored whether or not the pair qualifies. A cell's count does not depend on its partner,
      // so later pairs write the same number again.
      cellNSnps[i] = r[0];
      cellNSnps[j] = r[1];
      if (r[3] >= minCoexist) {
        const double d = static_cast<double>(r[2]) / static_cast<double>(r[3]);
        // With the default limit and 1000 co-called SNPs, up to 9 matches or at least 991 qualify.
        // If a minimum of 0 lets a pair without co-called SNPs through, 0/0 is NaN and both
        // comparisons are false.
        if (d < dissimLimit || d > 1.0 - dissimLimit) pairs[found++] = {i, j, r[3], d};
      }
      if (found == nPairs) break;
    }
  }
  return pairs;
}

// 1 prints as "1" and becomes "1.0", while 0.5 has its point already. Texts such as "1e-05", "nan"
// and "inf" contain a letter and stay as they are.
std::string formatDouble(double value) {
  char buffer[40];
  std::snprintf(buffer, sizeof buffer, "%.16g", value);
  std::string text = buffer;
  for (char c : text)
    if (c == '.' || std::isalpha(static_cast<unsigned char>(c))) return text;
  return text + ".0";
}

std::string toText(const CellPair& pair) {
  return "(cell1: " + std::to_string(pair.cell1) + ", cell2: " + std::to_string(pair.cell2) +
         ", coexistSnps: " + std::to_string(pair.coexistSnps) +
         ", dissimilarity: " + formatDouble(pair.dissimilarity) + ")";
}

std::string pairListText(const std::vector<CellPair>& pairs) {
  std::string text = "@[";
  for (std::size_t k = 0; k < pairs.size(); ++k) {
    if (k > 0) text += ", ";
    text += toText(pairs[k]);
  }
  return text + "]";
}

}  // namespace anchorpick
