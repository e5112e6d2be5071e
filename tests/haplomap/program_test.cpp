// haplomap run as a user runs it: on a small simulated study of two
// chromosomes, where its scores must clear bounds that a broken method
// cannot; with 1, 2, 4 and 64 threads, which must give the same files; on the
// annotation without chromosomes; and on bad inputs, which must fail naming
// the file and line and leave no output behind.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <ostream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "fixtures.hpp"
#include "gamete_study.hpp"

namespace {

const std::string kProgram = PROGRAM_BIN;
const std::vector<std::string> kOutputs = {"_haplotypes.tsv",   "_crossovers.tsv", "_segments.tsv",
                                           "_gamete_cells.tsv", "_gametes.mtx",    "_donor.vcf.gz",
                                           "_donor.vcf.gz.csi", "_chromosomes.tsv"};

gametestudy::GameteStudy smallStudy() {
  gametestudy::StudySettings settings;
  settings.gametes = 200;
  settings.snps = 5000;
  settings.coverage = 0.04;
  settings.chromosomes = 2;
  settings.seed = 7;
  return gametestudy::makeStudy(settings);
}

// snptally --sparse writes every cell's reads beside the matrices of called
// cells; haplomap reads that pair when both are there, and the called cells'
// pair otherwise.
TEST(Haplomap, ReadsEveryCellsCountsWhenSnptallyWroteThem) {
  fixtures::TempDir dir;
  gametestudy::writeStudy(smallStudy(), dir / "in");
  std::filesystem::rename(dir / "in_totalMtx.mtx", dir / "in_cellTotalMtx.mtx");
  std::filesystem::rename(dir / "in_AltMtx.mtx", dir / "in_cellAltMtx.mtx");
  fixtures::writeFile(dir / "in_totalMtx.mtx", "not a matrix\n");
  fixtures::writeFile(dir / "in_AltMtx.mtx", "not a matrix\n");
  const auto both = fixtures::run(kProgram + " --in-prefix in --matrix -o both", dir.path());
  ASSERT_EQ(both.status, 0) << both.err;
  const auto given = fixtures::run(
      kProgram +
          " --in-prefix in --total in_cellTotalMtx.mtx --alt in_cellAltMtx.mtx --matrix -o given",
      dir.path());
  ASSERT_EQ(given.status, 0) << given.err;
  for (const std::string& output : kOutputs)
    EXPECT_EQ(fixtures::readFile(dir / ("both" + output)),
              fixtures::readFile(dir / ("given" + output)))
        << output;
  std::filesystem::remove(dir / "in_cellAltMtx.mtx");
  const auto one = fixtures::run(kProgram + " --in-prefix in -o one", dir.path());
  EXPECT_EQ(one.status, 1);
  EXPECT_NE(one.err.find("in_totalMtx.mtx"), std::string::npos) << one.err;
}

TEST(Haplomap, ScoresOnASimulatedStudyAndSameFilesForAnyThreadCount) {
  fixtures::TempDir dir;
  const auto study = smallStudy();
  gametestudy::writeStudy(study, dir / "in");
  // The 64-thread run names its options as samtools users do; with 2
  // threads the two chromosomes' starts run side by side.
  for (const std::string threads : {"1", "2", "4", "64"}) {
    const std::string options =
        threads == "64" ? " -o t64 -@ 64" : " --out-prefix t" + threads + " --threads " + threads;
    const auto result =
        fixtures::run(kProgram + " --in-prefix in --matrix --posteriors" + options, dir.path());
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, "");
  }
  for (const char* other : {"t2", "t4", "t64"}) {
    for (const std::string& output : kOutputs)
      EXPECT_EQ(fixtures::readFile(dir / ("t1" + output)),
                fixtures::readFile(dir / (other + output)))
          << other << output;
    EXPECT_EQ(fixtures::readFile(dir / "t1_gamete_posteriors.mtx"),
              fixtures::readFile(dir / (std::string(other) + "_gamete_posteriors.mtx")));
  }

  const gametestudy::Scores s = gametestudy::scoreOutputs(study, dir / "t1");
  SCOPED_TRACE(gametestudy::formatScores(s));
  EXPECT_GE(s.accuracy, 0.999);
  EXPECT_GE(s.completeness, 0.995);
  EXPECT_GE(s.imputation, 0.99);
  EXPECT_GE(s.crossoverRecall, 0.9);
  EXPECT_GE(s.crossoverPrecision, 0.95);
  EXPECT_GE(s.doubletRecall, 0.8);
  EXPECT_LE(s.singlesFlagged, 0.02);

  // The matrix has the banner and size line of snptally's and an entry for
  // every kept cell at every phased SNP.
  const auto cells = fixtures::lines(fixtures::readFile(dir / "t1_gamete_cells.tsv"));
  std::int64_t kept = 0;
  for (const auto& line : cells) kept += line.find("\tsingle\t") != std::string::npos;
  const auto matrix = fixtures::lines(fixtures::readFile(dir / "t1_gametes.mtx"));
  ASSERT_GE(matrix.size(), 2u);
  EXPECT_EQ(matrix[0], "%%MatrixMarket matrix coordinate integer general");
  const std::string size = "5000 200 " + std::to_string(kept * s.phased);
  EXPECT_EQ(matrix[1], size + std::string(50 - size.size(), ' '));
  EXPECT_EQ(static_cast<std::int64_t>(matrix.size()) - 2, kept * s.phased);

  // The posteriors sit at the matrix's entries, and the errors they expect
  // come close to the errors made.
  const auto posteriors = fixtures::lines(fixtures::readFile(dir / "t1_gamete_posteriors.mtx"));
  ASSERT_EQ(posteriors.size(), matrix.size());
  EXPECT_EQ(posteriors[0], "%%MatrixMarket matrix coordinate real general");
  EXPECT_EQ(posteriors[1], size + std::string(50 - size.size(), ' '));
  double expectedErrors = 0.0;
  for (std::size_t i = 2; i < posteriors.size(); ++i) {
    const std::size_t cut = posteriors[i].rfind(' ');
    ASSERT_EQ(posteriors[i].substr(0, cut), matrix[i].substr(0, matrix[i].rfind(' ')));
    expectedErrors += 1.0 - std::stod(posteriors[i].substr(cut + 1));
  }
  const double expectedError = expectedErrors / static_cast<double>(posteriors.size() - 2);
  EXPECT_GT(expectedError, 0.5 * (1.0 - s.imputation));
  EXPECT_LT(expectedError, 2.0 * (1.0 - s.imputation));
}

using fixtures::kBanner;

std::vector<std::string> tabs(const std::string& line) {
  std::vector<std::string> fields;
  std::size_t from = 0;
  for (std::size_t tab; (tab = line.find('\t', from)) != std::string::npos; from = tab + 1)
    fields.push_back(line.substr(from, tab - from));
  fields.push_back(line.substr(from));
  return fields;
}

