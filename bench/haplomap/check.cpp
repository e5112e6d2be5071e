// Simulates a study, runs haplomap on it and prints its scores and time:
//   haplomap-check [--clean-panel CLEANDIR] HAPLOMAP DIR [gametes] [snps] [coverage] [seed]
//                  [threads] [chromosomes] [haplomap options] [non-het share] [indel share]
// The study's inputs go to DIR/in_*, haplomap's outputs to DIR/out_*, and the truth to
// DIR/truth_phase.txt (ALT's haplotype per row: 0, 1, 2 homozygous REF, 3 homozygous ALT) and
// DIR/truth_crossovers.txt (cell, gamete, chromosome, POS).
// With --clean-panel, the same study on its het rows only (rows renumbered, the cells and their
// reads at those rows unchanged: the panel a user who knows the donor's hets would run) goes to
// CLEANDIR the same way and is run too. Then both score lines are printed, the clean panel's
// recall and precision less the first's, and the crossovers of the gametes that both runs call
// single, scored alike on both (a true crossover found when an interval holds it), by the fewer
// informative SNPs (het SNPs its gamete's reads show) between it and its neighbouring crossovers
// or the chromosome's ends on its two sides; those that one run finds and the other misses also
// by the fewer of them that each run phased.
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <numeric>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "gamete_study.hpp"
#include "utils/error.hpp"
#include "utils/outfile.hpp"

