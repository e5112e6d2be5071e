#include "driver.hpp"

#include <unistd.h>

#include <cstdio>
#include <string>

#include "outputs.hpp"
#include "paths.hpp"
#include "phasing.hpp"
#include "study.hpp"
#include "utils/outfile.hpp"
#include "utils/output.hpp"

namespace haplomap {

namespace {

// The current stage, redrawn in place on standard error when that is a
// terminal; logs and pipes get nothing.
class StageLine {
 public:
  StageLine() : shown_(isatty(STDERR_FILENO) == 1) {}
  StageLine(const StageLine&) = delete;
  StageLine& operator=(const StageLine&) = delete;
  ~StageLine() { end(); }
  void show(const std::string& stage) {
    if (!shown_) return;
    std::string line = "\rhaplomap: " + stage;
    const std::size_t width = line.size();
    if (width < width_) line.append(width_ - width, ' ');
    width_ = width;
    std::fputs(line.c_str(), stderr);
    std::fflush(stderr);
  }
  void end() {
    if (shown_ && width_ > 0) std::fputc('\n', stderr);
    width_ = 0;
  }

 private:
  bool shown_;
  std::size_t width_ = 0;
};

}  // namespace

int runHaplomap(const HaplomapSettings& settings) {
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
  suite::checkCanBeCreated(names.written(settings.writeMatrix, settings.writePosteriors));

  StageLine stage;
  // Inputs first and whole, so that a bad one leaves every output untouched.
  stage.show("reading the inputs");
  const Study study = readStudy(settings.inputs);
  const Phasing phasing =
      phaseStudy(study, settings.model, [&](const std::string& text) { stage.show(text); });
  stage.show("placing the cells");
  PathChances chances;
  PathChances* const wanted = settings.writePosteriors ? &chances : nullptr;
  const std::vector<CellPath> paths = cellPaths(study, phasing, settings.model, wanted);
  stage.show("writing the outputs");
  writeOutputs(study, phasing, paths, names, settings, wanted);
  stage.end();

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
  return 0;
}

}  // namespace haplomap
