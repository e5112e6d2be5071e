// The compact matrix against the dense one on seeded random matrices: the
// loading, the pair search (both layouts, one and several threads), the
// selection's lines and the inference pass give the same results.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "fixtures.hpp"
#include "gapfill/inference.hpp"
#include "matrix/call_matrix.hpp"
#include "matrix/pair_search.hpp"
#include "matrix/selection.hpp"
#include "matrix_fixtures.hpp"
#include "utils/error.hpp"
#include "utils/linereader.hpp"

namespace {

using anchorpick::PairLayout;
using suite::Genotype;
using testing_support::Captured;

struct RandomCase {
  std::vector<std::string> cells;
  std::int64_t minShared = 0;
  std::int64_t nPairs = 0;
  double maxDissim = 0.0;
};

// Cells copy one haplotype or its complement with a few miscalls, so that
// pairs qualify; some cells have no call, some fewer than the minimum, and
// some are copies of another (pairs of equal co-called SNPs).
RandomCase randomCase(std::mt19937_64& random) {
  auto below = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
  RandomCase c;
  const int nsnps = 1 + below(400);
  const int ncells = 1 + below(14);
  c.minShared = 1 + below(60);
  c.nPairs = 1 + below(5);
  c.maxDissim = below(3) == 0 ? 0.0 : 0.02 * (1 + below(10));
  std::string hap(static_cast<std::size_t>(nsnps), 'R');
  for (char& h : hap) h = below(2) ? 'A' : 'R';
  for (int k = 0; k < ncells; ++k) {
    if (k > 0 && below(6) == 0) {
      c.cells.push_back(c.cells[below(k)]);
      continue;
    }
    std::string calls(static_cast<std::size_t>(nsnps), '.');
    const int kind = below(6);
    const double share = kind == 0 ? 0.0 : kind == 1 ? 0.02 : 0.2 + 0.8 * (below(100) / 100.0);
    const bool other = below(2);
    const int errorsIn = kind == 5 ? 3 : 200;
    for (int s = 0; s < nsnps; ++s) {
      if (below(1000) >= share * 1000) continue;
      bool alt = (hap[s] == 'A') != other;
      if (below(errorsIn) == 0) alt = !alt;
      calls[s] = alt ? 'A' : 'R';
    }
    c.cells.push_back(calls);
  }
  return c;
}

bool samePairs(const std::vector<anchorpick::CellPair>& x,
               const std::vector<anchorpick::CellPair>& y) {
  if (x.size() != y.size()) return false;
  for (std::size_t k = 0; k < x.size(); ++k)
    if (x[k].cell1 != y[k].cell1 || x[k].cell2 != y[k].cell2 ||
        x[k].coexistSnps != y[k].coexistSnps || x[k].dissimilarity != y[k].dissimilarity)
      return false;
  return true;
}

TEST(CompactAgainstDense, SameLoadPairsSelectionAndInference) {
  std::mt19937_64 random(20261222);
  fixtures::TempDir work;
  int qualified = 0, fellBack = 0, inferred = 0;
  for (int round = 0; round < 300; ++round) {
    SCOPED_TRACE(round);
    const RandomCase c = randomCase(random);
    const anchorpick::GenotypeMatrix dense = testing_support::matrixOf(c.cells);

    // The loader, on the file with its entries shuffled and a few repeated
    // with another call first (the last entry read wins).
    std::string text = testing_support::mtxTextOf(dense);
    std::vector<std::string> lines;
    for (std::size_t at = 0; at < text.size();) {
      const std::size_t end = text.find('\n', at);
      lines.push_back(text.substr(at, end - at + 1));
      at = end + 1;
    }
    std::vector<std::string> entries(lines.begin() + 2, lines.end());
    std::shuffle(entries.begin(), entries.end(), random);
    std::string shuffled = lines[0] + lines[1];
    for (const std::string& e : entries) {
      if (random() % 7 == 0) {
        std::string flipped = e;
        flipped[flipped.size() - 2] = flipped[flipped.size() - 2] == '1' ? '2' : '1';
        shuffled += flipped;
      }
      shuffled += e;
    }
    for (const std::string& file : {text, shuffled}) {
      suite::LineReader in(file, "m.mtx");
      Captured out;
      const anchorpick::LoadedCalls loaded = anchorpick::loadCallMatrix(in, out.file());
      const anchorpick::GenotypeMatrix back = anchorpick::toGenotypeMatrix(loaded.calls);
      ASSERT_EQ(
          std::vector<Genotype>(back.codes.get(), back.codes.get() + back.ncells * back.nsnps),
          std::vector<Genotype>(dense.codes.get(), dense.codes.get() + dense.ncells * dense.nsnps));
    }
    const anchorpick::CallMatrix compact = anchorpick::toCallMatrix(dense);

    // The pair search.
    std::vector<std::int64_t> counts(c.cells.size(), 0);
    const auto densePairs =
        anchorpick::findCellPairs(dense, c.nPairs, counts, c.minShared, c.maxDissim);
    qualified += densePairs.front().coexistSnps != 0;
    std::vector<anchorpick::ComparedPair> firstCompared;
    for (PairLayout layout : {PairLayout::bits, PairLayout::sparse}) {
      for (int threads : {1, 3}) {
        for (bool keep : {false, true}) {
          anchorpick::PairSearchSettings s{c.nPairs, c.minShared, c.maxDissim,
                                           threads,  layout,      keep};
          const auto found = anchorpick::searchCellPairs(compact, s);
          EXPECT_TRUE(samePairs(found.pairs, densePairs))
              << anchorpick::pairListText(found.pairs) << " against "
              << anchorpick::pairListText(densePairs);
          if (!keep) continue;
          // Every compared pair counts as the dense comparison does, and the
          // same pairs are compared whatever the layout and threads.
          for (const auto& p : found.compared) {
            const auto r = anchorpick::countCoexistMatch(dense.cell(p.cell1), dense.cell(p.cell2));
            EXPECT_EQ(p.coexistSnps, r[3]);
            EXPECT_EQ(p.matches, r[2]);
          }
          if (firstCompared.empty()) firstCompared = found.compared;
          EXPECT_EQ(found.compared.size(), firstCompared.size());
        }
      }
    }
    // Every word kernel this processor runs counts as the others do (the
    // default takes the fastest, so the others run nowhere else).
    for (anchorpick::WordKernel kernel :
         {anchorpick::WordKernel::plain, anchorpick::WordKernel::popcnt,
          anchorpick::WordKernel::avx2}) {
      if (!anchorpick::runsWordKernel(kernel)) continue;
      for (bool keep : {false, true}) {
        anchorpick::PairSearchSettings s{c.nPairs,         c.minShared, c.maxDissim, 1,
                                         PairLayout::bits, keep,        kernel};
        const auto found = anchorpick::searchCellPairs(compact, s);
        EXPECT_TRUE(samePairs(found.pairs, densePairs)) << "kernel " << static_cast<int>(kernel);
        if (!keep) continue;
        ASSERT_EQ(found.compared.size(), firstCompared.size());
        for (std::size_t k = 0; k < found.compared.size(); ++k) {
          EXPECT_EQ(found.compared[k].coexistSnps, firstCompared[k].coexistSnps);
          EXPECT_EQ(found.compared[k].matches, firstCompared[k].matches);
        }
      }
    }

    // The selection prints the same lines and picks the same cell.
    Captured denseOut, compactOut;
    testing::internal::CaptureStderr();
    const std::int64_t denseCell =
        anchorpick::selectTemplateCell(dense, c.nPairs, denseOut.file(), c.minShared, c.maxDissim);
    const std::string denseErr = testing::internal::GetCapturedStderr();
    testing::internal::CaptureStderr();
    anchorpick::PairSearchSettings s{c.nPairs, c.minShared,           c.maxDissim,
                                     2,        PairLayout::automatic, false};
    const auto selection = anchorpick::selectTemplateCell(compact, s, compactOut.file());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), denseErr);
    EXPECT_EQ(selection.templateCell, denseCell);
    EXPECT_EQ(compactOut.text(), denseOut.text());
    fellBack += !denseErr.empty();

