#include "outputs.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "donorvcf.hpp"
#include "hmm.hpp"
#include "threads.hpp"
#include "utils/error.hpp"
#include "utils/fields.hpp"
#include "utils/mtx.hpp"
#include "utils/outfile.hpp"

namespace haplomap {

OutputNames outputNames(const std::string& outPrefix) {
  return {outPrefix + "_haplotypes.tsv", outPrefix + "_crossovers.tsv",
          outPrefix + "_segments.tsv",   outPrefix + "_gamete_cells.tsv",
          outPrefix + "_gametes.mtx",    outPrefix + "_gamete_posteriors.mtx",
          outPrefix + "_donor.vcf.gz",   outPrefix + "_donor.vcf.gz.csi",
          outPrefix + "_chromosomes.tsv"};
}

std::vector<std::string> OutputNames::all() const {
  return {haplotypes, crossovers, segments, cells, gametes, posteriors, vcf, vcfIndex, chromosomes};
}

std::vector<std::string> OutputNames::written(bool matrix, bool posteriorsToo, bool vcfToo) const {
  std::vector<std::string> names = {haplotypes, crossovers, segments, cells, chromosomes};
  if (matrix) names.push_back(gametes);
  if (posteriorsToo) names.push_back(posteriors);
  if (vcfToo) names.insert(names.end(), {vcf, vcfIndex});
  return names;
}

namespace {

bool kept(const Phasing& phasing, std::int64_t cell) {
  return phasing.cellStatus[cell] == CellStatus::single;
}

std::string fixed4(double x) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.4f", x);
  return buffer;
}

// Appends fixed4(x) to `text`: to_chars with a precision writes printf's
// text, without the stream's cost; a text too long for fixed4's buffer
// goes through fixed4 to be cut as it cuts it.
void appendFixed4(std::string& text, double x) {
  char buffer[31];
  const auto [end, error] =
      std::to_chars(buffer, buffer + sizeof buffer, x, std::chars_format::fixed, 4);
  if (error == std::errc())
    text.append(buffer, end);
  else
    text += fixed4(x);
}

std::string fixed6(double x) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.6f", x);
  return buffer;
}

// The test hook HAPLOMAP_TEST_KILL_AT=N (or N,SIGNAL) kills the run with
// SIGKILL (or SIGNAL) at the N-th step of writing its outputs (each file
// written, the old ones removed, each rename), so that tests see what a run
// killed there leaves behind.
void step() {
  static const char* const at = std::getenv("HAPLOMAP_TEST_KILL_AT");
  static long steps = 0;
  if (at == nullptr) return;
  char* rest = nullptr;
  if (++steps != std::strtol(at, &rest, 10)) return;
  std::raise(*rest == ',' ? static_cast<int>(std::strtol(rest + 1, nullptr, 10)) : SIGKILL);
}

// Every output goes to a temporary of a unique name beside it, created
// exclusively (no existing file or link is written through). Once all are
// written the previous run's files are removed, then each temporary takes
// its name: a run that dies on the way leaves some files missing, never a
// mix of two runs that all look complete. Temporaries not committed are
// removed.
class PendingOutputs {
 public:
  explicit PendingOutputs(std::vector<std::string> every) : every_(std::move(every)) {}
  PendingOutputs(const PendingOutputs&) = delete;
  PendingOutputs& operator=(const PendingOutputs&) = delete;
  ~PendingOutputs() {
    for (const auto& [name, temporary] : pending_) suite::discardTemporary(temporary);
  }
  suite::OutputFile open(const std::string& name) {
    std::string temporary;
    suite::OutputFile out = suite::createTemporaryBeside(name, name, temporary);
    pending_.emplace_back(name, std::move(temporary));
    return out;
  }
  // A temporary for a writer that opens the file by its path itself.
  std::string reserve(const std::string& name) {
    open(name).close();
    return pending_.back().second;
  }
  void commit() {
    suite::removePreviousOutputs(every_);
    step();
    for (auto it = pending_.begin(); it != pending_.end(); it = pending_.erase(it)) {
      suite::commitTemporary(it->second, it->first, it->first);
      step();
    }
  }

