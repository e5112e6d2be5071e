// Inferring the template's missing SNPs from the votes of matched cells.
#include <gtest/gtest.h>

#include <cmath>

#include "gapfill/driver.hpp"
#include "gapfill/inference.hpp"
#include "haplotype_cells.hpp"
#include "matrix_fixtures.hpp"
#include "utils/error.hpp"

namespace {

using suite::gALT;
using suite::gREF;
using suite::gUnknown;
using testing_support::matrixOf;

TEST(InferGeno, AMarginOfTwoVotesGivesACall) {
  struct Case {
    std::int64_t ref, alt;
    suite::Genotype call;
  };
  const Case cases[] = {
      {2, 0, gREF},
      {1, 0, gUnknown},
      {3, 5, gALT},
      {4, 3, gUnknown},
      {0, 0, gUnknown},
      {0, 2, gALT},
      {7, 7, gUnknown},
      {400, 0, gREF},
      // Both likelihoods underflow to zero: no call despite the margin.
      {400, 402, gUnknown},
  };
  for (const auto& c : cases)
    EXPECT_EQ(gapfill::inferGeno(c.ref, c.alt, 0.1, 0.98), c.call) << c.ref << ":" << c.alt;
}

// The winner's probability must exceed the call threshold: one vote at error
// 0.1 gives .9 / (.9 + .1), which equals a threshold of that value and so
// makes no call, and passes any threshold below it.
TEST(InferGeno, AProbabilityEqualToTheCallThresholdMakesNoCall) {
  const double oneVote = (1.0 - 0.1) / ((1.0 - 0.1) + 0.1);
  EXPECT_EQ(gapfill::inferGeno(1, 0, 0.1, oneVote), gUnknown);
  EXPECT_EQ(gapfill::inferGeno(0, 1, 0.1, oneVote), gUnknown);
  EXPECT_EQ(gapfill::inferGeno(1, 0, 0.1, std::nextafter(oneVote, 0.0)), gREF);
  EXPECT_EQ(gapfill::inferGeno(0, 1, 0.1, std::nextafter(oneVote, 0.0)), gALT);
}

// The pass on a matrix whose cell 0 is the template; the result as text.
std::string inferred(const std::vector<std::string>& cells, double voteThreshold = 0.99,
                     const gapfill::GapfillSettings& settings = {}) {
  auto m = matrixOf(cells);
  return gapfill::genotypeListText(gapfill::inferSnpGeno(m.cell(0), m, voteThreshold, settings));
}

// Eleven SNPs; the template lacks SNP 5. Voters carry `x` at SNP 5 and, at
// the ten anchors 6, 4, 7, 3, 8, 2, 9, 1, 10, 0, agree on all (same), none
// (other), five (undecided) or six (weak, probability 0.9878).
const std::string kTemplate = "RRRRR.RRRRR";
std::string same(char x) {
  return std::string("RRRRR") + x + "RRRRR";
}
std::string other(char x) {
  return std::string("AAAAA") + x + "AAAAA";
}
std::string undecided(char x) {
  return std::string("RRRRR") + x + "AAAAA";
}
std::string weak(char x) {
  return std::string("AARRR") + x + "RRRAA";
}

std::string withSnp5(const char* code) {
  return std::string("@[0, 0, 0, 0, 0, ") + code + ", 0, 0, 0, 0, 0]";
}

struct VoteCase {
  const char* name;
  std::vector<std::string> voters;
  const char* snp5;
};

void PrintTo(const VoteCase& c, std::ostream* os) {
  *os << c.name;
}

class Votes : public testing::TestWithParam<VoteCase> {};

TEST_P(Votes, DecideTheMissingSnp) {
  std::vector<std::string> cells = {kTemplate};
  cells.insert(cells.end(), GetParam().voters.begin(), GetParam().voters.end());
  EXPECT_EQ(inferred(cells), withSnp5(GetParam().snp5));
}

INSTANTIATE_TEST_SUITE_P(
    Tally, Votes,
    testing::Values(
        VoteCase{"NoOtherCell", {}, "-1"}, VoteCase{"TwoToNone", {same('R'), same('R')}, "0"},
        VoteCase{"OneToNone", {same('R')}, "-1"},
        VoteCase{"ThreeToFive",
                 {same('R'), same('A'), same('R'), same('A'), same('A'), same('R'), same('A'),
                  same('A')},
                 "1"},
        VoteCase{"FourToThree",
                 {same('R'), same('A'), same('R'), same('A'), same('A'), same('R'), same('R')},
                 "-1"},
        // The other haplotype carries the template's other allele.
        VoteCase{"OtherHaplotypeRefVotesAlt", {other('R'), other('R')}, "1"},
        VoteCase{"OtherHaplotypeAltVotesRef", {other('A'), other('A')}, "0"},
        VoteCase{"BothHaplotypesTogether", {same('R'), other('A')}, "0"},
        VoteCase{"NoCellAboveThreshold",
                 {undecided('R'), undecided('R'), weak('A'), weak('A'), weak('A')},
                 "-1"},
        VoteCase{"OnlyConfidentCellsVote",
                 {same('A'), same('A'), undecided('R'), undecided('R'), weak('R'), weak('R')},
                 "1"},
        // A cell without a call at SNP 5 has nothing to lend.
        VoteCase{"UncalledCellsAreSkipped", {same('.'), same('.'), same('A')}, "-1"}),
    [](const testing::TestParamInfo<VoteCase>& info) { return std::string(info.param.name); });

TEST(InferSnpGeno, ATemplateWithoutMissingSnpsComesBackUnchanged) {
  EXPECT_EQ(inferred({"RAAR", "AAAA", "...."}), "@[0, 1, 1, 0]");
}

TEST(InferSnpGeno, AProbabilityEqualToTheThresholdCastsNoVote) {
  // With error rate 0.01 a single agreeing anchor gives exactly 0.99.
  gapfill::GapfillSettings settings;
  settings.errorRate = 0.01;
  ASSERT_EQ(gapfill::matchTemplateHap({gREF}, {gREF}, 0.01).probability, 0.99);
  const std::vector<std::string> cells = {"R.", "RA", "RA"};
  EXPECT_EQ(inferred(cells, 0.99, settings), "@[0, -1]");
  EXPECT_EQ(inferred(cells, 0.989, settings), "@[0, 1]");
}

TEST(InferSnpGeno, StopsAfterTheFirstMissingSnpPastIndexTwenty) {
  // Two cells that agree with the template everywhere and have gALT where
  // it lacks calls.
  auto row = [](std::initializer_list<int> missing, char fill) {
    std::string cells(32, 'R');
    for (int s : missing) cells[s] = fill;
    return cells;
  };
  auto expected = [](std::initializer_list<int> inferredAlt, std::initializer_list<int> left) {
    std::vector<suite::Genotype> codes(32, gREF);
    for (int s : inferredAlt) codes[s] = gALT;
    for (int s : left) codes[s] = gUnknown;
    return gapfill::genotypeListText(codes);
  };
  EXPECT_EQ(
      inferred({row({5, 21, 22, 30}, '.'), row({5, 21, 22, 30}, 'A'), row({5, 21, 22, 30}, 'A')}),
      expected({5, 21}, {22, 30}));
  // The limit is the index 20, whatever the number of SNPs.
  EXPECT_EQ(inferred({row({19, 20, 21, 22}, '.'), row({19, 20, 21, 22}, 'A'),
                      row({19, 20, 21, 22}, 'A')}),
            expected({19, 20, 21}, {22}));
  // Another stop index moves the limit; inferAll removes it.
  gapfill::GapfillSettings later;
  later.stopIndex = 21;
  EXPECT_EQ(
      inferred({row({5, 21, 22, 30}, '.'), row({5, 21, 22, 30}, 'A'), row({5, 21, 22, 30}, 'A')},
               0.99, later),
      expected({5, 21, 22}, {30}));
  gapfill::GapfillSettings all;
  all.inferAll = true;
  all.stopIndex = 0;
  EXPECT_EQ(
      inferred({row({5, 21, 22, 30}, '.'), row({5, 21, 22, 30}, 'A'), row({5, 21, 22, 30}, 'A')},
               0.99, all),
      expected({5, 21, 22, 30}, {}));
}

TEST(InferSnpGeno, InferAllFillsEveryMissingSnpThatTheVotesDecide) {
  const auto cells = testing_support::haplotypeCells(300, 12);
  const std::string truth = testing_support::templateHaplotype(300);
  auto m = matrixOf(cells);
  gapfill::GapfillSettings all;
  all.inferAll = true;
  const auto full = gapfill::inferSnpGeno(m.cell(0), m, 0.99, all);
  ASSERT_EQ(full.size(), 300u);
  int missing = 0;
  for (std::size_t s = 0; s < full.size(); ++s) {
    missing += cells[0][s] == '.';
    EXPECT_EQ(full[s], truth[s] == 'R' ? gREF : gALT) << "SNP " << s;
  }
  EXPECT_GT(missing, 100);
  // The default pass leaves the SNPs past its stop unknown.
  const auto stopped = gapfill::inferSnpGeno(m.cell(0), m, 0.99);
  EXPECT_EQ(stopped[298], gUnknown);
  EXPECT_EQ(std::vector(stopped.begin(), stopped.begin() + 20),
            std::vector(full.begin(), full.begin() + 20));
}

TEST(InferSnpGeno, AnInferredSnpIsAnAnchorForLaterOnes) {
  // SNP 3 is inferred from cells 1 and 2. Cells 3 and 4 call SNP 4 but share
  // only SNPs 2 and 5 with the template as given, too few to vote; with SNP 3
  // inferred they have three agreeing anchors and vote.
  const std::vector<std::string> cells = {"RRR..RRRRRRRR", "RRRR.RRRRRRRR", "RRRR.RRRRRRRR",
                                          "..RRAR.......", "..RRAR......."};
  EXPECT_EQ(inferred(cells), "@[0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0]");
  const std::vector<std::string> withoutSnp3 = {cells[0], cells[3], cells[4]};
  EXPECT_EQ(inferred(withoutSnp3), "@[0, 0, 0, -1, -1, 0, 0, 0, 0, 0, 0, 0, 0]");
}

TEST(InferSnpGeno, CellsWithTooFewAnchorsVoteWithWhatTheyHave) {
  // Three agreeing anchors (probability 0.9986) are enough to vote.
  EXPECT_EQ(inferred({"RRR.", "RRRA", "RRRA"}), "@[0, 0, 0, 1]");
  // No anchor at all: undecided, no vote.
  EXPECT_EQ(inferred({"RRR.", "...A", "...A"}), "@[0, 0, 0, -1]");
}

TEST(InferSnpGeno, TheTemplateMustSpanTheMatrixSnps) {
  auto m = matrixOf({"RR.", "RRR"});
  std::vector<suite::Genotype> shorter = {gREF, gUnknown};
  EXPECT_THROW(gapfill::inferSnpGeno(shorter, m, 0.99), suite::FatalError);
}

TEST(GenotypeListText, CodesAsSignedNumbers) {
  EXPECT_EQ(gapfill::genotypeListText(std::vector<suite::Genotype>{gREF, gUnknown, gALT}),
            "@[0, -1, 1]");
  EXPECT_EQ(gapfill::genotypeListText(std::vector<suite::Genotype>{}), "@[]");
}

}  // namespace
