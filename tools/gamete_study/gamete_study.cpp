/*
 * Builds one donor's gametes and their sparse read counts from a seed, writes them as haplomap's
 * input, and later scores haplomap's results against the truth it kept. makeStudy fills a
 * GameteStudy, writeStudy turns it into text files, and scoreOutputs needs that same object,
 * because result rows are matched to SNPs and cells by number alone. Those numbers are 1-based in
 * Entry and in the files but 0-based in the study's vectors, hence the many steps of one.
 * formatScores condenses the outcome into a line of text.
 */
#include "gamete_study.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <stdexcept>

namespace gametestudy {

// Counts the crossovers at or before p and takes the parity of start plus count, so xs must be
// sorted. With start 1 and crossovers at 100 and 500, position 99 gives 1, position 100 gives (1 +
// 1) % 2 = 0 and position 500 gives 1 again.
int Gamete::haplotypeAt(std::int64_t c, std::int64_t p) const {
  const auto& xs = crossovers[c];
  const auto passed = std::upper_bound(xs.begin(), xs.end(), p) - xs.begin();
  return (starts[c] + static_cast<int>(passed)) % 2;
}

// SNPs, gametes and reads come from one generator in this order, so an added, dropped or moved
// draw changes everything drawn after it for the same seed.
GameteStudy makeStudy(const StudySettings& s) {
  GameteStudy study;
  study.settings = s;
  std::mt19937_64 rng(s.seed);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  const std::int64_t perChrom = s.snps / s.chromosomes;
  for (std::int64_t c = 0; c < s.chromosomes; ++c) {
    // The last chromosome takes the remainder of the division: 10 SNPs on 3 chromosomes become 3,
    // 3 and 4.
    const std::int64_t n = c + 1 == s.chromosomes ? s.snps - perChrom * c : perChrom;
    std::vector<std::int64_t> ps;
    std::uniform_int_distribution<std::int64_t> where(1, s.chromLength);
    // Removing duplicates can leave fewer than n positions, in which case the loop draws again
    // until n distinct ones remain. It can only end if chromLength is at least n.
    while (static_cast<std::int64_t>(ps.size()) < n) {
      ps.push_back(where(rng));
      if (static_cast<std::int64_t>(ps.size()) == n) {
        std::sort(ps.begin(), ps.end());
        ps.erase(std::unique(ps.begin(), ps.end()), ps.end());
      }
    }
    for (std::int64_t p : ps) {
      study.chrom.push_back(c);
      study.pos.push_back(p);
      const double kind = s.nonHet > 0 ? unit(rng) : 1.0;  // clean panels draw as before
      // With nonHet 0.2, a kind below 0.1 is homozygous REF and one below 0.2 homozygous ALT;
      // otherwise a second draw picks the haplotype. The 1.0 used at nonHet 0 falls through to
      // that second draw.
      study.altHaplotype.push_back(kind < s.nonHet / 2 ? kHomRef
                                   : kind < s.nonHet   ? kHomAlt
                                   : unit(rng) < 0.5   ? 0
                                                       : 1);
      // The test of s.indels comes first so that a study without indels takes no draw here and
      // keeps its random stream.
      study.indel.push_back(s.indels > 0 && unit(rng) < s.indels);
      // The F1 phase overwrites the drawn one instead of skipping the draw, so positions and later
      // draws stay equal with and without f1. Values from kHomRef up are not hets and keep their
      // kind.
      if (s.f1 && study.altHaplotype.back() < kHomRef) study.altHaplotype.back() = 1;
    }
  }
  // The step is the SNP count divided by f1Flipped: 3000 SNPs and 10 flips visit rows 0, 300, up
  // to 2700. A visited row that does not hold 1 stays as it is. The minimum of 1 keeps the loop
  // moving when more flips are asked for than there are SNPs.
  if (s.f1Flipped > 0)
    for (std::size_t r = 0; r < study.pos.size();
         r += std::max<std::size_t>(1, study.pos.size() / static_cast<std::size_t>(s.f1Flipped)))
      if (study.altHaplotype[r] == 1) study.altHaplotype[r] = 0;
  std::poisson_distribution<int> crossovers(s.crossovers);
  std::uniform_int_distribution<std::int64_t> where(1, s.chromLength);
  const auto gamete = [&] {
    Gamete g;
    for (std::int64_t c = 0; c < s.chromosomes; ++c) {
      g.starts.push_back(unit(rng) < 0.5 ? 0 : 1);
      std::vector<std::int64_t> xs(crossovers(rng));
      for (auto& x : xs) x = where(rng);
      // haplotypeAt does a binary search on this list and gives wrong haplotypes if it is
      // unsorted.
      std::sort(xs.begin(), xs.end());
      g.crossovers.push_back(xs);
    }
    return g;
  };
  for (std::int64_t i = 0; i < s.gametes; ++i) {
    Cell cell;
    cell.gametes.push_back(gamete());
    // The second gamete is drawn only for a doublet, with its own starts and crossovers,
    // independent of the first.
    if (unit(rng) < s.doublets) cell.gametes.push_back(gamete());
    study.cells.push_back(cell);
  }
  if (s.aneuploid > 0) {
    // A separate generator leaves rng in the same state at the read loop whether or not aneuploidy
    // is on. Doublets are passed over, which the extra copy in the read loop depends on.
    std::mt19937_64 aneuploidRng(s.seed ^ 0xA11E0F1Dull);
    std::uniform_int_distribution<std::int64_t> chromosome(0, s.chromosomes - 1);
    for (Cell& cell : study.cells)
      if (!cell.doublet() && unit(aneuploidRng) < s.aneuploid) {
        cell.changedChrom = chromosome(aneuploidRng);
        cell.copies = unit(aneuploidRng) < 0.5 ? 2 : 0;
      }
  }
  // Reads: per gamete and SNP a Poisson number, each showing the gamete's
  // allele or, with the error rate, the other. Drawn SNP-gap-wise with a
  // geometric skip so that sparse studies cost little.
  const double seenChance = 1.0 - std::exp(-s.coverage);
  // The skip is the number of unseen SNPs before the next seen one. At coverage 0.01 the chance to
  // be seen is about 0.00995, so about 99.5 SNPs are skipped on average. Coverage must be above 0,
  // both for this distribution and for the redraw loop below to end.
  std::geometric_distribution<std::int64_t> skip(seenChance);
  std::poisson_distribution<int> reads(s.coverage);
  const std::int64_t nSnps = static_cast<std::int64_t>(study.pos.size());
  std::vector<Entry> cellEntries;
  for (std::int64_t cellIndex = 0; cellIndex < s.gametes; ++cellIndex) {
    const Cell& cell = study.cells[cellIndex];
    cellEntries.clear();
    // A gained chromosome is read a second time from the other homolog.
    const int copiesRead = static_cast<int>(cell.gametes.size()) + (cell.copies == 2);
    for (int copy = 0; copy < copiesRead; ++copy) {
      // Only a gained chromosome brings a copy index equal to the number of gametes. That pass
      // reuses gamete 0 with its haplotypes swapped, and thus reads the other homolog with the
      // same breakpoints.
      const bool complement = copy == static_cast<int>(cell.gametes.size());
      const Gamete& g = cell.gametes[complement ? 0 : static_cast<std::size_t>(copy)];
      // The extra 1 steps past the SNP just read: skips of 2 and then 0 visit SNPs 2 and 3.
      for (std::int64_t r = skip(rng); r < nSnps; r += 1 + skip(rng)) {
        // The SNP is already known to be seen, so zeros are redrawn, which gives the Poisson
        // number on condition that it is at least 1.
        int n = 0;
        while (n == 0) n = reads(rng);  // seen: at least one read
        const bool onChanged = study.chrom[r] == cell.changedChrom;
        // The extra copy counts only on the gained chromosome, and a lost chromosome yields no
        // reads at all.
        if ((complement && !onChanged) || (cell.copies == 0 && onChanged)) continue;
        const int hap = g.haplotypeAt(study.chrom[r], study.pos[r]) ^ (complement ? 1 : 0);
        const int carrier = study.altHaplotype[r];
        // A homozygous REF carrier is 2 and never equals a haplotype of 0 or 1, so it needs no
        // case of its own.
        const bool alt = carrier == kHomAlt || hap == carrier;
        Entry e{r + 1, cellIndex + 1, 0, 0};
        for (int k = 0; k < n; ++k) {
          const bool shown = unit(rng) < s.readError ? !alt : alt;
          ++e.total;
          e.alt += shown;
        }
        cellEntries.push_back(e);
      }
    }
    // A doublet's two gametes may be seen at one SNP: their reads add up.
    std::sort(cellEntries.begin(), cellEntries.end(),
              [](const Entry& x, const Entry& y) { return x.row < y.row; });
    // After the sort, entries of one row from two copies are neighbours and are merged into the
    // last stored entry; a gained chromosome's homologs add up here too. The column test keeps a
    // cell's first entry apart from the previous cell's last one at the same row.
    for (const Entry& e : cellEntries) {
      if (!study.entries.empty() && study.entries.back().column == e.column &&
          study.entries.back().row == e.row) {
        study.entries.back().total += e.total;
        study.entries.back().alt += e.alt;
      } else {
        study.entries.push_back(e);
      }
    }
  }
  return study;
}

namespace {

// Binary mode keeps newlines as they are on every platform. A failed open is also caught by the
// check at the end, since writing to an unopened stream sets its error state.
void writeText(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
  if (!out) throw std::runtime_error("cannot write " + path);
}

// Both matrices list the same entries in the same order, so an entry without ALT reads appears as
// an explicit 0 in the ALT file. The size line is padded to 50 characters and must not be longer:
// "3000 150 4500" has 13 and gets 37 blanks.
std::string matrixText(const GameteStudy& study, bool alt) {
  std::string size = std::to_string(study.pos.size()) + " " + std::to_string(study.cells.size()) +
                     " " + std::to_string(study.entries.size());
  std::string text = "%%MatrixMarket matrix coordinate integer general\n" + size +
                     std::string(50 - size.size(), ' ') + "\n";
  char line[80];
  for (const Entry& e : study.entries) {
    const int n = std::snprintf(line, sizeof line, "%lld %lld %lld\n",
                                static_cast<long long>(e.row), static_cast<long long>(e.column),
                                static_cast<long long>(alt ? e.alt : e.total));
    text.append(line, static_cast<std::size_t>(n));
  }
  return text;
}

// Splits at tabs and drops the first line, so callers address columns by position. An empty field
// inside a row is kept, but one after the last tab is not returned.
std::vector<std::vector<std::string>> readTable(const std::string& path) {
  std::ifstream in(path);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::vector<std::vector<std::string>> rows;
  std::string line;
  std::getline(in, line);  // header
  while (std::getline(in, line)) {
    std::vector<std::string> fields;
    std::stringstream ss(line);
    std::string f;
    while (std::getline(ss, f, '\t')) fields.push_back(f);
    rows.push_back(fields);
  }
  return rows;
}

}  // namespace

// The order of SNPs and barcodes must follow the matrix rows and columns, as these are the only
// link between the files.
void writeStudy(const GameteStudy& study, const std::string& prefix) {
  writeText(prefix + "_totalMtx.mtx", matrixText(study, false));
  writeText(prefix + "_AltMtx.mtx", matrixText(study, true));
  std::string snps = "CHROM\tPOS\tID\tREF\tALT\n";
  for (std::size_t r = 0; r < study.pos.size(); ++r)
    snps += "chr" + std::to_string(study.chrom[r] + 1) + "\t" + std::to_string(study.pos[r]) +
            (study.indel[r] ? "\t.\tA\tAT\n" : "\t.\tA\tG\n");
  writeText(prefix + "_snps.tsv", snps);
  std::string barcodes;
  for (std::size_t c = 0; c < study.cells.size(); ++c)
    barcodes += "CELL" + std::to_string(c + 1) + "-1\n";
  writeText(prefix + "_barcodes.tsv", barcodes);
}

Scores scoreOutputs(const GameteStudy& study, const std::string& outPrefix) {
  Scores scores;
  const std::int64_t nSnps = static_cast<std::int64_t>(study.pos.size());
  const std::int64_t nChroms = study.settings.chromosomes;
  // Which SNPs the reads show with both alleles, or at all.
  std::vector<int> sawAlt(nSnps, 0), sawRef(nSnps, 0);
  for (const Entry& e : study.entries) {
    // A read is REF when it is not ALT: total 3 with alt 1 marks both alleles, total 2 with alt 2
    // only ALT.
    sawAlt[e.row - 1] |= e.alt > 0;
    sawRef[e.row - 1] |= e.total > e.alt;
  }
  const auto haplotypes = readTable(outPrefix + "_haplotypes.tsv");
  // ALT on haplotype 1 as called, per SNP; -1 where not phased.
  std::vector<int> called(nSnps, -1);
  std::vector<std::int64_t> same(nChroms, 0), flipped(nChroms, 0);
  std::int64_t both = 0, bothPhased = 0, seen = 0, seenPhased = 0;
  std::int64_t nonHet = 0, nonHetPhased = 0, nonHetCalled = 0, indels = 0, indelsNotSnv = 0;
  for (const auto& f : haplotypes) {
    const std::int64_t r = std::stoll(f[0]) - 1;
    if (f[9] == "phased") called[r] = f[6] == f[4] ? 1 : 0;
    const bool isBoth = sawAlt[r] && sawRef[r];
    const bool isSeen = sawAlt[r] || sawRef[r];
    // Indel rows leave the loop here, so a phased one affects neither accuracy nor completeness.
    if (study.indel[r]) {
      ++indels;
      indelsNotSnv += f[9] == "not_snv";
      continue;
    }
    if (study.altHaplotype[r] >= kHomRef) {
      if (!isSeen) continue;
      ++nonHet;
      nonHetPhased += called[r] >= 0;
      nonHetCalled += f[9] == (study.altHaplotype[r] == kHomAlt ? "hom_alt" : "hom_ref");
      continue;
    }
    both += isBoth;
    seen += isSeen;
    // The phased count and the accuracy include SNPs without reads, whereas the two completeness
    // shares count only SNPs the reads show.
    if (called[r] >= 0) {
      ++scores.phased;
      bothPhased += isBoth;
      seenPhased += isSeen;
      (called[r] == study.altHaplotype[r] ? same : flipped)[study.chrom[r]]++;
    }
  }
  // The smaller count per chromosome is taken as the errors: 40 same and 960 flipped means swapped
  // labels and 40 wrong, an accuracy of 0.96 if that is all.
  std::int64_t wrong = 0;
  // The labels of the two haplotypes are free on each chromosome.
  for (std::int64_t c = 0; c < nChroms; ++c) wrong += std::min(same[c], flipped[c]);
  scores.accuracy = scores.phased ? 1.0 - static_cast<double>(wrong) / scores.phased : 0.0;
  scores.completeness = both ? static_cast<double>(bothPhased) / both : 0.0;
  scores.completenessSeen = seen ? static_cast<double>(seenPhased) / seen : 0.0;
  scores.nonHetPhased = nonHet ? static_cast<double>(nonHetPhased) / nonHet : 0.0;
  scores.nonHetCalled = nonHet ? static_cast<double>(nonHetCalled) / nonHet : 0.0;
  scores.indelsNotSnv = indels ? static_cast<double>(indelsNotSnv) / indels : 0.0;

  std::map<std::int64_t, std::string> status;
  for (const auto& f : readTable(outPrefix + "_gamete_cells.tsv")) status[std::stoll(f[0])] = f[5];
  std::int64_t doublets = 0, doubletsFound = 0, singles = 0, singlesFlagged = 0;
  for (std::size_t c = 0; c < study.cells.size(); ++c) {
    // A cell absent from the table gets an empty status: it counts as not flagged, and the recall
    // loop below leaves it out.
    const bool flagged = status[static_cast<std::int64_t>(c) + 1] == "doublet";
    if (study.cells[c].doublet()) {
      ++doublets;
      doubletsFound += flagged;
    } else {
      ++singles;
      singlesFlagged += flagged;
    }
  }
  // Without any true doublet there is nothing to miss, so recall is 1; the share of flagged
  // singles is 0 when there are no singles.
  scores.doubletRecall = doublets ? static_cast<double>(doubletsFound) / doublets : 1.0;
  scores.singlesFlagged = singles ? static_cast<double>(singlesFlagged) / singles : 0.0;

  // Crossovers: a true one is found when an interval of its cell holds it.
  std::map<std::string, std::int64_t> chromIndex;
  for (std::int64_t c = 0; c < nChroms; ++c) chromIndex["chr" + std::to_string(c + 1)] = c;
  std::map<std::int64_t, std::vector<std::array<std::int64_t, 3>>> reported;
  std::int64_t nReported = 0, reportedTrue = 0;
  for (const auto& f : readTable(outPrefix + "_crossovers.tsv")) {
    const std::int64_t cell = std::stoll(f[0]) - 1;
    const std::int64_t chrom = chromIndex.at(f[2]);
    const std::int64_t start = std::stoll(f[3]), end = std::stoll(f[4]);
    reported[cell].push_back({chrom, start, end});
    ++nReported;
    const Cell& truth = study.cells[cell];
    bool hit = false;
    // An interval reported in a true doublet stays a miss and lowers precision. Both ends of the
    // interval are inclusive.
    if (!truth.doublet())
      for (std::int64_t x : truth.gametes[0].crossovers[chrom]) hit |= start <= x && x <= end;
    reportedTrue += hit;
  }
  std::int64_t nTrue = 0, found = 0;
  for (std::size_t c = 0; c < study.cells.size(); ++c) {
    // Recall covers only true singles that were also called single, so a single flagged as a
    // doublet lowers singlesFlagged and not this score.
    if (study.cells[c].doublet() || status[static_cast<std::int64_t>(c) + 1] != "single") continue;
    for (std::int64_t chrom = 0; chrom < nChroms; ++chrom)
      for (std::int64_t x : study.cells[c].gametes[0].crossovers[chrom]) {
        // Crossovers outside the SNPs' span cannot be seen.
        ++nTrue;
        bool hit = false;
        for (const auto& r : reported[static_cast<std::int64_t>(c)])
          hit |= r[0] == chrom && r[1] <= x && x <= r[2];
        found += hit;
      }
  }
  scores.crossoverRecall = nTrue ? static_cast<double>(found) / nTrue : 1.0;
  scores.crossoverPrecision = nReported ? static_cast<double>(reportedTrue) / nReported : 1.0;

  std::ifstream matrix(outPrefix + "_gametes.mtx");
  if (matrix) {
    std::string line;
    // Exactly two lines, the banner and the sizes, are skipped before the entries.
    std::getline(matrix, line);
    std::getline(matrix, line);
    std::int64_t row, column, value, right = 0, all = 0;
    while (matrix >> row >> column >> value) {
      const Cell& cell = study.cells[column - 1];
      if (cell.doublet()) continue;
      const std::int64_t r = row - 1;
      const int hap = cell.gametes[0].haplotypeAt(study.chrom[r], study.pos[r]);
      ++all;
      const int carrier = study.altHaplotype[r];
      // Value 2 stands for ALT and anything else for REF; an entry is right when this agrees with
      // the truth, whichever allele that is.
      right += (value == 2) == (carrier == kHomAlt || hap == carrier);
    }
    scores.imputation = all ? static_cast<double>(right) / all : 0.0;
  }
  return scores;
}

// indelsNotSnv is not part of the line and has to be read from the struct.
std::string formatScores(const Scores& s) {
  char text[640];
  std::snprintf(text, sizeof text,
                "phased %lld accuracy %.5f completeness %.5f (seen %.5f) imputation %.5f "
                "crossover recall %.4f precision %.4f doublets found %.4f singles flagged %.4f "
                "non-het phased %.4f called %.4f",
                static_cast<long long>(s.phased), s.accuracy, s.completeness, s.completenessSeen,
                s.imputation, s.crossoverRecall, s.crossoverPrecision, s.doubletRecall,
                s.singlesFlagged, s.nonHetPhased, s.nonHetCalled);
  return text;
}

}  // namespace gametestudy
