#pragma once

#include <cstdint>
#include <vector>

#include "call_matrix.hpp"
#include "pairs.hpp"

namespace anchorpick {

// How the pair search holds the cells it compares. Both give the same pairs.
enum class PairLayout {
  automatic,  // bits when their bitsets take at most kMaxBitsetBytes, else sparse
  bits,       // per cell a bit per SNP for "called" and one for ALT, compared 64 SNPs a word
  sparse,     // the first cell of a pair as bits, the second's called SNPs looked up in them
};

inline constexpr std::int64_t kMaxBitsetBytes = std::int64_t{256} << 20;

// The instructions the bits layout compares words with. All count the same;
// `fastest` takes the best this processor runs, the others are there so that
// each can be checked on any machine that runs it.
enum class WordKernel { fastest, plain, popcnt, avx2 };

// Whether this processor runs `kernel`.
bool runsWordKernel(WordKernel kernel);

struct PairSearchSettings {
  std::int64_t nPairs = 3;
  std::int64_t minCoexistSnps = anchorpick::minCoexistSnps;
  double maxDissim = anchorpick::maxDissim;
  int threads = 1;
  PairLayout layout = PairLayout::automatic;
  bool keepCompared = false;                // fill PairSearchResult::compared
  WordKernel kernel = WordKernel::fastest;  // one this processor runs
};

// One compared pair: its co-called SNPs and how many of them carry the same
// call.
struct ComparedPair {
  std::int64_t cell1 = 0;
  std::int64_t cell2 = 0;
  std::int64_t coexistSnps = 0;
  std::int64_t matches = 0;
};

// Whether a compared pair qualifies: enough co-called SNPs, and the same
// call on almost all of them or on almost none.
inline bool qualifies(const ComparedPair& pair, const PairSearchSettings& settings) {
  if (pair.coexistSnps < settings.minCoexistSnps) return false;
  const double d = static_cast<double>(pair.matches) / static_cast<double>(pair.coexistSnps);
  return d < settings.maxDissim || d > 1.0 - settings.maxDissim;
}

struct PairSearchResult {
  std::vector<CellPair> pairs;  // nPairs records: the qualifying pairs, then empty ones
  // With keepCompared: every pair compared, in search order.
  std::vector<ComparedPair> compared;
};

// findCellPairs on the compact matrix, with the same pairs in the same
// order. Cells with fewer called SNPs than minCoexistSnps can be in no
// qualifying pair and are left out; the others are compared i < j in
// order until nPairs pairs qualify. With several threads, blocks of first
// cells are compared at once and their results taken in search order, so
// the pairs (and the compared pairs) are the same for every thread count.
PairSearchResult searchCellPairs(const CallMatrix& m, const PairSearchSettings& settings);

// The layout `automatic` takes for this matrix and these settings.
PairLayout chosenLayout(const CallMatrix& m, const PairSearchSettings& settings);

}  // namespace anchorpick
