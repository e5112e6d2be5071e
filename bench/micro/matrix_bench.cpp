// The matrix hot paths: loading a genotype matrix into the dense matrix
// (anchorpick, gapfill), comparing two cells, and snptally's sort pass.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <vector>

#include "data.hpp"
#include "matrix/genotype_matrix.hpp"
#include "matrix/pairs.hpp"
#include "snptally/matrices.hpp"
#include "utils/linereader.hpp"
#include "utils/mtx.hpp"

namespace {

// A study's shape: 300 cells and 150 000 SNPs with 5 % of the places called,
// 2.25 million entries (about 30 MB of text).
constexpr std::int64_t kSnps = 150'000;
constexpr std::int64_t kCells = 300;
constexpr double kDensity = 0.05;

const std::string& sortedMatrix() {
  static const std::string text = bench::genotypeMatrixText(kSnps, kCells, kDensity, true, 1);
  return text;
}

const std::string& unsortedMatrix() {
  static const std::string text = bench::genotypeMatrixText(kSnps, kCells, kDensity, false, 1);
  return text;
}

// Entry lines: every line after the banner and the size line.
std::int64_t entriesOf(const std::string& text) {
  return static_cast<std::int64_t>(std::count(text.begin(), text.end(), '\n')) - 2;
}

// The loader prints its size lines; they go nowhere here.
std::FILE* discard() {
  static std::FILE* sink = std::fopen("/dev/null", "w");
  return sink;
}

void loadGenotypeMatrixFromMemory(benchmark::State& state) {
  const std::string& text = sortedMatrix();
  for (auto _ : state) {
    suite::LineReader in(text, "study.mtx");
    anchorpick::LoadedMatrix loaded = anchorpick::loadGenotypeMatrix(in, discard());
    benchmark::DoNotOptimize(loaded.gtMtx.codes.get());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
  state.SetItemsProcessed(state.iterations() * entriesOf(text));
}
BENCHMARK(loadGenotypeMatrixFromMemory)->Unit(benchmark::kMillisecond);

// The same through the file reader, the file in the page cache.
void loadGenotypeMatrixFromFile(benchmark::State& state) {
  const std::string& text = sortedMatrix();
  bench::ScratchDir dir;
  bench::writeText(dir / "study.mtx", text);
  for (auto _ : state) {
    suite::LineReader in(dir / "study.mtx");
    anchorpick::LoadedMatrix loaded = anchorpick::loadGenotypeMatrix(in, discard());
    benchmark::DoNotOptimize(loaded.gtMtx.codes.get());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
  state.SetItemsProcessed(state.iterations() * entriesOf(text));
}
BENCHMARK(loadGenotypeMatrixFromFile)->Unit(benchmark::kMillisecond);

// Two cells over all SNPs of a study, each called at a share range(0)/100 of
// them; items are SNP pairs.
void countCoexistMatch(benchmark::State& state) {
  const double called = static_cast<double>(state.range(0)) / 100.0;
  bench::Draws draws{2};
  std::vector<suite::Genotype> a(kSnps), b(kSnps);
  for (std::int64_t s = 0; s < kSnps; ++s) {
    a[s] = draws.unit() < called ? (draws.next() & 1 ? suite::gALT : suite::gREF) : suite::gUnknown;
    b[s] = draws.unit() < called ? (draws.next() & 1 ? suite::gALT : suite::gREF) : suite::gUnknown;
  }
  for (auto _ : state) benchmark::DoNotOptimize(anchorpick::countCoexistMatch(a, b));
  state.SetItemsProcessed(state.iterations() * kSnps);
}
BENCHMARK(countCoexistMatch)->Arg(5)->Arg(30);

// snptally's sort pass over one matrix file as the walk leaves it (SNP after
// SNP): readMtx alone, then readMtx and sortWriteMtx; items are entries.
void readMtx(benchmark::State& state) {
  bench::ScratchDir dir;
  bench::writeText(dir / "gt.mtx", unsortedMatrix());
  std::int64_t entries = 0;
  for (auto _ : state) {
    const suite::Mtx mtx = suite::readMtx(dir / "gt.mtx");
    entries = static_cast<std::int64_t>(mtx.lines.size());
  }
  state.SetItemsProcessed(state.iterations() * entries);
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(unsortedMatrix().size()));
}
BENCHMARK(readMtx)->Unit(benchmark::kMillisecond);

void readMtxSortWriteMtx(benchmark::State& state) {
  bench::ScratchDir dir;
  bench::writeText(dir / "gt.mtx", unsortedMatrix());
  std::int64_t entries = 0;
  for (auto _ : state) {
    suite::Mtx mtx = suite::readMtx(dir / "gt.mtx");
    entries = static_cast<std::int64_t>(mtx.lines.size());
    suite::sortWriteMtx(mtx, dir / "sorted.mtx");
  }
  state.SetItemsProcessed(state.iterations() * entries);
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(unsortedMatrix().size()));
}
BENCHMARK(readMtxSortWriteMtx)->Unit(benchmark::kMillisecond);

// What replaced that pass: the same entries kept in memory as the walk adds
// them, then the three matrices sorted and written at once on `threads`
// threads (the argument); items are entries of one matrix, as above.
void writeSortedMatrices(benchmark::State& state) {
  bench::ScratchDir dir;
  const suite::Mtx mtx = suite::readMtxFrom(unsortedMatrix(), "gt.mtx");
  const std::array<std::string, 3> paths = {dir / "gt.mtx", dir / "total.mtx", dir / "alt.mtx"};
  for (auto _ : state) {
    suite::CalledEntries kept(static_cast<std::size_t>(kCells));
    std::int64_t row = 0;
    for (const suite::MtxEntry& e : mtx.lines) {
      if (e.row != row) {
        kept.startRow();
        row = e.row;
      }
      kept.add(e.column, e.value, 3, e.value == 2 ? 3 : 0);
    }
    suite::writeSortedMatrices(kept, kCells, paths, static_cast<int>(state.range(0)));
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(mtx.lines.size()));
}
BENCHMARK(writeSortedMatrices)->Arg(1)->Arg(8)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
