/*
 * Scores haplomap's output against the simulated truth: phasing, gamete calls, crossovers,
 * doublets and copy numbers, printed as report lines or as a metrics table. evaluateHaplomap reads
 * the files in a fixed order because later steps use what earlier ones filled: reads and reported
 * haplotypes feed the chromosome scores, the haplotypes turn segments into calls, the calls mark
 * where a cell was placed, and the cell flags serve the copy-number step. Counts are kept per
 * chromosome and added up at the end; ratios are formed only when asked for. Input that is
 * malformed or contradicts the truth throws with the file's path.
 */
#include "haplomap.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <unordered_map>

#include "evaluation.hpp"
#include "utils/error.hpp"
#include "utils/fields.hpp"
#include "utils/linereader.hpp"

namespace eval {

namespace {

std::string text(std::int64_t value) {
  return std::to_string(value);
}

// The noreturn mark lets number() end in this call without returning a value, and lets callers go
// on as if the tested condition held.
[[noreturn]] void lineError(const std::string& path, std::int64_t line, const std::string& what) {
  suite::fail(path + " line " + text(line) + ": " + what);
}

// A tab-separated table read by its header: `onLine` gets the fields of the
// named columns, in the order of `names`, and the line number.
void readTable(
    const std::string& path, const std::vector<std::string>& names,
    const std::function<void(const std::vector<std::string_view>&, std::int64_t)>& onLine) {
  suite::LineReader in(path);
  if (in.atEnd()) lineError(path, 1, "no header line");
  std::string_view header = in.readLine();
  // slot[k] becomes the position of names[k] in the header, counted from 0; -1 means not found
  // yet.
  std::vector<int> slot(names.size(), -1);
  int columns = 0;
  // Columns may stand in any order among others that nobody asked for, and the first of two equal
  // names wins. With header a, b, c and names {c, a}, slot becomes {2, 0}.
  for (std::string_view name = suite::nextField(header); !name.empty();
       name = suite::nextField(header), ++columns)
    for (std::size_t k = 0; k < names.size(); ++k)
      if (names[k] == name && slot[k] < 0) slot[k] = columns;
  for (std::size_t k = 0; k < names.size(); ++k)
    if (slot[k] < 0) lineError(path, 1, "expected a column " + names[k]);
  std::vector<std::string_view> all(static_cast<std::size_t>(columns));
  // Refilled for each line, and its elements are views, so onLine must copy whatever it keeps
  // beyond the call.
  std::vector<std::string_view> fields(names.size());
  while (!in.atEnd()) {
    std::string_view rest = in.readLine();
    if (suite::isBlankLine(rest)) continue;
    int found = 0;
    for (std::string_view f = suite::nextField(rest); !f.empty(); f = suite::nextField(rest)) {
      // Surplus fields are counted but not stored: the message can then give the real number, and
      // nothing is written past the end of `all`.
      if (found < columns) all[static_cast<std::size_t>(found)] = f;
      ++found;
    }
    if (found != columns)
      lineError(path, in.lineNumber(),
                "expected " + text(columns) + " fields, found " + text(found));
    for (std::size_t k = 0; k < names.size(); ++k)
      fields[k] = all[static_cast<std::size_t>(slot[k])];
    onLine(fields, in.lineNumber());
  }
}

std::int64_t number(std::string_view field, const std::string& path, std::int64_t line) {
  try {
    // The parser sees only the field, so its error is caught and raised again with the path and
    // line in front.
    return suite::parseInt64(field);
  } catch (const suite::FatalError& error) {
    lineError(path, line, error.what());
  }
}

double fraction(std::int64_t part, std::int64_t whole) {
  // -1 stands for a missing denominator. Shares of counts are not negative, so haplomapMetrics can
  // tell the two apart by the sign.
  return whole ? static_cast<double>(part) / static_cast<double>(whole) : -1;
}

// Takes its own copy because nth_element reorders the values. An even number gives the upper of
// the two middle ones: {10, 20, 30, 40} gives 30. -1 for no values cannot be mistaken for a width,
// as reported intervals have start before end.
std::int64_t median(std::vector<std::int64_t> values) {
  if (values.empty()) return -1;
  const std::size_t mid = values.size() / 2;
  std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(mid), values.end());
  return values[mid];
}

// Adds up field by field; a counter left out here would stay at its default in the overall scores.
// phasingErrors arrives with the flip already allowed per chromosome, so the total allows one flip
// for each of them.
void add(HaplomapScores& to, const HaplomapScores& from) {
  to.snps += from.snps;
  to.seen += from.seen;
  to.bothAlleles += from.bothAlleles;
  to.phased += from.phased;
  to.phasedSeen += from.phasedSeen;
  to.phasedBoth += from.phasedBoth;
  to.phasingErrors += from.phasingErrors;
  to.switchErrors += from.switchErrors;
  to.switchPairs += from.switchPairs;
  to.imputedScored += from.imputedScored;
  to.imputedRight += from.imputedRight;
  to.singleCellSnps += from.singleCellSnps;
  to.trueCrossovers += from.trueCrossovers;
  to.crossoversFound += from.crossoversFound;
  to.reportedCrossovers += from.reportedCrossovers;
  to.reportedRight += from.reportedRight;
  to.reportedInDoublets += from.reportedInDoublets;
  // The widths are joined and not reduced, since a median over all intervals cannot be had from
  // the chromosomes' medians.
  to.widths.insert(to.widths.end(), from.widths.begin(), from.widths.end());
  to.hetBoth += from.hetBoth;
  to.hetBothPhased += from.hetBothPhased;
  to.nonHet += from.nonHet;
  to.nonHetPhased += from.nonHetPhased;
  to.phasedHet += from.phasedHet;
  to.rowsScored += from.rowsScored;
  to.rowsRight += from.rowsRight;
}

// One interval of the crossover table; `right` is set later, when a true crossover is found to lie
// within it.
struct ReportedCrossover {
  std::int64_t start = 0, end = 0;
  bool right = false;
};

}  // namespace

