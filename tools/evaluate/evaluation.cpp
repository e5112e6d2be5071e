/*
 * Holds SNP calls, reported cell pairs and inferred genotypes against a known truth and turns the
 * scores into report lines. mapCalls comes first: it checks matrix, annotation and barcodes and
 * returns the CallMap through which the other functions translate rows and columns into truth SNPs
 * and cells. They index with that map and do not check the matrix entries again, so they need the
 * very matrix that mapCalls accepted. Matrix entries count rows and columns from 1, while pairs
 * and template cells count from 0. Input that does not fit ends in suite::fail.
 */
#include "evaluation.hpp"

#include <cstdio>

#include "utils/error.hpp"
#include "utils/fields.hpp"

namespace eval {

namespace {

std::string text(std::int64_t value) {
  return std::to_string(value);
}

// Matrix calls of one column, per row (0 where there is none).
std::vector<int> columnCalls(const suite::Mtx& matrix, std::int64_t rows, std::int64_t column) {
  std::vector<int> calls(static_cast<std::size_t>(rows), 0);
  // 0 can mark a missing call because mapCalls lets only 1 and 2 through. `column` counts from 1
  // like the entries, so a caller holding a template cell passes it plus 1. If a position came
  // twice, the later entry would win.
  for (const suite::MtxEntry& entry : matrix.lines)
    if (entry.column == column)
      calls[static_cast<std::size_t>(entry.row - 1)] = static_cast<int>(entry.value);
  return calls;
}

const char* statusName(SnpStatus status) {
  switch (status) {
    case SnpStatus::observed:
      return "observed";
    case SnpStatus::inferred:
      return "inferred";
    default:
      return "unknown";
  }
}

}  // namespace

std::string share(std::int64_t part, std::int64_t whole) {
  // Nothing to count is kept apart from 0.0000, which would read as everything wrong.
  if (whole == 0) return "n/a";
  char buffer[32];
  // The cast comes before the division, which would otherwise cut to an integer: 3 of 7 gives
  // 0.4286.
  std::snprintf(buffer, sizeof buffer, "%.4f",
                static_cast<double>(part) / static_cast<double>(whole));
  return buffer;
}

CallMap mapCalls(const Truth& truth, const std::vector<std::string>& barcodes,
                 const std::vector<AnnotatedSnp>& annotation, const suite::Mtx& matrix,
                 const std::string& matrixName, const std::string& annotationName) {
  CallMap map;
  map.rows = matrix.size.rows;
  map.columns = matrix.size.columns;
  if (map.rows != static_cast<std::int64_t>(annotation.size()))
    suite::fail(matrixName + " has " + text(map.rows) + " rows but " + annotationName + " " +
                text(static_cast<std::int64_t>(annotation.size())) + " SNPs");
  // Fewer columns than barcodes are accepted: column c takes the c-th barcode, and the surplus
  // barcodes are not looked up.
  if (map.columns > static_cast<std::int64_t>(barcodes.size()))
    suite::fail(matrixName + " has " + text(map.columns) + " columns but the barcode list " +
                text(static_cast<std::int64_t>(barcodes.size())) + " barcodes");

  for (std::size_t k = 0; k < annotation.size(); ++k) {
    const AnnotatedSnp& snp = annotation[k];
    const std::string where = annotationName + " line " + text(static_cast<std::int64_t>(k + 2));
    const std::int64_t chromosome = truth.chromosomeIndex(snp.chrom);
    // An empty CHROM is looked up like any other and fails only if the truth finds no chromosome
    // for it; it then gets its own message, as there is no name to show.
    if (chromosome < 0 && snp.chrom.empty())
      suite::fail(where + ": no CHROM, but the truth has " +
                  text(static_cast<std::int64_t>(truth.chromosomes.size())) +
                  " chromosomes (give the _snps.tsv)");
    if (chromosome < 0)
      suite::fail(where + ": CHROM " + snp.chrom + " is not a simulated chromosome");
    const std::int64_t index = truth.snpAt(chromosome, snp.pos);
    if (index < 0) suite::fail(where + ": POS " + text(snp.pos) + " is not a simulated SNP");
    // The position alone is not enough: with REF and ALT exchanged, each call 1 would be scored as
    // if it were 2 and the other way round.
    if (truth.ref[static_cast<std::size_t>(index)] != snp.ref ||
        truth.alt[static_cast<std::size_t>(index)] != snp.alt)
      suite::fail(where + ": REF and ALT differ from the simulated SNP");
    map.snpOfRow.push_back(index);
  }
  for (std::int64_t c = 0; c < map.columns; ++c) {
    const std::string& barcode = barcodes[static_cast<std::size_t>(c)];
    auto at = truth.cellOfBarcode.find(barcode);
    if (at == truth.cellOfBarcode.end())
      suite::fail("barcode " + barcode + " of column " + text(c + 1) + " is not a simulated cell");
    map.cellOfColumn.push_back(at->second);
  }
  // Checked once here so that evaluateCalls and columnCalls can subtract 1 and index directly.
  for (const suite::MtxEntry& entry : matrix.lines) {
    if (entry.row < 1 || entry.row > map.rows || entry.column < 1 || entry.column > map.columns)
      suite::fail(matrixName + ": entry " + text(entry.row) + " " + text(entry.column) +
                  " lies outside its size line");
    if (entry.value != 1 && entry.value != 2)
      suite::fail(matrixName + ": entry " + text(entry.row) + " " + text(entry.column) + " holds " +
                  text(entry.value) + ", not a call 1 or 2");
  }
  return map;
}

CallStats evaluateCalls(const Truth& truth, const CallMap& map, const suite::Mtx& matrix) {
  CallStats stats;
  stats.cells = map.columns;
  stats.snps = static_cast<std::int64_t>(truth.snpPos.size());
  std::vector<bool> rowSeen(static_cast<std::size_t>(map.rows), false);
  std::vector<bool> columnSeen(static_cast<std::size_t>(map.columns), false);
  for (const suite::MtxEntry& entry : matrix.lines) {
    ++stats.calls;
    // Coverage is marked before the doublet test, so calls in doublets count as coverage although
    // they are not scored. A row with several calls still counts as one covered SNP.
    rowSeen[static_cast<std::size_t>(entry.row - 1)] = true;
    columnSeen[static_cast<std::size_t>(entry.column - 1)] = true;
    const std::int64_t snp = map.snpOfRow[static_cast<std::size_t>(entry.row - 1)];
    const std::int64_t cell = map.cellOfColumn[static_cast<std::size_t>(entry.column - 1)];
    if (truth.cells[static_cast<std::size_t>(cell)].doublet) {
      ++stats.doubletCalls;
      continue;
    }
    ++stats.scored;
    // Call 2 needs the truth character '1' and call 1 needs '0'; the comparison adds 1 when they
    // match and 0 otherwise.
    stats.correct += truth.allele(snp, cell) == (entry.value == 2 ? '1' : '0');
  }
  for (bool seen : rowSeen) stats.snpsCovered += seen;
  for (bool seen : columnSeen) stats.cellsCovered += seen;
  return stats;
}

PairVerdict judgePair(const Truth& truth, const CallMap& map, const ReportedPair& pair,
                      double tolerance) {
  // The pair's cells count from 0, so map.columns itself is already outside.
  for (std::int64_t cell : {pair.cell1, pair.cell2})
    if (cell < 0 || cell >= map.columns)
      suite::fail("reported pair names cell " + text(cell) + ", outside the matrix's " +
                  text(map.columns) + " cells");
  PairVerdict verdict;
  verdict.pair = pair;
  const std::int64_t a = map.cellOfColumn[static_cast<std::size_t>(pair.cell1)];
  const std::int64_t b = map.cellOfColumn[static_cast<std::size_t>(pair.cell2)];
  const std::int64_t snps = static_cast<std::int64_t>(truth.snpPos.size());
  std::int64_t equal = 0;
  for (std::int64_t s = 0; s < snps; ++s) equal += truth.haplotype(s, a) == truth.haplotype(s, b);
  // Without SNPs the share is 0 and the relation stays mixed, as both share tests below also
  // require snps; otherwise 0 would pass as complementary.
  verdict.equalShare = snps ? static_cast<double>(equal) / static_cast<double>(snps) : 0;
  // Doublets are sorted out before the share is judged. For the rest, with tolerance 0.05, 97
  // equal SNPs of 100 give 0.97 > 0.95 and identical, 3 give complementary, and 50 leave mixed.
  if (truth.cells[static_cast<std::size_t>(a)].doublet ||
      truth.cells[static_cast<std::size_t>(b)].doublet)
    verdict.relation = Relation::doublet;
  else if (snps && verdict.equalShare > 1 - tolerance)
    verdict.relation = Relation::identical;
  else if (snps && verdict.equalShare < tolerance)
    verdict.relation = Relation::complementary;
  return verdict;
}

InferenceStats evaluateInference(const Truth& truth, const CallMap& map, const suite::Mtx& matrix,
                                 std::int64_t templateCell, const std::vector<int>& genotypes) {
  if (templateCell < 0 || templateCell >= map.columns)
    suite::fail("gapfill's template cell " + text(templateCell) + " lies outside the matrix's " +
                text(map.columns) + " cells");
  if (static_cast<std::int64_t>(genotypes.size()) != map.rows)
    suite::fail("gapfill's vector holds " + text(static_cast<std::int64_t>(genotypes.size())) +
                " SNPs but the matrix " + text(map.rows));
  InferenceStats stats;
  stats.templateCell = templateCell;
  const std::int64_t cell = map.cellOfColumn[static_cast<std::size_t>(templateCell)];
  stats.templateDoublet = truth.cells[static_cast<std::size_t>(cell)].doublet;
  // The template cell counts from 0, columnCalls' column from 1.
  const std::vector<int> calls = columnCalls(matrix, map.rows, templateCell + 1);
  for (std::size_t k = 0; k < genotypes.size(); ++k) {
    const int code = genotypes[k];  // -1 unknown, 0 REF, 1 ALT
    // Counted before the call is looked at, so a -1 in place of an existing call adds to both
    // unknown and changed.
    stats.unknown += code == -1;
    if (calls[k] != 0) {
      // Calls are 1 and 2 where codes are 0 and 1: a call 2 is kept when the code is 1.
      stats.changed += code != calls[k] - 1;
      continue;
    }
    ++stats.missing;
    // A SNP left open is no inference, so it lowers the number inferred and not the accuracy.
    if (code == -1) continue;
    ++stats.inferred;
    // Code 1 becomes '0' + 1 = '1', the character allele() is compared with. This is counted for a
    // doublet template too; inferenceReport then leaves the accuracy out.
    stats.correct += truth.allele(map.snpOfRow[k], cell) == '0' + code;
  }
  return stats;
}

void checkSnpTable(const CallMap& map, const suite::Mtx& matrix,
                   const std::vector<AnnotatedSnp>& annotation, std::int64_t templateCell,
                   const SnpTable& table, const std::string& tableName) {
  const auto rows = static_cast<std::int64_t>(table.genotypes.size());
  if (rows != map.rows)
    suite::fail(tableName + " has " + text(rows) + " SNP lines but the matrix " + text(map.rows) +
                " rows");
  if (templateCell < 0 || templateCell >= map.columns)
    suite::fail("gapfill's template cell " + text(templateCell) + " lies outside the matrix's " +
                text(map.columns) + " cells");
  const std::vector<int> calls = columnCalls(matrix, map.rows, templateCell + 1);
  for (std::size_t k = 0; k < table.genotypes.size(); ++k) {
    const std::string where = tableName + " line " + text(static_cast<std::int64_t>(k + 2)) + ": ";
    // An empty positions vector means that the table gave no POS. Indexing annotation by k relies
    // on the row check above and on mapCalls having matched the annotation to the rows.
    if (!table.positions.empty() && table.positions[k] != annotation[k].pos)
      suite::fail(where + "POS " + text(table.positions[k]) + ", but the annotation has " +
                  text(annotation[k].pos) + " at this row");
    // A call decides before the genotype does: a row with a call must say observed even if its
    // genotype is -1. Without a call, genotype 0 or 1 asks for inferred and -1 for unknown.
    const SnpStatus expected = calls[k] != 0              ? SnpStatus::observed
                               : table.genotypes[k] != -1 ? SnpStatus::inferred
                                                          : SnpStatus::unknown;
    if (table.statuses[k] != expected)
      suite::fail(where + "status " + statusName(table.statuses[k]) + " where template cell " +
                  text(templateCell) + (calls[k] ? " has a call" : " has no call") +
                  " and the genotype is " + text(table.genotypes[k]));
  }
}

const char* relationName(Relation relation) {
  switch (relation) {
    case Relation::identical:
      return "identical";
    case Relation::complementary:
      return "complementary";
    case Relation::doublet:
      return "a doublet";
    default:
      return "neither identical nor complementary";
  }
}

std::vector<std::string> callReport(const CallStats& s) {
  // Accuracy is taken over the scored calls, not over all: 100 calls with 10 in doublets have the
  // denominator 90.
  return {"snptally: " + text(s.calls) + " calls in " + text(s.cellsCovered) + " of " +
              text(s.cells) + " cells at " + text(s.snpsCovered) + " of " + text(s.snps) + " SNPs",
          "snptally: accuracy " + share(s.correct, s.scored) + " (" + text(s.correct) + " of " +
              text(s.scored) + " calls in single cells right; " + text(s.doubletCalls) +
              " calls in doublets not scored)"};
}

std::string pairReport(const PairVerdict& v, std::int64_t snps) {
  char equal[32];
  // Only the finished ratio is kept in the verdict, so share() cannot be used; without SNPs this
  // prints 0.0000 and not n/a.
  std::snprintf(equal, sizeof equal, "%.4f", v.equalShare);
  return "anchorpick: cells " + text(v.pair.cell1) + " and " + text(v.pair.cell2) + ": " +
         text(v.pair.coexistSnps) + " co-called SNPs; true haplotypes equal at " + equal + " of " +
         text(snps) + " SNPs: " + relationName(v.relation);
}

std::string inferenceReport(const InferenceStats& s, std::string_view label) {
  std::string line = std::string(label) + ": template cell " + text(s.templateCell) + ": " +
                     text(s.inferred) + " SNPs inferred, accuracy ";
  if (s.templateDoublet)
    line += "not scored (the template is a doublet)";
  else
    line += share(s.correct, s.inferred) + " (" + text(s.correct) + " of " + text(s.inferred) +
            " right)";
  line += ", " + text(s.unknown) + " SNPs left unknown";
  // Mentioned only when it happened, so the line normally ends with the unknown SNPs.
  if (s.changed) line += ", " + text(s.changed) + " template calls changed";
  return line;
}

}  // namespace eval