// On a population panel (60 % of the SNPs homozygous in the donor) the
// gametes' reads at a homozygous site all show the donor's allele, which
// is no sign of ambient reads: none are simulated, and the cells' learned
// ambient share stays small (a share learned from such sites while they
// still counted as hets came to 9 %, weakened every informative SNP and
// cost a tenth of the crossovers).
TEST(Haplomap, HomozygousSitesOfAPopulationPanelAreNotTakenForAmbientReads) {
  fixtures::TempDir dir;
  gametestudy::StudySettings settings;
  settings.gametes = 300;
  settings.snps = 10000;
  settings.coverage = 0.02;
  settings.chromosomes = 2;
  settings.nonHet = 0.6;
  settings.seed = 3;
  const auto study = gametestudy::makeStudy(settings);
  gametestudy::writeStudy(study, dir / "in");
  const auto result = fixtures::run(kProgram + " --in-prefix in --out-prefix out", dir.path());
  ASSERT_EQ(result.status, 0) << result.err;
  double ambient = 0.0;
  int singles = 0;
  for (const auto& line : fixtures::lines(fixtures::readFile(dir / "out_gamete_cells.tsv"))) {
    const auto f = tabs(line);
    ASSERT_EQ(f.size(), 8u) << line;
    if (f[5] != "single") continue;
    ambient += std::stod(f[7]);
    ++singles;
  }
  ASSERT_GT(singles, 250);
  EXPECT_LT(ambient / singles, 0.04);
  const gametestudy::Scores s = gametestudy::scoreOutputs(study, dir / "out");
  SCOPED_TRACE(gametestudy::formatScores(s));
  EXPECT_LE(s.nonHetPhased, 0.01);
  EXPECT_GE(s.crossoverRecall, 0.74);
  EXPECT_GE(s.crossoverPrecision, 0.96);
}

// The study on its het rows only, every cell's reads there unchanged: what a
// user who knows the donor's hets would run.
gametestudy::GameteStudy hetRowsOf(const gametestudy::GameteStudy& study) {
  gametestudy::GameteStudy hets;
  hets.settings = study.settings;
  hets.cells = study.cells;
  std::vector<std::int64_t> newRow(study.pos.size(), 0);  // 1-based, 0 at a non-het row
  for (std::size_t r = 0; r < study.pos.size(); ++r) {
    if (study.altHaplotype[r] >= gametestudy::kHomRef) continue;
    hets.chrom.push_back(study.chrom[r]);
    hets.pos.push_back(study.pos[r]);
    hets.altHaplotype.push_back(study.altHaplotype[r]);
    hets.indel.push_back(study.indel[r]);
    newRow[r] = static_cast<std::int64_t>(hets.pos.size());
  }
  for (gametestudy::Entry e : study.entries) {
    if (newRow[e.row - 1] == 0) continue;
    e.row = newRow[e.row - 1];
    hets.entries.push_back(e);
  }
  return hets;
}

// The single cells' mean share of reads that show the other haplotype than
// their gamete's, read error plus half the ambient share, from the cells
// table at `prefix`.
double meanMismatch(const std::string& prefix) {
  double sum = 0.0;
  int singles = 0;
  for (const auto& line : fixtures::lines(fixtures::readFile(prefix + "_gamete_cells.tsv"))) {
    const auto f = tabs(line);
    if (f.size() != 8 || f[5] != "single") continue;
    sum += std::stod(f[6]) + 0.5 * std::stod(f[7]);
    ++singles;
  }
  EXPECT_GT(singles, 0);
  return singles > 0 ? sum / singles : 0.0;
}

// Few reads per SNP on a population panel: a homozygous site with one
// misread can look like a het and be phased, and then the gametes on the
// misread's haplotype all seem to misread it. Counted as noise, such sites
// made the cells learn 1.8 times the noise they learn on the panel of the
// same study's hets, past the share at which a run between two crossovers
// needs three informative SNPs, and cost 3 points of crossover recall
// against that panel.
TEST(Haplomap, SparsePopulationPanelLearnsTheNoiseOfItsHets) {
  fixtures::TempDir dir;
  gametestudy::StudySettings settings;
  settings.gametes = 1000;
  settings.snps = 30000;
  settings.coverage = 0.005;
  settings.chromosomes = 1;
  settings.nonHet = 0.6;
  settings.seed = 1;
  const auto study = gametestudy::makeStudy(settings);
  const auto hets = hetRowsOf(study);
  gametestudy::writeStudy(study, dir / "pop");
  gametestudy::writeStudy(hets, dir / "hets");
  for (const char* panel : {"pop", "hets"}) {
    const auto result = fixtures::run(
        kProgram + " --in-prefix " + panel + " --out-prefix " + panel + "_out", dir.path());
    ASSERT_EQ(result.status, 0) << result.err;
  }
  const gametestudy::Scores pop = gametestudy::scoreOutputs(study, dir / "pop_out");
  const gametestudy::Scores clean = gametestudy::scoreOutputs(hets, dir / "hets_out");
  SCOPED_TRACE(gametestudy::formatScores(pop) + "\n" + gametestudy::formatScores(clean));
  EXPECT_LT(meanMismatch(dir / "pop_out"), 1.5 * meanMismatch(dir / "hets_out"));
  EXPECT_GE(pop.crossoverRecall, clean.crossoverRecall - 0.02);
  EXPECT_GE(pop.crossoverPrecision, 0.98);
  EXPECT_GE(pop.accuracy, 0.999);
  EXPECT_GE(pop.completeness, 0.99);
}

// Where few gametes see each SNP (500 gametes on a population panel: about
// 60 hets per gamete on the chromosome at 0.005x, 36 at 0.003x) the phase
// can end scrambled over a few hundred kb, its SNPs half one way; the
// gametes' paths cross that stretch at scattered places, no one place has
// most of them switching, and the phase beyond it stayed turned over (69 %
// of the SNPs right at 0.005x, seed 8; 78 % at 0.003x, seed 6, once the
// mending went on only while a pass was not the last). A study phased wrong
// on one side of a point is never left silent: a hint names the point and
// the gametes that switch there.
struct ScrambleCase {
  const char* name;
  double coverage;
  std::uint64_t seed;
  bool mended;  // the phase is put right, without a hint
};

void PrintTo(const ScrambleCase& c, std::ostream* out) {
  *out << c.name;
}

class HaplomapScrambledPhase : public testing::TestWithParam<ScrambleCase> {};

