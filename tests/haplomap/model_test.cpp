// The model on hand-made gametes whose answer is plain: 30 gametes seen at
// every one of 120 SNPs, gamete 0 with one crossover, the rest without; a
// doublet whose reads come from two gametes in turn; a SNP whose gametes
// show alleles at random and a SNP that is ALT in every gamete.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fixtures.hpp"
#include "haplomap/paths.hpp"
#include "haplomap/phasing.hpp"
#include "haplomap/study.hpp"

namespace {

using namespace haplomap;

constexpr int kSnps = 120;
constexpr int kGametes = 30;
constexpr int kCrossoverAt = 60;  // gamete 0 is on haplotype 1 from this SNP on
constexpr int kRandomSnp = 30;
constexpr int kAltSnp = 90;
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

Built buildAndRun(const fixtures::TempDir& dir) {
  std::string total, alt, snps = "CHROM\tPOS\tID\tREF\tALT\n";
  int entries = 0;
  for (int c = 0; c <= kDoublet; ++c)
    for (int s = 0; s < kSnps; ++s) {
      // The doublet's read at a SNP comes from gamete 1 or 2 in turn, so it
      // seems to switch at every SNP where they differ.
      const bool isAlt = c == kDoublet ? showsAlt(1 + (s * 13 / 3) % 2, s) : showsAlt(c, s);
      const std::string at = std::to_string(s + 1) + " " + std::to_string(c + 1) + " ";
      total += at + "1\n";
      alt += at + (isAlt ? "1\n" : "0\n");
      ++entries;
    }
  for (int s = 0; s < kSnps; ++s) snps += "chr7\t" + std::to_string(1000 * (s + 1)) + "\t.\tC\tT\n";
  const std::string size = std::to_string(kSnps) + " " + std::to_string(kDoublet + 1) + " " +
                           std::to_string(entries) + "\n";
  const std::string banner = "%%MatrixMarket matrix coordinate integer general\n";
  fixtures::writeFile(dir / "t.mtx", banner + size + total);
  fixtures::writeFile(dir / "a.mtx", banner + size + alt);
  fixtures::writeFile(dir / "snps.tsv", snps);
  InputPaths paths;
  paths.total = dir / "t.mtx";
  paths.alt = dir / "a.mtx";
  paths.snps = dir / "snps.tsv";
  Built built{readStudy(paths), {}, {}};
  ModelSettings model;
  built.phasing = phaseStudy(built.study, model, [](const std::string&) {});
  built.paths = cellPaths(built.study, built.phasing, model);
  return built;
}

TEST(HaplomapModel, PhasesAndPlacesHandMadeGametes) {
  fixtures::TempDir dir;
  const Built b = buildAndRun(dir);
  const Phasing& ph = b.phasing;

  // Haplotype labels are free: fix them by the first SNP.
  const int label = (ph.phase[0] > 0 ? 1 : 0) == altHaplotype(0) ? 0 : 1;
  for (int s = 0; s < kSnps; ++s) {
    SCOPED_TRACE("SNP " + std::to_string(s));
    if (s == kRandomSnp) {
      EXPECT_EQ(ph.snpStatus[s], SnpStatus::errorProne);
    } else if (s == kAltSnp) {
      EXPECT_EQ(ph.snpStatus[s], SnpStatus::notHet);
    } else {
      ASSERT_EQ(ph.snpStatus[s], SnpStatus::phased);
      EXPECT_EQ((ph.phase[s] > 0 ? 1 : 0) ^ label, altHaplotype(s));
      EXPECT_EQ(ph.snpGametes[s], kGametes);
    }
  }

  EXPECT_EQ(ph.cellStatus[kDoublet], CellStatus::doublet);
  for (int g = 0; g < kGametes; ++g) {
    SCOPED_TRACE("gamete " + std::to_string(g));
    ASSERT_EQ(ph.cellStatus[g], CellStatus::single);
    const CellPath& path = b.paths[g];
    EXPECT_EQ(path.discordant, 0);
    if (g == 0) {
      ASSERT_EQ(path.runs.size(), 2u);
      EXPECT_EQ(path.runs[0].lastRank, kCrossoverAt - 1);
      EXPECT_EQ(path.runs[1].firstRank, kCrossoverAt);
      EXPECT_EQ(path.runs[0].haplotype ^ label, 0);
      EXPECT_EQ(path.runs[1].haplotype ^ label, 1);
    } else {
      ASSERT_EQ(path.runs.size(), 1u);
      EXPECT_EQ(path.runs[0].haplotype ^ label, g % 2);
      EXPECT_EQ(path.runs[0].snps, kSnps - 2);
    }
  }
}

}  // namespace