 private:
  std::vector<std::string> every_;                            // every name a run may write
  std::vector<std::pair<std::string, std::string>> pending_;  // name, temporary
};

// Appends row r's line of the haplotype table to `text`.
void appendHaplotypeRow(const Study& study, const Phasing& phasing, std::int64_t r,
                        std::string& text) {
  char digits[24];
  const auto number = [&](std::int64_t x) {
    text.append(digits, static_cast<std::size_t>(suite::formatInt64(digits, x)));
  };
  number(r + 1);
  text.push_back('\t');
  text.append(study.chromNames[study.rowChrom[r]]).push_back('\t');
  number(study.rowPos[r]);
  text.push_back('\t');
  text.append(study.rowRef[r]).push_back('\t');
  text.append(study.rowAlt[r]).push_back('\t');
  const SnpStatus status = phasing.snpStatus[r];
  const bool phased = status == SnpStatus::phased;
  const bool hom = status == SnpStatus::homRef || status == SnpStatus::homAlt;
  if (phased) {
    const bool altOnOne = phasing.phase[r] > 0;
    text.append(altOnOne ? study.rowRef[r] : study.rowAlt[r]).push_back('\t');
    text.append(altOnOne ? study.rowAlt[r] : study.rowRef[r]);
  } else if (hom) {
    // The donor's genotype: the same base on both haplotypes.
    const std::string& base = status == SnpStatus::homAlt ? study.rowAlt[r] : study.rowRef[r];
    text.append(base).push_back('\t');
    text.append(base);
  } else {
    text.append(".\t.");
  }
  text.push_back('\t');
  number(phasing.snpGametes[r]);
  text.push_back('\t');
  if (phased)
    appendFixed4(text, 1.0 / (1.0 + std::exp(-std::fabs(phasing.phase[r]))));
  else if (hom)
    appendFixed4(text, phasing.homChance[r]);
  else
    text.append("0.0000");
  text.push_back('\t');
  text.append(toText(status)).push_back('\n');
}

void writeHaplotypes(const Study& study, const Phasing& phasing, suite::OutputFile out,
                     int threads) {
  out.writeLine("row\tCHROM\tPOS\tREF\tALT\thap0\thap1\tgametes\tconfidence\tstatus");
  // Up to 16 384 rows a block, and at least four blocks per thread, so that
  // small studies cross blocks' edges too.
  const std::int64_t blockRows =
      std::clamp<std::int64_t>(study.nRows / (4 * std::max(1, threads)), 64, std::int64_t{16384});
  writeBlocksInOrder((study.nRows + blockRows - 1) / blockRows, threads,
                     [&](std::int64_t b, std::string& text) {
                       const std::int64_t begin = b * blockRows;
                       const std::int64_t end = std::min(study.nRows, begin + blockRows);
                       for (std::int64_t r = begin; r < end; ++r)
                         appendHaplotypeRow(study, phasing, r, text);
                     },
                     [&](const std::string& text) { out.write(text); });
  out.close();
}

void writeCrossovers(const Study& study, const Phasing& phasing, const std::vector<CellPath>& paths,
                     suite::OutputFile out) {
  out.writeLine("column\tbarcode\tCHROM\tstart\tend\thap_before\thap_after\tsupport");
  for (std::int64_t c = 0; c < study.nCells; ++c) {
    if (!kept(phasing, c)) continue;
    const auto& runs = paths[c].runs;
    for (std::size_t i = 1; i < runs.size(); ++i) {
      const Run& before = runs[i - 1];
      const Run& after = runs[i];
      if (before.chrom != after.chrom) continue;
      const auto& rows = study.chromRows[after.chrom];
      out.writeInt(study.column(c) + 1);
      out.put('\t');
      out.write(study.barcode(c));
      out.put('\t');
      out.write(study.chromNames[after.chrom]);
      out.put('\t');
      out.writeInt(study.rowPos[rows[before.sureLastRank]]);
      out.put('\t');
      out.writeInt(study.rowPos[rows[after.sureFirstRank]]);
      out.put('\t');
      out.writeInt(before.haplotype);
      out.put('\t');
      out.writeInt(after.haplotype);
      out.put('\t');
      out.writeInt(std::min(before.agreeing, after.agreeing));
      out.put('\n');
    }
  }
  out.close();
}