TEST_P(HaplomapScrambledPhase, IsMendedAcrossAGapOrNamedInAHint) {
  fixtures::TempDir dir;
  gametestudy::StudySettings settings;
  settings.gametes = 500;
  settings.snps = 30000;
  settings.coverage = GetParam().coverage;
  settings.chromosomes = 1;
  settings.nonHet = 0.6;
  settings.seed = GetParam().seed;
  const auto study = gametestudy::makeStudy(settings);
  gametestudy::writeStudy(study, dir / "in");
  const auto result = fixtures::run(kProgram + " --in-prefix in --out-prefix out", dir.path());
  ASSERT_EQ(result.status, 0) << result.err;
  const gametestudy::Scores s = gametestudy::scoreOutputs(study, dir / "out");
  SCOPED_TRACE(gametestudy::formatScores(s));
  const bool hinted =
      result.err.find("hint: chr1: at ") != std::string::npos &&
      result.err.find("gametes whose paths are sure on both sides") != std::string::npos;
  // One side turned over costs percents; scattered errors of a sparse study
  // cost tenths.
  EXPECT_TRUE(s.accuracy >= 0.99 || hinted) << result.err;
  if (GetParam().mended) {
    EXPECT_GE(s.accuracy, 0.999);
    EXPECT_GE(s.completeness, 0.98);
    EXPECT_FALSE(hinted) << result.err;
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, HaplomapScrambledPhase,
                         testing::Values(ScrambleCase{"Mended", 0.005, 8, true},
                                         ScrambleCase{"SparserRightOrNamed", 0.003, 6, false}),
                         [](const testing::TestParamInfo<ScrambleCase>& info) {
                           return std::string(info.param.name);
                         });

// With --open-intervals the SNPs strictly inside a cell's crossover
// interval are left out of its segments and its matrix entries, except
// where its own reads show one allele, which then is the entry; every other
// entry is the default run's.
TEST(Haplomap, OpenIntervalsLeaveCrossoverIntervalsToTheCellsOwnReads) {
  fixtures::TempDir dir;
  const auto study = smallStudy();
  gametestudy::writeStudy(study, dir / "in");
  // The cells' noise fixed at the generator's, the same in both runs.
  for (const char* run : {"closed --matrix", "open --matrix --open-intervals --posteriors"})
    ASSERT_EQ(fixtures::run(
                  kProgram + " --in-prefix in --read-error 0.005 --ambient 0 --out-prefix " + run,
                  dir.path())
                  .status,
              0);
  EXPECT_EQ(fixtures::readFile(dir / "open_crossovers.tsv"),
            fixtures::readFile(dir / "closed_crossovers.tsv"));
  std::vector<std::string> chrom;
  std::vector<std::int64_t> pos;
  const auto snps = fixtures::lines(fixtures::readFile(dir / "in_snps.tsv"));
  for (std::size_t i = 1; i < snps.size(); ++i) {
    const auto f = tabs(snps[i]);
    chrom.push_back(f[0]);
    pos.push_back(std::stoll(f[1]));
  }
  // Per column its crossover intervals.
  std::map<std::int64_t, std::vector<std::tuple<std::string, std::int64_t, std::int64_t>>> open;
  const auto crossovers = fixtures::lines(fixtures::readFile(dir / "open_crossovers.tsv"));
  for (std::size_t i = 1; i < crossovers.size(); ++i) {
    const auto f = tabs(crossovers[i]);
    open[std::stoll(f[0])].emplace_back(f[2], std::stoll(f[3]), std::stoll(f[4]));
  }
  ASSERT_GT(open.size(), 10u);
  const auto inside = [&](std::int64_t row, std::int64_t column) {
    for (const auto& [c, start, end] : open[column])
      if (c == chrom[row - 1] && start < pos[row - 1] && pos[row - 1] < end) return true;
    return false;
  };
  // The segments of each cell end and start at its intervals' ends.
  const auto segments = fixtures::lines(fixtures::readFile(dir / "open_segments.tsv"));
  for (std::size_t i = 1; i < segments.size(); ++i) {
    const auto f = tabs(segments[i]);
    for (const auto& [c, start, end] : open[std::stoll(f[0])])
      if (c == f[1]) {
        EXPECT_FALSE(std::stoll(f[2]) > start && std::stoll(f[2]) < end) << segments[i];
        EXPECT_FALSE(std::stoll(f[3]) > start && std::stoll(f[3]) < end) << segments[i];
      }
  }
  // Each entry's ALT and REF reads, by 1-based row and column.
  std::map<std::pair<std::int64_t, std::int64_t>, std::pair<std::int64_t, std::int64_t>> reads;
  for (const auto& e : study.entries) reads[{e.row, e.column}] = {e.alt, e.total - e.alt};
  const auto entries = [&](const std::string& name) {
    std::map<std::pair<std::int64_t, std::int64_t>, char> values;
    const auto matrix = fixtures::lines(fixtures::readFile(dir / name));
    for (std::size_t i = 2; i < matrix.size(); ++i) {
      std::istringstream line(matrix[i]);
      std::int64_t row = 0, column = 0;
      line >> row >> column;
      values[{row, column}] = matrix[i].back();
    }
    return values;
  };
  const auto closedEntries = entries("closed_gametes.mtx");
  const auto openEntries = entries("open_gametes.mtx");
  std::int64_t left = 0, fromReads = 0;
  for (const auto& [at, value] : closedEntries) {
    const auto [row, column] = at;
    const auto found = openEntries.find(at);
    if (!inside(row, column)) {
      ASSERT_NE(found, openEntries.end());
      EXPECT_EQ(found->second, value);
      continue;
    }
    const auto read = reads.find({row, column});
    const bool oneAllele =
        read != reads.end() && (read->second.first > 0) != (read->second.second > 0);
    if (!oneAllele) {
      EXPECT_EQ(found, openEntries.end());
      ++left;
      continue;
    }
    ASSERT_NE(found, openEntries.end());
    EXPECT_EQ(found->second, read->second.first > 0 ? '2' : '1');
    ++fromReads;
  }
  EXPECT_EQ(openEntries.size(), closedEntries.size() - static_cast<std::size_t>(left));
  EXPECT_GT(left, 100);
  EXPECT_GT(fromReads, 0);
  // The posteriors sit at the same entries.
  const auto matrix = fixtures::lines(fixtures::readFile(dir / "open_gametes.mtx"));
  const auto posteriors = fixtures::lines(fixtures::readFile(dir / "open_gamete_posteriors.mtx"));
  ASSERT_EQ(posteriors.size(), matrix.size());
  for (std::size_t i = 1; i < matrix.size(); ++i)
    ASSERT_EQ(posteriors[i].substr(0, posteriors[i].rfind(' ')),
              matrix[i].substr(0, matrix[i].rfind(' ')));
}

// The wrong donor's VCF: every read shows REF (the donor is homozygous REF
// at the panel's SNPs). The run says so, naming the evidence, places no
// cell and ends with status 1; a sound study (above) prints no hint.
TEST(Haplomap, WrongDonorsVcfGivesAHintAndStatusOne) {
  fixtures::TempDir dir;
  auto study = smallStudy();
  std::set<std::int64_t> seen;
  for (auto& entry : study.entries) {
    entry.alt = 0;
    seen.insert(entry.row);
  }
  gametestudy::writeStudy(study, dir / "in");
  const auto result = fixtures::run(kProgram + " --in-prefix in --out-prefix out", dir.path());
  EXPECT_EQ(result.status, 1);
  const auto err = fixtures::lines(result.err);
  ASSERT_FALSE(err.empty()) << result.err;
  EXPECT_EQ(err[0], "hint: of " + std::to_string(seen.size()) +
                        " SNPs seen, 100.0 % of reads show REF: is this the donor's VCF?");
  EXPECT_TRUE(err.back().starts_with("hint: no cell could be placed: of 200 cells, "))
      << result.err;
  EXPECT_TRUE(result.out.starts_with("SNPs 5000, phased 0,")) << result.out;
  const auto haplotypes = fixtures::lines(fixtures::readFile(dir / "out_haplotypes.tsv"));
  std::size_t homRef = 0;
  for (const auto& line : haplotypes)
    homRef += line.ends_with("\tA\tA\thom_ref") || line.find("\tA\tG\tA\tA\t") != std::string::npos;
  EXPECT_EQ(homRef, seen.size());
}

// Inputs that are not one donor's gametes with that donor's hets, each
// said in a hint that names its evidence in numbers, and a clean study that
// gets none: one donor's gametes with half the panel homozygous in it (its
// hets merged with another donor's), the gametes of two donors in one pool
// with the first's VCF or a merged one, and a donor homozygous at every
// SNP, where no cell is placed and the status is 1.
TEST(Haplomap, InputsOfOtherDonorsGiveAHintThatNamesTheEvidence) {
  struct Case {
    const char* name;
    double nonHet;
    double otherNonHet;  // with a second donor's gametes: its share of rows not het, else -1
    int status;
    // The hint's pattern; its first number must lie in [low, high].
    const char* hint;
    double low, high;
    // With status 1, what the last hint says: why nothing useful was made.
    const char* why = "";
    double coverage = 0.04;
    int snps = 5000;
  };
  const char* homozygous =
      R"(hint: of \d+ SNPs seen, ([\d.]+) % look homozygous in the donor: fine for a )"
      R"(population panel, but if the VCF should list this donor's hets it is merged with )"
      R"(another donor's or is another donor's)";
  const char* pool =
      R"(hint: \d+ of \d+ cells with enough reads \(([\d.]+) %\) fit no single gamete of one )"
      R"(donor: \d+ look like two gametes, and \d+ single ones show the other haplotype than )"
      R"(their path at over 10.0 % of their SNPs: are these one donor's gametes, and is the VCF )"
      R"(one donor's \(not a pool or a merge of several\)\?)";
  const char* noisy =
      R"(hint: of \d+ SNPs seen, \d+ are filtered_error_prone: the study's reads show the other )"
      R"(haplotype than their gamete's at about ([\d.]+) % \(read error [\d.]+ %, ambient share )"
      R"([\d.]+ %\): are these one donor's gametes, and is the VCF one donor's \(not a pool or a )"
      R"(merge of several\)\?)";
  const char* noHet =
      R"(hint: of \d+ SNPs seen, only ([\d.]+) % look heterozygous in the donor: is this the )"
      R"(donor's VCF, or a panel of another population\?)";
  for (const Case& c : {Case{"clean", 0.0, -1, 0, nullptr, 0, 0},
                        Case{"merged VCF", 0.5, -1, 0, homozygous, 35, 65},
                        Case{"two donors, the first's VCF", 0.0, 0.5, 0, pool, 35, 100},
                        Case{"two donors, merged VCF", 0.5, 0.5, 1, pool, 35, 100,
                             "placed gametes show the other haplotype than their path at over "
                             "10.0 % of their SNPs: the phase and the paths are not one donor's"},
                        Case{"two donors, merged VCF, few reads", 0.5, 0.5, 1, noisy, 5, 100,
                             "hint: no cell could be placed: ", 0.01, 30000},
                        Case{"homozygous everywhere", 1.0, -1, 1, noHet, 0, 5,
                             "hint: no cell could be placed: "}}) {
    SCOPED_TRACE(c.name);
    fixtures::TempDir dir;
    gametestudy::StudySettings settings;
    settings.gametes = 200;
    settings.snps = c.snps;
    settings.coverage = c.coverage;
    settings.chromosomes = 2;
    settings.nonHet = c.nonHet;
    settings.seed = 7;
    auto study = gametestudy::makeStudy(settings);
    if (c.otherNonHet >= 0) {
      // The second donor's gametes read at the same rows, as columns 201 on.
      settings.seed = 8;
      settings.nonHet = c.otherNonHet;
      const auto other = gametestudy::makeStudy(settings);
      const auto columns = static_cast<std::int64_t>(study.cells.size());
      study.cells.insert(study.cells.end(), other.cells.begin(), other.cells.end());
      for (auto entry : other.entries) {
        entry.column += columns;
        study.entries.push_back(entry);
      }
    }
    gametestudy::writeStudy(study, dir / "in");
    const auto result = fixtures::run(kProgram + " --in-prefix in --out-prefix out", dir.path());
    EXPECT_EQ(result.status, c.status) << result.err;
    const auto err = fixtures::lines(result.err);
    if (!c.hint) {
      EXPECT_EQ(result.err, "");
      continue;
    }
    const std::regex pattern(c.hint);
    std::smatch match;
    bool found = false;
    for (const auto& line : err)
      if (std::regex_match(line, match, pattern)) {
        found = true;
        const double share = std::stod(match[1]);
        EXPECT_GE(share, c.low) << line;
        EXPECT_LE(share, c.high) << line;
      }
    EXPECT_TRUE(found) << result.err;
    if (c.status == 1) {
      ASSERT_FALSE(err.empty());
      EXPECT_TRUE(err.back().starts_with("hint: ")) << result.err;
      EXPECT_NE(err.back().find(c.why), std::string::npos) << result.err;
    } else {
      for (const auto& line : err) EXPECT_EQ(line.find("placed"), std::string::npos) << line;
    }
  }
}

// Mean crossover recall and precision of haplomap run with `options` on
// five gametes at 0.5x, over seeds 1 to 4 (one such study has about 16
// crossovers, too few alone); `prepare` writes what the options name.
std::pair<double, double> smallStudyCrossovers(
    const fixtures::TempDir& dir, gametestudy::StudySettings settings, const std::string& options,
    const std::function<void(const gametestudy::GameteStudy&)>& prepare = {}) {
  double recall = 0, precision = 0;
  constexpr int kSeeds = 4;
  settings.gametes = 5;
  settings.coverage = 0.5;
  for (int seed = 1; seed <= kSeeds; ++seed) {
    settings.seed = static_cast<std::uint64_t>(seed);
    const auto small = gametestudy::makeStudy(settings);
    gametestudy::writeStudy(small, dir / "small");
    if (prepare) prepare(small);
    const auto run =
        fixtures::run(kProgram + options + " --in-prefix small --out-prefix small_out", dir.path());
    EXPECT_EQ(run.status, 0) << run.err;
    const gametestudy::Scores s = gametestudy::scoreOutputs(small, dir / "small_out");
    recall += s.crossoverRecall / kSeeds;
    precision += s.crossoverPrecision / kSeeds;
  }
  return {recall, precision};
}

// A small F1 study (ALT on haplotype 1 at every SNP but ten, whose ALT
// lies on haplotype 0): with --f1 the gametes' paths are called against the
// given phase, and the ten SNPs are reported as contradicted, not trusted.
// On five gametes at 0.5x, where finding the phase fails, the given phase
// finds the crossovers.
TEST(Haplomap, KnownPhaseOfAnF1HybridIsCheckedAndCallsTheCrossovers) {
  fixtures::TempDir dir;
  gametestudy::StudySettings settings;
  settings.gametes = 12;
  settings.snps = 3000;
  settings.coverage = 0.3;
  settings.doublets = 0;
  settings.chromosomes = 2;
  settings.f1 = true;
  settings.f1Flipped = 10;
  settings.seed = 5;
  const auto study = gametestudy::makeStudy(settings);
  gametestudy::writeStudy(study, dir / "in");
  const auto result = fixtures::run(kProgram + " --f1 --in-prefix in --out-prefix out", dir.path());
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.err, "");
  std::int64_t flippedFound = 0, flipped = 0, wrong = 0;
  for (const auto& line : fixtures::lines(fixtures::readFile(dir / "out_haplotypes.tsv"))) {
    const auto f = tabs(line);
    if (f[0] == "row") continue;
    const std::size_t r = std::stoul(f[0]) - 1;
    if (study.altHaplotype[r] == 0) {
      ++flipped;
      flippedFound += f[9] == "phase_contradicted";
      continue;
    }
    if (f[9] == "phased") wrong += f[6] != f[4];  // ALT on haplotype 1
    EXPECT_NE(f[9], "phase_contradicted") << line;
  }
  EXPECT_EQ(flipped, 10);
  EXPECT_GE(flippedFound, 6);
  EXPECT_EQ(wrong, 0);

  // Without and with --f1.
  settings.f1Flipped = 0;
  const auto [recallFound, precisionFound] = smallStudyCrossovers(dir, settings, "");
  const auto [recall, precision] = smallStudyCrossovers(dir, settings, " --f1");
  EXPECT_LT(precisionFound, 0.8);
  EXPECT_GE(recall, 0.95);
  EXPECT_GE(precision, 0.95);
}