// `in` and `out` are path prefixes. The names are only put together here; evaluateHaplomap tests
// whether the gamete matrix and the chromosome table exist and treats both as optional.
HaplomapFiles haplomapFiles(const std::string& in, const std::string& out) {
  HaplomapFiles files;
  files.haplotypes = out + "_haplotypes.tsv";
  files.crossovers = out + "_crossovers.tsv";
  files.segments = out + "_segments.tsv";
  files.gametes = out + "_gametes.mtx";
  files.gameteCells = out + "_gamete_cells.tsv";
  files.chromosomes = out + "_chromosomes.tsv";
  files.total = in + "_totalMtx.mtx";
  files.alt = in + "_AltMtx.mtx";
  return files;
}

void forEachEntry(const std::string& path, const std::function<void(const MtxSize&)>& onSize,
                  const std::function<void(std::int64_t, std::int64_t, std::int64_t)>& onEntry) {
  suite::MtxReader in(path, suite::MtxRules::strict);
  const MtxSize size = in.size();
  // Called before the first entry is read, so a callback that throws on a wrong size keeps onEntry
  // from running at all.
  onSize(size);
  std::int64_t e[3];
  while (in.next(e)) {
    // Holds the entries to the file's own size line. Together with a size check in onSize, this is
    // what lets the callbacks index with row - 1 and column - 1.
    if (e[0] < 1 || e[0] > size.rows || e[1] < 1 || e[1] > size.columns)
      lineError(path, in.lineNumber(),
                "entry " + text(e[0]) + " " + text(e[1]) + " lies outside its size line");
    onEntry(e[0], e[1], e[2]);
  }
}

