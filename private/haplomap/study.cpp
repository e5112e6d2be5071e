#include "study.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstring>
#include <iterator>
#include <numeric>
#include <string_view>
#include <unordered_map>

#include "matrixbody.hpp"
#include "threads.hpp"
#include "utils/error.hpp"
#include "utils/fields.hpp"
#include "utils/hugepages.hpp"
#include "utils/linereader.hpp"
#include "utils/mtx.hpp"

namespace haplomap {

namespace {

using suite::fail;

bool isBase(std::string_view allele) {
  if (allele.size() != 1) return false;
  const char c = allele[0];
  return c == 'A' || c == 'C' || c == 'G' || c == 'T' || c == 'a' || c == 'c' || c == 'g' ||
         c == 't';
}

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

// The rows of a SNP table after its header, read on the threads where every
// line is sound and ends with a line feed alone; true when they were
// appended to the study as a read line by line would append them. False,
// with the study as it was, where a line is not so (a fault, a carriage
// return, a NUL), for the read line by line to name the fault.
bool readSnpsOnThreads(const std::string& path, bool withChrom, Study& study,
                       std::unordered_map<std::string, std::int32_t>& chromIndex, int threads) {
  const LinePieces pieces(path, 1, threads);
  if (!pieces.ok()) return false;
  const std::size_t nPieces = pieces.pieces();
  const std::size_t nFields = withChrom ? 5 : 3;
  // Calls line(text) for each line of piece p that is not blank; false on a
  // carriage return or NUL, a read error, or when line returns false.
  const auto forLines = [&](std::size_t p, std::vector<char>& buffer, const auto& line) {
    return pieces.forRuns(p, buffer, [&](const char* begin, const char* end) {
      if (std::find_if(begin, end, [](char c) { return c == '\r' || c == '\0'; }) != end)
        return false;
      while (begin < end) {
        const char* feed = static_cast<const char*>(
            std::memchr(begin, '\n', static_cast<std::size_t>(end - begin)));
        if (feed == nullptr) feed = end;
        const std::string_view text(begin, static_cast<std::size_t>(feed - begin));
        if (!suite::isBlankLine(text) && !line(text)) return false;
        begin = feed + 1;
      }
      return true;
    });
  };
  std::vector<std::int64_t> first(nPieces + 1, 0);
  if (!pieces.forPieces(threads, [&](std::size_t p, std::vector<char>& buffer) {
        std::int64_t rows = 0;
        const bool read = forLines(p, buffer, [&](std::string_view) { return ++rows > 0; });
        first[p + 1] = rows;
        return read;
      }))
    return false;
  const std::size_t before = study.rowPos.size();
  first[0] = static_cast<std::int64_t>(before);
  for (std::size_t p = 0; p < nPieces; ++p) first[p + 1] += first[p];
  const std::size_t rows = static_cast<std::size_t>(first[nPieces]);
  // The rows of later inputs are appended: room for twice as many as now.
  const auto grow = [&](auto& v) {
    if (v.capacity() < rows) {
      auto more = std::remove_reference_t<decltype(v)>();
      suite::reserveLarge(more, std::max(rows, 2 * v.capacity()));
      std::move(v.begin(), v.end(), std::back_inserter(more));
      v.swap(more);
    }
    v.resize(rows);
  };
  grow(study.rowChrom);
  grow(study.rowPos);
  grow(study.rowRef);
  grow(study.rowAlt);
  grow(study.rowSnv);
  // Each piece numbers the chromosomes it names in the order it names them;
  // in piece order they are then numbered among the study's.
  std::vector<std::vector<std::string>> pieceChroms(nPieces);
  const bool plain = pieces.forPieces(threads, [&](std::size_t p, std::vector<char>& buffer) {
    std::string_view fields[5];
    std::vector<std::string>& names = pieceChroms[p];
    std::unordered_map<std::string, std::int32_t> named;
    std::string lastName;  // the chromosome of the line before, most often this line's
    std::int32_t lastChrom = -1;
    std::int64_t row = first[p];
    const auto line = [&](std::string_view text) {
      // A piece holds the lines it was counted with, or the file changed.
      if (row == first[p + 1]) return false;
      std::size_t count = 0;
      for (std::size_t start = 0;;) {
        const std::size_t tab = text.find('\t', start);
        if (count == nFields) return false;
        fields[count++] = text.substr(start, tab == std::string_view::npos ? tab : tab - start);
        if (tab == std::string_view::npos) break;
        start = tab + 1;
      }
      if (count != nFields) return false;
      const std::string_view posField = fields[withChrom ? 1 : 0];
      const std::string_view ref = fields[withChrom ? 3 : 1];
      const std::string_view alt = fields[withChrom ? 4 : 2];
      if ((withChrom && fields[0].empty()) || ref.empty() || alt.empty()) return false;
      std::int64_t pos = 0;
      const auto [end, ec] =
          std::from_chars(posField.data(), posField.data() + posField.size(), pos);
      if (posField.empty() || ec != std::errc() || end != posField.data() + posField.size() ||
          pos < 0)
        return false;
      if (withChrom && (lastChrom < 0 || fields[0] != lastName)) {
        const auto [it, added] =
            named.try_emplace(std::string(fields[0]), static_cast<std::int32_t>(names.size()));
        if (added) names.emplace_back(fields[0]);
        lastName.assign(fields[0]);
        lastChrom = it->second;
      }
      if (!withChrom && row > first[p] && pos < study.rowPos[row - 1]) return false;
      study.rowChrom[row] = withChrom ? lastChrom : 0;
      study.rowPos[row] = pos;
      study.rowRef[row] = ref;
      study.rowAlt[row] = alt;
      study.rowSnv[row] = isBase(ref) && isBase(alt) && (ref[0] | 0x20) != (alt[0] | 0x20);
      ++row;
      return true;
    };
    return forLines(p, buffer, line) && row == first[p + 1];
  });
  const auto undo = [&] {
    study.rowChrom.resize(before);
    study.rowPos.resize(before);
    study.rowRef.resize(before);
    study.rowAlt.resize(before);
    study.rowSnv.resize(before);
    return false;
  };
  if (!plain) return undo();
  if (!withChrom) {
    for (std::size_t p = 0; p < nPieces; ++p)
      if (first[p] > 0 && first[p] < first[p + 1] &&
          study.rowPos[first[p]] < study.rowPos[first[p] - 1])
        return undo();
    return true;
  }
  std::vector<std::vector<std::int32_t>> chromOf(nPieces);
  for (std::size_t p = 0; p < nPieces; ++p)
    for (const std::string& name : pieceChroms[p]) {
      const auto [it, added] =
          chromIndex.try_emplace(name, static_cast<std::int32_t>(study.chromNames.size()));
      if (added) study.chromNames.push_back(name);
      chromOf[p].push_back(it->second);
    }
  forChunks(static_cast<std::int64_t>(nPieces), 1, threads, [&](std::int64_t p, std::int64_t) {
    for (std::int64_t row = first[p]; row < first[p + 1]; ++row)
      study.rowChrom[row] = chromOf[p][study.rowChrom[row]];
  });
  return true;
}

// Reads "CHROM POS ID REF ALT" (with CHROM) or "POS REF ALT" (without).
// Rows are appended to those of earlier inputs; a chromosome named again is
// the same chromosome.
void readSnps(const std::string& path, bool withChrom, Study& study,
              std::unordered_map<std::string, std::int32_t>& chromIndex, int threads) {
  suite::LineReader in(path);
  const std::string_view header = withChrom ? "CHROM\tPOS\tID\tREF\tALT" : "POS\tREF\tALT";
  const std::size_t nFields = withChrom ? 5 : 3;
  if (in.atEnd() || in.readLine() != header)
    fail(path + ": line 1: the header must be " + std::string(header) + " (tab-separated)");
  if (!withChrom && study.chromNames.empty()) study.chromNames.push_back(".");
  if (readSnpsOnThreads(path, withChrom, study, chromIndex, threads)) {
    study.nRows = static_cast<std::int64_t>(study.rowPos.size());
    return;
  }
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
    study.rowSnv.push_back(isBase(ref) && isBase(alt) && (ref[0] | 0x20) != (alt[0] | 0x20));
  }
  study.nRows = static_cast<std::int64_t>(study.rowPos.size());
  if (study.chromNames.empty()) study.chromNames.push_back(".");
}

void orderRows(Study& study, int threads) {
  std::vector<std::size_t> sizes(study.chromNames.size(), 0);
  for (std::int32_t r = 0; r < study.nRows; ++r) ++sizes[study.rowChrom[r]];
  study.chromRows.assign(study.chromNames.size(), {});
  for (std::size_t c = 0; c < sizes.size(); ++c) study.chromRows[c].reserve(sizes[c]);
  for (std::int32_t r = 0; r < study.nRows; ++r) study.chromRows[study.rowChrom[r]].push_back(r);
  study.rowRank.assign(study.nRows, 0);
  const auto byPos = [&](std::int32_t a, std::int32_t b) {
    return study.rowPos[a] < study.rowPos[b];
  };
  // Tables list most chromosomes in position order already.
  forChunks(static_cast<std::int64_t>(study.chromRows.size()), 1, threads,
            [&](std::int64_t c, std::int64_t) {
              auto& rows = study.chromRows[static_cast<std::size_t>(c)];
              if (!std::is_sorted(rows.begin(), rows.end(), byPos))
                std::stable_sort(rows.begin(), rows.end(), byPos);
              for (std::size_t i = 0; i < rows.size(); ++i)
                study.rowRank[rows[i]] = static_cast<std::int32_t>(i);
            });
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

// One matrix file read line by line under the strict rules.
using MatrixFile = suite::MtxReader;
constexpr auto kMatrixRules = suite::MtxRules::strict;

struct RawObservation {
  std::int32_t row;
  std::int32_t cell;  // the column while reading, then the cell
  std::uint16_t alt;
  std::uint16_t ref;
};

// Filled on the threads that parse and sort the entries, which are the first
// to touch its pages.
using Observations = suite::LargeVector<RawObservation>;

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
void readEntries(const InputPart& part, const std::vector<std::string>& barcodes, Observations& raw,
                 Study& study, int threads) {
  const InputPaths& paths = *part.paths;
  MatrixFile total(paths.total, kMatrixRules);
  MatrixFile alt(paths.alt, kMatrixRules);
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
  // The plain form on the threads; anything else, line by line below, where
  // the first fault gets its message.
  {
    const std::size_t base = raw.size();
    const MatrixBody totalBody(paths.total, total.sizeLine, threads);
    const MatrixBody altBody(paths.alt, alt.sizeLine, threads);
    if (totalBody.ok() && altBody.ok() && totalBody.lines() == total.entries &&
        altBody.lines() == total.entries) {
      raw.resize(base + static_cast<std::size_t>(total.entries));  // written by the parse
      const std::int64_t rows = total.rows, columns = total.columns;
      // The total waits in `ref` until the ALT count comes.
      const bool plain =
          totalBody.parse(threads,
                          [&](std::int64_t i, std::int64_t r, std::int64_t c, std::int64_t n) {
                            if (r < 1 || r > rows || c < 1 || c > columns || n > 65535)
                              return false;
                            raw[base + i] = {static_cast<std::int32_t>(row0 + r - 1),
                                             static_cast<std::int32_t>(c - 1), 0,
                                             static_cast<std::uint16_t>(n)};
                            return true;
                          }) &&
          altBody.parse(threads,
                        [&](std::int64_t i, std::int64_t r, std::int64_t c, std::int64_t n) {
                          RawObservation& o = raw[base + i];
                          if (r != o.row - row0 + 1 || c != o.cell + 1 || n > o.ref) return false;
                          o.alt = static_cast<std::uint16_t>(n);
                          o.ref = static_cast<std::uint16_t>(o.ref - n);
                          return true;
                        });
      if (plain) return;
      raw.resize(base);
    }
  }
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

// Entries the inputs' matrices can hold at most: the declared ones, but no
// more than their bytes allow, so a size line that lies reserves nothing.
std::size_t entriesAtMost(const std::vector<InputPart>& parts) {
  std::int64_t sum = 0;
  for (const InputPart& part : parts) {
    struct stat st {};
    if (::stat(part.paths->total.c_str(), &st) != 0) continue;
    const MatrixFile total(part.paths->total, kMatrixRules);
    sum += std::min<std::int64_t>(total.entries, st.st_size / 6);
  }
  return static_cast<std::size_t>(sum);
}

// The inputs' entries become the cells and their observations in cell
// order; `parts` name the files in messages.
void collectCells(const std::vector<InputPart>& parts, Observations& raw, Study& study,
                  int threads) {
  const std::int64_t n = static_cast<std::int64_t>(raw.size());
  // The columns with entries become the cells, numbered in column order:
  // through a map by column where the columns are not many more than the
  // entries (the entries renumbered as they are counted below), else by
  // sorting them.
  std::vector<std::int32_t> cellOf;
  if (study.nColumns <= 4 * n + (1 << 20)) {
    {
      // Each column is written once by whichever thread sees it first.
      std::vector<std::atomic<std::uint8_t>> seen(static_cast<std::size_t>(study.nColumns));
      forSlices(n, threads, [&](std::int64_t first, std::int64_t last, int) {
        for (std::int64_t i = first; i < last; ++i) {
          std::atomic<std::uint8_t>& column = seen[static_cast<std::size_t>(raw[i].cell)];
          if (column.load(std::memory_order_relaxed) == 0)
            column.store(1, std::memory_order_relaxed);
        }
      });
      cellOf.assign(static_cast<std::size_t>(study.nColumns), -1);
      for (std::int32_t column = 0; column < study.nColumns; ++column)
        if (seen[static_cast<std::size_t>(column)].load(std::memory_order_relaxed) != 0) {
          cellOf[column] = static_cast<std::int32_t>(study.cellColumn.size());
          study.cellColumn.push_back(column);
        }
    }
  } else {
    for (const RawObservation& o : raw) study.cellColumn.push_back(o.cell);
    std::sort(study.cellColumn.begin(), study.cellColumn.end());
    study.cellColumn.erase(std::unique(study.cellColumn.begin(), study.cellColumn.end()),
                           study.cellColumn.end());
    forSlices(n, threads, [&](std::int64_t first, std::int64_t last, int) {
      for (std::int64_t i = first; i < last; ++i)
        raw[i].cell = static_cast<std::int32_t>(
            std::lower_bound(study.cellColumn.begin(), study.cellColumn.end(), raw[i].cell) -
            study.cellColumn.begin());
    });
  }
  study.nCells = static_cast<std::int64_t>(study.cellColumn.size());
  const std::int64_t nCells = study.nCells;

  // By cell, then in chromosome position order: a counting sort over cells,
  // each slice of the entries counted and placed on its own thread, keeps
  // the peak memory at two copies of the observations. Entries that come in
  // cell order already (a matrix sorted by column, as snptally writes it)
  // stay where they are.
  const std::int64_t slices = std::max<std::int64_t>(1, std::min<std::int64_t>(threads, n));
  std::vector<std::vector<std::int64_t>> counts(static_cast<std::size_t>(slices));
  std::vector<std::uint8_t> sliceInOrder(static_cast<std::size_t>(slices), 0);
  const auto sliceOf = [&](std::int64_t t) {
    return std::pair(n * t / slices, n * (t + 1) / slices);
  };
  suite::runTasks(static_cast<std::size_t>(slices), [&](std::size_t t) {
    counts[t].assign(static_cast<std::size_t>(nCells), 0);
    const auto [first, last] = sliceOf(static_cast<std::int64_t>(t));
    std::int64_t* const count = counts[t].data();
    bool inOrder = true;
    std::int32_t before = 0;
    for (std::int64_t i = first; i < last; ++i) {
      if (!cellOf.empty()) raw[i].cell = cellOf[raw[i].cell];
      const std::int32_t cell = raw[i].cell;
      inOrder = inOrder && cell >= before;
      before = cell;
      ++count[cell];
    }
    sliceInOrder[t] = inOrder;
  });
  cellOf = {};
  bool inOrder = std::all_of(sliceInOrder.begin(), sliceInOrder.end(),
                             [](std::uint8_t sorted) { return sorted != 0; });
  for (std::int64_t t = 1; inOrder && t < slices; ++t) {
    const std::int64_t at = sliceOf(t).first;
    if (at > 0 && at < n) inOrder = raw[at - 1].cell <= raw[at].cell;
  }
  study.cellStart.assign(nCells + 1, 0);
  {
    std::int64_t at = 0;
    for (std::int64_t c = 0; c < nCells; ++c) {
      study.cellStart[c] = at;
      for (auto& slice : counts) {
        const std::int64_t count = slice[c];
        slice[c] = at;  // now where this slice's entries of the cell go
        at += count;
      }
    }
    study.cellStart[nCells] = at;
  }
  Observations byCell;
  if (inOrder) {
    byCell.swap(raw);
  } else {
    suite::resizeUnfilled(byCell, raw.size());
    suite::runTasks(static_cast<std::size_t>(slices), [&](std::size_t t) {
      const auto [first, last] = sliceOf(static_cast<std::int64_t>(t));
      std::int64_t* const fill = counts[t].data();
      for (std::int64_t i = first; i < last; ++i) byCell[fill[raw[i].cell]++] = raw[i];
    });
  }
  counts.clear();
  raw.clear();
  raw.shrink_to_fit();
  // Each row's place in chromosome position order. Rows usually come in it
  // already, and so do a cell's entries, which then need no sort.
  std::vector<std::int32_t> place(static_cast<std::size_t>(study.nRows));
  {
    std::int32_t at = 0;
    for (const auto& rows : study.chromRows)
      for (const std::int32_t r : rows) place[r] = at++;
  }
  const auto before = [&](const RawObservation& x, const RawObservation& y) {
    return place[x.row] < place[y.row];
  };
  // Entries without reads, or at rows that are no substitutions, go, and so
  // do cells left without any.
  const auto keep = [&](std::int32_t row, std::uint16_t alt, std::uint16_t ref) {
    return alt + ref > 0 && study.rowSnv[row] != 0;
  };
  // Every entry is copied out in cell order as its cell is checked, and the
  // ones that go are then left out in a second copy where there are any.
  // Each slice of cells keeps its first repeated entry; the first of all
  // is the one reported, as a run on one thread would.
  const std::size_t entries = byCell.size();
  suite::resizeUnfilled(study.obsRow, entries);
  suite::resizeUnfilled(study.obsAlt, entries);
  suite::resizeUnfilled(study.obsRef, entries);
  std::vector<std::pair<std::int64_t, std::int32_t>> repeated(
      static_cast<std::size_t>(std::max(1, threads)), {-1, 0});
  std::vector<std::int64_t> kept(static_cast<std::size_t>(nCells), 0);
  forSlices(nCells, threads, [&](std::int64_t from, std::int64_t to, int worker) {
    for (std::int64_t c = from; c < to; ++c) {
      const auto first = byCell.begin() + study.cellStart[c];
      const auto last = byCell.begin() + study.cellStart[c + 1];
      if (!std::is_sorted(first, last, before)) std::sort(first, last, before);
      for (auto it = first; it != last; ++it) {
        if (it + 1 != last && it->row == (it + 1)->row) {
          repeated[worker] = {c, it->row};
          return;
        }
        kept[c] += keep(it->row, it->alt, it->ref);
        const std::size_t i = static_cast<std::size_t>(it - byCell.begin());
        study.obsRow[i] = it->row;
        study.obsAlt[i] = it->alt;
        study.obsRef[i] = it->ref;
      }
    }
  });
  for (const auto& [c, row] : repeated) {
    if (c < 0) continue;
    const InputPart* part = &parts.front();
    for (const InputPart& p : parts)
      if (p.firstRow <= row) part = &p;
    fail(part->paths->total + ": row " + std::to_string(row - part->firstRow + 1) + ", column " +
         std::to_string(study.cellColumn[c] + 1) + " has more than one entry");
  }
  byCell.clear();
  byCell.shrink_to_fit();
  if (std::accumulate(kept.begin(), kept.end(), std::int64_t{0}) ==
      static_cast<std::int64_t>(entries))
    return;
  std::vector<std::int64_t> start(1, 0), from;
  std::vector<std::int32_t> columns;
  for (std::int64_t c = 0; c < nCells; ++c) {
    if (kept[c] == 0) continue;
    from.push_back(study.cellStart[c]);
    start.push_back(start.back() + kept[c]);
    columns.push_back(study.cellColumn[c]);
  }
  const std::int64_t cells = static_cast<std::int64_t>(columns.size());
  suite::LargeVector<std::int32_t> obsRow;
  suite::LargeVector<std::uint16_t> obsAlt, obsRef;
  suite::resizeUnfilled(obsRow, static_cast<std::size_t>(start.back()));
  suite::resizeUnfilled(obsAlt, obsRow.size());
  suite::resizeUnfilled(obsRef, obsRow.size());
  forSlices(cells, threads, [&](std::int64_t first, std::int64_t last, int) {
    for (std::int64_t c = first; c < last; ++c) {
      std::int64_t to = start[c];
      for (std::int64_t i = from[c]; to < start[c + 1]; ++i) {
        if (!keep(study.obsRow[i], study.obsAlt[i], study.obsRef[i])) continue;
        obsRow[to] = study.obsRow[i];
        obsAlt[to] = study.obsAlt[i];
        obsRef[to] = study.obsRef[i];
        ++to;
      }
    }
  });
  study.obsRow.swap(obsRow);
  study.obsAlt.swap(obsAlt);
  study.obsRef.swap(obsRef);
  study.cellStart.swap(start);
  study.cellColumn.swap(columns);
  study.nCells = cells;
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

Study readStudy(const InputPaths& paths, int threads) {
  return readStudy(std::vector<InputPaths>{paths}, threads);
}

Study readStudy(const std::vector<InputPaths>& inputs, int threads) {
  Study study;
  if (inputs.empty()) fail("haplomap: no input was given");
  const bool withChrom = !inputs.front().snps.empty();
  const auto name = [](const InputPaths& paths) {
    return paths.inPrefix.empty() ? paths.total : "--in-prefix " + paths.inPrefix;
  };
  std::unordered_map<std::string, std::int32_t> chromIndex;
  // Several tables' rows in arrays sized once, for as many lines as their
  // bytes can hold: what is not filled is never touched.
  if (inputs.size() > 1) {
    std::int64_t bytes = 0;
    for (const InputPaths& paths : inputs) {
      struct stat st {};
      if (::stat((withChrom ? paths.snps : paths.snpAnnot).c_str(), &st) == 0) bytes += st.st_size;
    }
    // The shortest lines: "c\t1\t.\tA\tG" and "1\tA\tG", with their line feeds.
    const std::size_t rows = static_cast<std::size_t>(bytes / (withChrom ? 10 : 6));
    suite::reserveLarge(study.rowChrom, rows);
    suite::reserveLarge(study.rowPos, rows);
    suite::reserveLarge(study.rowRef, rows);
    suite::reserveLarge(study.rowAlt, rows);
    suite::reserveLarge(study.rowSnv, rows);
  }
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
    readSnps(part.snpsPath, withChrom, study, chromIndex, threads);
    part.rows = study.nRows - part.firstRow;
    parts.push_back(std::move(part));
  }
  orderRows(study, threads);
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
  Observations raw;
  suite::reserveLarge(raw, entriesAtMost(parts));
  for (const InputPart& part : parts) readEntries(part, study.barcodes, raw, study, threads);
  collectCells(parts, raw, study, threads);
  return study;
}

}  // namespace haplomap