// A given phase says every row is a het: four gametes on haplotype 1 all
// along (every read ALT) and one on haplotype 0 (every read REF) fit it as
// well at the many SNPs seen by one side only as a homozygous site, and
// those SNPs stay phased rather than turn hom_alt.
TEST(Haplomap, KnownPhaseKeepsSnpsSeenFromOneHaplotypeHet) {
  fixtures::TempDir dir;
  gametestudy::StudySettings settings;
  settings.gametes = 5;
  settings.snps = 3000;
  settings.coverage = 0.5;
  settings.doublets = 0;
  settings.f1 = true;
  auto study = gametestudy::makeStudy(settings);
  std::set<std::int64_t> seen;
  for (auto& entry : study.entries) {
    entry.alt = entry.column == 5 ? 0 : entry.total;
    seen.insert(entry.row);
  }
  gametestudy::writeStudy(study, dir / "in");
  const auto result = fixtures::run(kProgram + " --f1 --in-prefix in --out-prefix out", dir.path());
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.err, "");
  std::map<std::string, std::size_t> statuses;
  for (const auto& line : fixtures::lines(fixtures::readFile(dir / "out_haplotypes.tsv")))
    if (seen.count(std::atoll(line.c_str())) > 0) ++statuses[tabs(line).back()];
  EXPECT_EQ(statuses["phased"], seen.size()) << statuses.size() << " statuses";
}

