#include "windows.hpp"

#include "threads.hpp"

#include <algorithm>
#include <cmath>

namespace haplomap {

namespace {

struct WindowRead {
  std::int32_t cell;
  std::int32_t snp;  // rank within the window
  float sign;        // +1 ALT, -1 REF, less the SNP's mean over the window's cells
  std::int64_t obs;
};

// Each read's sign less the mean sign of its SNP: a SNP where the donor is
// homozygous shows one allele in every cell and then weighs nothing, where
// it would pull the leading vectors towards "every cell alike".
void centre(std::vector<WindowRead>& reads, std::int32_t snps) {
  std::vector<double> sum(snps, 0.0);
  std::vector<std::int32_t> count(snps, 0);
  for (const WindowRead& r : reads) {
    sum[r.snp] += r.sign;
    ++count[r.snp];
  }
  for (WindowRead& r : reads) r.sign -= static_cast<float>(sum[r.snp] / count[r.snp]);
}

// A fixed pseudo-random start, so that runs repeat exactly.
double startValue(std::uint64_t window, std::uint64_t snp) {
  std::uint64_t z = window * 0x9E3779B97F4A7C15ull + snp + 0x632BE59BD9B4E019ull;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  z ^= z >> 31;
  return (z & 1) ? 1.0 : -1.0;
}

void normalize(std::vector<double>& v) {
  double sum = 0.0;
  for (double x : v) sum += x * x;
  if (sum <= 0.0) return;
  const double scale = 1.0 / std::sqrt(sum);
  for (double& x : v) x *= scale;
}

// Leading singular vectors of the window's signed reads by power iteration:
// the cell vector into `cellValue` (indexed by cell).
void leadingVectors(const std::vector<WindowRead>& reads, std::int32_t snps, std::uint64_t window,
                    std::vector<double>& cellValue, std::vector<double>& snpValue,
                    std::vector<std::int32_t>& cells) {
  snpValue.assign(snps, 0.0);
  for (std::int32_t s = 0; s < snps; ++s) snpValue[s] = startValue(window, s);
  std::vector<double> previous;
  constexpr int kMaxIterations = 100;
  for (int iteration = 0; iteration < kMaxIterations; ++iteration) {
    for (std::int32_t c : cells) cellValue[c] = 0.0;
    for (const WindowRead& r : reads) cellValue[r.cell] += r.sign * snpValue[r.snp];
    double sum = 0.0;
    for (std::int32_t c : cells) sum += cellValue[c] * cellValue[c];
    if (sum <= 0.0) return;
    const double scale = 1.0 / std::sqrt(sum);
    for (std::int32_t c : cells) cellValue[c] *= scale;
    previous.swap(snpValue);
    snpValue.assign(snps, 0.0);
    for (const WindowRead& r : reads) snpValue[r.snp] += r.sign * cellValue[r.cell];
    normalize(snpValue);
    double dot = 0.0;
    for (std::int32_t s = 0; s < snps; ++s) dot += snpValue[s] * previous[s];
    if (1.0 - std::fabs(dot) < 1e-10) break;
  }
}

}  // namespace

namespace {

// One window's result: the cells seen in it (ascending) with their values,
// and its SNPs' values, both as unit vectors of one orientation.
struct Window {
  std::int64_t rankBegin = 0, rankEnd = 0;
  std::vector<std::int32_t> cells;
  std::vector<double> cellValues;
  std::vector<double> snpValues;
};

// Correlation of two windows' values over what they share: their SNPs
// (given by rank) and their cells.
double agreement(const Window& a, const Window& b) {
  double dot = 0.0, aa = 0.0, bb = 0.0;
  for (std::int64_t rank = std::max(a.rankBegin, b.rankBegin);
       rank < std::min(a.rankEnd, b.rankEnd); ++rank) {
    const double x = a.snpValues[rank - a.rankBegin], y = b.snpValues[rank - b.rankBegin];
    dot += x * y;
    aa += x * x;
    bb += y * y;
  }
  const double snps = aa > 0 && bb > 0 ? dot / std::sqrt(aa * bb) : 0.0;
  dot = aa = bb = 0.0;
  std::size_t j = 0;
  for (std::size_t i = 0; i < b.cells.size(); ++i) {
    while (j < a.cells.size() && a.cells[j] < b.cells[i]) ++j;
    if (j < a.cells.size() && a.cells[j] == b.cells[i]) {
      dot += a.cellValues[j] * b.cellValues[i];
      aa += a.cellValues[j] * a.cellValues[j];
      bb += b.cellValues[i] * b.cellValues[i];
    }
  }
  const double cells = aa > 0 && bb > 0 ? dot / std::sqrt(aa * bb) : 0.0;
  return snps + cells;
}

}  // namespace

void startingSigns(const Study& study, std::int32_t chrom, const ModelSettings& model,
                   std::vector<std::int8_t>& signs) {
  const std::int64_t nSnps = static_cast<std::int64_t>(study.chromRows[chrom].size());
  if (nSnps == 0) return;
  std::vector<std::int64_t> first(study.nCells), last(study.nCells);
  std::int64_t reads = 0, cellsSeen = 0;
  for (std::int64_t c = 0; c < study.nCells; ++c) {
    const auto range = cellChromRange(study, c, chrom);
    first[c] = range.first;
    last[c] = range.second;
    reads += range.second - range.first;
    cellsSeen += range.second > range.first;
  }
  if (cellsSeen == 0) return;
  // Sized so that an average cell has about windowReads observations in it;
  // windows overlap by half, so that neighbours share SNPs as well as cells.
  const double perCell = static_cast<double>(reads) / static_cast<double>(cellsSeen);
  const std::int64_t width = std::clamp<std::int64_t>(
      static_cast<std::int64_t>(
          std::ceil(model.windowReads * static_cast<double>(nSnps) / perCell)),
      8, nSnps);
  const std::int64_t halves = std::max<std::int64_t>(2, 2 * nSnps / width);
  const std::int64_t nWindows = halves - 1;
  const auto rankAt = [&](std::int64_t half) { return nSnps * half / halves; };
  const auto rankOf = [&](std::int64_t i) { return study.rowRank[study.obsRow[i]]; };

  std::vector<Window> windows(nWindows);
  // Windows in chunks as the threads come free: their power iterations
  // take from one round to a hundred.
  constexpr std::int64_t kWindowChunk = 8;
  forChunks(nWindows, kWindowChunk, model.threads, [&](std::int64_t from, std::int64_t to) {
    std::vector<double> cellValue(study.nCells, 0.0);
    std::vector<WindowRead> windowReads;
    // Windows start further on, one after the other: each cell's first
    // observation in a window is found by walking on from the last one's.
    std::vector<std::int64_t> cursor(study.nCells);
    for (std::int64_t c = 0; c < study.nCells; ++c)
      cursor[c] = from < to ? firstFromRank(study, first[c], last[c], rankAt(from)) : first[c];
    for (std::int64_t w = from; w < to; ++w) {
      Window& window = windows[w];
      window.rankBegin = rankAt(w);
      window.rankEnd = rankAt(w + 2);
      windowReads.clear();
      for (std::int64_t c = 0; c < study.nCells; ++c) {
        bool seen = false;
        while (cursor[c] < last[c] && rankOf(cursor[c]) < window.rankBegin) ++cursor[c];
        for (std::int64_t i = cursor[c]; i < last[c] && rankOf(i) < window.rankEnd; ++i) {
          const int sign =
              (study.obsAlt[i] > study.obsRef[i]) - (study.obsAlt[i] < study.obsRef[i]);
          if (sign == 0) continue;
          windowReads.push_back({static_cast<std::int32_t>(c),
                                 static_cast<std::int32_t>(rankOf(i) - window.rankBegin),
                                 static_cast<float>(sign), i});
          seen = true;
        }
        if (seen) window.cells.push_back(static_cast<std::int32_t>(c));
      }
      centre(windowReads, static_cast<std::int32_t>(window.rankEnd - window.rankBegin));
      leadingVectors(windowReads, static_cast<std::int32_t>(window.rankEnd - window.rankBegin),
                     static_cast<std::uint64_t>(w), cellValue, window.snpValues, window.cells);
      window.cellValues.reserve(window.cells.size());
      for (std::int32_t c : window.cells) window.cellValues.push_back(cellValue[c]);
    }
  });

  // Each window takes the orientation that agrees with the one before.
  for (std::int64_t w = 1; w < nWindows; ++w)
    if (agreement(windows[w - 1], windows[w]) < 0) {
      for (double& x : windows[w].cellValues) x = -x;
      for (double& x : windows[w].snpValues) x = -x;
    }

  // An observation takes its cell's sign from the window it lies in the
  // middle of: window w owns half w + 1 but the first and last also own the
  // chromosome's ends.
  forSlices(study.nCells, model.threads, [&](std::int64_t from, std::int64_t to, int) {
    for (std::int64_t c = from; c < to; ++c) {
      // The cell's value in the window last looked up: its observations
      // come in rank order, so in one window after another.
      std::int64_t lookedUp = -1;
      double x = 0.0;
      for (std::int64_t i = first[c]; i < last[c]; ++i) {
        const std::int64_t rank = rankOf(i);
        const std::int64_t half = std::min(halves - 1, rank * halves / nSnps);
        // rankAt(half) <= rank holds up to rounding: step back when it does not.
        std::int64_t h = half;
        while (h > 0 && rankAt(h) > rank) --h;
        while (h + 1 < halves && rankAt(h + 1) <= rank) ++h;
        const std::int64_t w = std::clamp<std::int64_t>(h - 1, 0, nWindows - 1);
        if (w != lookedUp) {
          lookedUp = w;
          const Window& window = windows[w];
          const auto at = std::lower_bound(window.cells.begin(), window.cells.end(),
                                           static_cast<std::int32_t>(c));
          x = at == window.cells.end() || *at != c
                  ? 0.0
                  : window.cellValues[static_cast<std::size_t>(at - window.cells.begin())];
        }
        if (x != 0.0) signs[i] = static_cast<std::int8_t>(x > 0 ? 1 : -1);
      }
    }
  });
}

}  // namespace haplomap