HaplomapEvaluation evaluateHaplomap(const Truth& truth, const CallMap& map,
                                    const std::string& annotationName,
                                    const std::vector<std::string>& barcodes,
                                    const HaplomapFiles& files) {
  const auto nchrom = truth.chromosomes.size();
  const auto ncells = static_cast<std::int64_t>(truth.cells.size());
  HaplomapEvaluation result;
  // One element per truth chromosome in the truth's order, so chromosomeIndex and chromosomeOfSnp
  // serve as indexes into it.
  result.chromosomes.assign(nchrom, HaplomapScores{});
  result.statusCounts.assign(kStatusNames.size(), 0);

  // Matrix columns in truth terms (-1 for a barcode the truth lacks); the
  // rows are mapCalls' mapping.
  const std::vector<std::int64_t>& snpOfRow = map.snpOfRow;
  // Built from the whole barcode list and not taken from map.cellOfColumn, which ends with the
  // call matrix's columns. A barcode the truth lacks does no harm yet: truthCell fails when a
  // table names it, and the gamete matrix's entries for it are skipped.
  std::vector<std::int64_t> cellOfColumn;
  for (std::size_t c = 0; c < barcodes.size(); ++c) {
    auto at = truth.cellOfBarcode.find(barcodes[c]);
    cellOfColumn.push_back(at == truth.cellOfBarcode.end() ? -1 : at->second);
  }
  const auto rows = static_cast<std::int64_t>(snpOfRow.size());
  // A matrix has the annotation's rows and at most the barcode list's
  // columns, checked at its size line, before any entry indexes them.
  auto checkSize = [&](const std::string& path) {
    // The path is copied into the returned function, which outlives this call and the reference it
    // was given; the other captures live as long as evaluateHaplomap.
    return [&, path](const MtxSize& size) {
      if (size.rows != rows)
        suite::fail(path + " has " + text(size.rows) + " rows but " + annotationName + " " +
                    text(rows) + " SNPs");
      if (size.columns > static_cast<std::int64_t>(barcodes.size()))
        suite::fail(path + " has " + text(size.columns) + " columns but the barcode list " +
                    text(static_cast<std::int64_t>(barcodes.size())) + " barcodes");
    };
  };
  auto truthCell = [&](std::int64_t column, const std::string& path, std::int64_t line) {
    if (column < 1 || column > static_cast<std::int64_t>(cellOfColumn.size()))
      lineError(path, line, "column " + text(column) + " is not in the barcode list");
    const std::int64_t cell = cellOfColumn[static_cast<std::size_t>(column - 1)];
    if (cell < 0)
      lineError(path, line,
                "barcode " + barcodes[static_cast<std::size_t>(column - 1)] + " of column " +
                    text(column) + " is not a simulated cell");
    return cell;
  };

  // What the gametes showed: per truth SNP the reads over all cells.
  const auto nsnps = truth.snpPos.size();
  std::vector<std::int64_t> totalReads(nsnps, 0), altReads(nsnps, 0);
  forEachEntry(files.total, checkSize(files.total),
               [&](std::int64_t row, std::int64_t, std::int64_t value) {
                 // Added up over the columns, so reads of doublets and of barcodes the truth lacks
                 // count as well.
                 totalReads[static_cast<std::size_t>(snpOfRow[row - 1])] += value;
               });
  forEachEntry(files.alt, checkSize(files.alt),
               [&](std::int64_t row, std::int64_t, std::int64_t value) {
                 altReads[static_cast<std::size_t>(snpOfRow[row - 1])] += value;
               });

  // The donor haplotypes: per truth SNP the haplotype haplomap puts ALT on
  // (-1 when not phased).
  std::vector<int> reportedAlt(nsnps, -1);
  // Per truth SNP the allele haplomap calls homozygous: '0', '1', or 0.
  std::vector<char> reportedHom(nsnps, 0);
  std::vector<bool> rowSeen(static_cast<std::size_t>(rows), false);
  readTable(files.haplotypes, {"row", "CHROM", "POS", "REF", "ALT", "hap0", "hap1", "status"},
            [&](const std::vector<std::string_view>& f, std::int64_t line) {
              const std::string& path = files.haplotypes;
              const std::int64_t row = number(f[0], path, line);
              if (row < 1 || row > rows)
                lineError(path, line, "row " + text(row) + " is not a matrix row");
              // A second line would overwrite the first and count its status twice. A row with no
              // line is accepted: its SNP keeps -1 and counts as not phased.
              if (rowSeen[static_cast<std::size_t>(row - 1)])
                lineError(path, line, "row " + text(row) + " again");
              rowSeen[static_cast<std::size_t>(row - 1)] = true;
              const std::int64_t snp = snpOfRow[static_cast<std::size_t>(row - 1)];
              const auto s = static_cast<std::size_t>(snp);
              const std::string& chrom =
                  truth.chromosomes[static_cast<std::size_t>(truth.chromosomeOfSnp[s])].name;
              // The row number has already fixed the SNP, so CHROM and POS only confirm it. A
              // CHROM of "." is accepted and leaves the check to POS.
              if ((f[1] != "." && f[1] != chrom) || number(f[2], path, line) != truth.snpPos[s])
                lineError(path, line,
                          "row " + text(row) + " is " + std::string(f[1]) + " " +
                              std::string(f[2]) + ", but the matrix row is " + chrom + " " +
                              text(truth.snpPos[s]));
              if (f[3].size() != 1 || f[4].size() != 1 || f[3][0] != truth.ref[s] ||
                  f[4][0] != truth.alt[s])
                lineError(path, line, "REF and ALT differ from the simulated SNP");
              const auto status = std::find(kStatusNames.begin(), kStatusNames.end(), f[7]);
              if (status == kStatusNames.end())
                lineError(path, line, "unknown status " + std::string(f[7]));
              ++result.statusCounts[static_cast<std::size_t>(status - kStatusNames.begin())];
              // Relies on the phased status being the first of kStatusNames; another order of that
              // list would change which lines count as phased.
              const bool phased = status == kStatusNames.begin();
              // With REF A and ALT G, hom_alt needs G twice and stores '1', the character that
              // truth.allele is later compared with. reportedAlt stays -1, so a homozygous SNP
              // does not count as phased.
              if (f[7] == "hom_ref" || f[7] == "hom_alt") {
                const std::string_view base = f[7] == "hom_ref" ? f[3] : f[4];
                if (f[5] != base || f[6] != base)
                  lineError(path, line, "hap0 and hap1 of a homozygous SNP must be its base twice");
                reportedHom[s] = f[7] == "hom_ref" ? '0' : '1';
                return;
              }
              if (!phased) {
                if (f[5] != "." || f[6] != ".")
                  lineError(path, line, "alleles given at a SNP that is not phased");
                return;
              }
              // Stores which haplotype carries ALT. With REF A and ALT G, hap0 G and hap1 A store
              // 0, and hap0 A and hap1 G store 1.
              if (f[5] == f[4] && f[6] == f[3])
                reportedAlt[s] = 0;
              else if (f[5] == f[3] && f[6] == f[4])
                reportedAlt[s] = 1;
              else
                lineError(path, line, "hap0 and hap1 must be REF and ALT in some order");
            });

  // Per chromosome: SNP counts, phasing errors with one flip allowed, and
  // switches of the orientation between neighbouring phased SNPs.
  std::vector<std::int64_t> singles;
  // The truth's single cells, also used by the homozygous and crossover steps further down.
  for (std::int64_t c = 0; c < ncells; ++c)
    if (!truth.cells[static_cast<std::size_t>(c)].doublet) singles.push_back(c);
  for (std::size_t k = 0; k < nchrom; ++k) {
    HaplomapScores& s = result.chromosomes[k];
    const TruthChromosome& chromosome = truth.chromosomes[k];
    std::int64_t agree = 0, disagree = 0;
    // Agreement of the previous compared SNP, reset for each chromosome: the first one forms no
    // pair, and no switch is counted from one chromosome to the next.
    int last = -1;
    for (auto snp = static_cast<std::size_t>(chromosome.first);
         snp < static_cast<std::size_t>(chromosome.end); ++snp) {
      ++s.snps;
      const bool seen = totalReads[snp] > 0;
      // Needs reads of ALT and reads that are not ALT: 2 of 5 qualifies, 5 of 5 does not.
      const bool both = altReads[snp] > 0 && totalReads[snp] > altReads[snp];
      s.seen += seen;
      s.bothAlleles += both;
      const bool het = truth.donor[snp] == 'h';
      s.hetBoth += het && both;
      s.nonHet += !het;
      // The counters above take in all SNPs and serve as denominators; those below need a phased
      // SNP.
      if (reportedAlt[snp] < 0) continue;
      ++s.phased;
      s.phasedSeen += seen;
      s.phasedBoth += both;
      s.hetBothPhased += het && both;
      s.nonHetPhased += !het;
      // Orientation is compared only where the truth's donor is 'h'. `last` is left alone at the
      // others, so a neighbouring pair may have such SNPs in between.
      if (!het) continue;
      ++s.phasedHet;
      const int same = reportedAlt[snp] == truth.altHaplotype[snp] - '0';
      (same ? agree : disagree) += 1;
      if (last >= 0) {
        ++s.switchPairs;
        // A switch is a change of agreement, whichever side is right. The agreements 1 1 0 0 1
        // make 4 pairs with 2 switches.
        s.switchErrors += same != last;
      }
      last = same;
    }
    // Which haplotype is called 0 is arbitrary, so the smaller group counts as wrong: 3 agreeing
    // and 2 disagreeing SNPs give 2 errors. The errors therefore cannot exceed half of the
    // compared SNPs.
    s.phasingErrors = std::min(agree, disagree);
    // Denominator for imputation over all SNPs: 10 single cells and 200 SNPs make 2000, called or
    // not.
    s.singleCellSnps = static_cast<std::int64_t>(singles.size()) * s.snps;
  }

  // Each gamete's completed haplotype, streamed: it may be large.
  std::vector<bool> doublet(cellOfColumn.size(), false);
  // Indexed by column, not by truth cell. A column without a truth cell stays false, so the gamete
  // matrix's callback has to test for a negative cell as well.
  for (std::size_t c = 0; c < cellOfColumn.size(); ++c)
    doublet[c] =
        cellOfColumn[c] >= 0 && truth.cells[static_cast<std::size_t>(cellOfColumn[c])].doublet;
  // Cells (cell * nchrom + chromosome) with a call on a chromosome.
  std::vector<bool> placed(static_cast<std::size_t>(ncells) * nchrom, false);
  // Scores one call of a single cell, whichever file it came from; callers must have left out
  // doublets and unknown cells.
  const auto scoreCall = [&](std::int64_t snp, std::int64_t cell, bool alt) {
    const auto k = static_cast<std::size_t>(truth.chromosomeOfSnp[static_cast<std::size_t>(snp)]);
    HaplomapScores& s = result.chromosomes[k];
    ++s.imputedScored;
    const bool right = truth.allele(snp, cell) == (alt ? '1' : '0');
    s.imputedRight += right;
    // The row counters take in homozygous SNPs further down, while the imputed ones stay with the
    // calls scored here; that is why both are kept.
    ++s.rowsScored;
    s.rowsRight += right;
    // With 5 chromosomes, cell 3 and chromosome 2 share the index 3 * 5 + 2 = 17.
    placed[static_cast<std::size_t>(cell) * nchrom + k] = true;
  };
  struct stat st {};
  // The existence of the matrix alone decides; when it is there, the segments are not read.
  if (::stat(files.gametes.c_str(), &st) == 0) {
    forEachEntry(files.gametes, checkSize(files.gametes),
                 [&](std::int64_t row, std::int64_t column, std::int64_t value) {
                   if (value != 1 && value != 2)
                     suite::fail(files.gametes + ": entry " + text(row) + " " + text(column) +
                                 " holds " + text(value) + ", not a call 1 or 2");
                   const std::int64_t cell = cellOfColumn[static_cast<std::size_t>(column - 1)];
                   // An unknown barcode is skipped here without an error, unlike in the tables,
                   // where truthCell fails.
                   if (cell < 0 || doublet[static_cast<std::size_t>(column - 1)]) return;
                   scoreCall(snpOfRow[static_cast<std::size_t>(row - 1)], cell, value == 2);
                 });
  } else {
    // Without the matrix (haplomap's default), the segments give the same
    // calls: a cell's haplotype at every phased SNP from start to end.
    readTable(
        files.segments, {"column", "CHROM", "start", "end", "haplotype"},
        [&](const std::vector<std::string_view>& f, std::int64_t line) {
          const std::string& path = files.segments;
          const std::int64_t column = number(f[0], path, line);
          // Must come before the doublet lookup, as it is what checks that the column is in range.
          const std::int64_t cell = truthCell(column, path, line);
          if (doublet[static_cast<std::size_t>(column - 1)]) return;
          const std::int64_t k = truth.chromosomeIndex(f[1]);
          if (k < 0) lineError(path, line, "CHROM " + std::string(f[1]) + " is not simulated");
          const std::int64_t start = number(f[2], path, line), end = number(f[3], path, line);
          if (start > end) lineError(path, line, "start must not lie after end");
          if (f[4] != "0" && f[4] != "1") lineError(path, line, "haplotype must be 0 or 1");
          const int haplotype = f[4] == "1" ? 1 : 0;
          const TruthChromosome& chromosome = truth.chromosomes[static_cast<std::size_t>(k)];
          // snpPos holds the chromosomes one after another, so the search stays between this one's
          // first and end. Within them the positions must ascend for lower_bound to work.
          const auto first = truth.snpPos.begin() + chromosome.first;
          // Both ends belong to the segment: with SNPs at 100, 200 and 300, a segment from 150 to
          // 300 visits 200 and 300.
          for (auto at = std::lower_bound(first, truth.snpPos.begin() + chromosome.end, start);
               at != truth.snpPos.begin() + chromosome.end && *at <= end; ++at) {
            const std::int64_t snp = at - truth.snpPos.begin();
            const int altOn = reportedAlt[static_cast<std::size_t>(snp)];
            // The cell shows ALT where ALT lies on its haplotype: haplotype 0 with altOn 1 is a
            // REF call. SNPs that were not phased, homozygous ones included, hold -1 and give no
            // call.
            if (altOn >= 0) scoreCall(snp, cell, haplotype == altOn);
          }
        });
  }

  // At SNPs called homozygous a placed gamete carries the donor's allele.
  for (std::size_t snp = 0; snp < nsnps; ++snp) {
    // Tests for the number 0, meaning not homozygous; the character '0' for hom_ref is not zero
    // and goes on.
    if (!reportedHom[snp]) continue;
    const auto k = static_cast<std::size_t>(truth.chromosomeOfSnp[snp]);
    HaplomapScores& s = result.chromosomes[k];
    for (std::int64_t cell : singles) {
      // A cell without a call on the chromosome is not judged there. `placed` must be complete by
      // now, so this loop has to follow the scoring of the calls.
      if (!placed[static_cast<std::size_t>(cell) * nchrom + k]) continue;
      ++s.rowsScored;
      s.rowsRight += truth.allele(static_cast<std::int64_t>(snp), cell) == reportedHom[snp];
    }
  }

  // Crossovers: each reported interval of a single cell, by chromosome.
  std::unordered_map<std::int64_t, std::vector<ReportedCrossover>> reported;  // cell * nchrom + k
  readTable(files.crossovers, {"column", "CHROM", "start", "end"},
            [&](const std::vector<std::string_view>& f, std::int64_t line) {
              const std::string& path = files.crossovers;
              const std::int64_t cell = truthCell(number(f[0], path, line), path, line);
              const std::int64_t k = truth.chromosomeIndex(f[1]);
              if (k < 0) lineError(path, line, "CHROM " + std::string(f[1]) + " is not simulated");
              const std::int64_t start = number(f[2], path, line), end = number(f[3], path, line);
              // Equal ends are refused, so each width stored below is at least 1.
              if (start >= end) lineError(path, line, "start must lie before end");
              HaplomapScores& s = result.chromosomes[static_cast<std::size_t>(k)];
              if (truth.cells[static_cast<std::size_t>(cell)].doublet) {
                ++s.reportedInDoublets;
                return;
              }
              // Single cells that do not have exactly one copy of the chromosome are left out,
              // here and among the true crossovers below, so that recall and precision speak of
              // the same cells.
              if (truth.copies(cell, k) != 1) return;
              ++s.reportedCrossovers;
              s.widths.push_back(end - start);
              reported[cell * static_cast<std::int64_t>(nchrom) + k].push_back({start, end, false});
            });
  // A true crossover lies between neighbouring SNPs of a single cell whose
  // haplotypes differ; it is found when a reported interval holds both SNPs.
  for (std::size_t k = 0; k < nchrom; ++k) {
    HaplomapScores& s = result.chromosomes[k];
    const TruthChromosome& chromosome = truth.chromosomes[k];
    // Stopping one SNP short of the end keeps both neighbours on the same chromosome.
    for (std::int64_t snp = chromosome.first; snp + 1 < chromosome.end; ++snp)
      for (std::int64_t cell : singles) {
        if (truth.haplotype(snp, cell) == truth.haplotype(snp + 1, cell)) continue;
        if (truth.copies(cell, static_cast<std::int64_t>(k)) != 1) continue;
        ++s.trueCrossovers;
        auto at =
            reported.find(cell * static_cast<std::int64_t>(nchrom) + static_cast<std::int64_t>(k));
        if (at == reported.end()) continue;
        bool found = false;
        // Goes on after a hit, so overlapping intervals around one crossover all become right,
        // while the crossover counts as found once. For SNPs at 400 and 500, the interval 300 to
        // 500 holds both and 450 to 600 does not.
        for (ReportedCrossover& r : at->second)
          if (r.start <= truth.snpPos[static_cast<std::size_t>(snp)] &&
              truth.snpPos[static_cast<std::size_t>(snp + 1)] <= r.end) {
            found = true;
            r.right = true;
          }
        s.crossoversFound += found;
      }
  }
  // The remainder gives the chromosome back: key 17 with 5 chromosomes is chromosome 2. Counted
  // only now because any true crossover above could still mark an interval, and one that holds two
  // must count once.
  for (const auto& [key, list] : reported)
    for (const ReportedCrossover& r : list)
      result.chromosomes[static_cast<std::size_t>(key % static_cast<std::int64_t>(nchrom))]
          .reportedRight += r.right;

  // Doublets and sparse cells as the per-cell table flags them.
  std::vector<int> flag(static_cast<std::size_t>(ncells), 0);  // 1 doublet, 2 sparse
  // A cell with no line keeps 0 and is treated like one called single.
  readTable(files.gameteCells, {"column", "status"},
            [&](const std::vector<std::string_view>& f, std::int64_t line) {
              const std::string& path = files.gameteCells;
              const std::int64_t cell = truthCell(number(f[0], path, line), path, line);
              if (f[1] == "doublet")
                flag[static_cast<std::size_t>(cell)] = 1;
              else if (f[1] == "sparse")
                flag[static_cast<std::size_t>(cell)] = 2;
              else if (f[1] != "single")
                lineError(path, line,
                          "status " + std::string(f[1]) + " is not single, doublet or sparse");
            });
  DoubletScores& d = result.doublets;
  for (std::int64_t c = 0; c < ncells; ++c) {
    const bool isDoublet = truth.cells[static_cast<std::size_t>(c)].doublet;
    const int f = flag[static_cast<std::size_t>(c)];
    // Only the doublet flag counts as a find: a true doublet flagged sparse is neither flagged nor
    // flaggedRight and so lowers the recall.
    d.doublets += isDoublet;
    d.flagged += f == 1;
    d.flaggedRight += f == 1 && isDoublet;
    d.singles += !isDoublet;
    d.singlesFlaggedDoublet += f == 1 && !isDoublet;
    d.singlesFlaggedSparse += f == 2 && !isDoublet;
  }

  // Copy numbers, where haplomap wrote them.
  if (::stat(files.chromosomes.c_str(), &st) == 0) {
    CopyScores& cs = result.copies;
    // Tells a table that was not written from one whose counts are all zero; the report and the
    // metrics leave the copy numbers out without it.
    cs.scored = true;
    std::vector<bool> lineSeen(static_cast<std::size_t>(ncells) * nchrom, false);
    readTable(files.chromosomes, {"column", "CHROM", "copies", "status"},
              [&](const std::vector<std::string_view>& f, std::int64_t line) {
                const std::string& path = files.chromosomes;
                const std::int64_t cell = truthCell(number(f[0], path, line), path, line);
                const std::int64_t k = truth.chromosomeIndex(f[1]);
                if (k < 0)
                  lineError(path, line, "CHROM " + std::string(f[1]) + " is not simulated");
                const std::int64_t copies = number(f[2], path, line);
                if (copies > 2) lineError(path, line, "copies must be 0, 1 or 2");
                const auto at =
                    static_cast<std::size_t>(cell) * nchrom + static_cast<std::size_t>(k);
                // Each cell and chromosome may come once, or its counts would be doubled. Doublets
                // are held to this too, as they are skipped only afterwards.
                if (lineSeen[at]) lineError(path, line, "cell and chromosome again");
                lineSeen[at] = true;
                if (truth.cells[static_cast<std::size_t>(cell)].doublet) return;
                const int truthCopies = truth.copies(cell, k);
                // Where the truth has 2 copies, only a reported 2 is right. Where it has 1, any
                // other number counts as a false call.
                if (truthCopies != 1) {
                  ++cs.aneuploid;
                  cs.aneuploidRight += copies == truthCopies;
                } else {
                  ++cs.euploid;
                  cs.euploidCalled += copies != 1;
                }
              });
    for (std::int64_t c = 0; c < ncells; ++c) {
      const TruthCell& cell = truth.cells[static_cast<std::size_t>(c)];
      // Uses the flags read from the per-cell table, so that step has to come first.
      if (cell.doublet || cell.copies != 2) continue;
      ++cs.gainGametes;
      cs.gainCalledDoublet += flag[static_cast<std::size_t>(c)] == 1;
    }
  }

  // Comes last because reportedRight, the widths and the row counters are complete only now.
  for (const HaplomapScores& s : result.chromosomes) add(result.overall, s);
  return result;
}