// Chromosomes a cell has runs on, in the order of the study's chromosomes.
std::vector<std::vector<PathPart>> allChromPaths(const Study& study, const CellPath& path,
                                                 bool openIntervals) {
  std::vector<std::vector<PathPart>> parts(study.chromNames.size());
  for (std::size_t k = 0; k < parts.size(); ++k)
    parts[k] = chromPath(study, path, static_cast<std::int32_t>(k), openIntervals);
  return parts;
}

// Where a cell's path leaves a SNP open, its own read there decides when
// it shows one allele: the haplotype that carries that allele, else -1.
int ownReadHaplotype(const Study& study, const Phasing& phasing, std::int64_t cell,
                     std::int32_t row) {
  const auto [first, last] = cellChromRange(study, cell, study.rowChrom[row]);
  const std::int64_t at = firstFromRank(study, first, last, study.rowRank[row]);
  if (at == last || study.obsRow[at] != row) return -1;
  if ((study.obsAlt[at] > 0) == (study.obsRef[at] > 0)) return -1;
  const int altOn = phasing.phase[row] > 0 ? 1 : 0;
  return study.obsAlt[at] > 0 ? altOn : 1 - altOn;
}

void writeSegments(const Study& study, const Phasing& phasing, const std::vector<CellPath>& paths,
                   bool openIntervals, suite::OutputFile out) {
  // Per chromosome and rank: phased SNPs before it, and the nearest phased
  // rank at or after it, so a segment costs no walk over its SNPs.
  const std::size_t nChroms = study.chromNames.size();
  std::vector<std::vector<std::int32_t>> phasedBefore(nChroms), nextPhased(nChroms);
  for (std::size_t k = 0; k < nChroms; ++k) {
    const auto& rows = study.chromRows[k];
    const std::int32_t n = static_cast<std::int32_t>(rows.size());
    phasedBefore[k].assign(n + 1, 0);
    nextPhased[k].assign(n + 1, n);
    for (std::int32_t rank = 0; rank < n; ++rank)
      phasedBefore[k][rank + 1] =
          phasedBefore[k][rank] + (phasing.snpStatus[rows[rank]] == SnpStatus::phased);
    for (std::int32_t rank = n; rank-- > 0;)
      nextPhased[k][rank] =
          phasing.snpStatus[rows[rank]] == SnpStatus::phased ? rank : nextPhased[k][rank + 1];
  }
  out.writeLine("column\tCHROM\tstart\tend\thaplotype\tsnps");
  for (std::int64_t c = 0; c < study.nCells; ++c) {
    if (!kept(phasing, c)) continue;
    for (std::size_t k = 0; k < nChroms; ++k) {
      const auto& rows = study.chromRows[k];
      const auto parts = chromPath(study, paths[c], static_cast<std::int32_t>(k), openIntervals);
      for (std::size_t p = 0; p < parts.size(); ++p) {
        const std::int32_t begin = parts[p].firstRank;
        const std::int32_t end = parts[p].endRank;
        const std::int64_t snps = phasedBefore[k][end] - phasedBefore[k][begin];
        if (snps == 0) continue;
        // The last phased rank before `end`: the one whose count reaches it.
        const auto& before = phasedBefore[k];
        const std::int32_t last = static_cast<std::int32_t>(
            std::lower_bound(before.begin() + begin, before.begin() + end + 1, before[end]) -
            before.begin() - 1);
        out.writeInt(study.column(c) + 1);
        out.put('\t');
        out.write(study.chromNames[k]);
        out.put('\t');
        out.writeInt(study.rowPos[rows[nextPhased[k][begin]]]);
        out.put('\t');
        out.writeInt(study.rowPos[rows[last]]);
        out.put('\t');
        out.writeInt(parts[p].haplotype);
        out.put('\t');
        out.writeInt(snps);
        out.put('\n');
      }
    }
  }
  out.close();
}

