/*
 * Turns text files into the plain structures that the scoring works on: the barcode list, the SNP
 * annotation, gapfill's table and the printed output of a run. Each reader goes forward once, line
 * by line, and gives up through suite::fail on input it cannot take, so a caller gets a complete
 * structure or none. Printed lines go through Cursor, a scanner that eats its text from the front
 * and whose flag is tested after a whole line. parseLines drives it for both parseProgramOutput
 * and readProgramOutput, which differ just in where the text comes from.
 */
#include "inputs.hpp"

#include <htslib/hts.h>
#include <htslib/kstring.h>

#include <charconv>
#include <memory>
#include <unordered_set>

#include "utils/error.hpp"
#include "utils/fields.hpp"
#include "utils/linereader.hpp"

namespace eval {

namespace {

[[noreturn]] void lineError(const std::string& name, std::int64_t line, const std::string& what) {
  suite::fail(name + " line " + std::to_string(line) + ": " + what);
}

// A cursor over one printed line.
struct Cursor {
  // The unread tail of the line. It is a view, so the line's text must outlive the cursor.
  std::string_view rest;
  // Goes false at the first mismatch and is never set back, so a caller can run a whole sequence
  // of steps and test once at the end.
  bool ok = true;

  // Takes the literal when it comes next; false (and still ok) otherwise.
  bool skip(std::string_view literal) {
    // substr clamps at the end, so a tail shorter than the literal compares unequal. Once ok is
    // false nothing matches, which also ends the loops that continue on skip(", ").
    if (!ok || rest.substr(0, literal.size()) != literal) return false;
    rest.remove_prefix(literal.size());
    return true;
  }
  // Takes the literal, which must come next.
  void take(std::string_view literal) {
    if (!skip(literal)) ok = false;
  }
  std::int64_t integer() {
    std::int64_t value = 0;
    // from_chars takes no leading blank or plus sign. When nothing parses or the number overflows,
    // value stays 0 and ok goes false.
    auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), value);
    if (ec != std::errc()) ok = false;
    rest.remove_prefix(static_cast<std::size_t>(end - rest.data()));
    return value;
  }
  double real() {
    double value = 0;
    // The same scheme as integer(); exponent forms such as 1e-05 are read too, whatever the
    // locale.
    auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), value);
    if (ec != std::errc()) ok = false;
    rest.remove_prefix(static_cast<std::size_t>(end - rest.data()));
    return value;
  }
};

// "@[(cell1: a, cell2: b, coexistSnps: n, dissimilarity: d), ...]"
std::vector<ReportedPair> parsePairs(std::string_view line, const std::string& name,
                                     std::int64_t lineNumber) {
  std::vector<ReportedPair> pairs;
  Cursor at{line};
  at.take("@[");
  // Records separated by ", ", up to the closing bracket.
  for (bool more = at.ok && at.rest.substr(0, 1) != "]"; more; more = at.skip(", ")) {
    ReportedPair pair;
    at.take("(cell1: ");
    pair.cell1 = at.integer();
    at.take(", cell2: ");
    pair.cell2 = at.integer();
    at.take(", coexistSnps: ");
    pair.coexistSnps = at.integer();
    at.take(", dissimilarity: ");
    pair.dissimilarity = at.real();
    at.take(")");
    pairs.push_back(pair);
  }
  // For "@[]" the loop is never entered and this takes the bracket at once. A trailing ", " starts
  // another record instead, which then fails on "(cell1: ".
  at.take("]");
  if (!at.ok || !at.rest.empty()) lineError(name, lineNumber, "cannot read the pair list");
  // Empty records are dropped after the syntax check, so a malformed one still fails the line.
  std::vector<ReportedPair> found;
  for (const ReportedPair& pair : pairs)
    if (pair.coexistSnps != 0) found.push_back(pair);
  return found;
}