// Phased SNPs where the donor is not 'h' are in neither number: with 50 compared and 5 wrong, this
// gives 45 / 50 = 0.9.
double phasingAccuracy(const HaplomapScores& s) {
  return fraction(s.phasedHet - s.phasingErrors, s.phasedHet);
}
// Covers the calls of scoreCall and the homozygous SNPs of placed cells, where imputationAccuracy
// stops at the former.
double gameteAccuracy(const HaplomapScores& s) {
  return fraction(s.rowsRight, s.rowsScored);
}
// Measured over SNPs whose reads showed both alleles, so a SNP with one allele only does not lower
// it.
double completeness(const HaplomapScores& s) {
  return fraction(s.phasedBoth, s.bothAlleles);
}
double imputationAccuracy(const HaplomapScores& s) {
  return fraction(s.imputedRight, s.imputedScored);
}
// Counts true crossovers where crossoverPrecision counts reported intervals. The numerators may
// differ: one interval around two crossovers finds 2 but is 1 right interval.
double crossoverRecall(const HaplomapScores& s) {
  return fraction(s.crossoversFound, s.trueCrossovers);
}
double crossoverPrecision(const HaplomapScores& s) {
  return fraction(s.reportedRight, s.reportedCrossovers);
}
double doubletRecall(const DoubletScores& s) {
  return fraction(s.flaggedRight, s.doublets);
}

