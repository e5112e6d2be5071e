// Matching a cell against the template on anchor SNPs around a missing SNP.
#include <gtest/gtest.h>

#include <cmath>

#include "gapfill/matching.hpp"
#include "matrix_fixtures.hpp"

namespace {

using suite::gALT;
using suite::gREF;
using suite::gUnknown;
using testing_support::matrixOf;

TEST(SliceColumn, GivesEveryCellsCodeAtTheSnp) {
  auto m = matrixOf({"R.A", "..R", "A.."});
  EXPECT_EQ(gapfill::sliceColumn(m, 1),
            (std::vector<suite::Genotype>{gUnknown, gUnknown, gUnknown}));
  EXPECT_EQ(gapfill::sliceColumn(m, 0), (std::vector<suite::Genotype>{gREF, gUnknown, gALT}));
}

struct AnchorCase {
  const char* name;
  std::string cell;       // the cell's calls
  std::string templated;  // the template working vector
  std::int64_t snp;
  std::vector<std::int64_t> anchors;
};

void PrintTo(const AnchorCase& c, std::ostream* os) {
  *os << c.name;
}

class Anchors : public testing::TestWithParam<AnchorCase> {};

TEST_P(Anchors, NearestUsableSnpsDownstreamFirst) {
  const AnchorCase& c = GetParam();
  auto m = matrixOf({c.templated, c.cell});
  auto found = gapfill::findAnchorSnps(m, m.cell(0), 1, c.snp, m.nsnps);
  EXPECT_EQ(found, c.anchors);
}

INSTANTIATE_TEST_SUITE_P(
    Searches, Anchors,
    testing::Values(
        // Both called everywhere, SNP i included: it never becomes an anchor.
        AnchorCase{
            "FirstSnp", "RRRRRRRRRRRRR", "RRRRRRRRRRRRR", 0, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
        AnchorCase{
            "LastSnp", "RRRRRRRRRRRRR", "RRRRRRRRRRRRR", 12, {11, 10, 9, 8, 7, 6, 5, 4, 3, 2}},
        AnchorCase{"Middle", "RRRRRRRRRRRRR", "RRRRRRRRRRRRR", 6, {7, 5, 8, 4, 9, 3, 10, 2, 11, 1}},
        // Only the template lacks a call at SNP 11, so the search passes it
        // over; nine anchors after distance 5 become eleven at distance 6.
        AnchorCase{"NineGrowToEleven",
                   "RRRRRRRRRRRRRRRRRRRRR",
                   "RRRRRRRRRRR.RRRRRRRRR",
                   10,
                   {9, 12, 8, 13, 7, 14, 6, 15, 5, 16, 4}},
        // Calls and disagreements alike: only having a call counts.
        AnchorCase{"CellLacksCalls", "AR.RAR..R", "RRRRRRRRR", 4, {5, 3, 1, 8, 0}},
        // Too few usable SNPs: the search ends at both ends of the range.
        AnchorCase{"TooFew", "R..A.R.", ".RRRRRR", 2, {3, 5}},
        AnchorCase{"None", "...A...", "RRR.RRR", 3, {}}),
    [](const testing::TestParamInfo<AnchorCase>& info) { return std::string(info.param.name); });

TEST(GatherAtAnchors, TakesTheCodesInAnchorOrder) {
  auto m = matrixOf({"RA.AR"});
  EXPECT_EQ(gapfill::gatherAtAnchors(m.cell(0), {3, 0, 1, 2}),
            (std::vector<suite::Genotype>{gALT, gREF, gALT, gUnknown}));
}

// Cell and template lists of n anchors that agree on the first `matches`.
gapfill::HapMatch matchOf(int n, int matches) {
  std::vector<suite::Genotype> cell(n, gREF), templated(n, gREF);
  for (int k = matches; k < n; ++k) templated[k] = gALT;
  return gapfill::matchTemplateHap(cell, templated, 0.1);
}

TEST(MatchTemplateHap, EqualLikelihoodsAreUndecided) {
  auto empty = gapfill::matchTemplateHap({}, {}, 0.1);
  EXPECT_EQ(empty.state, -1.0);
  EXPECT_EQ(empty.probability, 0.5);
  auto half = matchOf(10, 5);
  EXPECT_EQ(half.state, -1.0);
  EXPECT_EQ(half.probability, 0.5);
}

TEST(MatchTemplateHap, AllAgreeingOrAllDisagreeing) {
  const double p = std::pow(9.0, 10) / (std::pow(9.0, 10) + 1);
  auto same = matchOf(10, 10);
  EXPECT_EQ(same.state, 0.0);
  EXPECT_NEAR(same.probability, p, 1e-15);
  auto other = matchOf(10, 0);
  EXPECT_EQ(other.state, 1.0);
  EXPECT_NEAR(other.probability, p, 1e-15);
}

// With error rate 0.1 the winning state has probability 9^|d| / (9^|d| + 1)
// for d = matches - mismatches; a cell votes above 0.99.
TEST(MatchTemplateHap, ProbabilityTableForTenAndElevenAnchors) {
  for (int n : {10, 11}) {
    for (int m = 0; m <= n; ++m) {
      SCOPED_TRACE(std::to_string(m) + " of " + std::to_string(n));
      const int d = 2 * m - n;
      auto match = matchOf(n, m);
      EXPECT_EQ(match.state, d > 0 ? 0.0 : d < 0 ? 1.0 : -1.0);
      const double w = std::pow(9.0, std::abs(d));
      EXPECT_NEAR(match.probability, w / (w + 1), 1e-12);
      const bool votes = n == 10 ? (m >= 7 || m <= 3) : (m >= 7 || m <= 4);
      EXPECT_EQ(match.probability > 0.99, votes);
    }
  }
  EXPECT_NEAR(matchOf(10, 4).probability, 0.987805, 1e-6);
  EXPECT_NEAR(matchOf(11, 5).probability, 0.9, 1e-12);
  EXPECT_EQ(matchOf(11, 6).state, 0.0);
}

TEST(MatchTemplateHap, WholeCodesAreCompared) {
  // gUnknown in a list (never from the anchor search) is just another code.
  auto match = gapfill::matchTemplateHap({gREF, gALT, gUnknown}, {gREF, gALT, gREF}, 0.1);
  EXPECT_EQ(match.state, 0.0);
  EXPECT_NEAR(match.probability, 0.9, 1e-12);
}

TEST(PowInt, RaisesToWholePowers) {
  EXPECT_EQ(gapfill::powInt(0.1, 0), 1.0);
  EXPECT_EQ(gapfill::powInt(0.0, 0), 1.0);
  EXPECT_EQ(gapfill::powInt(3.0, 5), 243.0);
  EXPECT_EQ(gapfill::powInt(0.1, 400), 0.0);
}

}  // namespace