// "@[0, -1, 1]"
std::vector<int> parseGenotypes(std::string_view line, const std::string& name,
                                std::int64_t lineNumber) {
  std::vector<int> codes;
  Cursor at{line};
  at.take("@[");
  // For "@[0, -1, 1]" each integer() is followed by skip(", "), which matches twice and then meets
  // "]", ending the loop with three codes.
  for (bool more = at.ok && at.rest.substr(0, 1) != "]"; more; more = at.skip(", ")) {
    const std::int64_t code = at.integer();
    // An out-of-range code clears ok, which stops the loop at the next skip. The code pushed below
    // is then discarded with the whole line.
    if (code < -1 || code > 1) at.ok = false;
    codes.push_back(static_cast<int>(code));
  }
  at.take("]");
  if (!at.ok || !at.rest.empty()) lineError(name, lineNumber, "cannot read the genotype vector");
  return codes;
}

// Two kinds of line begin with "@[", and the line before tells them apart: right after a line
// reading exactly "cellPairs" it is a pair list, elsewhere a genotype vector. Lines of no known
// form are passed over.
ProgramOutput parseLines(suite::LineReader& in) {
  ProgramOutput output;
  bool afterCellPairs = false;
  bool pairsSeen = false;
  constexpr std::string_view kSelected = "selected cell: ";
  constexpr std::string_view kGiven = "template cell: ";  // gapfill --template
  while (!in.atEnd()) {
    const std::string_view line = in.readLine();
    if (line.substr(0, 2) == "@[") {
      if (afterCellPairs) {
        // Later pair lists are passed over unparsed, but they still take this branch and so are
        // not mistaken for genotypes.
        if (!pairsSeen) output.pairs = parsePairs(line, in.path(), in.lineNumber());
        pairsSeen = true;
      } else {
        output.genotypes = parseGenotypes(line, in.path(), in.lineNumber());
      }
    } else if (line.substr(0, kSelected.size()) == kSelected ||
               line.substr(0, kGiven.size()) == kGiven) {
      // One offset strips either prefix, which holds just while both have the same length.
      static_assert(kSelected.size() == kGiven.size());
      Cursor at{line.substr(kSelected.size())};
      output.templateCell = at.integer();
      if (!at.ok) lineError(in.path(), in.lineNumber(), "cannot read the selected cell");
    }
    // Reassigned on every line, so the marker counts for the very next line and no further.
    afterCellPairs = line == "cellPairs";
  }
  return output;
}

}  // namespace

std::vector<std::string> readBarcodeList(const std::string& path) {
  struct Closer {
    void operator()(htsFile* f) const { hts_close(f); }
  };
  std::unique_ptr<htsFile, Closer> file(hts_open(path.c_str(), "r"));
  if (!file) suite::fail("cannot open file stream: " + path);
  // hts_getline grows this buffer as needed and reuses it from line to line, so it is freed by
  // hand after the loop.
  kstring_t line = {0, 0, nullptr};
  std::vector<std::string> barcodes;
  std::unordered_set<std::string> seen;
  int status;
  while ((status = hts_getline(file.get(), '\n', &line)) >= 0) {
    std::string_view text(line.s ? line.s : "", line.l);
    if (text.empty() || text.front() == '#') continue;
    // Without a tab, find gives npos and substr takes the whole line.
    std::string barcode(text.substr(0, text.find('\t')));
    // Order of first appearance is kept, since it sets the matrix columns: A, B, A, C gives A, B,
    // C as columns 1, 2 and 3.
    if (seen.insert(barcode).second) barcodes.push_back(std::move(barcode));
  }
  free(line.s);
  // hts_getline returns -1 at the end of the file and a lower value on a read error, so a broken
  // file does not pass for a short one.
  if (status < -1) suite::fail("cannot read " + path);
  return barcodes;
}

std::vector<AnnotatedSnp> readAnnotation(const std::string& path) {
  suite::LineReader in(path);
  if (in.atEnd()) suite::fail(path + ": no header line");
  std::string_view header = in.readLine();
  const std::string_view first = suite::nextField(header);
  // Decides the layout for all rows: with CHROM first, each row also has a chromosome and an ID to
  // take.
  const bool named = first == "CHROM";
  if (first != "POS" && !named)
    lineError(path, 1, "expected the header POS REF ALT or CHROM POS ID REF ALT");
  std::vector<AnnotatedSnp> snps;
  while (!in.atEnd()) {
    std::string_view rest = in.readLine();
    const std::string_view chrom = named ? suite::nextField(rest) : std::string_view();
    const std::string_view pos = suite::nextField(rest);
    if (named) suite::nextField(rest);  // ID
    const std::string_view ref = suite::nextField(rest);
    const std::string_view alt = suite::nextField(rest);
    // An empty ALT means the line ran out, which covers a shortage of any earlier field and keeps
    // front() below off empty text.
    if (alt.empty())
      lineError(path, in.lineNumber(),
                named ? "expected CHROM, POS, ID, REF and ALT" : "expected POS, REF and ALT");
    // parseInt64 knows neither file nor line, so its message is wrapped with both.
    try {
      snps.push_back(
          AnnotatedSnp{std::string(chrom), suite::parseInt64(pos), ref.front(), alt.front()});
    } catch (const suite::FatalError& error) {
      lineError(path, in.lineNumber(), error.what());
    }
  }
  return snps;
}