// A cell's read error and ambient share, to the end of its line.
void writeNoise(suite::OutputFile& out, const CellNoise& noise) {
  out.write(fixed6(noise.readError));
  out.put('\t');
  out.write(fixed6(noise.ambient));
  out.put('\n');
}

void writeCells(const Study& study, const Phasing& phasing, const std::vector<CellPath>& paths,
                suite::OutputFile out) {
  out.writeLine(
      "column\tbarcode\tsnps_observed\tdiscordance\tcrossovers\tstatus\tread_error\tambient");
  // Columns without reads are sparse cells seen nowhere.
  std::int64_t c = 0;
  for (std::int64_t column = 0; column < study.nColumns; ++column) {
    out.writeInt(column + 1);
    out.put('\t');
    out.write(study.columnBarcode(column));
    out.put('\t');
    if (c == study.nCells || study.column(c) != column) {
      out.write("0\t0.0000\t0\tsparse\t");
      writeNoise(out, phasing.noise);
      continue;
    }
    out.writeInt(paths[c].observed);
    out.put('\t');
    out.write(fixed4(paths[c].discordance()));
    out.put('\t');
    out.writeInt(paths[c].crossovers());
    out.put('\t');
    out.write(toText(phasing.cellStatus[c]));
    out.put('\t');
    writeNoise(out, phasing.cellNoise[c]);
    ++c;
  }
  out.close();
}

// One line per cell with reads and chromosome.
void writeChromosomes(const Study& study, const Phasing& phasing,
                      const std::vector<CellPath>& paths, suite::OutputFile out) {
  out.writeLine(
      "column\tbarcode\tCHROM\tsnps_observed\tdepth_ratio\tcopies\tdisomy\tcrossovers\tstatus");
  const std::size_t nChroms = study.chromNames.size();
  std::vector<std::int64_t> crossovers(nChroms);
  for (std::int64_t c = 0; c < study.nCells; ++c) {
    std::fill(crossovers.begin(), crossovers.end(), 0);
    const std::vector<Run>& runs = paths[c].runs;
    for (std::size_t i = 1; i < runs.size(); ++i)
      if (runs[i].chrom == runs[i - 1].chrom) ++crossovers[static_cast<std::size_t>(runs[i].chrom)];
    for (std::size_t k = 0; k < nChroms; ++k) {
      const std::int64_t at = phasing.chromIndex(c, static_cast<std::int32_t>(k));
      out.writeInt(study.column(c) + 1);
      out.put('\t');
      out.write(study.columnBarcode(study.column(c)));
      out.put('\t');
      out.write(study.chromNames[k].empty() ? std::string_view(".") : study.chromNames[k]);
      out.put('\t');
      out.writeInt(phasing.chromSeen[at]);
      out.put('\t');
      out.write(fixed4(phasing.depthRatio[at]));
      out.put('\t');
      out.writeInt(phasing.copies[at]);
      out.put('\t');
      out.write(phasing.copies[at] != 2    ? "."
                : phasing.bothHomologs[at] ? "both_homologs"
                                           : "one_homolog_twice");
      out.put('\t');
      out.writeInt(crossovers[k]);
      out.put('\t');
      out.writeLine(toText(phasing.cellStatus[c]));
    }
  }
  out.close();
}

