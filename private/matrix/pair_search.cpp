/*
 * Searches cell pairs in order of first, then second cell until enough of them qualify.
 * searchCellPairs drops cells with too few calls, picks a layout and splits the first cells into
 * tiles, which workers draw from a shared counter. The bits layout compares two prepared bitsets
 * with a word kernel chosen once per search; the sparse layout looks one cell's calls up in a
 * bitset built for the tile. Workers write to separate row records, and a single thread then
 * merges these in search order, which makes the result independent of how the work was shared out.
 */
#include "pair_search.hpp"

#include <algorithm>
#include <atomic>

#include <immintrin.h>

#include "utils/error.hpp"
#include "utils/threads.hpp"

namespace anchorpick {

namespace {

// Per cell a word of called SNPs for every 64 SNPs, then as many words of
// the ALT calls among them.
std::size_t blocksPerCell(const CallMatrix& m) {
  // Rounds up, so 65 SNPs take 2 blocks and a cell 2 * 2 = 4 words.
  return (static_cast<std::size_t>(m.nsnps) + 63) / 64;
}

// A call holds the SNP index above its lowest bit, and that bit is set for ALT. Call 131 is SNP 65
// with ALT: it sets bit 1 of word 1 and bit 1 of word blocks + 1. Bits are only added, so the
// words must be zero beforehand.
void setBits(std::span<const std::uint32_t> calls, std::uint64_t* words, std::size_t blocks) {
  for (std::uint32_t call : calls) {
    const std::uint32_t s = call >> 1;
    const std::uint64_t bit = std::uint64_t{1} << (s & 63);
    words[s >> 6] |= bit;
    if (call & 1) words[blocks + (s >> 6)] |= bit;
  }
}

// Undoes setBits by zeroing whole words, which is enough only when given the same calls. The cost
// follows the number of calls, not the number of SNPs.
void clearBits(std::span<const std::uint32_t> calls, std::uint64_t* words, std::size_t blocks) {
  for (std::uint32_t call : calls) {
    const std::uint32_t s = call >> 1;
    words[s >> 6] = 0;
    words[blocks + (s >> 6)] = 0;
  }
}

struct Counts {
  std::int64_t coexist = 0;
  std::int64_t mismatches = 0;
};

// The kernels below count the same: co-called SNPs of two cells' bitsets
// (`blocks` words each of called SNPs, then of ALT calls) and, unless only
// the co-called SNPs are asked for, the co-called SNPs whose calls differ.
// The word loop over words [from, blocks), inlined into each caller so that
// it is compiled for the caller's instruction set (with the popcnt
// instruction or without).
template <bool withMismatches>
[[gnu::always_inline]] inline Counts compareWords(const std::uint64_t* a, const std::uint64_t* b,
                                                  std::size_t from, std::size_t blocks) {
  std::int64_t coexist = 0, mismatches = 0;
  for (std::size_t w = from; w < blocks; ++w) {
    const std::uint64_t both = a[w] & b[w];
    coexist += __builtin_popcountll(both);
    // An ALT bit of 0 means either REF or not called, so the difference counts only where both
    // cells have a call.
    if (withMismatches) mismatches += __builtin_popcountll((a[blocks + w] ^ b[blocks + w]) & both);
  }
  return {coexist, mismatches};
}

template <bool withMismatches>
Counts compareWordsPlain(const std::uint64_t* a, const std::uint64_t* b, std::size_t blocks) {
  return compareWords<withMismatches>(a, b, 0, blocks);
}

// Built with an instruction the processor may lack, so it may be called only after runsWordKernel
// has agreed; wordKernels sees to that.
template <bool withMismatches>
__attribute__((target("popcnt"))) Counts compareWordsPopcnt(const std::uint64_t* a,
                                                            const std::uint64_t* b,
                                                            std::size_t blocks) {
  return compareWords<withMismatches>(a, b, 0, blocks);
}

// Four words (256 SNPs) a step; bits are counted per byte by table lookup
// and summed every 31 steps, before a byte can overflow.
#define SUITE_BYTES_SET(v)                                                 \
  _mm256_add_epi8(_mm256_shuffle_epi8(table, _mm256_and_si256(v, nibble)), \
                  _mm256_shuffle_epi8(table, _mm256_and_si256(_mm256_srli_epi16(v, 4), nibble)))

template <bool withMismatches>
__attribute__((target("avx2,popcnt"))) Counts compareWordsAvx2(const std::uint64_t* a,
                                                               const std::uint64_t* b,
                                                               std::size_t blocks) {
  // Entry k is the number of set bits in k. The 16 entries appear twice because the shuffle looks
  // up each 128-bit half on its own.
  const __m256i table = _mm256_setr_epi8(0, 1, 1, 2, 1, 2, 2, 3, 1, 2, 2, 3, 2, 3, 3, 4, 0, 1, 1, 2,
                                         1, 2, 2, 3, 1, 2, 2, 3, 2, 3, 3, 4);
  // Keeps table indexes within 0 to 15. After the 16-bit shift it also drops the bits that moved
  // in from the neighbouring byte.
  const __m256i nibble = _mm256_set1_epi8(0x0f);
  const __m256i zero = _mm256_setzero_si256();
  __m256i sumCoexist = zero, sumMismatches = zero;
  std::size_t w = 0;
  while (w + 4 <= blocks) {
    // A step adds at most 8 to a byte, so 31 steps reach 248, while a 32nd could reach 256 and
    // wrap to 0. With 130 blocks the first round covers words 0 to 123, the second 124 to 127, and
    // the last two are left to the word loop.
    const std::size_t end = std::min(blocks, w + 4 * 31);
    __m256i byteCoexist = zero, byteMismatches = zero;
    for (; w + 4 <= end; w += 4) {
      const __m256i both =
          _mm256_and_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(a + w)),
                           _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + w)));
      byteCoexist = _mm256_add_epi8(byteCoexist, SUITE_BYTES_SET(both));
      if (withMismatches) {
        const __m256i differ =
            _mm256_xor_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(a + blocks + w)),
                             _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + blocks + w)));
        byteMismatches =
            _mm256_add_epi8(byteMismatches, SUITE_BYTES_SET(_mm256_and_si256(differ, both)));
      }
    }
    // The sum of absolute differences from zero adds each group of eight bytes into a 64-bit lane,
    // which leaves the byte counters free to start again at 0.
    sumCoexist = _mm256_add_epi64(sumCoexist, _mm256_sad_epu8(byteCoexist, zero));
    if (withMismatches)
      sumMismatches = _mm256_add_epi64(sumMismatches, _mm256_sad_epu8(byteMismatches, zero));
  }
  alignas(32) std::int64_t lanes[4];
  // The last words, fewer than four, one at a time.
  Counts counts = compareWords<withMismatches>(a, b, w, blocks);
  _mm256_store_si256(reinterpret_cast<__m256i*>(lanes), sumCoexist);
  counts.coexist += lanes[0] + lanes[1] + lanes[2] + lanes[3];
  _mm256_store_si256(reinterpret_cast<__m256i*>(lanes), sumMismatches);
  counts.mismatches += lanes[0] + lanes[1] + lanes[2] + lanes[3];
  return counts;
}
#undef SUITE_BYTES_SET

