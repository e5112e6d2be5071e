#include "study.hpp"

#include <algorithm>
#include <charconv>
#include <numeric>
#include <string_view>
#include <unordered_map>

#include "utils/error.hpp"
#include "utils/fields.hpp"
#include "utils/linereader.hpp"

namespace haplomap {

namespace {

using suite::fail;

std::string at(const suite::LineReader& in) {
  return in.path() + ": line " + std::to_string(in.lineNumber()) + ": ";
}

std::int64_t positionField(const suite::LineReader& in, std::string_view field) {
  std::int64_t pos = 0;
  const auto [ptr, ec] = std::from_chars(field.data(), field.data() + field.size(), pos);
  if (field.empty() || ec != std::errc() || ptr != field.data() + field.size() || pos < 0)
    fail(at(in) + "POS must be a non-negative integer, got '" + std::string(field) + "'");
  return pos;
}

// Reads "CHROM POS ID REF ALT" (with CHROM) or "POS REF ALT" (without).
// Rows are appended to those of earlier inputs; a chromosome named again is
// the same chromosome.
void readSnps(const std::string& path, bool withChrom, Study& study,
              std::unordered_map<std::string, std::int32_t>& chromIndex) {
  suite::LineReader in(path);
  const std::string_view header = withChrom ? "CHROM\tPOS\tID\tREF\tALT" : "POS\tREF\tALT";
  const std::size_t nFields = withChrom ? 5 : 3;
  if (in.atEnd() || in.readLine() != header)
    fail(path + ": line 1: the header must be " + std::string(header) + " (tab-separated)");
  if (!withChrom && study.chromNames.empty()) study.chromNames.push_back(".");
  while (!in.atEnd()) {
    const std::string_view line = in.readLine();
    if (suite::isBlankLine(line)) continue;
    const auto fields = suite::tabFields(line);
    if (fields.size() != nFields)
      fail(at(in) + "a SNP line needs " + std::to_string(nFields) + " tab-separated fields (" +
           std::string(header) + ")");
    const std::size_t p = withChrom ? 1 : 0;
    const std::string_view ref = fields[withChrom ? 3 : 1];
    const std::string_view alt = fields[withChrom ? 4 : 2];
    if ((withChrom && fields[0].empty()) || ref.empty() || alt.empty())
      fail(at(in) + "CHROM, REF and ALT must not be empty");
    std::int32_t chrom = 0;
    if (withChrom) {
      const auto [it, added] = chromIndex.try_emplace(
          std::string(fields[0]), static_cast<std::int32_t>(study.chromNames.size()));
      if (added) study.chromNames.emplace_back(fields[0]);
      chrom = it->second;
    }
    const std::int64_t pos = positionField(in, fields[p]);
    if (!withChrom && !study.rowPos.empty() && pos < study.rowPos.back())
      fail(at(in) + "POS " + std::to_string(pos) + " comes after " +
           std::to_string(study.rowPos.back()) +
           ": an annotation without chromosomes must be in position order (this looks like "
           "several chromosomes; give snptally's _snps.tsv, which names them, with --snps)");
    study.rowChrom.push_back(chrom);
    study.rowPos.push_back(pos);
    study.rowRef.emplace_back(ref);
    study.rowAlt.emplace_back(alt);
  }
  study.nRows = static_cast<std::int64_t>(study.rowPos.size());
  if (study.chromNames.empty()) study.chromNames.push_back(".");
}

void orderRows(Study& study) {
  study.chromRows.assign(study.chromNames.size(), {});
  for (std::int32_t r = 0; r < study.nRows; ++r) study.chromRows[study.rowChrom[r]].push_back(r);
  study.rowRank.assign(study.nRows, 0);
  for (auto& rows : study.chromRows) {
    std::stable_sort(rows.begin(), rows.end(), [&](std::int32_t a, std::int32_t b) {
      return study.rowPos[a] < study.rowPos[b];
    });
    for (std::size_t i = 0; i < rows.size(); ++i)
      study.rowRank[rows[i]] = static_cast<std::int32_t>(i);
  }
}

std::vector<std::string> readBarcodes(const std::string& path) {
  std::vector<std::string> barcodes;
  suite::LineReader in(path);
  while (!in.atEnd()) {
    const std::string_view line = in.readLine();
    if (suite::isBlankLine(line)) continue;
    if (line.find('\t') != std::string_view::npos)
      fail(at(in) + "a barcode must not hold a tab (one barcode per line)");
    barcodes.emplace_back(line);
  }
  if (barcodes.empty())
    fail(path + ": the file lists no barcodes (one per line, in matrix column order)");
  return barcodes;
}

// One matrix file read line by line: banner, comments, size line, entries.
class MatrixFile {
 public:
  explicit MatrixFile(const std::string& path) : in_(path) {
    if (in_.atEnd() || in_.readLine().rfind("%%MatrixMarket", 0) != 0)
      fail(path + ": line 1: not a MatrixMarket file (the banner is missing)");
    std::string_view line;
    do {
      if (in_.atEnd()) fail(path + ": the size line is missing");
      line = in_.readLine();
    } while (!line.empty() && line[0] == '%');
    std::int64_t size[3];
    if (!parseThree(line, size) || size[0] < 0 || size[1] < 0 || size[2] < 0)
      fail(at(in_) +
           "the size line needs three non-negative integers (rows, columns, entries) and nothing "
           "more");
    rows = size[0];
    columns = size[1];
    entries = size[2];
    sizeLine = in_.lineNumber();
  }