// The donor's phased VCF: GT a|b puts allele a on haplotype 0 and b on
// haplotype 1 at the row of the same CHROM, POS, REF and ALT.
std::string phasedVcf(const gametestudy::GameteStudy& study, const std::set<std::size_t>& flipped,
                      std::size_t unphased, std::size_t absent,
                      const std::string& samples = "donor") {
  std::string text = "##fileformat=VCFv4.2\n";
  for (std::int64_t k = 0; k < study.settings.chromosomes; ++k)
    text += "##contig=<ID=chr" + std::to_string(k + 1) + ">\n";
  text += "##FORMAT=<ID=GT,Number=1,Type=String,Description=\"Genotype\">\n";
  text += "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\t" + samples + "\n";
  const std::size_t columns =
      static_cast<std::size_t>(std::count(samples.begin(), samples.end(), '\t')) + 1;
  for (std::size_t r = 0; r < study.pos.size(); ++r) {
    if (r == absent) continue;
    const bool altOnOne = (study.altHaplotype[r] == 1) != (flipped.count(r) > 0);
    std::string gt = r == unphased ? "0/1" : altOnOne ? "0|1" : "1|0";
    text += "chr" + std::to_string(study.chrom[r] + 1) + "\t" + std::to_string(study.pos[r]) +
            "\t.\tA\tG\t.\tPASS\t.\tGT";
    for (std::size_t s = 0; s < columns; ++s) text += "\t" + gt;
    text += "\n";
  }
  return text;
}

// A donor phased by trio or long reads, ALT on haplotype 0 at some SNPs and
// 1 at others: its VCF's phase is checked against the gametes as --f1's is
// (SNPs given the wrong phase on purpose come out phase_contradicted), an
// unphased or absent record leaves its row out of the phasing, and on five
// gametes at 0.5x the given phase finds the crossovers.
TEST(Haplomap, PhasedVcfOfTheDonorGivesThePhase) {
  fixtures::TempDir dir;
  gametestudy::StudySettings settings;
  settings.gametes = 12;
  settings.snps = 3000;
  settings.coverage = 0.3;
  settings.doublets = 0;
  settings.chromosomes = 2;
  settings.seed = 5;
  const auto study = gametestudy::makeStudy(settings);
  gametestudy::writeStudy(study, dir / "in");
  std::set<std::size_t> flipped;
  for (std::size_t r = 150; r < study.pos.size(); r += 300) flipped.insert(r);
  const std::size_t unphased = 1000, absent = 2000;
  std::int64_t altOnZero = 0;
  for (int h : study.altHaplotype) altOnZero += h == 0;
  ASSERT_GT(altOnZero, 1000);  // both kinds of GT are written
  fixtures::writeFile(dir / "donor.vcf", phasedVcf(study, flipped, unphased, absent));
  const auto result = fixtures::run(
      kProgram + " --phased-vcf donor.vcf --in-prefix in --out-prefix out", dir.path());
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.err, "");
  std::int64_t flippedFound = 0, wrong = 0, phased = 0;
  for (const auto& line : fixtures::lines(fixtures::readFile(dir / "out_haplotypes.tsv"))) {
    const auto f = tabs(line);
    if (f[0] == "row") continue;
    const std::size_t r = std::stoul(f[0]) - 1;
    if (flipped.count(r)) {
      flippedFound += f[9] == "phase_contradicted";
      continue;
    }
    if (r == unphased || r == absent) {
      EXPECT_NE(f[9], "phased") << line;
      EXPECT_NE(f[9], "phase_contradicted") << line;
      continue;
    }
    if (f[9] == "phased") {
      ++phased;
      wrong += (f[6] == f[4]) != (study.altHaplotype[r] == 1);
    }
    EXPECT_NE(f[9], "phase_contradicted") << line;
  }
  EXPECT_EQ(flipped.size(), 10u);
  EXPECT_GE(flippedFound, 6);
  EXPECT_EQ(wrong, 0);
  EXPECT_GT(phased, 2900);

  const auto [recall, precision] =
      smallStudyCrossovers(dir, settings, " --phased-vcf small.vcf", [&](const auto& small) {
        fixtures::writeFile(dir / "small.vcf", phasedVcf(small, {}, unphased, absent));
      });
  EXPECT_GE(recall, 0.95);
  EXPECT_GE(precision, 0.95);
}

// A phased VCF that cannot give the phase is refused before any output.
TEST(Haplomap, PhasedVcfThatCannotGiveThePhaseIsRefused) {
  fixtures::TempDir dir;
  gametestudy::StudySettings settings;
  settings.gametes = 5;
  settings.snps = 200;
  settings.coverage = 0.5;
  const auto study = gametestudy::makeStudy(settings);
  gametestudy::writeStudy(study, dir / "in");
  const std::string one = phasedVcf(study, {}, 0, 1);
  std::string elsewhere = one;
  for (std::size_t at = 0; (at = elsewhere.find("chr1", at)) != std::string::npos; at += 4)
    elsewhere.replace(at, 4, "chrX");
  fixtures::writeFile(dir / "one.vcf", one);
  fixtures::writeFile(dir / "two.vcf", phasedVcf(study, {}, 0, 1, "mother\tfather"));
  fixtures::writeFile(dir / "elsewhere.vcf", elsewhere);
  const struct {
    std::string options;
    int status;
    std::string message;
  } cases[] = {
      {"--phased-vcf one.vcf --phased-sample father", 1, "no sample of that name"},
      {"--phased-vcf two.vcf", 2, "mother, father"},
      {"--phased-vcf elsewhere.vcf", 1, "no record lies at any SNP row's CHROM and POS"},
      {"--phased-vcf missing.vcf", 1, "cannot read missing.vcf"},
      {"--phased-vcf one.vcf --f1", 2, "exclude each other"},
      {"--phased-sample donor", 2, "--phased-vcf, which is not given"},
  };
  for (const auto& c : cases) {
    const auto run =
        fixtures::run(kProgram + " " + c.options + " --in-prefix in --out-prefix out", dir.path());
    EXPECT_EQ(run.status, c.status) << c.options << "\n" << run.err;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << c.options << "\n" << run.err;
    EXPECT_FALSE(std::filesystem::exists(dir / "out_haplotypes.tsv")) << c.options;
  }
  // Named, one of two samples gives the phase.
  const auto named = fixtures::run(
      kProgram + " --phased-vcf two.vcf --phased-sample father --in-prefix in --out-prefix out",
      dir.path());
  EXPECT_EQ(named.status, 0) << named.err;
}

// A three-SNP study in text: the annotation and two matrices.
struct TextStudy {
  std::string snps =
      "CHROM\tPOS\tID\tREF\tALT\nchr1\t100\t.\tA\tG\nchr1\t200\t.\tC\tT\n"
      "chr1\t300\t.\tG\tA\n";
  std::string total = kBanner + "3 2 4\n1 1 2\n2 1 1\n1 2 1\n3 2 3\n";
  std::string alt = kBanner + "3 2 4\n1 1 1\n2 1 0\n1 2 1\n3 2 3\n";
  std::string barcodes = "AAA-1\nCCC-1\n";
  std::string annotation;  // written instead of the SNP table when snps is empty
  bool altWritten = true;
};

// What a run says when no cell of the three-SNP study can be placed: it
// writes its outputs, and ends with status 1.
std::string nothingPlaced(int cells) {
  return "hint: no cell could be placed: of " + std::to_string(cells) + " cells, " +
         std::to_string(cells) +
         " have fewer than 10 SNPs with one allele (--min-snps), 0 look like doublets, and no "
         "other has a read at a phased SNP\n";
}