    // The inference pass, stopped and whole, with a random number of anchors.
    gapfill::GapfillSettings settings;
    settings.nAnchorSnps = 1 + static_cast<std::int64_t>(random() % 12);
    for (bool all : {false, true}) {
      settings.inferAll = all;
      const auto templateGeno = dense.cell(denseCell);
      const auto want = gapfill::inferSnpGeno(templateGeno, dense, 0.99, settings);
      const auto got = gapfill::inferSnpGeno(templateGeno, compact, 0.99, settings);
      EXPECT_EQ(got, want);
      for (std::size_t k = 0; k < want.size(); ++k)
        inferred += templateGeno[k] == suite::gUnknown && want[k] != suite::gUnknown;
    }
  }
  // The cases reach every path: pairs found, none found, SNPs inferred.
  EXPECT_GT(qualified, 50);
  EXPECT_GT(fellBack, 50);
  EXPECT_GT(inferred, 1000);
}

// Files that need a message read the same with threads: the lines that
// need one are read again in order, so the message and its line number are
// those of one thread.
TEST(CompactLoading, ThreadsGiveTheSameMessages) {
  fixtures::TempDir work;
  const std::string b = "%%MatrixMarket matrix coordinate integer general\n3 2 9\n";
  const std::string entries = "1 1 1\n2 1 2\n3 1 1\n1 2 2\n2 2 1\n";
  for (const std::string& file :
       {b + entries + "3 2 3\n", b + entries + "4 1 1\n", b + entries + "\n\n1 x 1\n",
        b + entries + "2 2\r\n", b + "1 1 1\r\n" + entries + "1 3 1\n"}) {
    SCOPED_TRACE(file);
    std::string want;
    try {
      suite::LineReader in(file, work / "m.mtx");
      Captured out;
      anchorpick::loadCallMatrix(in, out.file());
    } catch (const suite::FatalError& e) {
      want = e.what();
    }
    ASSERT_FALSE(want.empty());
    fixtures::writeFile(work / "m.mtx", file);
    for (std::size_t block : {1, 7, 64}) {
      Captured out;
      EXPECT_THROW(
          {
            try {
              anchorpick::loadCallMatrixFile(work / "m.mtx", out.file(), 4, block);
            } catch (const suite::FatalError& e) {
              EXPECT_EQ(std::string(e.what()), want);
              throw;
            }
          },
          suite::FatalError);
    }
  }
}

