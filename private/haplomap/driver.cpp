#include "driver.hpp"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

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
  std::int64_t seen = 0, altReads = 0, allReads = 0;
  for (std::int64_t r = 0; r < study.nRows; ++r)
    seen += phasing.snpStatus[r] != SnpStatus::unseen && phasing.snpStatus[r] != SnpStatus::notSnv;
  for (std::int64_t i = 0; i < study.observations(); ++i) {
    altReads += study.obsAlt[i];
    allReads += study.obsAlt[i] + study.obsRef[i];
  }
  std::int64_t placed = 0, singles = 0, doublets = 0, sparse = study.nColumns - study.nCells;
  for (std::int64_t c = 0; c < study.nCells; ++c) {
    const CellStatus status = phasing.cellStatus[c];
    singles += status == CellStatus::single;
    doublets += status == CellStatus::doublet;
    sparse += status == CellStatus::sparse;
    placed += status == CellStatus::single && !paths[c].runs.empty();
  }
  const auto hint = [](const std::string& text) { suite::printLine(stderr, "hint: " + text); };
  // Thresholds far from any sound study: half the reads show ALT at a het,
  // and a panel of the donor's hets is nearly all het.
  constexpr std::int64_t kFewestSnps = 100;
  const double altShare = allReads > 0 ? static_cast<double>(altReads) / allReads : 0.5;
  const bool enough = seen >= kFewestSnps && allReads >= kFewestSnps;
  if (enough && (altShare < 0.02 || altShare > 0.98)) {
    hint("of " + std::to_string(seen) + " SNPs seen, " +
         percent(altShare < 0.5 ? 1 - altShare : altShare) + " of reads show " +
         (altShare < 0.5 ? "REF" : "ALT") + ": is this the donor's VCF?");
  } else if (enough && phasing.nonHetShare > 0.95) {
    hint("of " + std::to_string(seen) + " SNPs seen, only " + percent(1 - phasing.nonHetShare) +
         " look heterozygous in the donor: is this the donor's VCF, or a panel of another "
         "population?");
  }
  constexpr std::int64_t kFewestCells = 10;
  if (singles + doublets >= kFewestCells && doublets > singles)
    hint(std::to_string(doublets) + " of " + std::to_string(singles + doublets) +
         " cells with enough reads (" +
         percent(static_cast<double>(doublets) / static_cast<double>(singles + doublets)) +
         ") look like two gametes: are these one donor's gametes, and is the VCF one donor's "
         "(not a pool or a merge of several)?");
  for (const UnmendedSwitch& at : phasing.unmendedSwitches)
    hint(study.chromNames[static_cast<std::size_t>(at.chrom)] + ": at " + std::to_string(at.pos) +
         ", " + std::to_string(at.switching) + " of " + std::to_string(at.known) +
         " gametes whose paths are sure on both sides" +
         (at.gap > 0 ? " (" + std::to_string(at.gap) + " bp off)" : std::string()) +
         " switch there: the phase on one side is likely turned over against the other, "
         "a switch the passes could not mend (more gametes, or more reads per gamete, "
         "would link the two sides)");
  if (placed == 0)
    hint("no cell could be placed: of " + std::to_string(study.nColumns) + " cells, " +
         std::to_string(sparse) + " have fewer than " + std::to_string(model.minSnps) +
         " SNPs with one allele (--min-snps), " + std::to_string(doublets) +
         " look like doublets, and no other has a read at a phased SNP");
  return placed > 0;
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
  // The donor VCF needs the phasing only: it is written beside the cells.
  RunOutputs outputs(study, phasing, names, settings);
  std::vector<CellPath> paths;
  suite::runTasks(2, [&](std::size_t task) {
    if (task == 0)
      paths = cellPaths(study, phasing, settings.model, wanted);
    else
      outputs.writeDonor();
  });
  stage.show("writing the outputs");
  outputs.finish(paths, wanted);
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