struct BadCase {
  const char* name;
  void (*change)(TextStudy&);
  std::string message;  // with DIR for the directory
};

void PrintTo(const BadCase& badCase, std::ostream* out) {
  *out << badCase.name;
}

class HaplomapBadInput : public testing::TestWithParam<BadCase> {};

TEST_P(HaplomapBadInput, FailsNamingFileAndLineAndWritesNothing) {
  fixtures::TempDir dir;
  TextStudy text;
  GetParam().change(text);
  if (!text.snps.empty()) fixtures::writeFile(dir / "in_snps.tsv", text.snps);
  if (!text.annotation.empty()) fixtures::writeFile(dir / "in_snpAnnot.txt", text.annotation);
  fixtures::writeFile(dir / "in_totalMtx.mtx", text.total);
  if (text.altWritten) fixtures::writeFile(dir / "in_AltMtx.mtx", text.alt);
  fixtures::writeFile(dir / "in_barcodes.tsv", text.barcodes);
  const auto result = fixtures::run(kProgram + " --in-prefix in --out-prefix out", dir.path());
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, GetParam().message + "\n");
  EXPECT_EQ(result.out, "");
  for (const std::string& output : kOutputs)
    EXPECT_FALSE(fixtures::fileExists(dir / ("out" + output)));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HaplomapBadInput,
    testing::Values(
        BadCase{"AltAboveTotal",
                [](TextStudy& t) { t.alt = kBanner + "3 2 4\n1 1 1\n2 1 2\n1 2 1\n3 2 3\n"; },
                "in_AltMtx.mtx: line 4: the ALT count 2 exceeds the total 1 of in_totalMtx.mtx"},
        BadCase{"MoreRowsThanSnps",
                [](TextStudy& t) {
                  t.total = kBanner + "4 2 4\n1 1 2\n2 1 1\n1 2 1\n3 2 3\n";
                  t.alt = kBanner + "4 2 4\n1 1 1\n2 1 0\n1 2 1\n3 2 3\n";
                },
                "in_totalMtx.mtx: line 2: the matrix has 4 rows, but in_snps.tsv lists 3 SNPs"},
        BadCase{"MoreColumnsThanBarcodes", [](TextStudy& t) { t.barcodes = "AAA-1\n"; },
                "in_totalMtx.mtx: line 2: the matrix has 2 columns, but in_barcodes.tsv lists 1 "
                "barcodes"},
        BadCase{"EntryOutsideTheMatrix",
                [](TextStudy& t) { t.total = kBanner + "3 2 4\n1 1 2\n4 1 1\n1 2 1\n3 2 3\n"; },
                "in_totalMtx.mtx: line 4: row 4, column 1 lies outside the 3 x 2 matrix"},
        BadCase{"MatricesOutOfStep",
                [](TextStudy& t) { t.alt = kBanner + "3 2 4\n1 1 1\n3 2 3\n2 1 0\n1 2 1\n"; },
                "in_AltMtx.mtx: line 4: the entry at row 3, column 2 does not match the entry at "
                "row 2, column 1 of in_totalMtx.mtx"},
        BadCase{"EntryMissing",
                [](TextStudy& t) { t.alt = kBanner + "3 2 4\n1 1 1\n2 1 0\n1 2 1\n"; },
                "in_totalMtx.mtx: line 6: the entry has no counterpart in in_AltMtx.mtx"},
        BadCase{"ShortEntry",
                [](TextStudy& t) { t.total = kBanner + "3 2 4\n1 1 2\n2 1\n1 2 1\n3 2 3\n"; },
                "in_totalMtx.mtx: line 4: an entry needs three integers (row, column, count) and "
                "nothing more"},
        BadCase{
            "EntryWithAFourthField",
            [](TextStudy& t) { t.total = kBanner + "3 2 4\n1 1 2 garbage\n2 1 1\n1 2 1\n3 2 3\n"; },
            "in_totalMtx.mtx: line 3: an entry needs three integers (row, column, count) and "
            "nothing more"},
        BadCase{"SizeLineWithAFourthField",
                [](TextStudy& t) { t.alt = kBanner + "3 2 4 1\n1 1 1\n2 1 0\n1 2 1\n3 2 3\n"; },
                "in_AltMtx.mtx: line 2: the size line needs three non-negative integers (rows, "
                "columns, entries) and nothing more"},
        BadCase{"RepeatedEntryOfCountZero",
                [](TextStudy& t) {
                  t.total = kBanner + "3 2 5\n1 1 2\n2 1 1\n1 1 0\n1 2 1\n3 2 3\n";
                  t.alt = kBanner + "3 2 5\n1 1 1\n2 1 0\n1 1 0\n1 2 1\n3 2 3\n";
                },
                "in_totalMtx.mtx: row 1, column 1 has more than one entry"},
        BadCase{"EmptyBarcodeFile", [](TextStudy& t) { t.barcodes = ""; },
                "in_barcodes.tsv: the file lists no barcodes (one per line, in matrix column "
                "order)"},
        BadCase{"BarcodeHoldingATab", [](TextStudy& t) { t.barcodes = "AAA-1\nCCC\t1\n"; },
                "in_barcodes.tsv: line 2: a barcode must not hold a tab (one barcode per line)"},
        BadCase{"AnnotationOfSeveralChromosomes",
                [](TextStudy& t) {
                  t.snps.clear();
                  t.annotation = "POS\tREF\tALT\n100\tA\tG\n200\tC\tT\n150\tG\tA\n";
                },
                "in_snpAnnot.txt: line 4: POS 150 comes after 200: an annotation without "
                "chromosomes must be in position order (this looks like several chromosomes; "
                "give snptally's _snps.tsv, which names them, with --snps)"},
        BadCase{"SnpLineShort", [](TextStudy& t) { t.snps += "chr1\t400\t.\tA\n"; },
                "in_snps.tsv: line 5: a SNP line needs 5 tab-separated fields "
                "(CHROM\tPOS\tID\tREF\tALT)"},
        BadCase{"MissingMatrix", [](TextStudy& t) { t.altWritten = false; },
                "cannot open file stream: in_AltMtx.mtx"}),
    [](const testing::TestParamInfo<BadCase>& info) { return std::string(info.param.name); });