namespace {

std::vector<std::string> scoreLines(const std::string& label, const HaplomapScores& s) {
  // Negative when no crossover was reported, which prints as n/a below.
  const std::int64_t width = median(s.widths);
  // Works from the raw counts because share() writes n/a for an empty denominator itself, where
  // the accuracy functions would give -1.
  return {label + ": phasing accuracy " + share(s.phasedHet - s.phasingErrors, s.phasedHet) + " (" +
              text(s.phasingErrors) + " of " + text(s.phasedHet) +
              " phased SNPs wrong, one flip allowed per chromosome), switch errors " +
              text(s.switchErrors) + " (" + share(s.switchErrors, s.switchPairs) + " of " +
              text(s.switchPairs) + " neighbouring pairs)",
          label + ": completeness " + share(s.phasedBoth, s.bothAlleles) + " (" +
              text(s.phasedBoth) + " of " + text(s.bothAlleles) +
              " SNPs seen with both alleles phased), " + share(s.phasedSeen, s.seen) + " of " +
              text(s.seen) + " SNPs seen, " + share(s.phased, s.snps) + " of " + text(s.snps) +
              " simulated",
          label + ": donor genotype: het completeness " + share(s.hetBothPhased, s.hetBoth) +
              " (of " + text(s.hetBoth) + " het SNPs seen with both alleles), " +
              share(s.nonHetPhased, s.nonHet) + " of " + text(s.nonHet) +
              " non-het SNPs phased; gamete accuracy " + share(s.rowsRight, s.rowsScored) +
              " over every SNP row (" + text(s.rowsRight) + " of " + text(s.rowsScored) +
              " calls of placed single gametes right)",
          label + ": imputation accuracy " + share(s.imputedRight, s.imputedScored) +
              " over phased SNPs (" + text(s.imputedRight) + " of " + text(s.imputedScored) +
              " calls in single cells right), " + share(s.imputedRight, s.singleCellSnps) +
              " over all SNPs (of " + text(s.singleCellSnps) + " single cells x SNPs)",
          label + ": crossovers recall " + share(s.crossoversFound, s.trueCrossovers) + " (" +
              text(s.crossoversFound) + " of " + text(s.trueCrossovers) +
              " in single cells found), precision " + share(s.reportedRight, s.reportedCrossovers) +
              " (" + text(s.reportedRight) + " of " + text(s.reportedCrossovers) +
              " reported right), median interval " + (width < 0 ? "n/a" : text(width) + " bases") +
              "; " + text(s.reportedInDoublets) + " reported in doublets not scored"};
}

}  // namespace