// One chromosome per run of SNPs: a pass with every SNP its own run finds
// no anchor, so nothing is inferred; one run over all SNPs is the pass
// without chromosomes.
TEST(CompactInference, AnchorsStayInTheirChromosome) {
  std::vector<std::string> cells = {"RARA.RARAR", "RARARRARAR", "RARARRARAR", "RARARRARAR"};
  const auto dense = testing_support::matrixOf(cells);
  const auto compact = anchorpick::toCallMatrix(dense);
  gapfill::GapfillSettings settings;
  settings.nAnchorSnps = 3;
  const auto whole = gapfill::inferSnpGeno(dense.cell(0), compact, 0.99, settings);
  EXPECT_EQ(whole[4], suite::gREF);
  EXPECT_EQ(gapfill::inferSnpGeno(dense.cell(0), compact, 0.99, settings, {0}), whole);
  std::vector<std::int64_t> each(10);
  for (int s = 0; s < 10; ++s) each[s] = s;
  EXPECT_EQ(gapfill::inferSnpGeno(dense.cell(0), compact, 0.99, settings, each)[4],
            suite::gUnknown);
}

}  // namespace

// Long fully called cells fill every byte of the AVX2 kernel's per-byte sums
// for many steps in a row: the sums must be flushed before a byte wraps.
TEST(CompactPairSearch, WordKernelsCountLongFullCells) {
  const std::size_t nsnps = 20000 + 37;  // past several flushes, with a tail
  std::string first(nsnps, 'A'), second(nsnps, 'A');
  for (std::size_t s = 0; s < nsnps; s += 3) second[s] = 'R';  // 6 679 mismatches
  const anchorpick::CallMatrix compact =
      anchorpick::toCallMatrix(testing_support::matrixOf({first, second}));
  for (anchorpick::WordKernel kernel :
       {anchorpick::WordKernel::plain, anchorpick::WordKernel::popcnt, anchorpick::WordKernel::avx2,
        anchorpick::WordKernel::fastest}) {
    if (!anchorpick::runsWordKernel(kernel)) continue;
    anchorpick::PairSearchSettings s;
    s.minCoexistSnps = 1;
    s.keepCompared = true;
    s.layout = PairLayout::bits;
    s.kernel = kernel;
    const auto found = anchorpick::searchCellPairs(compact, s);
    ASSERT_EQ(found.compared.size(), 1u);
    EXPECT_EQ(found.compared[0].coexistSnps, static_cast<std::int64_t>(nsnps))
        << "kernel " << static_cast<int>(kernel);
    EXPECT_EQ(found.compared[0].matches, static_cast<std::int64_t>(nsnps - (nsnps + 2) / 3))
        << "kernel " << static_cast<int>(kernel);
  }
}