TEST(Haplomap, AnnotationWithoutChromosomesAndUsage) {
  fixtures::TempDir dir;
  TextStudy text;
  fixtures::writeFile(dir / "in_snpAnnot.txt", "POS\tREF\tALT\n100\tA\tG\n200\tC\tT\n300\tG\tA\n");
  fixtures::writeFile(dir / "in_totalMtx.mtx", text.total);
  fixtures::writeFile(dir / "in_AltMtx.mtx", text.alt);
  const auto ok = fixtures::run(kProgram + " --in-prefix in --out-prefix out", dir.path());
  ASSERT_EQ(ok.status, 1);
  EXPECT_EQ(ok.err, nothingPlaced(2));
  const auto haplotypes = fixtures::lines(fixtures::readFile(dir / "out_haplotypes.tsv"));
  ASSERT_EQ(haplotypes.size(), 4u);
  EXPECT_EQ(haplotypes[0], "row\tCHROM\tPOS\tREF\tALT\thap0\thap1\tgametes\tconfidence\tstatus");
  EXPECT_TRUE(haplotypes[2].starts_with("2\t.\t200\tC\tT\t"));
  // Two cells seen at under ten SNPs each are too sparse to place.
  EXPECT_EQ(fixtures::readFile(dir / "out_gamete_cells.tsv"),
            "column\tbarcode\tsnps_observed\tdiscordance\tcrossovers\tstatus\tread_error\tambient\n"
            "1\t.\t2\t0.0000\t0\tsparse\t0.005000\t0.000000\n"
            "2\t.\t2\t0.0000\t0\tsparse\t0.005000\t0.000000\n");

  // A file or a link in the place of a temporary name is never written
  // through: another name is taken.
  fixtures::writeFile(dir / "victim", "keep\n");
  std::filesystem::create_symlink(dir / "victim", dir / "out_haplotypes.tsv.tmp");
  std::filesystem::create_symlink(dir / "victim", dir / "out_gamete_cells.tsv.tmp");
  ASSERT_EQ(fixtures::run(kProgram + " --in-prefix in --out-prefix out", dir.path()).status, 1);
  EXPECT_EQ(fixtures::readFile(dir / "victim"), "keep\n");
  EXPECT_TRUE(std::filesystem::is_symlink(dir / "out_haplotypes.tsv.tmp"));
  EXPECT_EQ(fixtures::lines(fixtures::readFile(dir / "out_haplotypes.tsv")), haplotypes);
  std::size_t leftOver = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
    leftOver += entry.path().filename().string().find(".tmp.") != std::string::npos;
  EXPECT_EQ(leftOver, 0u);

  for (const char* args : {"--in-prefix in", "--out-prefix out --threads 0",
                           "--out-prefix out --snps a --snp-annot b --total t --alt a"}) {
    const auto usage = fixtures::run(kProgram + " " + args, dir.path());
    EXPECT_EQ(usage.status, 2) << args;
    EXPECT_TRUE(usage.err.starts_with("haplomap: ")) << usage.err;
  }
  EXPECT_EQ(fixtures::run(kProgram + " --help", dir.path()).status, 0);
}

// Columns without reads cost nothing but their line in the cells table:
// entries in columns 7 and 3 (out of column order) and a count of 0 in
// column 5 of nine make two cells, and every column is listed.
TEST(Haplomap, ListsColumnsWithoutReadsAsSparse) {
  fixtures::TempDir dir;
  TextStudy text;
  fixtures::writeFile(dir / "in_snps.tsv", text.snps);
  fixtures::writeFile(dir / "in_totalMtx.mtx",
                      kBanner + "3 9 5\n1 7 2\n2 7 1\n1 3 1\n3 3 3\n2 5 0\n");
  fixtures::writeFile(dir / "in_AltMtx.mtx",
                      kBanner + "3 9 5\n1 7 1\n2 7 0\n1 3 1\n3 3 3\n2 5 0\n");
  std::string barcodes,
      cells =
          "column\tbarcode\tsnps_observed\tdiscordance\tcrossovers\tstatus\tread_error\tambient\n";
  for (int c = 1; c <= 9; ++c) {
    const std::string n = std::to_string(c);
    barcodes += "B" + n + "\n";
    cells += n + "\tB" + n + (c == 3 || c == 7 ? "\t2" : "\t0") +
             "\t0.0000\t0\tsparse\t0.005000\t0.000000\n";
  }
  fixtures::writeFile(dir / "in_barcodes.tsv", barcodes);
  const auto result = fixtures::run(kProgram + " --in-prefix in --out-prefix out", dir.path());
  ASSERT_EQ(result.status, 1);
  EXPECT_EQ(result.err, nothingPlaced(9));
  EXPECT_EQ(result.out,
            "SNPs 3, phased 0, chromosomes 1\ncells 9, single 0, doublet 0, sparse 9, crossovers "
            "0\n");
  EXPECT_EQ(fixtures::readFile(dir / "out_gamete_cells.tsv"), cells);
}

std::size_t temporariesIn(const std::string& dir) {
  std::size_t n = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir))
    n += entry.path().filename().string().find(".tmp.") != std::string::npos;
  return n;
}

// A run killed at any step of writing its outputs leaves no mix of two
// runs that all look complete: each output there is the earlier run's or
// the new one's, never some of each. SIGTERM removes the temporaries at
// once; after SIGKILL the next run on the prefix removes them.
TEST(Haplomap, KilledAtAnyStepOfItsOutputsLeavesNoMixOfTwoRuns) {
  fixtures::TempDir dir;
  for (const auto& [prefix, seed] : {std::pair{"a", 3}, std::pair{"b", 4}}) {
    gametestudy::StudySettings settings;
    settings.gametes = 40;
    settings.snps = 400;
    settings.coverage = 0.1;
    settings.seed = static_cast<std::uint64_t>(seed);
    gametestudy::writeStudy(gametestudy::makeStudy(settings), dir / prefix);
    const std::string command =
        kProgram + " --matrix --in-prefix " + prefix + " --out-prefix ref" + prefix;
    ASSERT_EQ(fixtures::run(command, dir.path()).status, 0);
  }
  const auto contents = [&](const std::string& prefix) {
    std::vector<std::string> files;
    for (const std::string& output : kOutputs)
      files.push_back(fixtures::fileExists(dir / (prefix + output))
                          ? fixtures::readFile(dir / (prefix + output))
                          : std::string("(missing)"));
    return files;
  };
  const auto refA = contents("refa"), refB = contents("refb");
  for (std::size_t i = 0; i < kOutputs.size(); ++i) ASSERT_NE(refA[i], refB[i]) << kOutputs[i];

  int killed = 0;
  for (int step = 1;; ++step) {
    SCOPED_TRACE("killed at step " + std::to_string(step));
    ASSERT_EQ(
        fixtures::run(kProgram + " --matrix --in-prefix a --out-prefix out", dir.path()).status, 0);
    EXPECT_EQ(contents("out"), refA);
    EXPECT_EQ(temporariesIn(dir.path()), 0u);
    const auto result =
        fixtures::run(kProgram + " --matrix --in-prefix b --out-prefix out", dir.path(),
                      {"HAPLOMAP_TEST_KILL_AT=" + std::to_string(step) + (step == 2 ? ",15" : "")});
    if (result.status == 0) {
      EXPECT_EQ(contents("out"), refB);
      break;
    }
    ASSERT_EQ(result.status, step == 2 ? 128 + 15 : 128 + 9) << result.err;
    ++killed;
    const auto left = contents("out");
    bool fromA = false, fromB = false;
    for (std::size_t i = 0; i < kOutputs.size(); ++i) {
      EXPECT_TRUE(left[i] == refA[i] || left[i] == refB[i] || left[i] == "(missing)")
          << kOutputs[i];
      fromA = fromA || left[i] == refA[i];
      fromB = fromB || left[i] == refB[i];
    }
    EXPECT_FALSE(fromA && fromB);
    if (step == 2) {
      EXPECT_EQ(temporariesIn(dir.path()), 0u);
    }
  }
  // Seven files written (the VCF with its index), the old ones removed,
  // eight renames.
  EXPECT_EQ(killed, 16);
}