  // The next entry; false at the end of the file.
  bool next(std::int64_t entry[3]) {
    while (!in_.atEnd()) {
      const std::string_view line = in_.readLine();
      if (suite::isBlankLine(line)) continue;
      if (!parseThree(line, entry))
        fail(at(in_) + "an entry needs three integers (row, column, count) and nothing more");
      ++read_;
      return true;
    }
    return false;
  }
  std::string here() const { return at(in_); }
  const std::string& path() const { return in_.path(); }
  std::int64_t entriesRead() const { return read_; }

  std::int64_t rows = 0, columns = 0, entries = 0, sizeLine = 0;

 private:
  static bool parseThree(std::string_view line, std::int64_t out[3]) {
    for (int i = 0; i < 3; ++i) {
      const std::string_view field = suite::nextField(line);
      const auto [ptr, ec] = std::from_chars(field.data(), field.data() + field.size(), out[i]);
      if (field.empty() || ec != std::errc() || ptr != field.data() + field.size()) return false;
    }
    return suite::nextField(line).empty();
  }

  suite::LineReader in_;
  std::int64_t read_ = 0;
};

struct RawObservation {
  std::int32_t row;
  std::int32_t cell;  // the column while reading, then the cell
  std::uint16_t alt;
  std::uint16_t ref;
};

std::uint16_t clampCount(std::int64_t n) {
  return static_cast<std::uint16_t>(std::min<std::int64_t>(n, 65535));
}

// One input of a study: its files, where its rows start among the study's,
// and how many it lists.
struct InputPart {
  const InputPaths* paths = nullptr;
  std::string snpsPath;
  std::int64_t firstRow = 0;
  std::int64_t rows = 0;
};

// Appends the entries of one input's matrices to `raw`, rows counted from
// the input's first row among the study's.
void readEntries(const InputPart& part, const std::vector<std::string>& barcodes,
                 std::vector<RawObservation>& raw, Study& study) {
  const InputPaths& paths = *part.paths;
  MatrixFile total(paths.total);
  MatrixFile alt(paths.alt);
  if (total.rows != part.rows)
    fail(total.here() + "the matrix has " + std::to_string(total.rows) + " rows, but " +
         part.snpsPath + " lists " + std::to_string(part.rows) + " SNPs");
  if (alt.rows != total.rows || alt.columns != total.columns || alt.entries != total.entries)
    fail(alt.here() + "the size line differs from the one of " + paths.total);
  if (!barcodes.empty() && static_cast<std::int64_t>(barcodes.size()) != total.columns)
    fail(total.here() + "the matrix has " + std::to_string(total.columns) + " columns, but " +
         paths.barcodes + " lists " + std::to_string(barcodes.size()) + " barcodes");
  if (total.columns > INT32_MAX || part.firstRow + total.rows > INT32_MAX)
    fail(total.here() + "the matrix is too large");
  if (part.firstRow > 0 && total.columns != study.nColumns)
    fail(total.here() + "the matrix has " + std::to_string(total.columns) +
         " columns, but the first input's has " + std::to_string(study.nColumns) +
         ": every input must hold the same cells in the same columns");
  study.nColumns = total.columns;

  const std::int64_t row0 = part.firstRow;
  if (raw.empty())
    raw.reserve(static_cast<std::size_t>(std::min<std::int64_t>(total.entries, 1 << 26)));
  std::int64_t t[3], a[3];
  for (;;) {
    const bool haveTotal = total.next(t);
    const bool haveAlt = alt.next(a);
    if (!haveTotal && !haveAlt) break;
    if (!haveTotal || !haveAlt) {
      MatrixFile& longer = haveTotal ? total : alt;
      fail(longer.here() + "the entry has no counterpart in " +
           (haveTotal ? paths.alt : paths.total));
    }
    if (t[0] < 1 || t[0] > total.rows || t[1] < 1 || t[1] > total.columns)
      fail(total.here() + "row " + std::to_string(t[0]) + ", column " + std::to_string(t[1]) +
           " lies outside the " + std::to_string(total.rows) + " x " +
           std::to_string(total.columns) + " matrix");
    if (a[0] != t[0] || a[1] != t[1])
      fail(alt.here() + "the entry at row " + std::to_string(a[0]) + ", column " +
           std::to_string(a[1]) + " does not match the entry at row " + std::to_string(t[0]) +
           ", column " + std::to_string(t[1]) + " of " + paths.total);
    if (t[2] < 0) fail(total.here() + "a read count must not be negative");
    if (a[2] < 0) fail(alt.here() + "a read count must not be negative");
    if (a[2] > t[2])
      fail(alt.here() + "the ALT count " + std::to_string(a[2]) + " exceeds the total " +
           std::to_string(t[2]) + " of " + paths.total);
    // Entries of count 0 stay until the check for repeats, then go.
    raw.push_back({static_cast<std::int32_t>(row0 + t[0] - 1), static_cast<std::int32_t>(t[1] - 1),
                   clampCount(a[2]), clampCount(t[2] - a[2])});
  }
  if (total.entriesRead() != total.entries)
    fail(paths.total + ": line " + std::to_string(total.sizeLine) + ": the size line announces " +
         std::to_string(total.entries) + " entries, but the file holds " +
         std::to_string(total.entriesRead()));
}

// The inputs' entries become the cells and their observations in cell
// order; `parts` name the files in messages.
void collectCells(const std::vector<InputPart>& parts, std::vector<RawObservation>& raw,
                  Study& study) {
  // The columns with entries become the cells, numbered in column order.
  // Matrices come sorted by column, and then one pass finds them.
  bool byColumn = true;
  for (std::size_t i = 1; i < raw.size() && byColumn; ++i)
    byColumn = raw[i - 1].cell <= raw[i].cell;
  if (byColumn) {
    for (RawObservation& o : raw) {
      if (study.cellColumn.empty() || study.cellColumn.back() != o.cell)
        study.cellColumn.push_back(o.cell);
      o.cell = static_cast<std::int32_t>(study.cellColumn.size() - 1);
    }
  } else {
    for (const RawObservation& o : raw) study.cellColumn.push_back(o.cell);
    std::sort(study.cellColumn.begin(), study.cellColumn.end());
    study.cellColumn.erase(std::unique(study.cellColumn.begin(), study.cellColumn.end()),
                           study.cellColumn.end());
    for (RawObservation& o : raw)
      o.cell = static_cast<std::int32_t>(
          std::lower_bound(study.cellColumn.begin(), study.cellColumn.end(), o.cell) -
          study.cellColumn.begin());
  }
  study.nCells = static_cast<std::int64_t>(study.cellColumn.size());

  // By cell, then in chromosome position order: a counting sort over cells
  // keeps the peak memory at two copies of the observations.
  study.cellStart.assign(study.nCells + 1, 0);
  for (const RawObservation& o : raw) ++study.cellStart[o.cell + 1];
  std::partial_sum(study.cellStart.begin(), study.cellStart.end(), study.cellStart.begin());
  std::vector<std::int64_t> fill(study.cellStart.begin(), study.cellStart.end() - 1);
  std::vector<RawObservation> byCell(raw.size());
  for (const RawObservation& o : raw) byCell[fill[o.cell]++] = o;
  raw.clear();
  raw.shrink_to_fit();
  const auto key = [&](const RawObservation& o) {
    return (static_cast<std::int64_t>(study.rowChrom[o.row]) << 32) | study.rowRank[o.row];
  };
  for (std::int64_t c = 0; c < study.nCells; ++c) {
    const auto first = byCell.begin() + study.cellStart[c];
    const auto last = byCell.begin() + study.cellStart[c + 1];
    std::sort(first, last,
              [&](const RawObservation& x, const RawObservation& y) { return key(x) < key(y); });
    for (auto it = first; it != last && it + 1 != last; ++it)
      if (it->row == (it + 1)->row) {
        const InputPart* part = &parts.front();
        for (const InputPart& p : parts)
          if (p.firstRow <= it->row) part = &p;
        fail(part->paths->total + ": row " + std::to_string(it->row - part->firstRow + 1) +
             ", column " + std::to_string(study.cellColumn[c] + 1) + " has more than one entry");
      }
  }
  // Entries without reads go, and so do cells left without any.
  std::vector<std::int64_t> start(1, 0);
  std::vector<std::int32_t> columns;
  std::size_t kept = 0;
  for (std::int64_t c = 0; c < study.nCells; ++c) {
    for (std::int64_t i = study.cellStart[c]; i < study.cellStart[c + 1]; ++i)
      if (byCell[i].alt + byCell[i].ref > 0) byCell[kept++] = byCell[i];
    if (static_cast<std::int64_t>(kept) == start.back()) continue;
    start.push_back(static_cast<std::int64_t>(kept));
    columns.push_back(study.cellColumn[c]);
  }
  study.cellStart.swap(start);
  study.cellColumn.swap(columns);
  study.nCells = static_cast<std::int64_t>(study.cellColumn.size());
  study.obsRow.resize(kept);
  study.obsAlt.resize(kept);
  study.obsRef.resize(kept);
  for (std::size_t i = 0; i < kept; ++i) {
    study.obsRow[i] = byCell[i].row;
    study.obsAlt[i] = byCell[i].alt;
    study.obsRef[i] = byCell[i].ref;
  }
}

}  // namespace

std::pair<std::int64_t, std::int64_t> cellChromRange(const Study& study, std::int64_t cell,
                                                     std::int32_t chrom) {
  const auto first = study.obsRow.begin() + study.cellStart[cell];
  const auto last = study.obsRow.begin() + study.cellStart[cell + 1];
  const auto below = [&](std::int32_t row) { return study.rowChrom[row] < chrom; };
  const auto begin = std::partition_point(first, last, below);
  const auto end = std::partition_point(
      begin, last, [&](std::int32_t row) { return study.rowChrom[row] == chrom; });
  return {begin - study.obsRow.begin(), end - study.obsRow.begin()};
}

std::int64_t firstFromRank(const Study& study, std::int64_t first, std::int64_t last,
                           std::int64_t rank) {
  const auto begin = study.obsRow.begin();
  return std::partition_point(begin + first, begin + last,
                              [&](std::int32_t row) { return study.rowRank[row] < rank; }) -
         begin;
}

Study readStudy(const InputPaths& paths) {
  return readStudy(std::vector<InputPaths>{paths});
}

Study readStudy(const std::vector<InputPaths>& inputs) {
  Study study;
  if (inputs.empty()) fail("haplomap: no input was given");
  const bool withChrom = !inputs.front().snps.empty();
  const auto name = [](const InputPaths& paths) {
    return paths.inPrefix.empty() ? paths.total : "--in-prefix " + paths.inPrefix;
  };
  std::unordered_map<std::string, std::int32_t> chromIndex;
  std::vector<InputPart> parts;
  for (const InputPaths& paths : inputs) {
    if (paths.snps.empty() == withChrom)
      fail(name(paths) + ": its SNPs are " +
           (withChrom ? "an annotation without chromosomes" : "a table with chromosomes") +
           ", but those of " + name(inputs.front()) +
           " are not: the inputs of one run must be of one kind");
    InputPart part;
    part.paths = &paths;
    part.snpsPath = withChrom ? paths.snps : paths.snpAnnot;
    part.firstRow = study.nRows;
    readSnps(part.snpsPath, withChrom, study, chromIndex);
    part.rows = study.nRows - part.firstRow;
    parts.push_back(std::move(part));
  }
  orderRows(study);
  // Every input holds the same cells in the same columns.
  for (const InputPaths& paths : inputs) {
    std::vector<std::string> barcodes;
    if (!paths.barcodes.empty()) barcodes = readBarcodes(paths.barcodes);
    if (&paths == &inputs.front()) {
      study.barcodes = std::move(barcodes);
      continue;
    }
    if (barcodes == study.barcodes) continue;
    std::size_t column = 0;
    while (column < barcodes.size() && column < study.barcodes.size() &&
           barcodes[column] == study.barcodes[column])
      ++column;
    const auto barcodeAt = [&](const std::vector<std::string>& list) {
      return column < list.size() ? "barcode " + list[column] : std::string("no barcode");
    };
    fail(name(paths) + ": column " + std::to_string(column + 1) + " has " + barcodeAt(barcodes) +
         ", but in " + name(inputs.front()) + " it has " + barcodeAt(study.barcodes) +
         ": every input must hold the same cells in the same columns");
  }
  std::vector<RawObservation> raw;
  for (const InputPart& part : parts) readEntries(part, study.barcodes, raw, study);
  collectCells(parts, raw, study);
  return study;
}

}  // namespace haplomap