SnpTable readSnpTable(const std::string& path) {
  suite::LineReader in(path);
  if (in.atEnd()) lineError(path, 1, "no header line");
  // Column index of each name gapfill writes, or -1.
  std::int64_t snpColumn = -1, posColumn = -1, genotypeColumn = -1, statusColumn = -1;
  // Counts every header name, known or not. A header "snp POS genotype status" gives the indexes 0
  // to 3 and a count of 4.
  std::int64_t columns = 0;
  std::string_view header = in.readLine();
  for (std::string_view name = suite::nextField(header); !name.empty();
       name = suite::nextField(header), ++columns) {
    if (name == "snp") snpColumn = columns;
    if (name == "POS") posColumn = columns;
    if (name == "genotype") genotypeColumn = columns;
    if (name == "status") statusColumn = columns;
  }
  if (snpColumn < 0 || genotypeColumn < 0 || statusColumn < 0)
    lineError(path, 1, "expected a header with the columns snp, genotype and status");

  SnpTable table;
  // Reused from row to row; the views point into the current line.
  std::vector<std::string_view> fields(static_cast<std::size_t>(columns));
  while (!in.atEnd()) {
    std::string_view rest = in.readLine();
    const std::int64_t lineNumber = in.lineNumber();
    std::int64_t found = 0;
    for (std::string_view field = suite::nextField(rest); !field.empty();
         field = suite::nextField(rest), ++found)
      if (found < columns) fields[static_cast<std::size_t>(found)] = field;
    // Surplus fields are counted but not stored, so the message gives the true number. Equality
    // also guarantees that no slot still holds the previous row's text.
    if (found != columns)
      lineError(path, lineNumber,
                "expected " + std::to_string(columns) + " fields, found " + std::to_string(found));
    const auto field = [&](std::int64_t column) {
      return fields[static_cast<std::size_t>(column)];
    };
    std::int64_t snp = 0;
    try {
      snp = suite::parseInt64(field(snpColumn));
      if (posColumn >= 0) table.positions.push_back(suite::parseInt64(field(posColumn)));
    } catch (const suite::FatalError& error) {
      lineError(path, lineNumber, error.what());
    }
    // Taken from the genotypes stored so far, so it must come before this row's push: with 4 rows
    // stored, the next SNP must be number 5.
    const auto row = static_cast<std::int64_t>(table.genotypes.size()) + 1;
    if (snp != row)
      lineError(path, lineNumber,
                "SNP " + std::to_string(snp) + " where row " + std::to_string(row) + " belongs");
    const std::string_view genotype = field(genotypeColumn);
    if (genotype == "-1" || genotype == "0" || genotype == "1")
      table.genotypes.push_back(genotype == "-1" ? -1 : genotype[0] - '0');
    else
      lineError(path, lineNumber, "genotype " + std::string(genotype) + " is not -1, 0 or 1");
    const std::string_view status = field(statusColumn);
    if (status == "observed")
      table.statuses.push_back(SnpStatus::observed);
    else if (status == "inferred")
      table.statuses.push_back(SnpStatus::inferred);
    else if (status == "unknown")
      table.statuses.push_back(SnpStatus::unknown);
    else
      lineError(path, lineNumber,
                "status " + std::string(status) + " is not observed, inferred or unknown");
  }
  return table;
}

ProgramOutput parseProgramOutput(std::string_view text, const std::string& name) {
  suite::LineReader in(text, name);
  return parseLines(in);
}

ProgramOutput readProgramOutput(const std::string& path) {
  suite::LineReader in(path);
  return parseLines(in);
}

}  // namespace eval
