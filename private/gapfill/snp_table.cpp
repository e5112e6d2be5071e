/*
 * Reads per-SNP annotation and writes the completed vector as a tab-separated table. Both readers
 * check each line and append its kept columns to one string, with the end offset of every row
 * beside it, so that the writer can copy a row's columns without formatting them again. Rows are
 * tied to SNPs by position alone: the nth SNP line belongs to the nth matrix row, and the writer
 * refuses an annotation whose row count differs from the vector's length.
 */
#include "snp_table.hpp"

#include <unordered_set>

#include "utils/error.hpp"
#include "utils/fields.hpp"
#include "utils/linereader.hpp"

namespace gapfill {

namespace {

constexpr std::string_view kAnnotHeader = "POS\tREF\tALT";

}  // namespace

SnpAnnot readSnpAnnot(const std::string& path) {
  suite::LineReader in(path);
  SnpAnnot annot;
  annot.path = path;
  if (in.atEnd() || in.readLine() != kAnnotHeader)
    suite::fail(path + ": line 1: the header must be POS, REF and ALT separated by tabs");
  while (!in.atEnd()) {
    const std::string_view line = in.readLine();
    // A blank line adds no row, so it does not shift the SNPs after it.
    if (suite::isBlankLine(line)) continue;
    const auto fields = suite::tabFields(line);
    if (fields.size() != 3 || fields[1].empty() || fields[2].empty())
      suite::fail(path + ": line " + std::to_string(in.lineNumber()) +
                  ": a SNP line needs three tab-separated fields (POS, REF, ALT)");
    // The number itself is not kept; parsing only proves that POS is an integer, and the error is
    // raised again with the path and line in front.
    try {
      suite::parseInt64(fields[0]);
    } catch (const suite::FatalError& error) {
      suite::fail(path + ": line " + std::to_string(in.lineNumber()) + ": " + error.what());
    }
    // Rows are stored without separators: "5\tA\tG" and then "12\tC\tT" give the ends 5 and 11,
    // and row(1) is the 6 characters from offset 5.
    annot.text += line;
    annot.ends.push_back(annot.text.size());
  }
  return annot;
}

SnpAnnot readSnpTable(const std::string& path) {
  suite::LineReader in(path);
  SnpAnnot annot;
  annot.path = path;
  annot.columns = "CHROM\tPOS\tREF\tALT";
  if (in.atEnd() || in.readLine() != "CHROM\tPOS\tID\tREF\tALT")
    suite::fail(path +
                ": line 1: the header must be CHROM, POS, ID, REF and ALT separated by tabs");
  std::string lastChrom;
  std::unordered_set<std::string> done;
  while (!in.atEnd()) {
    const std::string_view line = in.readLine();
    if (suite::isBlankLine(line)) continue;
    const std::string at = path + ": line " + std::to_string(in.lineNumber()) + ": ";
    const auto fields = suite::tabFields(line);
    // ID may be empty, as it is not kept.
    if (fields.size() != 5 || fields[0].empty() || fields[3].empty() || fields[4].empty())
      suite::fail(at + "a SNP line needs five tab-separated fields (CHROM, POS, ID, REF, ALT)");
    try {
      suite::parseInt64(fields[1]);
    } catch (const suite::FatalError& error) {
      suite::fail(at + error.what());
    }
    // The row count before this line is added is the line's own 0-based row.
    const std::int64_t row = annot.rows();
    // Rows of chr1, chr1, chr2 give the starts 0 and 2. A further chr1 row differs from lastChrom
    // but is already in `done`, so it fails instead of opening a second run.
    if (annot.chromosomeStarts.empty() || fields[0] != lastChrom) {
      lastChrom = fields[0];
      if (!done.insert(lastChrom).second)
        suite::fail(at + "chromosome " + lastChrom +
                    " comes back after another one; its rows must be adjacent");
      annot.chromosomeStarts.push_back(row);
    }
    // The order must be that of annot.columns, since the table's header and its rows are printed
    // from the two independently.
    annot.text += fields[0];
    annot.text += '\t';
    annot.text += fields[1];
    annot.text += '\t';
    annot.text += fields[3];
    annot.text += '\t';
    annot.text += fields[4];
    annot.ends.push_back(annot.text.size());
  }
  return annot;
}

// The template's own call is tested first, so a SNP it has called stays observed whatever the
// completed vector holds.
std::string_view snpStatus(Genotype templateCall, Genotype completedCall) {
  if (templateCall != suite::gUnknown) return "observed";
  return completedCall != suite::gUnknown ? "inferred" : "unknown";
}

namespace {

// One body for both kinds of output file; a Table needs write, writeLine, writeInt and put.
template <class Table>
void writeTable(Table& table, std::span<const Genotype> templateGeno,
                std::span<const Genotype> fullGeno, const SnpAnnot* snpAnnot) {
  // Checked before the header is written, because the loop indexes all three by the same s.
  if (templateGeno.size() != fullGeno.size() ||
      (snpAnnot && snpAnnot->rows() != static_cast<std::int64_t>(fullGeno.size())))
    suite::fail("the SNP table's template, completed vector and annotation differ in SNPs");
  table.writeLine(snpAnnot ? "snp\t" + snpAnnot->columns + "\tgenotype\tstatus"
                           : std::string("snp\tgenotype\tstatus"));
  for (std::size_t s = 0; s < fullGeno.size(); ++s) {
    table.writeInt(static_cast<std::int64_t>(s) + 1);
    table.put('\t');
    if (snpAnnot) {
      table.write(snpAnnot->row(static_cast<std::int64_t>(s)));
      table.put('\t');
    }
    table.write(suite::toText(fullGeno[s]));
    table.put('\t');
    table.writeLine(snpStatus(templateGeno[s], fullGeno[s]));
  }
}

}  // namespace

void writeSnpTable(suite::OutputFile& table, std::span<const Genotype> templateGeno,
                   std::span<const Genotype> fullGeno, const SnpAnnot* snpAnnot) {
  writeTable(table, templateGeno, fullGeno, snpAnnot);
  table.close();
}

void writeSnpTable(matrix::ReplacedFile& table, std::span<const Genotype> templateGeno,
                   std::span<const Genotype> fullGeno, const SnpAnnot* snpAnnot) {
  writeTable(table, templateGeno, fullGeno, snpAnnot);
}

}  // namespace gapfill