using CompareWords = Counts (*)(const std::uint64_t*, const std::uint64_t*, std::size_t);

// `coexistOnly` leaves the mismatches at 0, so matches may be derived only from what `full`
// returns.
struct WordKernels {
  CompareWords coexistOnly;
  CompareWords full;
};

// The kernels asked for; `fastest`: the best this processor runs.
WordKernels wordKernels(WordKernel kernel) {
  // `fastest` is replaced by a concrete kernel first, so the check below covers both a chosen
  // kernel and one named by the caller.
  if (kernel == WordKernel::fastest)
    kernel = runsWordKernel(WordKernel::avx2)     ? WordKernel::avx2
             : runsWordKernel(WordKernel::popcnt) ? WordKernel::popcnt
                                                  : WordKernel::plain;
  if (!runsWordKernel(kernel)) suite::fail("this processor cannot run the comparison asked for");
  switch (kernel) {
    case WordKernel::avx2:
      return {compareWordsAvx2<false>, compareWordsAvx2<true>};
    case WordKernel::popcnt:
      return {compareWordsPopcnt<false>, compareWordsPopcnt<true>};
    default:
      return {compareWordsPlain<false>, compareWordsPlain<true>};
  }
}

// The same with the second cell's calls looked up in the first's bitset.
Counts compareCalls(const std::uint64_t* a, std::size_t blocks,
                    std::span<const std::uint32_t> calls) {
  // Takes one step per call of the second cell, however many SNPs the matrix has. If the first
  // cell has SNP 65 as REF, call 131 finds it called, and (0 ^ 131) & 1 = 1 makes it a mismatch.
  std::int64_t coexist = 0, mismatches = 0;
  for (std::uint32_t call : calls) {
    const std::uint32_t s = call >> 1;
    const std::uint64_t called = (a[s >> 6] >> (s & 63)) & 1;
    coexist += static_cast<std::int64_t>(called);
    mismatches +=
        static_cast<std::int64_t>(called & (((a[blocks + (s >> 6)] >> (s & 63)) ^ call) & 1));
  }
  return {coexist, mismatches};
}