// The matrix, one cell at a time: each entry's text is the row's number,
// the column's and the value, so the rows' texts are made once.
void writeMatrix(const Study& study, const Phasing& phasing, const std::vector<CellPath>& paths,
                 bool openIntervals, suite::OutputFile out, int threads) {
  // Each row's number and a blank in a slot of 16 bytes, copied whole.
  constexpr std::size_t kSlot = 16;
  std::vector<std::int32_t> phasedRows;
  std::vector<char> rowText;
  std::vector<std::uint8_t> rowLength;
  std::vector<int> phaseBits;
  for (std::int32_t r = 0; r < study.nRows; ++r) {
    if (phasing.snpStatus[r] != SnpStatus::phased) continue;
    phasedRows.push_back(r);
    char slot[kSlot] = {};
    const int length = suite::formatInt64(slot, r + 1);
    slot[length] = ' ';
    rowText.insert(rowText.end(), slot, slot + kSlot);
    rowLength.push_back(static_cast<std::uint8_t>(length + 1));
    phaseBits.push_back(phasing.phase[r] > 0 ? 1 : 0);
  }
  std::vector<std::int64_t> keptCells;
  for (std::int64_t c = 0; c < study.nCells; ++c)
    if (kept(phasing, c)) keptCells.push_back(c);

  suite::startMtx(out, suite::MtxValues::integer);

  // Pieces of a cell's entries (kPieceRows phased SNPs each) are formatted
  // on the threads, as many at a time as fill kBufferBytes, and written in
  // order. A line is at most two slots and two bytes; a slot of slack lets
  // the last copies run whole.
  constexpr std::size_t kPieceRows = 4096;
  constexpr std::size_t kBufferBytes = std::size_t{32} << 20;
  const std::size_t nPhased = phasedRows.size();
  const std::size_t pieceRows = std::max<std::size_t>(1, std::min(kPieceRows, nPhased));
  const std::int64_t pieces = static_cast<std::int64_t>((nPhased + pieceRows - 1) / pieceRows);
  const std::size_t capacity = pieceRows * (2 * kSlot + 2) + kSlot;
  const std::int64_t units = static_cast<std::int64_t>(keptCells.size()) * pieces;
  const std::int64_t block = std::min<std::int64_t>(
      std::max<std::int64_t>(1, static_cast<std::int64_t>(kBufferBytes / capacity)),
      std::max<std::int64_t>(1, units));
  struct Text {
    std::unique_ptr<char[]> bytes;
    std::size_t size = 0;
    std::int64_t entries = 0;
  };
  std::vector<Text> texts(static_cast<std::size_t>(block));
  std::int64_t entries = 0;
  for (Text& text : texts) text.bytes = std::make_unique_for_overwrite<char[]>(capacity);
  for (std::int64_t from = 0; from < units; from += block) {
    const std::int64_t count = std::min<std::int64_t>(block, units - from);
    forSlices(count, threads, [&](std::int64_t first, std::int64_t last, int) {
      std::int64_t partsOf = -1;
      std::vector<std::vector<PathPart>> parts;
      for (std::int64_t b = first; b < last; ++b) {
        const std::int64_t c = keptCells[(from + b) / pieces];
        const std::size_t piece = static_cast<std::size_t>((from + b) % pieces);
        if (partsOf != c) {
          parts = allChromPaths(study, paths[c], openIntervals);
          partsOf = c;
        }
        char column[kSlot] = {};
        const std::size_t columnLength =
            static_cast<std::size_t>(suite::formatInt64(column, study.column(c) + 1)) + 1;
        column[columnLength - 1] = ' ';
        char* const start = texts[b].bytes.get();
        char* at = start;
        std::size_t p = 0;
        std::int32_t chrom = -1;
        const std::vector<PathPart>* chromParts = nullptr;
        std::int64_t written = 0;
        const std::size_t end = std::min(nPhased, (piece + 1) * pieceRows);
        for (std::size_t j = piece * pieceRows; j < end; ++j) {
          const std::int32_t r = phasedRows[j];
          const std::int32_t rank = study.rowRank[r];
          if (study.rowChrom[r] != chrom) {
            chrom = study.rowChrom[r];
            chromParts = &parts[chrom];
            p = 0;
          }
          // Rows of a chromosome usually come in POS order; when they do
          // not, the part is looked up again from its start.
          if (chromParts->empty()) continue;
          if ((*chromParts)[p].firstRank > rank) p = 0;
          while (p + 1 < chromParts->size() && (*chromParts)[p + 1].firstRank <= rank) ++p;
          const int haplotype = rank < (*chromParts)[p].endRank
                                    ? (*chromParts)[p].haplotype
                                    : ownReadHaplotype(study, phasing, c, r);
          if (haplotype < 0) continue;
          std::memcpy(at, rowText.data() + j * kSlot, kSlot);
          at += rowLength[j];
          std::memcpy(at, column, kSlot);
          at += columnLength;
          at[0] = haplotype == phaseBits[j] ? '2' : '1';
          at[1] = '\n';
          at += 2;
          ++written;
        }
        texts[b].size = static_cast<std::size_t>(at - start);
        texts[b].entries = written;
      }
    });
    for (std::int64_t b = 0; b < count; ++b) {
      out.write(std::string_view(texts[b].bytes.get(), texts[b].size));
      entries += texts[b].entries;
    }
  }
  suite::finishMtx(out, suite::MtxValues::integer, {study.nRows, study.nColumns, entries});
}

