#include "driver.hpp"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "outputs.hpp"
#include "paths.hpp"
#include "phasedvcf.hpp"
#include "phasing.hpp"
#include "study.hpp"
#include "threads.hpp"
#include "utils/outfile.hpp"
#include "utils/output.hpp"

namespace haplomap {

namespace {

// The current stage, redrawn in place on standard error when that is a
// terminal; logs and pipes get nothing.
// With HAPLOMAP_STAGE_TIMES set, each stage's start is also written as a
// line with the seconds since the run began, for benchmarks.
class StageLine {
 public:
  StageLine()
      : shown_(isatty(STDERR_FILENO) == 1),
        timed_(std::getenv("HAPLOMAP_STAGE_TIMES") != nullptr) {}
  StageLine(const StageLine&) = delete;
  StageLine& operator=(const StageLine&) = delete;
  ~StageLine() { end(); }
  void show(const std::string& stage) {
    if (timed_) {
      const std::chrono::duration<double> since = std::chrono::steady_clock::now() - start_;
      std::fprintf(stderr, "haplomap: %.3f s %s\n", since.count(), stage.c_str());
      return;
    }
    if (!shown_) return;
    std::string line = "\rhaplomap: " + stage;
    const std::size_t width = line.size();
    if (width < width_) line.append(width_ - width, ' ');
    width_ = width;
    std::fputs(line.c_str(), stderr);
    std::fflush(stderr);
  }
  // The end of the run: its time when timed, and the line ended.
  void finish() {
    if (timed_) show("done");
    end();
  }
  void end() {
    if (shown_ && width_ > 0) std::fputc('\n', stderr);
    width_ = 0;
  }

