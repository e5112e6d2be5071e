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
  try {
    return suite::parseInt64(text);
  } catch (const suite::FatalError& error) {
    lineError(in, error.what());
  }
}

bool skipped(std::string_view line) {
  return suite::isBlankLine(line) || line.front() == '#';
}

void readCells(const std::string& path, Truth& truth) {
  suite::LineReader in(path);
  while (!in.atEnd()) {
    std::string_view rest = in.readLine();
    if (skipped(rest)) continue;
    const std::string barcode(field(rest, in, "barcode"));
    const std::string_view column = field(rest, in, "column");
    const std::string_view kind = field(rest, in, "kind");
    if (kind != "single" && kind != "doublet" && kind != "decoy")
      lineError(in, "unknown kind " + std::string(kind));
    if (column == ".") continue;  // a decoy: not in the list
    const std::int64_t expected = static_cast<std::int64_t>(truth.cells.size()) + 1;
    const std::int64_t at = number(column, in);
    if (at == expected - 1 && !truth.cells.empty() && truth.cells.back().barcode == barcode)
      continue;  // the second gamete of a doublet
    if (at != expected) lineError(in, "expected column " + std::to_string(expected));
    truth.cellOfBarcode.emplace(barcode, expected - 1);
    truth.cells.push_back(TruthCell{barcode, kind == "doublet"});
  }
}

void readSnps(const std::string& path, Truth& truth) {
  suite::LineReader in(path);
  const std::size_t ncells = truth.cells.size();
  while (!in.atEnd()) {
    std::string_view rest = in.readLine();
    if (skipped(rest)) continue;
    const std::int64_t pos = number(field(rest, in, "POS"), in);
    const std::string_view ref = field(rest, in, "REF");
    const std::string_view alt = field(rest, in, "ALT");
    const std::string_view haplotypes = ncells ? field(rest, in, "haplotypes") : "";
    if (haplotypes.size() != ncells)
      lineError(in, "expected " + std::to_string(ncells) + " haplotypes, found " +
                        std::to_string(haplotypes.size()));
    if (haplotypes.find_first_not_of("01x") != std::string_view::npos)
      lineError(in, "haplotypes must be 0, 1 or x");
    if (!truth.snpPos.empty() && pos <= truth.snpPos.back())
      lineError(in, "positions must increase");
    truth.snpPos.push_back(pos);
    truth.ref.push_back(ref.front());
    truth.alt.push_back(alt.front());
    truth.haplotypes.append(haplotypes);
  }
}

}  // namespace

std::int64_t Truth::snpAt(std::int64_t pos) const {
  auto at = std::lower_bound(snpPos.begin(), snpPos.end(), pos);
  return at != snpPos.end() && *at == pos ? at - snpPos.begin() : -1;
}

Truth readTruth(const std::string& dir) {
  Truth truth;
  readCells(dir + "/cells.tsv", truth);
  readSnps(dir + "/snps.tsv", truth);
  return truth;
}

}  // namespace eval
