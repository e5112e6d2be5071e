#include "paths.hpp"

#include <cmath>

#include "hmm.hpp"
#include "threads.hpp"

namespace haplomap {

std::int64_t CellPath::crossovers() const {
  std::int64_t n = 0;
  for (std::size_t i = 1; i < runs.size(); ++i) n += runs[i].chrom == runs[i - 1].chrom;
  return n;
}

void addRuns(const std::vector<Mark>& marks, std::int32_t chrom, MinRun minRun,
             std::vector<Run>& runs) {
  std::vector<Run> found;
  for (const Mark& m : marks) {
    if (found.empty() || found.back().haplotype != m.decoded)
      found.push_back({chrom, m.rank, m.rank, m.decoded, 0, 0});
    Run& run = found.back();
    run.lastRank = m.rank;
    ++run.snps;
  }
  for (;;) {
    if (found.size() < 2) break;
    const auto needed = [&](std::size_t i) {
      return i == 0 || i + 1 == found.size() ? minRun.outer : minRun.inner;
    };
    std::size_t shortest = found.size();
    for (std::size_t i = 0; i < found.size(); ++i)
      if (found[i].snps < needed(i) &&
          (shortest == found.size() || found[i].snps < found[shortest].snps))
        shortest = i;
    if (shortest == found.size()) break;
    const std::size_t i = shortest;
    if (i == 0) {
      found[1].firstRank = found[0].firstRank;
      found[1].snps += found[0].snps;
      found.erase(found.begin());
    } else if (i + 1 == found.size()) {
      found[i - 1].lastRank = found[i].lastRank;
      found[i - 1].snps += found[i].snps;
      found.pop_back();
    } else {
      found[i - 1].lastRank = found[i + 1].lastRank;
      found[i - 1].snps += found[i].snps + found[i + 1].snps;
      found.erase(found.begin() + static_cast<std::ptrdiff_t>(i),
                  found.begin() + static_cast<std::ptrdiff_t>(i) + 2);
    }
  }
  std::size_t r = 0;
  std::vector<std::size_t> firstMark(found.size(), 0), lastMark(found.size(), 0);
  for (std::size_t k = 0; k < marks.size(); ++k) {
    const Mark& m = marks[k];
    while (m.rank > found[r].lastRank) ++r;
    found[r].agreeing += m.observed == found[r].haplotype;
    if (m.rank == found[r].firstRank) firstMark[r] = k;
    lastMark[r] = k;
  }
  const auto sure = [&](const Mark& m, int h) { return (h ? m.one : 1 - m.one) >= kSurePath; };
  for (std::size_t i = 0; i < found.size(); ++i) {
    std::size_t a = firstMark[i], b = lastMark[i];
    if (i > 0)
      while (a < lastMark[i] && !sure(marks[a], found[i].haplotype)) ++a;
    if (i + 1 < found.size())
      while (b > a && !sure(marks[b], found[i].haplotype)) --b;
    found[i].sureFirstRank = marks[a].rank;
    found[i].sureLastRank = marks[b].rank;
  }
  runs.insert(runs.end(), found.begin(), found.end());
}

namespace {

// The other cells must know a SNP's phase this well (0.9) for a cell's
// allele there to place the cell.
const double kKnownPhase = std::log(9.0);

// Past this share of reads that show the other allele at a het (a read
// error, or an ambient read of the other haplotype), two neighbouring
// misread SNPs of a cell are likelier than two crossovers close together.
constexpr double kNoisyMismatch = 0.01;

MinRun minRun(const Phasing& phasing, const ModelSettings& model) {
  const double mismatch = phasing.noise.readError + 0.5 * phasing.noise.ambient;
  if (model.minRunGiven || mismatch <= kNoisyMismatch) return {model.minRun, model.minRun};
  return {model.minRun + 1, model.minRun};
}

CellPath cellPath(const Study& study, const Phasing& phasing, const ModelSettings& model,
                  std::int64_t c, Track& track, TrackResult& result, std::vector<double>& scratch,
                  PathChances* chances) {
  CellPath path;
  std::vector<Mark> marks;
  for (std::int64_t begin = study.cellStart[c]; begin < study.cellStart[c + 1];) {
    const std::int32_t chrom = study.rowChrom[study.obsRow[begin]];
    std::int64_t end = begin;
    track.clear();
    for (; end < study.cellStart[c + 1] && study.rowChrom[study.obsRow[end]] == chrom; ++end) {
      track.pos.push_back(study.rowPos[study.obsRow[end]]);
      track.phaseOne.push_back(phaseOneWithout(study, phasing, end));
      track.evidence.push_back(observationEvidence(study, phasing, c, end));
    }
    setSwitches(track, phasing.ratePerBp[chrom]);
    runTrack(track, false, result, scratch);
    marks.clear();
    if (chances)
      for (std::int64_t i = begin; i < end; ++i) {
        const std::size_t j = static_cast<std::size_t>(i - begin);
        chances->forwardOne[i] = static_cast<float>(result.forwardOne[j]);
        chances->backwardOne[i] = static_cast<float>(result.backwardOne[j]);
        chances->one[i] = static_cast<float>(result.haplotypeOne[j]);
      }
    for (std::int64_t i = begin; i < end; ++i) {
      ++path.observed;
      const std::int32_t row = study.obsRow[i];
      const double others = phasing.phase[row] - phasing.evidence[i];
      const bool oneAllele = study.obsAlt[i] == 0 || study.obsRef[i] == 0;
      if (phasing.snpStatus[row] != SnpStatus::phased || !oneAllele ||
          std::fabs(others) < kKnownPhase)
        continue;
      const int phase = others > 0 ? 1 : 0;
      const int observed = study.obsAlt[i] > 0 ? phase : 1 - phase;
      const std::size_t j = static_cast<std::size_t>(i - begin);
      const int decoded = result.haplotypeOne[j] > 0.5 ? 1 : 0;
      marks.push_back({study.rowRank[row], decoded, observed, result.haplotypeOne[j]});
    }
    // A gained or lost chromosome places the gamete nowhere on it.
    const bool oneCopy =
        phasing.copies.empty() || phasing.copies[phasing.chromIndex(c, chrom)] == 1;
    if (!oneCopy) marks.clear();
    if (!marks.empty()) addRuns(marks, chrom, minRun(phasing, model), path.runs);
    path.informative += static_cast<std::int64_t>(marks.size());
    begin = end;
  }
  for (const Run& run : path.runs) path.discordant += run.snps - run.agreeing;
  return path;
}

}  // namespace

std::vector<CellPath> cellPaths(const Study& study, const Phasing& phasing,
                                const ModelSettings& model, PathChances* chances) {
  if (chances) {
    chances->forwardOne.assign(study.observations(), 0.5f);
    chances->backwardOne.assign(study.observations(), 0.5f);
    chances->one.assign(study.observations(), 0.5f);
  }
  std::vector<CellPath> paths(study.nCells);
  forChunks(study.nCells, 8, model.threads, [&](std::int64_t first, std::int64_t last) {
    Track track;
    TrackResult result;
    std::vector<double> scratch;
    for (std::int64_t c = first; c < last; ++c)
      paths[c] = cellPath(study, phasing, model, c, track, result, scratch, chances);
  });
  return paths;
}

std::vector<PathPart> chromPath(const Study& study, const CellPath& path, std::int32_t chrom,
                                bool openIntervals) {
  std::vector<PathPart> parts;
  const auto& rows = study.chromRows[chrom];
  const std::int32_t n = static_cast<std::int32_t>(rows.size());
  const Run* previous = nullptr;
  for (const Run& run : path.runs) {
    if (run.chrom != chrom) continue;
    if (!previous) {
      parts.push_back({0, n, run.haplotype});
    } else if (openIntervals) {
      parts.back().endRank = previous->sureLastRank + 1;
      parts.push_back({run.sureFirstRank, n, run.haplotype});
    } else {
      // The first SNP past the middle between the two runs' ends.
      const std::int64_t left = study.rowPos[rows[previous->lastRank]];
      const std::int64_t right = study.rowPos[rows[run.firstRank]];
      const std::int64_t middle = left + (right - left) / 2;
      std::int32_t rank = previous->lastRank + 1;
      while (rank < run.firstRank && study.rowPos[rows[rank]] <= middle) ++rank;
      parts.back().endRank = rank;
      parts.push_back({rank, n, run.haplotype});
    }
    previous = &run;
  }
  return parts;
}

}  // namespace haplomap