// What one first cell yielded, by ascending second cell. A row belongs to a single tile, so one
// worker fills it and no lock is needed.
struct RowResult {
  std::vector<ComparedPair> qualifying;
  std::vector<ComparedPair> compared;  // with keepCompared only
};

}  // namespace

// The avx2 kernel needs popcnt too, because its leftover words go through the word loop.
bool runsWordKernel(WordKernel kernel) {
  __builtin_cpu_init();
  switch (kernel) {
    case WordKernel::avx2:
      return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("popcnt");
    case WordKernel::popcnt:
      return __builtin_cpu_supports("popcnt");
    default:
      return true;
  }
}

PairLayout chosenLayout(const CallMatrix& m, const PairSearchSettings& settings) {
  if (settings.layout != PairLayout::automatic) return settings.layout;
  std::int64_t eligible = 0;
  for (std::int64_t c = 0; c < m.ncells; ++c)
    eligible += m.calledSnps(c) >= settings.minCoexistSnps;
  // Taken in doubles so that a huge matrix cannot overflow the product. With 1,000,000 SNPs a cell
  // takes 2 * 15625 words or 250,000 bytes, so 1073 eligible cells still fit the limit of
  // 268,435,456 bytes and 1074 do not.
  const double bytes =
      static_cast<double>(eligible) * static_cast<double>(2 * blocksPerCell(m)) * 8.0;
  return bytes <= static_cast<double>(kMaxBitsetBytes) ? PairLayout::bits : PairLayout::sparse;
}

