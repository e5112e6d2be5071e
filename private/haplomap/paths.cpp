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

// What placing a cell reads of a SNP, in one cache line's half: the
// cells' observations reach the SNPs in scattered order, and one load per
// observation beats six.
struct PlacingRow {
  std::int64_t pos;
  double phase;  // log odds of phase 1; NaN when the SNP is not phased
  float poolAlt;
  std::int32_t rank;
  std::int32_t chrom;
};
static_assert(sizeof(PlacingRow) == 32);

std::vector<PlacingRow> placingRows(const Study& study, const Phasing& phasing, int threads) {
  std::vector<PlacingRow> rows(static_cast<std::size_t>(study.nRows));
  forSlices(study.nRows, threads, [&](std::int64_t first, std::int64_t last, int) {
    for (std::int64_t r = first; r < last; ++r)
      rows[r] = {study.rowPos[r],
                 phasing.snpStatus[r] == SnpStatus::phased ? phasing.phase[r] : std::nan(""),
                 phasing.poolAlt[r], study.rowRank[r], study.rowChrom[r]};
  });
  return rows;
}

// An observation that may place its cell: the index of it in its track, the
// SNP's rank, and the haplotype its allele shows.
struct Candidate {
  std::int32_t at;
  std::int32_t rank;
  int observed;
};

// How many observations ahead a cell's walk fetches its SNPs' rows.
constexpr std::int64_t kAhead = 16;

// A worker's buffers, reused from cell to cell.
struct PlacingScratch {
  Track track;
  TrackResult result;
  std::vector<double> model;
  std::vector<Candidate> candidates;
  std::vector<Mark> marks;
};

CellPath cellPath(const Study& study, const Phasing& phasing, const std::vector<PlacingRow>& rows,
                  MinRun runNeeds, std::int64_t c, PlacingScratch& scratch, PathChances* chances) {
  CellPath path;
  Track& track = scratch.track;
  TrackResult& result = scratch.result;
  std::vector<Candidate>& candidates = scratch.candidates;
  std::vector<Mark>& marks = scratch.marks;
  const CellNoise& noise = phasing.cellNoise[c];
  const std::int64_t cellEnd = study.cellStart[c + 1];
  for (std::int64_t begin = study.cellStart[c]; begin < cellEnd;) {
    const std::int32_t chrom = rows[study.obsRow[begin]].chrom;
    std::int64_t end = begin;
    track.clear();
    candidates.clear();
    for (; end < cellEnd; ++end) {
      // A cell's next SNPs lie far apart in the rows: each is fetched
      // kAhead observations early, or the walk waits on every one.
      if (end + kAhead < cellEnd) __builtin_prefetch(&rows[study.obsRow[end + kAhead]]);
      const PlacingRow& row = rows[study.obsRow[end]];
      if (row.chrom != chrom) break;
      const int alt = study.obsAlt[end], ref = study.obsRef[end];
      track.pos.push_back(row.pos);
      track.evidence.push_back(readEvidence(alt, ref, noise.readError, noise.ambient, row.poolAlt));
      if (std::isnan(row.phase)) {
        track.phaseOne.push_back(0.5);
        continue;
      }
      const double others = row.phase - phasing.evidence[end];
      track.phaseOne.push_back(phaseOneWithout(row.phase, phasing.evidence[end]));
      if ((alt == 0 || ref == 0) && std::fabs(others) >= kKnownPhase) {
        const int phase = others > 0 ? 1 : 0;
        candidates.push_back(
            {static_cast<std::int32_t>(end - begin), row.rank, alt > 0 ? phase : 1 - phase});
      }
    }
    setSwitches(track, phasing.ratePerBp[chrom]);
    runTrack(track, false, result, scratch.model);
    if (chances)
      for (std::int64_t i = begin; i < end; ++i) {
        const std::size_t j = static_cast<std::size_t>(i - begin);
        chances->forwardOne[i] = static_cast<float>(result.forwardOne[j]);
        chances->backwardOne[i] = static_cast<float>(result.backwardOne[j]);
        chances->one[i] = static_cast<float>(result.haplotypeOne[j]);
      }
    path.observed += end - begin;
    // A gained or lost chromosome places the gamete nowhere on it.
    const bool oneCopy =
        phasing.copies.empty() || phasing.copies[phasing.chromIndex(c, chrom)] == 1;
    marks.clear();
    if (oneCopy)
      for (const Candidate& at : candidates) {
        const double one = result.haplotypeOne[static_cast<std::size_t>(at.at)];
        marks.push_back({at.rank, one > 0.5 ? 1 : 0, at.observed, one});
      }
    if (!marks.empty()) addRuns(marks, chrom, runNeeds, path.runs);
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
  const std::vector<PlacingRow> rows = placingRows(study, phasing, model.threads);
  const MinRun runNeeds = minRun(phasing, model);
  std::vector<CellPath> paths(study.nCells);
  std::vector<PlacingScratch> scratches(static_cast<std::size_t>(std::max(1, model.threads)));
  forChunks(study.nCells, 8, model.threads, [&](std::int64_t first, std::int64_t last, int worker) {
    PlacingScratch& scratch = scratches[static_cast<std::size_t>(worker)];
    for (std::int64_t c = first; c < last; ++c)
      paths[c] = cellPath(study, phasing, rows, runNeeds, c, scratch, chances);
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
