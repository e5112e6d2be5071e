#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "genotype_matrix.hpp"

namespace anchorpick {

// A pair qualifies when the share of co-called SNPs on which its cells agree
// is below maxDissim or above 1 - maxDissim.
inline constexpr double maxDissim = 0.0099;
// Co-called SNPs a pair needs before its agreement counts.
inline constexpr std::int64_t minCoexistSnps = 1000;

// One qualifying pair of cells; dissimilarity is the share of agreement.
struct CellPair {
  std::int64_t cell1 = 0;
  std::int64_t cell2 = 0;
  std::int64_t coexistSnps = 0;
  double dissimilarity = 0.0;
};

// Called SNPs of the first cell, of the second cell, co-called SNPs with the
// same code (matches), and co-called SNPs. Cells of different lengths throw
// "cells' genotypes under comparison do not have the same length".
std::array<std::int64_t, 4> countCoexistMatch(std::span<const Genotype> a,
                                              std::span<const Genotype> b);

// Compares cells i < j in order until `nPairs` pairs qualify and returns
// `nPairs` records: the qualifying pairs in discovery order, then empty
// records. Each compared cell's called SNPs go into cellNSnps (at least
// ncells long); cells never compared keep their values.
std::vector<CellPair> findCellPairs(const GenotypeMatrix& gtMtx, std::int64_t nPairs,
                                    std::span<std::int64_t> cellNSnps,
                                    std::int64_t minCoexist = minCoexistSnps,
                                    double dissimLimit = maxDissim);

// "%.16g", with ".0" appended when the text has neither a point nor a letter.
std::string formatDouble(double value);

// (cell1: 0, cell2: 7, coexistSnps: 1532, dissimilarity: 0.9973890339425587)
std::string toText(const CellPair& pair);

// "@[" + the records' texts joined by ", " + "]".
std::string pairListText(const std::vector<CellPair>& pairs);

}  // namespace anchorpick