// The posteriors: for each entry of the matrix, in the same order, the
// chance that the cell's haplotype there is the one its entry shows, from
// the cell's model between the observations on either side.
void writePosteriors(const Study& study, const Phasing& phasing, const std::vector<CellPath>& paths,
                     bool openIntervals, const PathChances& chances, suite::OutputFile out) {
  suite::startMtx(out, suite::MtxValues::real);
  std::int64_t entries = 0;
  const auto rankOf = [&](std::int64_t i) { return study.rowRank[study.obsRow[i]]; };
  for (std::int64_t c = 0; c < study.nCells; ++c) {
    if (!kept(phasing, c)) continue;
    const auto parts = allChromPaths(study, paths[c], openIntervals);
    std::vector<std::pair<std::int64_t, std::int64_t>> ranges;
    for (std::size_t k = 0; k < parts.size(); ++k)
      ranges.push_back(cellChromRange(study, c, static_cast<std::int32_t>(k)));
    for (std::int32_t r = 0; r < study.nRows; ++r) {
      if (phasing.snpStatus[r] != SnpStatus::phased) continue;
      const std::int32_t k = study.rowChrom[r];
      const auto& chromParts = parts[k];
      if (chromParts.empty()) continue;
      const std::int32_t rank = study.rowRank[r];
      std::size_t p = 0;
      while (p + 1 < chromParts.size() && chromParts[p + 1].firstRank <= rank) ++p;
      const int haplotype = rank < chromParts[p].endRank ? chromParts[p].haplotype
                                                         : ownReadHaplotype(study, phasing, c, r);
      if (haplotype < 0) continue;
      const auto [lo, hi] = ranges[k];
      const std::int64_t at = firstFromRank(study, lo, hi, rank);
      double one = 0.5;
      if (at < hi && rankOf(at) == rank) {
        one = chances.one[at];
      } else {
        const std::int64_t pos = study.rowPos[r];
        const double rate = phasing.ratePerBp[k];
        const bool left = at > lo, right = at < hi;
        one = haplotypeOneBetween(
            left ? chances.forwardOne[at - 1] : 0.5,
            left ? switchChance(pos - study.rowPos[study.obsRow[at - 1]], rate) : 0.0,
            right ? chances.backwardOne[at] : 0.5,
            right ? switchChance(study.rowPos[study.obsRow[at]] - pos, rate) : 0.0);
      }
      const double right = haplotype == 1 ? one : 1 - one;
      suite::writeEntryLine(out, r + 1, study.column(c) + 1, right, 3);
      ++entries;
    }
  }
  suite::finishMtx(out, suite::MtxValues::real, {study.nRows, study.nColumns, entries});
}

}  // namespace