PairSearchResult searchCellPairs(const CallMatrix& m, const PairSearchSettings& settings) {
  if (settings.nPairs < 0) suite::fail("the number of cell pairs sought must not be negative");
  PairSearchResult result;
  // Sized up front, so the early returns below already hand back the promised number of empty
  // records.
  result.pairs.resize(static_cast<std::size_t>(settings.nPairs));
  if (settings.nPairs == 0) return result;
  std::vector<std::int64_t> cells;
  // Ascending order is kept, so a smaller position in `cells` also means a smaller cell number.
  // From here on rows and second cells are positions in this list.
  for (std::int64_t c = 0; c < m.ncells; ++c)
    if (m.calledSnps(c) >= settings.minCoexistSnps) cells.push_back(c);
  const std::size_t n = cells.size();
  if (n < 2) return result;

  const PairLayout layout = chosenLayout(m, settings);
  const std::size_t blocks = blocksPerCell(m);
  const std::size_t words = 2 * blocks;
  const bool bits = layout == PairLayout::bits;
  std::vector<std::uint64_t> bitsets;
  if (bits) {
    bitsets.assign(n * words, 0);
    for (std::size_t k = 0; k < n; ++k)
      setBits(m.cell(cells[k]), bitsets.data() + k * words, blocks);
  }
  const WordKernels kernels = wordKernels(settings.kernel);
  // Without the table, a pair with too few co-called SNPs needs no more.
  const CompareWords firstKernel = settings.keepCompared ? kernels.full : kernels.coexistOnly;
  const int threads = std::max(1, settings.threads);
  // Rows of first cells compared as one tile: their bitsets stay in cache
  // while each second cell passes by once.
  const std::size_t tileRows = bits ? 16 : 2;
  // One buffer per worker, kept from chunk to chunk; the bits layout leaves them empty.
  std::vector<std::vector<std::uint64_t>> scratch(static_cast<std::size_t>(threads));

  auto compareTile = [&](std::size_t r0, std::size_t r1, std::vector<RowResult>& rows,
                         std::size_t rowBase, std::vector<std::uint64_t>& dense) {
    if (!bits) {
      // New words are zeroed only when the buffer first grows. Later tiles rely on the clearing at
      // the end of this function.
      dense.resize(tileRows * words, 0);
      for (std::size_t r = r0; r < r1; ++r)
        setBits(m.cell(cells[r]), dense.data() + (r - r0) * words, blocks);
    }
    for (std::size_t j = r0 + 1; j < n; ++j) {
      // Keeps the first cell before the second inside the tile too: with rows 4 and 5, second cell
      // 5 meets row 4 only.
      const std::size_t rEnd = std::min(r1, j);
      for (std::size_t r = r0; r < rEnd; ++r) {
        Counts c;
        if (bits) {
          const std::uint64_t* x = bitsets.data() + r * words;
          const std::uint64_t* y = bitsets.data() + j * words;
          c = firstKernel(x, y, blocks);
          // The first pass left the mismatches at 0, so without this second one each pair with
          // enough co-called SNPs would pass as a full match. Pairs below the minimum keep that 0,
          // but `qualifies` turns them down before it looks at matches.
          if (!settings.keepCompared && c.coexist >= settings.minCoexistSnps)
            c = kernels.full(x, y, blocks);
        } else {
          c = compareCalls(dense.data() + (r - r0) * words, blocks, m.cell(cells[j]));
        }
        const ComparedPair pair{cells[r], cells[j], c.coexist, c.coexist - c.mismatches};
        RowResult& row = rows[r - rowBase];
        if (settings.keepCompared) row.compared.push_back(pair);
        if (qualifies(pair, settings)) row.qualifying.push_back(pair);
      }
    }
    if (!bits)
      for (std::size_t r = r0; r < r1; ++r)
        clearBits(m.cell(cells[r]), dense.data() + (r - r0) * words, blocks);
  };

  std::int64_t found = 0;
  std::size_t rowBegin = 0;
  // Starts with one tile and doubles, so a search that is satisfied early wastes little work. In
  // the bits layout with 8 threads the chunks grow from 16 rows through 32 and 64 up to 512.
  std::size_t chunkRows = tileRows;
  const std::size_t maxChunkRows = tileRows * static_cast<std::size_t>(threads) * 4;
  // The last eligible cell has no later partner and is never a first cell.
  while (rowBegin + 1 < n && found < settings.nPairs) {
    const std::size_t rowEnd = std::min(n - 1, rowBegin + chunkRows);
    std::vector<RowResult> rows(rowEnd - rowBegin);
    const std::size_t tiles = (rowEnd - rowBegin + tileRows - 1) / tileRows;
    std::atomic<std::size_t> nextTile{0};
    auto work = [&](std::size_t worker) {
      for (std::size_t t; (t = nextTile.fetch_add(1)) < tiles;) {
        const std::size_t r0 = rowBegin + t * tileRows;
        compareTile(r0, std::min(rowEnd, r0 + tileRows), rows, rowBegin, scratch[worker]);
      }
    };
    // No more workers than threads, since a worker's number picks its scratch buffer.
    const std::size_t workers = std::min<std::size_t>(static_cast<std::size_t>(threads), tiles);
    suite::runTasks(std::max<std::size_t>(workers, 1), work);
    // Taken in search order: by first cell, then by second.
    for (RowResult& row : rows) {
      // Marks where the compared list must end: at the pair that filled the result. The chunk may
      // have compared further pairs, and keeping them would make the list depend on the chunk
      // size. -1 matches no cell, so other rows are copied whole.
      std::int64_t stopCell = -1;
      for (const ComparedPair& q : row.qualifying) {
        result.pairs[found++] = {
            q.cell1, q.cell2, q.coexistSnps,
            static_cast<double>(q.matches) / static_cast<double>(q.coexistSnps)};
        if (found == settings.nPairs) {
          stopCell = q.cell2;
          break;
        }
      }
      for (const ComparedPair& p : row.compared) {
        result.compared.push_back(p);
        if (p.cell2 == stopCell) break;
      }
      if (found == settings.nPairs) break;
    }
    rowBegin = rowEnd;
    chunkRows = std::min(maxChunkRows, chunkRows * 2);
  }
  return result;
}

}  // namespace anchorpick