namespace {

using gametestudy::GameteStudy;

std::string shellQuoted(const std::string& word) {
  std::string quoted = "'";
  for (char c : word) {
    if (c == '\'')
      quoted += "'\\''";
    else
      quoted += c;
  }
  quoted += '\'';
  return quoted;
}

void writeTruth(const GameteStudy& study, const std::string& dir) {
  suite::writeReplacing(dir + "/truth_phase.txt", [&](suite::OutputFile& out) {
    for (int carrier : study.altHaplotype) out.writeLine(std::to_string(carrier));
  });
  suite::writeReplacing(dir + "/truth_crossovers.txt", [&](suite::OutputFile& out) {
    for (std::size_t c = 0; c < study.cells.size(); ++c)
      for (std::size_t g = 0; g < study.cells[c].gametes.size(); ++g)
        for (std::size_t k = 0; k < study.cells[c].gametes[g].crossovers.size(); ++k)
          for (std::int64_t x : study.cells[c].gametes[g].crossovers[k])
            out.writeLine(std::to_string(c + 1) + "\t" + std::to_string(g) + "\tchr" +
                          std::to_string(k + 1) + "\t" + std::to_string(x));
  });
}

// The study's het rows (0-based), in order.
std::vector<std::int64_t> hetRows(const GameteStudy& study) {
  std::vector<std::int64_t> rows;
  for (std::size_t r = 0; r < study.pos.size(); ++r)
    if (study.altHaplotype[r] < gametestudy::kHomRef) rows.push_back(static_cast<std::int64_t>(r));
  return rows;
}

// The study on its het rows: rows renumbered in order, every entry at a het row kept as it is.
GameteStudy hetPanel(const GameteStudy& study) {
  GameteStudy clean;
  clean.settings = study.settings;
  clean.cells = study.cells;
  std::vector<std::int64_t> newRow(study.pos.size(), 0);  // 1-based; 0 at a non-het row
  for (std::int64_t r : hetRows(study)) {
    clean.chrom.push_back(study.chrom[r]);
    clean.pos.push_back(study.pos[r]);
    clean.altHaplotype.push_back(study.altHaplotype[r]);
    clean.indel.push_back(study.indel[r]);
    newRow[r] = static_cast<std::int64_t>(clean.pos.size());
  }
  for (gametestudy::Entry e : study.entries) {
    if (newRow[e.row - 1] == 0) continue;
    e.row = newRow[e.row - 1];
    clean.entries.push_back(e);
  }
  return clean;
}

// Runs haplomap on DIR/in_* and returns its wall time, or nothing when it failed.
std::optional<double> runHaplomap(const std::string& haplomap, const std::string& dir,
                                  const std::string& threads,
                                  const std::vector<std::string>& options) {
  std::string command = shellQuoted(haplomap) + " --in-prefix " + shellQuoted(dir + "/in") +
                        " --out-prefix " + shellQuoted(dir + "/out") + " --threads " +
                        shellQuoted(threads);
  for (const std::string& option : options) {
    command += ' ';
    command += shellQuoted(option);
  }
  const auto start = std::chrono::steady_clock::now();
  const int status = std::system(command.c_str());
  const std::chrono::duration<double> seconds = std::chrono::steady_clock::now() - start;
  if (status != 0) return std::nullopt;
  return seconds.count();
}

std::vector<std::vector<std::string>> readTable(const std::string& path) {
  std::ifstream in(path);
  if (!in) suite::fail("cannot read " + path);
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

// One run's single gametes, crossover intervals (chromosome index, start, end) by cell, and
// phased SNPs by row of the study that both runs come from.
struct CalledCrossovers {
  std::vector<bool> single;
  std::vector<std::vector<std::array<std::int64_t, 3>>> intervals;
  std::vector<bool> phased;
};

// `sourceRow` maps the run's 0-based rows to the source study's, which has `sourceRows` rows.
CalledCrossovers readCrossovers(const GameteStudy& study, const std::string& outPrefix,
                                const std::vector<std::int64_t>& sourceRow,
                                std::size_t sourceRows) {
  CalledCrossovers called;
  called.single.assign(study.cells.size(), false);
  called.intervals.resize(study.cells.size());
  called.phased.assign(sourceRows, false);
  for (const auto& f : readTable(outPrefix + "_gamete_cells.tsv"))
    called.single.at(std::stoull(f.at(0)) - 1) = f.at(5) == "single";
  for (const auto& f : readTable(outPrefix + "_crossovers.tsv"))
    called.intervals.at(std::stoull(f.at(0)) - 1)
        .push_back({std::stoll(f.at(2).substr(3)) - 1, std::stoll(f.at(3)), std::stoll(f.at(4))});
  for (const auto& f : readTable(outPrefix + "_haplotypes.tsv"))
    if (f.at(9) == "phased") called.phased.at(sourceRow.at(std::stoull(f.at(0)) - 1)) = true;
  return called;
}

bool holds(const std::vector<std::array<std::int64_t, 3>>& intervals, std::int64_t chrom,
           std::int64_t x) {
  for (const auto& r : intervals)
    if (r[0] == chrom && r[1] <= x && x <= r[2]) return true;
  return false;
}

// Crossovers of one class of true ones: how many, and how many each run finds.
struct Found {
  std::int64_t crossovers = 0, first = 0, clean = 0, firstOnly = 0, cleanOnly = 0;
};

std::string percent(std::int64_t part, std::int64_t whole) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", whole ? 100.0 * part / whole : 0.0);
  return text;
}

void printLine(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

// The fewer informative SNPs on the two sides of a crossover, `seen[lo, here)` and
// `seen[here, hi)`; with `phased`, only those the run phased. Counts stop at 10.
std::int64_t fewerOnASide(const std::vector<std::int64_t>& seen, std::ptrdiff_t lo,
                          std::ptrdiff_t here, std::ptrdiff_t hi,
                          const std::vector<bool>* phased = nullptr) {
  const auto count = [&](std::ptrdiff_t from, std::ptrdiff_t to) {
    return std::count_if(seen.begin() + from, seen.begin() + to,
                         [&](std::int64_t r) { return !phased || (*phased)[r]; });
  };
  return std::min<std::int64_t>({count(lo, here), count(here, hi), 10});
}

std::string countText(std::int64_t n) {
  return n == 10 ? "10+" : std::to_string(n);
}

// Scores the crossovers of the true single gametes that both runs call single, alike on both,
// by the fewer informative SNPs on a side; those that one run finds and the other misses also by
// the fewer on a side that each run phased.
void printPairedCrossovers(const GameteStudy& study, const CalledCrossovers& first,
                           const CalledCrossovers& clean) {
  const std::int64_t nChroms = study.settings.chromosomes;
  // Rows of the het SNPs that each cell's reads show, per cell and chromosome, in order.
  std::vector<std::vector<std::int64_t>> informative(study.cells.size() * nChroms);
  for (const gametestudy::Entry& e : study.entries) {
    const std::int64_t r = e.row - 1;
    if (study.altHaplotype[r] < gametestudy::kHomRef)
      informative[(e.column - 1) * nChroms + study.chrom[r]].push_back(r);
  }
  // Classes by the fewer informative SNPs on a side: 0, 1, 2, 3, 4, 5 to 9, 10 or more.
  static constexpr std::array<std::int64_t, 7> classFloor = {0, 1, 2, 3, 4, 5, 10};
  std::array<Found, classFloor.size()> byClass{};
  Found all;
  // Crossovers one run finds and the other misses, by the fewer on a side of all informative
  // SNPs, of those the panel's run phased and of those the clean panel's run phased.
  std::array<std::map<std::array<std::int64_t, 3>, std::int64_t>, 2> foundByOne;
  std::int64_t cells = 0;
  std::array<std::int64_t, 2> reported{}, reportedTrue{};
  for (std::size_t c = 0; c < study.cells.size(); ++c) {
    const gametestudy::Cell& cell = study.cells[c];
    if (cell.doublet() || !first.single[c] || !clean.single[c]) continue;
    ++cells;
    const gametestudy::Gamete& g = cell.gametes[0];
    for (int run = 0; run < 2; ++run)
      for (const auto& r : (run == 0 ? first : clean).intervals[c]) {
        ++reported[run];
        bool hit = false;
        for (std::int64_t x : g.crossovers[r[0]]) hit |= r[1] <= x && x <= r[2];
        reportedTrue[run] += hit;
      }
    for (std::int64_t chrom = 0; chrom < nChroms; ++chrom) {
      const auto& xs = g.crossovers[chrom];
      const auto& seen = informative[c * nChroms + chrom];
      // A SNP at a crossover's POS is on its far side, as Gamete::haplotypeAt has it.
      const auto at = [&](std::int64_t p) {
        return std::partition_point(seen.begin(), seen.end(),
                                    [&](std::int64_t r) { return study.pos[r] < p; }) -
               seen.begin();
      };
      for (std::size_t k = 0; k < xs.size(); ++k) {
        const std::ptrdiff_t lo = k == 0 ? 0 : at(xs[k - 1]), here = at(xs[k]);
        const std::ptrdiff_t hi =
            k + 1 == xs.size() ? static_cast<std::ptrdiff_t>(seen.size()) : at(xs[k + 1]);
        const std::int64_t fewer = fewerOnASide(seen, lo, here, hi);
        std::size_t cls = classFloor.size() - 1;
        while (classFloor[cls] > fewer) --cls;
        const bool inFirst = holds(first.intervals[c], chrom, xs[k]);
        const bool inClean = holds(clean.intervals[c], chrom, xs[k]);
        for (Found* f : {&byClass[cls], &all}) {
          ++f->crossovers;
          f->first += inFirst;
          f->clean += inClean;
          f->firstOnly += inFirst && !inClean;
          f->cleanOnly += inClean && !inFirst;
        }
        if (inFirst != inClean)
          ++foundByOne[inClean][{fewer, fewerOnASide(seen, lo, here, hi, &first.phased),
                                 fewerOnASide(seen, lo, here, hi, &clean.phased)}];
      }
    }
  }
  const auto foundText = [](const Found& f) {
    return std::to_string(f.crossovers) + " crossovers: found " + std::to_string(f.first) + " / " +
           std::to_string(f.clean) + " (" + percent(f.first, f.crossovers) + " / " +
           percent(f.clean, f.crossovers) + " %), only on the panel " +
           std::to_string(f.firstOnly) + ", only on the clean panel " + std::to_string(f.cleanOnly);
  };
  printLine("paired, " + std::to_string(cells) +
            " true single gametes called single in both runs, panel / clean panel: " +
            foundText(all) + "; reported " + std::to_string(reported[0]) + " / " +
            std::to_string(reported[1]) + ", precision " + percent(reportedTrue[0], reported[0]) +
            " / " + percent(reportedTrue[1], reported[1]) + " %");
  for (std::size_t cls = 0; cls < classFloor.size(); ++cls) {
    const std::string label =
        cls + 1 == classFloor.size() ? std::to_string(classFloor[cls]) + " or more"
        : classFloor[cls + 1] - classFloor[cls] == 1
            ? std::to_string(classFloor[cls])
            : std::to_string(classFloor[cls]) + " to " + std::to_string(classFloor[cls + 1] - 1);
    printLine("paired, fewer informative SNPs on a side " + label + ": " + foundText(byClass[cls]));
  }
  for (int run = 0; run < 2; ++run) {
    std::string line = std::string("paired, found only on the ") +
                       (run == 0 ? "panel" : "clean panel") +
                       ", by the fewer informative SNPs on a side (all / phased on the panel / "
                       "phased on the clean panel):";
    for (const auto& [fewer, n] : foundByOne[run]) {
      line += ' ';
      line += countText(fewer[0]) + "/" + countText(fewer[1]) + "/" + countText(fewer[2]) + " x" +
              std::to_string(n);
    }
    printLine(line);
  }
  char text[160];
  std::snprintf(text, sizeof text,
                "paired, clean panel less the panel: recall %+.2f points, precision %+.2f points",
                all.crossovers ? 100.0 * (all.clean - all.first) / all.crossovers : 0.0,
                (reported[1] ? 100.0 * reportedTrue[1] / reported[1] : 0.0) -
                    (reported[0] ? 100.0 * reportedTrue[0] / reported[0] : 0.0));
  printLine(text);
}

int run(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  std::string cleanDir;
  if (args.size() >= 2 && args[0] == "--clean-panel") {
    cleanDir = args[1];
    args.erase(args.begin(), args.begin() + 2);
  }
  if (args.size() < 2) {
    std::fprintf(stderr,
                 "usage: haplomap-check [--clean-panel CLEANDIR] HAPLOMAP DIR [gametes] [snps] "
                 "[coverage] [seed] [threads] [chromosomes] [haplomap options] [non-het share] "
                 "[indel share]\n");
    return 2;
  }
  const auto arg = [&](std::size_t i) { return i < args.size() ? args[i].c_str() : nullptr; };
  gametestudy::StudySettings s;
  if (arg(2)) s.gametes = std::atoll(arg(2));
  if (arg(3)) s.snps = std::atoll(arg(3));
  if (arg(4)) s.coverage = std::atof(arg(4));
  if (arg(5)) s.seed = std::strtoull(arg(5), nullptr, 10);
  const std::string threads = arg(6) ? arg(6) : "1";
  if (arg(7)) s.chromosomes = std::atoll(arg(7));
  std::vector<std::string> options;  // haplomap options, one argument, split at spaces
  if (arg(8)) {
    std::istringstream words(arg(8));
    for (std::string word; words >> word;) options.push_back(word);
  }
  if (arg(9)) s.nonHet = std::atof(arg(9));
  if (arg(10)) s.indels = std::atof(arg(10));
  const std::string& haplomap = args[0];
  const std::string& dir = args[1];

  const GameteStudy study = gametestudy::makeStudy(s);
  gametestudy::writeStudy(study, dir + "/in");
  writeTruth(study, dir);
  const auto seconds = runHaplomap(haplomap, dir, threads, options);
  if (!seconds) return 1;
  const gametestudy::Scores scores = gametestudy::scoreOutputs(study, dir + "/out");
  char heading[160];
  std::snprintf(heading, sizeof heading, "%lld gametes, %lld SNPs, coverage %g, seed %llu: %.2f s",
                static_cast<long long>(s.gametes), static_cast<long long>(s.snps), s.coverage,
                static_cast<unsigned long long>(s.seed), *seconds);
  printLine(heading);
  printLine(gametestudy::formatScores(scores));
  if (cleanDir.empty()) return 0;

  const GameteStudy clean = hetPanel(study);
  gametestudy::writeStudy(clean, cleanDir + "/in");
  writeTruth(clean, cleanDir);
  const auto cleanSeconds = runHaplomap(haplomap, cleanDir, threads, options);
  if (!cleanSeconds) return 1;
  const gametestudy::Scores cleanScores = gametestudy::scoreOutputs(clean, cleanDir + "/out");
  std::snprintf(heading, sizeof heading, "clean panel of its %zu het SNPs: %.2f s",
                clean.pos.size(), *cleanSeconds);
  printLine(heading);
  printLine(gametestudy::formatScores(cleanScores));
  std::snprintf(heading, sizeof heading,
                "clean panel less the panel: crossover recall %+.2f points, precision %+.2f points",
                100.0 * (cleanScores.crossoverRecall - scores.crossoverRecall),
                100.0 * (cleanScores.crossoverPrecision - scores.crossoverPrecision));
  printLine(heading);
  std::vector<std::int64_t> sameRow(study.pos.size());
  std::iota(sameRow.begin(), sameRow.end(), 0);
  printPairedCrossovers(study, readCrossovers(study, dir + "/out", sameRow, study.pos.size()),
                        readCrossovers(clean, cleanDir + "/out", hetRows(study), study.pos.size()));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return run(argc, argv);
  } catch (const suite::FatalError& e) {
    std::fflush(stdout);
    std::fprintf(stderr, "%s\n", e.what());
    return e.status();
  } catch (const std::exception& e) {
    std::fflush(stdout);
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
}