std::vector<std::string> haplomapReport(const Truth& truth, const HaplomapEvaluation& e) {
  std::vector<std::string> lines;
  std::string statuses;
  // statusCounts was sized from kStatusNames, so one index serves both; the comma goes before each
  // status but the first.
  for (std::size_t k = 0; k < kStatusNames.size(); ++k)
    statuses += (k ? ", " : "") + text(e.statusCounts[k]) + " " + kStatusNames[k];
  lines.push_back("haplomap: SNPs " + statuses);
  // With a single chromosome the overall scores equal its own, and its lines would only be
  // repeated.
  if (e.chromosomes.size() > 1)
    for (std::size_t k = 0; k < e.chromosomes.size(); ++k)
      for (std::string& line :
           scoreLines("haplomap " + truth.chromosomes[k].name, e.chromosomes[k]))
        lines.push_back(std::move(line));
  for (std::string& line : scoreLines("haplomap", e.overall)) lines.push_back(std::move(line));
  const DoubletScores& d = e.doublets;
  lines.push_back("haplomap: doublets recall " + share(d.flaggedRight, d.doublets) + " (" +
                  text(d.flaggedRight) + " of " + text(d.doublets) + " found), precision " +
                  share(d.flaggedRight, d.flagged) + " (" + text(d.flaggedRight) + " of " +
                  text(d.flagged) + " flagged right); single cells flagged doublet " +
                  share(d.singlesFlaggedDoublet, d.singles) + ", sparse " +
                  share(d.singlesFlaggedSparse, d.singles) + " (of " + text(d.singles) + ")");
  const CopyScores& cs = e.copies;
  // Written only when the table was read and the truth holds an aneuploid chromosome or a gamete
  // with a gain; the false calls alone do not bring the line about.
  if (cs.scored && cs.aneuploid + cs.gainGametes > 0)
    lines.push_back("haplomap: copy number recall " + share(cs.aneuploidRight, cs.aneuploid) +
                    " (" + text(cs.aneuploidRight) + " of " + text(cs.aneuploid) +
                    " aneuploid chromosomes of single gametes right), false calls " +
                    share(cs.euploidCalled, cs.euploid) + " (" + text(cs.euploidCalled) + " of " +
                    text(cs.euploid) + " euploid), gametes with a gain called doublets " +
                    share(cs.gainCalledDoublet, cs.gainGametes) + " (of " + text(cs.gainGametes) +
                    ")");
  return lines;
}