 private:
  bool shown_;
  bool timed_;
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
  std::size_t width_ = 0;
};

std::string percent(double share) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f %%", 100.0 * share);
  return text;
}

// Whether the panel and the cells fit one donor's gametes, judged from the
// reads and the calls; each doubt is a line of standard error starting
// "hint:" that names its evidence. Returns whether any cell was placed.
bool reportFit(const Study& study, const Phasing& phasing, const std::vector<CellPath>& paths,
               const ModelSettings& model) {
  std::int64_t seen = 0, seenTwice = 0, errorProne = 0, altReads = 0, allReads = 0;
  for (std::int64_t r = 0; r < study.nRows; ++r) {
    const bool isSeen =
        phasing.snpStatus[r] != SnpStatus::unseen && phasing.snpStatus[r] != SnpStatus::notSnv;
    seen += isSeen;
    seenTwice += isSeen && phasing.snpGametes[r] >= 2;
    errorProne += phasing.snpStatus[r] == SnpStatus::errorProne;
  }
  {
    std::vector<std::pair<std::int64_t, std::int64_t>> reads(
        static_cast<std::size_t>(std::max(1, model.threads)), {0, 0});
    forSlices(study.observations(), model.threads,
              [&](std::int64_t first, std::int64_t last, int t) {
                std::int64_t alt = 0, all = 0;
                for (std::int64_t i = first; i < last; ++i) {
                  alt += study.obsAlt[i];
                  all += study.obsAlt[i] + study.obsRef[i];
                }
                reads[static_cast<std::size_t>(t)] = {alt, all};
              });
    for (const auto& [alt, all] : reads) {
      altReads += alt;
      allReads += all;
    }
  }
  std::int64_t placed = 0, singles = 0, doublets = 0, discordant = 0;
  std::int64_t sparse = study.nColumns - study.nCells;
  // A single gamete of this donor shows the other haplotype than its path
  // at read errors and ambient reads only: about half the ambient share,
  // under a tenth of its SNPs with up to a fifth of its reads ambient.
  constexpr double kDiscordantShare = 0.1;
  for (std::int64_t c = 0; c < study.nCells; ++c) {
    const CellStatus status = phasing.cellStatus[c];
    singles += status == CellStatus::single;
    doublets += status == CellStatus::doublet;
    sparse += status == CellStatus::sparse;
    const bool isPlaced = status == CellStatus::single && !paths[c].runs.empty();
    placed += isPlaced;
    discordant += isPlaced && paths[c].discordance() > kDiscordantShare;
  }
  const auto hint = [](const std::string& text) { suite::printLine(stderr, "hint: " + text); };
  // Thresholds far from any sound study: half the reads show ALT at a het,
  // and a panel of the donor's hets is nearly all het.
  constexpr std::int64_t kFewestSnps = 100;
  const double altShare = allReads > 0 ? static_cast<double>(altReads) / allReads : 0.5;
  const bool enough = seen >= kFewestSnps && allReads >= kFewestSnps;
  // A VCF of this donor's hets merged with another donor's, or another
  // donor's alone, leaves about half the panel homozygous in this donor; a
  // population panel does so too, which the hint says. A homozygous site
  // shows one allele in gametes on both haplotypes: where most SNPs are seen
  // by one gamete, or a few gametes are often all on one, the share is
  // unsure (up to a third in sound studies of 50 gametes at 0.005).
  constexpr double kMergedHomShare = 0.2;
  constexpr std::int64_t kFewestGametes = 20;
  const bool homShareSure = placed >= kFewestGametes && 2 * seenTwice >= seen;
  if (enough && (altShare < 0.02 || altShare > 0.98)) {
    hint("of " + std::to_string(seen) + " SNPs seen, " +
         percent(altShare < 0.5 ? 1 - altShare : altShare) + " of reads show " +
         (altShare < 0.5 ? "REF" : "ALT") + ": is this the donor's VCF?");
  } else if (enough && phasing.nonHetShare > 0.95) {
    hint("of " + std::to_string(seen) + " SNPs seen, only " + percent(1 - phasing.nonHetShare) +
         " look heterozygous in the donor: is this the donor's VCF, or a panel of another "
         "population?");
  } else if (enough && homShareSure && phasing.nonHetShare > kMergedHomShare) {
    hint("of " + std::to_string(seen) + " SNPs seen, " + percent(phasing.nonHetShare) +
         " look homozygous in the donor: fine for a population panel, but if the VCF should list "
         "this donor's hets it is merged with another donor's or is another donor's");
  }
  // Gametes of a second donor fit no path along this donor's phase: they
  // look like doublets, or like single gametes whose reads often show the
  // other haplotype. Sound studies have a few doublets in a hundred.
  constexpr std::int64_t kFewestCells = 10;
  constexpr double kMisfitShare = 0.3;
  const std::int64_t judged = singles + doublets, misfits = doublets + discordant;
  if (judged >= kFewestCells && static_cast<double>(misfits) > kMisfitShare * judged)
    hint(std::to_string(misfits) + " of " + std::to_string(judged) + " cells with enough reads (" +
         percent(static_cast<double>(misfits) / static_cast<double>(judged)) +
         ") fit no single gamete of one donor: " + std::to_string(doublets) +
         " look like two gametes, and " + std::to_string(discordant) +
         " single ones show the other haplotype than their path at over " +
         percent(kDiscordantShare) +
         " of their SNPs: are these one donor's gametes, and is the VCF one donor's (not a pool "
         "or a merge of several)?");
  // Where most placed gametes show the other haplotype than their paths
  // often, the phase they gave is not one donor's, and neither are the
  // paths along it.
  const bool unusable = placed >= kFewestCells && 2 * discordant > placed;
  if (unusable)
    hint(std::to_string(discordant) + " of " + std::to_string(placed) +
         " placed gametes show the other haplotype than their path at over " +
         percent(kDiscordantShare) +
         " of their SNPs: the phase and the paths are not one donor's; the outputs are written, "
         "but cannot be trusted");
  for (const UnmendedSwitch& at : phasing.unmendedSwitches)
    hint(study.chromNames[static_cast<std::size_t>(at.chrom)] + ": at " + std::to_string(at.pos) +
         ", " + std::to_string(at.switching) + " of " + std::to_string(at.known) +
         " gametes whose paths are sure on both sides" +
         (at.gap > 0 ? " (" + std::to_string(at.gap) + " bp off)" : std::string()) +
         " switch there: the phase on one side is likely turned over against the other, "
         "a switch the passes could not mend (more gametes, or more reads per gamete, "
         "would link the two sides)");
  // Reads that often show the other haplotype than their gamete's (the
  // study's learned noise) leave SNPs seen once unphased: where that is most
  // of them and nothing was placed, the noise is the reason to name.
  const double otherHaplotype = phasing.noise.readError + 0.5 * phasing.noise.ambient;
  if (placed == 0 && enough && otherHaplotype > 0.01 && 2 * errorProne > seen)
    hint("of " + std::to_string(seen) + " SNPs seen, " + std::to_string(errorProne) +
         " are filtered_error_prone: the study's reads show the other haplotype than their "
         "gamete's at about " +
         percent(otherHaplotype) + " (read error " + percent(phasing.noise.readError) +
         ", ambient share " + percent(phasing.noise.ambient) +
         "): are these one donor's gametes, and is the VCF one donor's (not a pool or a merge of "
         "several)?");
  if (placed == 0)
    hint("no cell could be placed: of " + std::to_string(study.nColumns) + " cells, " +
         std::to_string(sparse) + " have fewer than " + std::to_string(model.minSnps) +
         " SNPs with one allele (--min-snps), " + std::to_string(doublets) +
         " look like doublets, and no other has a read at a phased SNP");
  return placed > 0 && !unusable;
}

}  // namespace