// The outputs' prefix is locked, by the lock snptally takes too: a run
// finds it held and stops; a link planted there is refused. A directory
// in the place of an output is found before the work starts.
TEST(Haplomap, LocksItsPrefixAndChecksEveryOutputFirst) {
  fixtures::TempDir dir;
  TextStudy text;
  fixtures::writeFile(dir / "in_snps.tsv", text.snps);
  fixtures::writeFile(dir / "in_totalMtx.mtx", text.total);
  fixtures::writeFile(dir / "in_AltMtx.mtx", text.alt);
  const std::string command = kProgram + " --in-prefix in --out-prefix out";
  {
    const int fd = ::open((dir / "out.lock").c_str(), O_RDWR | O_CREAT, 0666);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX), 0);
    const auto busy = fixtures::run(command, dir.path());
    ::close(fd);
    EXPECT_EQ(busy.status, 1);
    EXPECT_EQ(busy.err,
              "another run is writing the outputs of --out-prefix out (it holds out.lock): wait "
              "for it to end, or choose another prefix\n");
    for (const std::string& output : kOutputs)
      EXPECT_FALSE(fixtures::fileExists(dir / ("out" + output)));
  }
  std::filesystem::remove(dir / "out.lock");
  std::filesystem::create_symlink(dir / "elsewhere", dir / "out.lock");
  const auto link = fixtures::run(command, dir.path());
  EXPECT_EQ(link.status, 1);
  EXPECT_TRUE(link.err.starts_with("cannot lock the outputs: out.lock is a symbolic link"))
      << link.err;
  EXPECT_FALSE(fixtures::fileExists(dir / "elsewhere"));
  std::filesystem::remove(dir / "out.lock");

  // A link at an output is replaced, never written through.
  fixtures::writeFile(dir / "victim", "keep\n");
  std::filesystem::create_symlink(dir / "victim", dir / "out_gametes.mtx");
  ASSERT_EQ(fixtures::run(command + " --matrix", dir.path()).err, nothingPlaced(2));
  EXPECT_EQ(fixtures::readFile(dir / "victim"), "keep\n");
  EXPECT_FALSE(std::filesystem::is_symlink(dir / "out_gametes.mtx"));
  EXPECT_FALSE(fixtures::fileExists(dir / "out.lock"));

  std::filesystem::remove(dir / "out_gametes.mtx");
  std::filesystem::create_directory(dir / "out_gametes.mtx");
  // Without --matrix (the default) no matrix is written: a directory there
  // is no obstacle.
  EXPECT_EQ(fixtures::run(command, dir.path()).err, nothingPlaced(2));
  fixtures::writeFile(dir / "out_haplotypes.tsv", "earlier\n");
  const auto blocked = fixtures::run(command + " --matrix", dir.path());
  EXPECT_EQ(blocked.status, 1);
  EXPECT_EQ(blocked.err, "cannot open file stream: out_gametes.mtx\n");
  EXPECT_EQ(blocked.out, "");
  EXPECT_EQ(fixtures::readFile(dir / "out_haplotypes.tsv"), "earlier\n");
}

TEST(Haplomap, StopsOnAnOldHtslibBeforeReadingAnything) {
  fixtures::TempDir dir;
  const auto old = fixtures::run(kProgram + " --in-prefix in --out-prefix out", dir.path(),
                                 {"LD_LIBRARY_PATH=" + std::string(FAKEHTS_DIR) + "/v1_9"});
  EXPECT_EQ(old.status, 1);
  EXPECT_TRUE(old.err.starts_with("htslib 1.10 or newer is required, found version 1.9\n"))
      << old.err;
  const auto version = fixtures::run(kProgram + " --version", dir.path(),
                                     {"LD_LIBRARY_PATH=" + std::string(FAKEHTS_DIR) + "/v1_10"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "haplomap " SUITE_VERSION " (htslib 1.10)\n");
}

// A gamete that gained one chromosome with both homologs mixes its reads
// there as a doublet does everywhere: one genome-wide likelihood keeps it
// single on its other chromosomes and gives the gain two copies; a lost
// chromosome gets none; doublets stay doublets.
TEST(Haplomap, AneuploidGametesAndDoubletsToldApart) {
  fixtures::TempDir dir;
  gametestudy::StudySettings settings;
  settings.gametes = 300;
  settings.snps = 6000;
  settings.coverage = 0.02;
  settings.chromosomes = 3;
  settings.doublets = 0.08;
  settings.aneuploid = 0.15;
  settings.seed = 11;
  const auto study = gametestudy::makeStudy(settings);
  gametestudy::writeStudy(study, dir / "in");
  const auto result = fixtures::run(kProgram + " --in-prefix in --out-prefix q", dir.path());
  ASSERT_EQ(result.status, 0) << result.err;
  const auto lines = fixtures::lines(fixtures::readFile(dir / "q_chromosomes.tsv"));
  ASSERT_EQ(
      lines[0],
      "column\tbarcode\tCHROM\tsnps_observed\tdepth_ratio\tcopies\tdisomy\tcrossovers\tstatus");
  ASSERT_EQ(lines.size(), 1 + study.cells.size() * 3);
  std::int64_t gains = 0, losses = 0, doublets = 0, euploid = 0, falseCalls = 0;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    const auto f = tabs(lines[i]);
    const auto& cell = study.cells[std::stoull(f[0]) - 1];
    const std::int64_t chrom = std::stoll(f[2].substr(3)) - 1;
    SCOPED_TRACE(lines[i]);
    if (cell.doublet()) {
      EXPECT_EQ(f[8], "doublet");
      doublets += f[8] == "doublet";
    } else if (chrom == cell.changedChrom && cell.copies == 2) {
      EXPECT_EQ(f[5] + " " + f[6] + " " + f[7] + " " + f[8], "2 both_homologs 0 single");
      ++gains;
    } else if (chrom == cell.changedChrom) {
      EXPECT_EQ(f[5] + " " + f[6] + " " + f[7] + " " + f[8], "0 . 0 single");
      EXPECT_EQ(f[3], "0");
      ++losses;
    } else {
      EXPECT_EQ(f[8], "single");
      ++euploid;
      falseCalls += f[5] != "1";
    }
  }
  EXPECT_GE(gains, 5);
  EXPECT_GE(losses, 5);
  EXPECT_GE(doublets, 30);
  EXPECT_LE(falseCalls, euploid / 200);
  // A gained or lost chromosome has no segments.
  const auto segments = fixtures::lines(fixtures::readFile(dir / "q_segments.tsv"));
  for (std::size_t i = 1; i < segments.size(); ++i) {
    const auto f = tabs(segments[i]);
    const auto& cell = study.cells[std::stoull(f[0]) - 1];
    EXPECT_FALSE(std::stoll(f[1].substr(3)) - 1 == cell.changedChrom) << segments[i];
  }
}

}  // namespace

namespace {

// The haplotype table is made in blocks of rows on the threads: a study of
// more rows than several blocks of several threads gives every row its
// line, in row order, whatever the thread count.
TEST(Haplomap, HaplotypeTableOfManyRowsKeepsRowOrder) {
  fixtures::TempDir dir;
  gametestudy::StudySettings settings;
  settings.gametes = 30;
  settings.snps = 150000;
  settings.coverage = 0.02;
  settings.chromosomes = 3;
  settings.nonHet = 0.05;
  settings.seed = 11;
  gametestudy::writeStudy(gametestudy::makeStudy(settings), dir / "in");
  for (const char* threads : {"1", "3"}) {
    const auto result = fixtures::run(
        kProgram + " --in-prefix in --no-vcf --out-prefix t" + threads + " --threads " + threads,
        dir.path());
    ASSERT_EQ(result.status, 0) << result.err;
  }
  const std::string table = fixtures::readFile(dir / "t1_haplotypes.tsv");
  EXPECT_EQ(table, fixtures::readFile(dir / "t3_haplotypes.tsv"));
  const auto lines = fixtures::lines(table);
  const auto snps = fixtures::lines(fixtures::readFile(dir / "in_snps.tsv"));
  ASSERT_EQ(lines.size(), snps.size());
  std::size_t phased = 0;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    const auto h = tabs(lines[i]);
    const auto s = tabs(snps[i]);
    ASSERT_EQ(h.size(), 10u) << lines[i];
    ASSERT_EQ(h[0], std::to_string(i));
    ASSERT_EQ(h[1] + " " + h[2] + " " + h[3] + " " + h[4],
              s[0] + " " + s[1] + " " + s[3] + " " + s[4])
        << lines[i];
    if (h[9] != "phased") continue;
    ++phased;
    ASSERT_TRUE(h[5] + h[6] == h[3] + h[4] || h[5] + h[6] == h[4] + h[3]) << lines[i];
  }
  EXPECT_GT(phased, lines.size() / 4);
}

}  // namespace
