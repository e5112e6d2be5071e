/*
 * Loads the simulator's truth from a directory into one Truth, cells.tsv before snps.tsv. That
 * order is needed because each SNP line carries one haplotype character per cell, and its length
 * is checked against the cells already read. Both readers find columns through a '#' header line
 * and stop at the first inconsistency, naming path and line. SNP data goes into parallel arrays
 * that share one index, and each chromosome is a half-open range of that index. Positions increase
 * within a range, which lets Truth::snpAt search by bisection.
 */
#include "truth.hpp"

#include <algorithm>

#include "utils/error.hpp"
#include "utils/fields.hpp"
#include "utils/linereader.hpp"

namespace eval {

namespace {

[[noreturn]] void lineError(const suite::LineReader& in, const std::string& what) {
  suite::fail(in.path() + " line " + std::to_string(in.lineNumber()) + ": " + what);
}

// The next field, which must be there.
std::string_view field(std::string_view& rest, const suite::LineReader& in, const char* name) {
  std::string_view f = suite::nextField(rest);
  if (f.empty()) lineError(in, std::string("missing field ") + name);
  return f;
}

std::int64_t number(std::string_view text, const suite::LineReader& in) {
  // parseInt64 does not know where the text came from, so its message is wrapped with path and
  // line.
  try {
    return suite::parseInt64(text);
  } catch (const suite::FatalError& error) {
    lineError(in, error.what());
  }
}

bool skipped(std::string_view line) {
  // The blank test comes first, so that front() is not called on an empty line.
  return suite::isBlankLine(line) || line.front() == '#';
}

void readCells(const std::string& path, Truth& truth) {
  suite::LineReader in(path);
  // Fields of the per-chromosome lines: CHROM and, for aneuploid gametes,
  // copies (-1 when the header has none).
  int chromField = -1, copiesField = -1;
  while (!in.atEnd()) {
    std::string_view rest = in.readLine();
    // Each '#' line is scanned for the two names, so a plain comment without them leaves the known
    // positions alone. "#barcode column kind CHROM copies" gives 3 and 4.
    if (!rest.empty() && rest.front() == '#') {
      std::string_view header = rest.substr(1);
      int k = 0;
      for (std::string_view name = suite::nextField(header); !name.empty();
           name = suite::nextField(header), ++k) {
        if (name == "CHROM") chromField = k;
        if (name == "copies") copiesField = k;
      }
      continue;
    }
    if (skipped(rest)) continue;
    // The line's copies, where the gamete is aneuploid on its chromosome.
    std::string_view chrom, copies;
    // Scans a copy of the line, because `rest` is consumed from its start by the field() calls
    // below.
    if (copiesField >= 0 && chromField >= 0) {
      std::string_view all = rest;
      int k = 0;
      for (std::string_view f = suite::nextField(all); !f.empty(); f = suite::nextField(all), ++k) {
        if (k == chromField) chrom = f;
        if (k == copiesField) copies = f;
      }
      if (copies.empty()) lineError(in, "missing field copies");
      if (copies != "0" && copies != "1" && copies != "2")
        lineError(in, "copies must be 0, 1 or 2");
    }
    const std::string barcode(field(rest, in, "barcode"));
    const std::string_view column = field(rest, in, "column");
    const std::string_view kind = field(rest, in, "kind");
    if (kind != "single" && kind != "doublet" && kind != "decoy")
      lineError(in, "unknown kind " + std::string(kind));
    if (column == ".") continue;  // a decoy: not in the list
    // Columns are 1-based and must arrive in order: with 3 cells stored, a new cell must name
    // column 4.
    const std::int64_t expected = static_cast<std::int64_t>(truth.cells.size()) + 1;
    const std::int64_t at = number(column, in);
    // One copy is the normal case and leaves the cell as it is. The text was checked to be a
    // single digit, so subtracting '0' gives 0 or 2. A cell keeps one changed chromosome, the last
    // one noted.
    const auto noteCopies = [&](TruthCell& cell) {
      if (!copies.empty() && copies != "1") {
        cell.changedChrom = std::string(chrom);
        cell.copies = copies[0] - '0';
      }
    };
    // With 3 cells stored, column 3 under the same barcode adds to the last cell; column 3 under
    // another barcode falls through to the error below.
    if (at == expected - 1 && !truth.cells.empty() && truth.cells.back().barcode == barcode) {
      noteCopies(truth.cells.back());
      continue;  // the second gamete of a doublet, or the cell's next chromosome
    }
    if (at != expected) lineError(in, "expected column " + std::to_string(expected));
    // The zero-based index, one less than the column, and the place that the push_back below gives
    // the cell.
    truth.cellOfBarcode.emplace(barcode, expected - 1);
    truth.cells.push_back(TruthCell{barcode, kind == "doublet", {}, 1});
    noteCopies(truth.cells.back());
  }
}

// Column numbers of the names snps.tsv may hold, -1 when absent.
struct SnpColumns {
  int chrom = -1, pos = -1, ref = -1, alt = -1, hap0 = -1, hap1 = -1, haplotypes = -1, donor = -1;
  // Counts all header names, known or not, and so sets how many fields of each line are kept.
  int count = 0;
};

SnpColumns snpColumns(std::string_view header, const suite::LineReader& in) {
  SnpColumns columns;
  header.remove_prefix(1);  // the '#'
  for (std::string_view name = suite::nextField(header); !name.empty();
       name = suite::nextField(header), ++columns.count) {
    // An unknown name gets no slot but still advances the count, so the columns after it keep
    // their true index.
    int* slot = name == "CHROM"        ? &columns.chrom
                : name == "POS"        ? &columns.pos
                : name == "REF"        ? &columns.ref
                : name == "ALT"        ? &columns.alt
                : name == "hap0"       ? &columns.hap0
                : name == "hap1"       ? &columns.hap1
                : name == "haplotypes" ? &columns.haplotypes
                : name == "donor"      ? &columns.donor
                                       : nullptr;
    if (slot) *slot = columns.count;
  }
  if (columns.pos < 0 || columns.ref < 0 || columns.alt < 0 || columns.haplotypes < 0)
    lineError(in, "expected a header with POS, REF, ALT and haplotypes");
  if ((columns.hap0 < 0) != (columns.hap1 < 0)) lineError(in, "hap0 and hap1 go together");
  return columns;
}

void readSnps(const std::string& path, Truth& truth) {
  suite::LineReader in(path);
  const std::size_t ncells = truth.cells.size();
  // The header of files that predate it.
  SnpColumns columns;
  columns.pos = 0, columns.ref = 1, columns.alt = 2, columns.haplotypes = 3, columns.count = 4;
  bool headerSeen = false;
  std::vector<std::string_view> fields;
  while (!in.atEnd()) {
    std::string_view rest = in.readLine();
    // Just the first '#' line is taken as the header, and it must name the required columns; later
    // ones are skipped as comments.
    if (!headerSeen && !rest.empty() && rest.front() == '#') {
      columns = snpColumns(rest, in);
      headerSeen = true;
      continue;
    }
    if (skipped(rest)) continue;
    // Cleared for each line, so a short line cannot show fields of the one before. Fields beyond
    // the header's count are ignored.
    fields.assign(static_cast<std::size_t>(columns.count), std::string_view());
    // Parallel to `slots`, index by index. The donor column is left out, so a line may end before
    // it.
    const char* names[] = {"CHROM", "POS", "REF", "ALT", "hap0", "hap1", "haplotypes"};
    const int slots[] = {columns.chrom, columns.pos,  columns.ref,       columns.alt,
                         columns.hap0,  columns.hap1, columns.haplotypes};
    int found = 0;
    for (std::string_view f = suite::nextField(rest); !f.empty() && found < columns.count;
         f = suite::nextField(rest))
      fields[static_cast<std::size_t>(found++)] = f;
    // An empty haplotypes field is allowed only when there is no cell.
    for (std::size_t k = 0; k < 7; ++k)
      if (slots[k] >= 0 && slots[k] >= found && !(slots[k] == columns.haplotypes && ncells == 0))
        lineError(in, std::string("missing field ") + names[k]);
    // Valid just for a column that exists; optional ones are tested for >= 0 first.
    const auto at = [&](int slot) { return fields[static_cast<std::size_t>(slot)]; };
    const std::int64_t pos = number(at(columns.pos), in);
    const std::string_view ref = at(columns.ref);
    const std::string_view alt = at(columns.alt);
    const std::string_view haplotypes = at(columns.haplotypes);
    if (haplotypes.size() != ncells)
      lineError(in, "expected " + std::to_string(ncells) + " haplotypes, found " +
                        std::to_string(haplotypes.size()));
    if (haplotypes.find_first_not_of("01x") != std::string_view::npos)
      lineError(in, "haplotypes must be 0, 1 or x");
    const std::string_view chrom = columns.chrom >= 0 ? at(columns.chrom) : "chr1";
    // A chromosome's lines must be adjacent: a change of name opens a new range, and the search
    // through the earlier ones catches a name that comes back.
    if (truth.chromosomes.empty() || truth.chromosomes.back().name != chrom) {
      for (const TruthChromosome& earlier : truth.chromosomes)
        if (earlier.name == chrom) lineError(in, "chromosome " + std::string(chrom) + " again");
      const auto index = static_cast<std::int64_t>(truth.snpPos.size());
      // The range starts empty and grows by one with each SNP stored below.
      truth.chromosomes.push_back(TruthChromosome{std::string(chrom), index, index});
    } else if (pos <= truth.snpPos.back()) {
      lineError(in, "positions must increase");
    }
    // The haplotype that carries ALT. With REF A and ALT G, hap0 G and hap1 A give '0'; the
    // opposite order, or no hap columns, leaves '1'.
    char altHaplotype = '1';
    char donor = 'h';
    if (columns.donor >= 0 && columns.donor < found) {
      const std::string_view genotype = at(columns.donor);
      donor = genotype == "het"       ? 'h'
              : genotype == "hom_ref" ? 'r'
              : genotype == "hom_alt" ? 'a'
                                      : '?';
      if (donor == '?') lineError(in, "donor must be het, hom_ref or hom_alt");
    }
    // A homozygous donor has the same base on both haplotypes, so altHaplotype keeps its default
    // and tells nothing here.
    if (donor != 'h') {
      const std::string_view base = donor == 'a' ? alt : ref;
      if (columns.hap0 >= 0 && (at(columns.hap0) != base || at(columns.hap1) != base))
        lineError(in, "hap0 and hap1 of a homozygous SNP must be its base twice");
    } else if (columns.hap0 >= 0) {
      const std::string_view hap0 = at(columns.hap0), hap1 = at(columns.hap1);
      if (hap0 == alt && hap1 == ref)
        altHaplotype = '0';
      else if (hap0 != ref || hap1 != alt)
        lineError(in, "hap0 and hap1 must be REF and ALT in some order");
    }
    // Computed before snpPos grows: for the SNP at index 5 the range ends at 6.
    truth.chromosomes.back().end = static_cast<std::int64_t>(truth.snpPos.size()) + 1;
    truth.chromosomeOfSnp.push_back(static_cast<std::int32_t>(truth.chromosomes.size() - 1));
    truth.snpPos.push_back(pos);
    truth.ref.push_back(ref.front());
    truth.alt.push_back(alt.front());
    truth.altHaplotype.push_back(altHaplotype);
    truth.donor.push_back(donor);
    // One flat string in SNP order: the character of cell c at SNP s is at s * ncells + c, which
    // relies on the length check above.
    truth.haplotypes.append(haplotypes);
  }
}

}  // namespace

std::int64_t Truth::chromosomeIndex(std::string_view name) const {
  // An absent name can be resolved just when there is a single chromosome; with several it is
  // looked up like any other.
  if ((name.empty() || name == ".") && chromosomes.size() == 1) return 0;
  for (std::size_t c = 0; c < chromosomes.size(); ++c)
    if (chromosomes[c].name == name) return static_cast<std::int64_t>(c);
  return -1;
}

std::int64_t Truth::snpAt(std::int64_t chromosome, std::int64_t pos) const {
  // Also takes the -1 of chromosomeIndex, so the two calls can be chained without a test between
  // them.
  if (chromosome < 0 || chromosome >= static_cast<std::int64_t>(chromosomes.size())) return -1;
  const TruthChromosome& c = chromosomes[static_cast<std::size_t>(chromosome)];
  const auto begin = snpPos.begin() + c.first, end = snpPos.begin() + c.end;
  // Bisects within the chromosome's range but returns an index over all SNPs. With positions 100,
  // 200 on the first chromosome and 150, 300 on the second, 300 on the second gives 3 and 200
  // there gives -1.
  auto at = std::lower_bound(begin, end, pos);
  return at != end && *at == pos ? at - snpPos.begin() : -1;
}

Truth readTruth(const std::string& dir) {
  Truth truth;
  readCells(dir + "/cells.tsv", truth);
  readSnps(dir + "/snps.tsv", truth);
  return truth;
}

}  // namespace eval