int run(const HaplomapSettings& settings) {
  // First of all: a second run on the same outputs (haplomap's or
  // snptally's, which share the lock) ends here, before it reads or touches
  // anything.
  const std::string lockPath = settings.outPrefix + ".lock";
  const suite::OutputLock lock(lockPath, "another run is writing the outputs of --out-prefix " +
                                             settings.outPrefix + " (it holds " + lockPath +
                                             "): wait for it to end, or choose another prefix");
  const OutputNames names = outputNames(settings.outPrefix);
  // A killed run's temporaries go; every output must be possible before
  // the work starts.
  for (const std::string& name : names.all()) suite::removeStaleTemporaries(name);
  suite::checkCanBeCreated(
      names.written(settings.writeMatrix, settings.writePosteriors, settings.writeVcf));

  StageLine stage;
  // Inputs first and whole, so that a bad one leaves every output untouched.
  stage.show("reading the inputs");
  const Study study = readStudy(settings.inputs, settings.model.threads);
  ModelSettings model = settings.model;
  if (!settings.phasedVcf.empty()) {
    model.givenPhase = readGivenPhase(study, settings.phasedVcf, settings.phasedSample);
    model.knownPhase = true;
  }
  const Phasing phasing =
      phaseStudy(study, model, [&](const std::string& text) { stage.show(text); });
  stage.show("placing the cells");
  PathChances chances;
  PathChances* const wanted = settings.writePosteriors ? &chances : nullptr;
  // The donor VCF needs the phasing only: it is written beside the cells
  // and their tables.
  RunOutputs outputs(study, phasing, names, settings);
  std::vector<CellPath> paths;
  suite::runTasks(2, [&](std::size_t task) {
    if (task == 0) {
      paths = cellPaths(study, phasing, settings.model, wanted);
      stage.show("writing the outputs");
      outputs.writeTables(paths, wanted);
    } else {
      outputs.writeDonor();
    }
  });
  outputs.commit();
  stage.finish();

  std::int64_t phased = 0, singles = 0, doublets = 0, crossovers = 0;
  std::int64_t sparse = study.nColumns - study.nCells;
  for (SnpStatus s : phasing.snpStatus) phased += s == SnpStatus::phased;
  for (std::int64_t c = 0; c < study.nCells; ++c) {
    switch (phasing.cellStatus[c]) {
      case CellStatus::single:
        ++singles;
        crossovers += paths[c].crossovers();
        break;
      case CellStatus::doublet:
        ++doublets;
        break;
      case CellStatus::sparse:
        ++sparse;
        break;
    }
  }
  suite::printLine(stdout, "SNPs " + std::to_string(study.nRows) + ", phased " +
                               std::to_string(phased) + ", chromosomes " +
                               std::to_string(study.chromNames.size()));
  suite::printLine(stdout, "cells " + std::to_string(study.nColumns) + ", single " +
                               std::to_string(singles) + ", doublet " + std::to_string(doublets) +
                               ", sparse " + std::to_string(sparse) + ", crossovers " +
                               std::to_string(crossovers));
  // Nothing placed is nothing made: a workflow stops here.
  return reportFit(study, phasing, paths, settings.model) ? 0 : 1;
}

}  // namespace haplomap