std::vector<std::string> haplomapMetrics(const Truth& truth, const HaplomapEvaluation& e) {
  std::vector<std::string> lines = {"chromosome\tmetric\tvalue"};
  // Counts skip this function and go through text(), so only a share, or the -1 for a missing
  // denominator, arrives here. A share has six decimals: 2 of 3 gives 0.666667.
  auto value = [](double v) {
    if (v < 0) return std::string("n/a");
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.6f", v);
    return std::string(buffer);
  };
  // Writes one line per metric, with the chromosome in the first column, so readers can select by
  // name and need not rely on the order.
  auto emit = [&](const std::string& chrom, const HaplomapScores& s) {
    const std::pair<const char*, std::string> items[] = {
        {"snps", text(s.snps)},
        {"seen", text(s.seen)},
        {"both_alleles", text(s.bothAlleles)},
        {"phased", text(s.phased)},
        {"phasing_accuracy", value(phasingAccuracy(s))},
        {"completeness", value(completeness(s))},
        {"completeness_seen", value(fraction(s.phasedSeen, s.seen))},
        {"completeness_all", value(fraction(s.phased, s.snps))},
        {"switch_errors", text(s.switchErrors)},
        {"switch_error_rate", value(fraction(s.switchErrors, s.switchPairs))},
        {"imputation_phased", value(imputationAccuracy(s))},
        {"imputation_all", value(fraction(s.imputedRight, s.singleCellSnps))},
        {"crossovers_true", text(s.trueCrossovers)},
        {"crossovers_reported", text(s.reportedCrossovers)},
        {"crossover_recall", value(crossoverRecall(s))},
        {"crossover_precision", value(crossoverPrecision(s))},
        {"median_interval", s.widths.empty() ? "n/a" : text(median(s.widths))},
        {"het_completeness", value(fraction(s.hetBothPhased, s.hetBoth))},
        {"non_het_phased", value(fraction(s.nonHetPhased, s.nonHet))},
        {"gamete_accuracy", value(gameteAccuracy(s))}};
    for (const auto& [name, v] : items) lines.push_back(chrom + "\t" + name + "\t" + v);
  };
  if (e.chromosomes.size() > 1)
    for (std::size_t k = 0; k < e.chromosomes.size(); ++k)
      emit(truth.chromosomes[k].name, e.chromosomes[k]);
  emit("all", e.overall);
  // Doublet and copy-number scores are kept as one total for the run, so they appear under "all"
  // only.
  const DoubletScores& d = e.doublets;
  lines.push_back("all\tdoublet_recall\t" + value(doubletRecall(d)));
  lines.push_back("all\tdoublet_precision\t" + value(fraction(d.flaggedRight, d.flagged)));
  lines.push_back("all\tsingles_flagged_doublet\t" +
                  value(fraction(d.singlesFlaggedDoublet, d.singles)));
  lines.push_back("all\tsingles_flagged_sparse\t" +
                  value(fraction(d.singlesFlaggedSparse, d.singles)));
  const CopyScores& cs = e.copies;
  // Unlike in haplomapReport, the table having been read is enough here: without aneuploid
  // chromosomes the recall is still listed, as n/a.
  if (cs.scored) {
    lines.push_back("all\tcopy_number_recall\t" + value(fraction(cs.aneuploidRight, cs.aneuploid)));
    lines.push_back("all\tcopy_number_false\t" + value(fraction(cs.euploidCalled, cs.euploid)));
    lines.push_back("all\tgains_called_doublet\t" +
                    value(fraction(cs.gainCalledDoublet, cs.gainGametes)));
  }
  return lines;
}

}  // namespace eval
