// The model on hand-made gametes whose answer is plain: 30 gametes seen at
// every one of 120 SNPs, gamete 0 with one crossover, the rest without; a
// doublet whose reads come from two gametes in turn; a SNP whose gametes
// show alleles at random and a SNP that is ALT in every gamete.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <string>
#include <vector>

#include "fixtures.hpp"
#include "haplomap/hmm.hpp"
#include "haplomap/paths.hpp"
#include "haplomap/phasing.hpp"
#include "haplomap/study.hpp"

namespace {

using namespace haplomap;

constexpr int kSnps = 120;
constexpr int kGametes = 30;
constexpr int kCrossoverAt = 60;  // gamete 0 is on haplotype 1 from this SNP on
constexpr int kRandomSnp = 30;
constexpr int kAltSnp = 90;         // ALT in every gamete, on both haplotypes: hom_alt
constexpr int kOneSideSnp = 45;     // a het seen only by gametes on haplotype 1
constexpr int kIndelSnp = 75;       // an indel record: not_snv, its reads unused
constexpr int kDoublet = kGametes;  // 0-based cell of the doublet

int altHaplotype(int s) {
  return (s * 7 + s / 5) % 3 == 0 ? 1 : 0;
}

int haplotypeOf(int g, int s) {
  return g == 0 ? (s >= kCrossoverAt ? 1 : 0) : g % 2;
}

// Whether gamete g (single) shows ALT at SNP s.
bool showsAlt(int g, int s) {
  if (s == kRandomSnp) return g % 3 == 0;
  if (s == kAltSnp) return true;
  return haplotypeOf(g, s) == altHaplotype(s);
}

struct Built {
  Study study;
  Phasing phasing;
  std::vector<CellPath> paths;
};

// One cell's reads at one SNP, in place of its single read there.
struct DeepReads {
  int cell = -1, snp = -1, alt = 0, total = 0;
};

// With `oneReadSnp` one more SNP past the others, seen by one ALT read of
// gamete 1 only.
Built buildAndRun(const fixtures::TempDir& dir, const ModelSettings& model = {},
                  const DeepReads& deep = {}, bool oneReadSnp = false) {
  std::string total, alt, snps = "CHROM\tPOS\tID\tREF\tALT\n";
  int entries = 0;
  for (int c = 0; c <= kDoublet; ++c)
    for (int s = 0; s < kSnps; ++s) {
      // The doublet's read at a SNP comes from gamete 1 or 2 in turn, so it
      // seems to switch at every SNP where they differ.
      if (s == kOneSideSnp && (c == kDoublet || haplotypeOf(c, s) == 0)) continue;
      const bool isAlt = c == kDoublet ? showsAlt(1 + (s * 13 / 3) % 2, s) : showsAlt(c, s);
      const std::string at = std::to_string(s + 1) + " " + std::to_string(c + 1) + " ";
      if (c == deep.cell && s == deep.snp) {
        total += at + std::to_string(deep.total) + "\n";
        alt += at + std::to_string(deep.alt) + "\n";
      } else {
        total += at + "1\n";
        alt += at + (isAlt ? "1\n" : "0\n");
      }
      ++entries;
    }
  for (int s = 0; s < kSnps; ++s)
    snps += "chr7\t" + std::to_string(1000 * (s + 1)) +
            (s == kIndelSnp ? "\t.\tC\tCT\n" : "\t.\tC\tT\n");
  if (oneReadSnp) {
    const std::string at = std::to_string(kSnps + 1) + " 2 ";
    total += at + "1\n";
    alt += at + "1\n";
    ++entries;
    snps += "chr7\t" + std::to_string(1000 * (kSnps + 1)) + "\t.\tC\tT\n";
  }
  const std::string size = std::to_string(kSnps + oneReadSnp) + " " + std::to_string(kDoublet + 1) +
                           " " + std::to_string(entries) + "\n";
  const std::string banner = "%%MatrixMarket matrix coordinate integer general\n";
  fixtures::writeFile(dir / "t.mtx", banner + size + total);
  fixtures::writeFile(dir / "a.mtx", banner + size + alt);
  fixtures::writeFile(dir / "snps.tsv", snps);
  InputPaths paths;
  paths.total = dir / "t.mtx";
  paths.alt = dir / "a.mtx";
  paths.snps = dir / "snps.tsv";
  Built built{readStudy(paths), {}, {}};
  built.phasing = phaseStudy(built.study, model, [](const std::string&) {});
  built.paths = cellPaths(built.study, built.phasing, model);
  return built;
}

// `alsoDoublet`, when given, is a gamete whose reads make it look like a
// doublet, and that is called one.
void expectHandMadeAnswers(const Built& b, int alsoDoublet = -1) {
  const Phasing& ph = b.phasing;

  // Haplotype labels are free: fix them by the first SNP.
  const int label = (ph.phase[0] > 0 ? 1 : 0) == altHaplotype(0) ? 0 : 1;
  for (int s = 0; s < kSnps; ++s) {
    SCOPED_TRACE("SNP " + std::to_string(s));
    if (s == kRandomSnp) {
      EXPECT_EQ(ph.snpStatus[s], SnpStatus::errorProne);
    } else if (s == kAltSnp) {
      EXPECT_EQ(ph.snpStatus[s], SnpStatus::homAlt);
      EXPECT_GT(ph.homChance[s], 0.99);
    } else if (s == kIndelSnp) {
      EXPECT_EQ(ph.snpStatus[s], SnpStatus::notSnv);
      EXPECT_EQ(ph.snpGametes[s], 0);
    } else if (s == kOneSideSnp) {
      // Gametes of one haplotype showing one allele fit a het as well as a
      // homozygous site, and the panel is of hets.
      ASSERT_EQ(ph.snpStatus[s], SnpStatus::phased);
      EXPECT_EQ((ph.phase[s] > 0 ? 1 : 0) ^ label, altHaplotype(s));
      EXPECT_LT(ph.homChance[s], 0.1);
    } else {
      ASSERT_EQ(ph.snpStatus[s], SnpStatus::phased);
      EXPECT_EQ((ph.phase[s] > 0 ? 1 : 0) ^ label, altHaplotype(s));
      EXPECT_EQ(ph.snpGametes[s], kGametes - (alsoDoublet >= 0));
    }
  }

  EXPECT_EQ(ph.cellStatus[kDoublet], CellStatus::doublet);
  for (int g = 0; g < kGametes; ++g) {
    SCOPED_TRACE("gamete " + std::to_string(g));
    if (g == alsoDoublet) {
      EXPECT_EQ(ph.cellStatus[g], CellStatus::doublet);
      continue;
    }
    ASSERT_EQ(ph.cellStatus[g], CellStatus::single);
    const CellPath& path = b.paths[g];
    EXPECT_EQ(path.discordant, 0);
    if (g == 0) {
      ASSERT_EQ(path.runs.size(), 2u);
      EXPECT_EQ(path.runs[0].lastRank, kCrossoverAt - 1);
      EXPECT_EQ(path.runs[1].firstRank, kCrossoverAt);
      // The reported interval holds the crossover and a SNP or two more.
      EXPECT_LE(path.runs[0].sureLastRank, kCrossoverAt - 1);
      EXPECT_GE(path.runs[0].sureLastRank, kCrossoverAt - 3);
      EXPECT_GE(path.runs[1].sureFirstRank, kCrossoverAt);
      EXPECT_LE(path.runs[1].sureFirstRank, kCrossoverAt + 2);
      EXPECT_EQ(path.runs[0].haplotype ^ label, 0);
      EXPECT_EQ(path.runs[1].haplotype ^ label, 1);
    } else {
      ASSERT_EQ(path.runs.size(), 1u);
      EXPECT_EQ(path.runs[0].haplotype ^ label, g % 2);
      // Every SNP but the random one, the hom site and the indel row, and
      // the one-sided het only on haplotype 1.
      EXPECT_EQ(path.runs[0].snps, kSnps - 4 + (haplotypeOf(g, kOneSideSnp) == 1));
    }
  }
}

TEST(HaplomapModel, PhasesAndPlacesHandMadeGametes) {
  fixtures::TempDir dir;
  expectHandMadeAnswers(buildAndRun(dir));
}

// The donor's genotype at one SNP from gametes whose paths are known (or
// not) there, each with one read: the chance of a homozygous site, worked
// out by hand from the shares of homozygous ALT and REF SNPs.
TEST(HaplomapModel, GenotypeFromGametesOnBothHaplotypesOrOne) {
  const ReadEvidence alt = readEvidence(1, 0, 0.005), ref = readEvidence(0, 1, 0.005);
  struct Gamete {
    bool showsAlt;
    double pathOne;
  };
  struct Case {
    const char* name;
    std::vector<Gamete> gametes;
    double altShare, refShare;
    double low, high;  // bounds of the chance of homozygous ALT
  };
  const std::vector<Gamete> bothSides = {{true, 1}, {true, 0}, {true, 1}, {true, 0},
                                         {true, 1}, {true, 0}, {true, 1}, {true, 0}};
  const std::vector<Gamete> oneSide = {{true, 1}, {true, 1}, {true, 1}, {true, 1}};
  const std::vector<Gamete> het = {{true, 1}, {false, 0}, {true, 1}, {false, 0},
                                   {true, 1}, {false, 0}, {true, 1}, {false, 0}};
  const std::vector<Gamete> unplaced = {{true, 0.5}, {true, 0.5}, {true, 0.5}, {true, 0.5},
                                        {true, 0.5}, {true, 0.5}, {true, 0.5}, {true, 0.5}};
  // One haplotype only: the reads fit a het of one phase exactly as well,
  // so the chance is the prior's, a share against half the hets' share.
  const double oneSideHet = 0.01 / (0.01 + 0.98 / 2), oneSidePanel = 0.3 / (0.3 + 0.4 / 2);
  const double gain = std::pow(2 / (1 + alt.ref), 8);
  const double unplacedHom = 0.01 * gain / (0.01 * gain + 0.98);
  for (const Case& c : {Case{"ALT from both haplotypes", bothSides, 0.01, 0.01, 0.99, 1.0},
                        Case{"ALT from one haplotype, het panel", oneSide, 0.01, 0.01,
                             oneSideHet - 1e-3, oneSideHet + 1e-3},
                        Case{"ALT from one haplotype, population panel", oneSide, 0.3, 0.3,
                             oneSidePanel - 1e-3, oneSidePanel + 1e-3},
                        Case{"a het seen from both", het, 0.3, 0.3, 0.0, 1e-6},
                        // Unplaced gametes: ALT in each is twice as likely at hom ALT as at a het.
                        Case{"ALT in unplaced gametes", unplaced, 0.01, 0.01, unplacedHom - 1e-6,
                             unplacedHom + 1e-6}}) {
    SCOPED_TRACE(c.name);
    GenotypeTerms sum;
    for (const Gamete& g : c.gametes) {
      const ReadEvidence& ev = g.showsAlt ? alt : ref;
      const GenotypeTerms t = genotypeTerms(ev.alt, ev.ref, g.pathOne);
      sum.phase += t.phase;
      sum.homAlt += t.homAlt;
      sum.homRef += t.homRef;
    }
    const auto [homAlt, homRef] = homChances(sum, c.altShare, c.refShare);
    EXPECT_GE(homAlt, c.low);
    EXPECT_LE(homAlt, c.high);
    EXPECT_LT(homRef, 1e-6);
  }
}

// A cell's evidence at a SNP is bounded whatever its reads and the read
// error: the three chances stay finite, the larger of ALT and REF is the
// allele the reads show, and none falls below exp(-30) of the largest.
TEST(HaplomapModel, ReadEvidenceStaysFiniteForAnyCountsAndError) {
  struct Case {
    int alt, ref;
  };
  for (double error : {1e-300, 1e-12, 0.005, 0.4999})
    for (const Case c : {Case{0, 0}, Case{1, 0}, Case{150, 0}, Case{0, 150}, Case{150, 150},
                         Case{65535, 0}, Case{65535, 65535}, Case{3, 65535}}) {
      SCOPED_TRACE(std::to_string(c.alt) + " ALT, " + std::to_string(c.ref) + " REF, error " +
                   std::to_string(error));
      const ReadEvidence ev = readEvidence(c.alt, c.ref, error);
      for (double x : {ev.alt, ev.ref, ev.mixed}) {
        EXPECT_TRUE(std::isfinite(x));
        EXPECT_GE(x, std::exp(-kMaxReadEvidence) * 0.999);
        EXPECT_LE(x, 1.0);
      }
      EXPECT_EQ(std::max({ev.alt, ev.ref, ev.mixed}), 1.0);
      if (c.alt > c.ref) {
        EXPECT_GT(ev.alt, ev.ref);
      } else if (c.alt < c.ref) {
        EXPECT_LT(ev.alt, ev.ref);
      } else {
        EXPECT_EQ(ev.alt, ev.ref);
      }
    }
}

// One cell deep at one SNP (a clump of 150 reads, or a mixed one), or a
// read error at the edge of its range, leaves every phase finite and the
// hand-made answers as they were.
TEST(HaplomapModel, DeepCellOrTinyReadErrorKeepsThePhaseFinite) {
  struct Case {
    const char* name;
    double readError;
    DeepReads deep;
  };
  for (const Case& c :
       {Case{"150 ALT of 150", 0.005, {5, 10, 150, 150}},
        Case{"150 of each", 0.005, {5, 10, 150, 300}}, Case{"read error 1e-300", 1e-300, {}},
        Case{"read error 1e-300 and 150 ALT", 1e-300, {5, 10, 150, 150}}}) {
    SCOPED_TRACE(c.name);
    fixtures::TempDir dir;
    ModelSettings model;
    model.readError = c.readError;
    // The noise fixed, as --read-error and --ambient 0 fix it.
    model.learnReadError = false;
    model.learnAmbient = false;
    const Built b = buildAndRun(dir, model, c.deep);
    for (int s = 0; s < kSnps; ++s) ASSERT_TRUE(std::isfinite(b.phasing.phase[s])) << s;
    for (float e : b.phasing.evidence) ASSERT_TRUE(std::isfinite(e));
    // A cell showing both alleles 150 times is two gametes.
    expectHandMadeAnswers(b, c.deep.alt < c.deep.total ? c.deep.cell : -1);
  }
}

// A SNP seen by one read is phased from it where reads rarely show the
// other haplotype (0.5 % here), and not where one in about 70 does (0.5 %
// read errors and 2 % ambient reads, half of them of the other haplotype).
TEST(HaplomapModel, OneReadPhasesASnpOnlyWhereReadsAreClean) {
  struct Case {
    const char* name;
    double ambient;
    SnpStatus status;
  };
  for (const Case& c : {Case{"no ambient reads", 0.0, SnpStatus::phased},
                        Case{"2 % ambient reads", 0.02, SnpStatus::errorProne}}) {
    SCOPED_TRACE(c.name);
    fixtures::TempDir dir;
    ModelSettings model;
    model.learnReadError = false;
    model.learnAmbient = false;
    model.ambient = c.ambient;
    const Built b = buildAndRun(dir, model, {}, true);
    ASSERT_EQ(b.phasing.snpStatus[kSnps], c.status);
    // The SNPs of many reads are phased either way.
    EXPECT_EQ(b.phasing.snpStatus[0], SnpStatus::phased);
    EXPECT_EQ(b.phasing.snpStatus[kSnps - 1], SnpStatus::phased);
    if (c.status == SnpStatus::phased) {
      // Gamete 1 is on haplotype 1 and shows ALT.
      const int label = (b.phasing.phase[0] > 0 ? 1 : 0) == altHaplotype(0) ? 0 : 1;
      EXPECT_EQ((b.phasing.phase[kSnps] > 0 ? 1 : 0) ^ label, 1);
    }
  }
}

// A cell's informative SNPs on one chromosome, as the haplotypes its path
// decodes there (one character each, at ranks 0, 1, ...), and the runs they
// make: "haplotype:SNPs" in order. In a noisy study (inner 3, outer 2) two
// SNPs at a chromosome's end still carry its last crossover: taken into
// their neighbour, they left that neighbour's wrong haplotype to the end.
struct RunCase {
  const char* name;
  const char* decoded;
  MinRun minRun;
  const char* runs;
};

class RunsOfMarks : public ::testing::TestWithParam<RunCase> {};

TEST_P(RunsOfMarks, ShortRunsJoinTheirNeighboursAndEndsNeedFewer) {
  const RunCase& c = GetParam();
  std::vector<Mark> marks;
  for (int i = 0; c.decoded[i]; ++i)
    marks.push_back(
        {i, c.decoded[i] - '0', i % 4 == 1 ? 1 - (c.decoded[i] - '0') : c.decoded[i] - '0'});
  std::vector<haplomap::Run> runs;
  addRuns(marks, 3, c.minRun, runs);
  std::string got;
  std::int32_t next = 0;
  for (const haplomap::Run& run : runs) {
    EXPECT_EQ(run.chrom, 3);
    EXPECT_EQ(run.firstRank, next);
    next = run.lastRank + 1;
    // Every fourth mark, from the second on, shows the other haplotype.
    std::int64_t agreeing = 0;
    for (std::int32_t r = run.firstRank; r <= run.lastRank; ++r)
      agreeing += (c.decoded[r] - '0' == run.haplotype) != (r % 4 == 1);
    EXPECT_EQ(run.agreeing, agreeing);
    if (!got.empty()) got += ' ';
    got += std::to_string(run.haplotype) + ":" + std::to_string(run.snps);
  }
  EXPECT_EQ(next, static_cast<std::int32_t>(marks.size()));
  EXPECT_EQ(got, c.runs);
}

// A crossover's interval reaches past the SNPs beside it that the path is
// less sure of than kSurePath (a misread SNP just past a crossover would
// otherwise put the crossover outside its interval), but a chromosome's
// ends and a run's last SNP stay.
TEST(HaplomapModel, CrossoverIntervalsHoldTheUnsureSnpsBesideThem) {
  // The path's chance of haplotype 1 at ranks 0 to 9.
  const double one[] = {0.4, 0.001, 0.001, 0.001, 0.3, 0.8, 0.999, 0.6, 0.6, 0.6};
  std::vector<Mark> marks;
  for (int i = 0; i < 10; ++i) {
    const int decoded = one[i] > 0.5 ? 1 : 0;
    marks.push_back({i, decoded, decoded, one[i]});
  }
  std::vector<haplomap::Run> runs;
  addRuns(marks, 0, {2, 2}, runs);
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[0].lastRank, 4);
  EXPECT_EQ(runs[1].firstRank, 5);
  EXPECT_EQ(runs[0].sureFirstRank, 0);
  EXPECT_EQ(runs[0].sureLastRank, 3);
  EXPECT_EQ(runs[1].sureFirstRank, 6);
  EXPECT_EQ(runs[1].sureLastRank, 9);