struct RunOutputs::Pending {
  explicit Pending(std::vector<std::string> every) : outputs(std::move(every)) {}
  PendingOutputs outputs;
  std::string vcf, vcfIndex;  // the VCF's temporaries
  std::size_t tables = 0;     // files writeTables() wrote
};

RunOutputs::RunOutputs(const Study& study, const Phasing& phasing, const OutputNames& names,
                       const HaplomapSettings& settings)
    : study_(study),
      phasing_(phasing),
      names_(names),
      settings_(settings),
      pending_(std::make_unique<Pending>(names.all())) {
  if (settings.writeVcf) {
    pending_->vcf = pending_->outputs.reserve(names.vcf);
    pending_->vcfIndex = pending_->outputs.reserve(names.vcfIndex);
  }
}

RunOutputs::~RunOutputs() = default;

void RunOutputs::writeDonor() {
  if (!settings_.writeVcf) return;
  writeDonorVcf(study_, phasing_, donorSampleName(settings_.inputs), pending_->vcf,
                pending_->vcfIndex, names_.vcf, settings_.model.threads);
}

void RunOutputs::writeTables(const std::vector<CellPath>& paths, const PathChances* chances) {
  const Study& study = study_;
  const Phasing& phasing = phasing_;
  const OutputNames& names = names_;
  const HaplomapSettings& settings = settings_;
  PendingOutputs& outputs = pending_->outputs;
  // Every file is opened first, then each is written on a thread of its own
  // (the matrix's writer has threads of its own too): they read the same
  // results and write nothing else. The steps follow in the files' order.
  std::vector<std::function<void()>> writers;
  const auto add = [&](std::function<void()> writer) { writers.push_back(std::move(writer)); };
  auto haplotypes = std::make_shared<suite::OutputFile>(outputs.open(names.haplotypes));
  add([&, haplotypes] {
    writeHaplotypes(study, phasing, std::move(*haplotypes), settings.model.threads);
  });
  auto crossovers = std::make_shared<suite::OutputFile>(outputs.open(names.crossovers));
  add([&, crossovers] { writeCrossovers(study, phasing, paths, std::move(*crossovers)); });
  auto segments = std::make_shared<suite::OutputFile>(outputs.open(names.segments));
  add([&, segments] {
    writeSegments(study, phasing, paths, settings.openIntervals, std::move(*segments));
  });
  auto cells = std::make_shared<suite::OutputFile>(outputs.open(names.cells));
  add([&, cells] { writeCells(study, phasing, paths, std::move(*cells)); });
  auto chromosomes = std::make_shared<suite::OutputFile>(outputs.open(names.chromosomes));
  add([&, chromosomes] { writeChromosomes(study, phasing, paths, std::move(*chromosomes)); });
  if (settings.writeMatrix) {
    auto matrix = std::make_shared<suite::OutputFile>(outputs.open(names.gametes));
    add([&, matrix] {
      writeMatrix(study, phasing, paths, settings.openIntervals, std::move(*matrix),
                  settings.model.threads);
    });
  }
  if (chances) {
    auto posteriors = std::make_shared<suite::OutputFile>(outputs.open(names.posteriors));
    add([&, posteriors] {
      writePosteriors(study, phasing, paths, settings.openIntervals, *chances,
                      std::move(*posteriors));
    });
  }
  suite::runTasks(writers.size(), [&](std::size_t t) { writers[t](); });
  pending_->tables = writers.size();
}

void RunOutputs::commit() {
  for (std::size_t t = 0; t < pending_->tables + (settings_.writeVcf ? 1 : 0); ++t) step();
  pending_->outputs.commit();
}

void writeOutputs(const Study& study, const Phasing& phasing, const std::vector<CellPath>& paths,
                  const OutputNames& names, const HaplomapSettings& settings,
                  const PathChances* chances) {
  RunOutputs outputs(study, phasing, names, settings);
  outputs.writeDonor();
  outputs.finish(paths, chances);
}

}  // namespace haplomap