  // A run none of whose SNPs is sure keeps one of them.
  const double unsure[] = {0.001, 0.001, 0.6, 0.6, 0.6, 0.001, 0.001};
  marks.clear();
  for (int i = 0; i < 7; ++i) marks.push_back({i, unsure[i] > 0.5, unsure[i] > 0.5, unsure[i]});
  runs.clear();
  addRuns(marks, 0, {2, 2}, runs);
  ASSERT_EQ(runs.size(), 3u);
  EXPECT_EQ(runs[0].sureLastRank, 1);
  EXPECT_EQ(runs[1].sureFirstRank, runs[1].sureLastRank);
  EXPECT_GE(runs[1].sureFirstRank, 2);
  EXPECT_LE(runs[1].sureLastRank, 4);
  EXPECT_EQ(runs[2].sureFirstRank, 5);
}

INSTANTIATE_TEST_SUITE_P(
    HaplomapModel, RunsOfMarks,
    ::testing::Values(
        RunCase{"noisy: two SNPs at the end keep the last crossover",
                "000000000011",
                {3, 2},
                "0:10 1:2"},
        RunCase{"noisy: and at the start", "110000000000", {3, 2}, "1:2 0:10"},
        RunCase{"noisy: two odd SNPs inside are errors", "0000011000000", {3, 2}, "0:13"},
        RunCase{"noisy: three inside are two crossovers", "00000111000000", {3, 2}, "0:5 1:3 0:6"},
        RunCase{"one SNP at the end is an error", "00000000001", {2, 2}, "0:11"},
        RunCase{"clean: two inside are two crossovers", "0000011000000", {2, 2}, "0:5 1:2 0:6"},
        RunCase{"the shortest joins first", "0001100000001", {3, 2}, "0:13"},
        RunCase{"one SNP alone", "1", {3, 2}, "1:1"}),
    [](const ::testing::TestParamInfo<RunCase>& info) {
      std::string name;
      for (const char* p = info.param.name; *p; ++p)
        if (std::isalnum(static_cast<unsigned char>(*p))) name += *p;
      return name;
    });

}  // namespace
