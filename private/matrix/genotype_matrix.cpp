/*
 * Turns a text matrix of 1/2 genotype calls into a dense buffer of one byte per call.
 * loadGenotypeMatrix leads: it takes the banner and the size line from the reader, has
 * makeGenotypeMatrix allocate the buffer, then hands the same reader to readGtMtx for the entries,
 * so these steps must keep their order. In the text a row is a SNP and a column a cell, both
 * counted from 1; the buffer runs cell after cell and counts from 0. Bad input ends in
 * suite::fail, so no partly filled matrix is returned.
 */
#include "genotype_matrix.hpp"

#include <string_view>

#include "utils/error.hpp"
#include "utils/fields.hpp"
#include "utils/output.hpp"

namespace anchorpick {

namespace {

std::string where(const suite::LineReader& in) {
  return in.path() + ": line " + std::to_string(in.lineNumber()) + ": ";
}

}  // namespace

GenotypeMatrix makeGenotypeMatrix(std::int64_t ncells, std::int64_t nsnps,
                                  const std::string& name) {
  // Checked before the product is taken, since two negative sizes would multiply to a positive
  // one: -2 x -3 would ask for 6 bytes.
  if (ncells < 0 || nsnps < 0) suite::fail(name + ": negative matrix size");
  GenotypeMatrix m;
  m.ncells = ncells;
  m.nsnps = nsnps;
  std::int64_t bytes = 0;
  // A product beyond 64 bits clears `fits`. A product of 0 is no error: `codes` stays null and the
  // matrix simply holds no codes.
  const bool fits = !__builtin_mul_overflow(ncells, nsnps, &bytes);
  // calloc hands out zeroed pages lazily, so a sparse file touches little of
  // a large matrix; gUnknown is 0.
  if (fits && bytes > 0)
    m.codes.reset(static_cast<Genotype*>(std::calloc(static_cast<std::size_t>(bytes), 1)));
  if (!fits || (bytes > 0 && !m.codes))
    suite::fail(name + ": cannot allocate the genotype matrix of " + std::to_string(ncells) +
                " cells x " + std::to_string(nsnps) + " SNPs (" +
                (fits ? std::to_string(bytes) + " bytes" : std::string("more bytes than fit")) +
                ")");
  return m;
}

Genotype toBinaryGeno(std::int64_t value) {
  if (value == 1) return suite::gREF;
  if (value == 2) return suite::gALT;
  suite::fail("mtx geno is not 1 or 2");
}

void checkEntryInMatrix(const suite::LineReader& in, std::int64_t row, std::int64_t column,
                        std::int64_t nsnps, std::int64_t ncells) {
  if (row < 1 || row > nsnps)
    suite::fail(where(in) + "row " + std::to_string(row) + " is outside the matrix (1 to " +
                std::to_string(nsnps) + ")");
  if (column < 1 || column > ncells)
    suite::fail(where(in) + "column " + std::to_string(column) + " is outside the matrix (1 to " +
                std::to_string(ncells) + ")");
}

void readGtMtx(suite::LineReader& in, GenotypeMatrix& gtMtx) {
  while (!in.atEnd()) {
    std::string_view rest = in.readLine();
    if (suite::isBlankLine(rest)) continue;
    std::int64_t values[3];
    for (auto& value : values) {
      std::string_view field = suite::nextField(rest);
      if (field.empty())
        suite::fail(where(in) + "an entry needs three fields (row, column, value)");
      value = suite::parseInt64(field);
    }
    // Fields after the third carry nothing but must still be integers.
    for (auto field = suite::nextField(rest); !field.empty(); field = suite::nextField(rest))
      suite::parseInt64(field);
    // The value is judged before the position, so a line wrong in both reports its value.
    const Genotype code = toBinaryGeno(values[2]);
    const std::int64_t row = values[0];
    const std::int64_t column = values[1];
    checkEntryInMatrix(in, row, column, gtMtx.nsnps, gtMtx.ncells);
    // With 5 SNPs the entry "3 2 1" is SNP 2 of cell 1 counted from 0 and goes to index 1 * 5 + 2
    // = 7 as gREF. The check above keeps the index inside the buffer.
    gtMtx.codes[(column - 1) * gtMtx.nsnps + (row - 1)] = code;
  }
}

LoadedMatrix loadGenotypeMatrix(suite::LineReader& in, std::FILE* out) {
  in.readLine();  // the banner, whatever it holds
  std::string_view rest = in.readLine();
  if (suite::isBlankLine(rest))
    suite::fail(where(in) +
                "the size line is blank: the matrix file is unfinished (the run that wrote it "
                "did not complete)");
  // Every field is parsed before anything is printed.
  std::int64_t sizes[3] = {0, 0, 0};
  // Counts fields past the third as well; those are parsed but not stored.
  int count = 0;
  for (auto field = suite::nextField(rest); !field.empty(); field = suite::nextField(rest)) {
    const std::int64_t value = suite::parseInt64(field);
    if (count < 3) sizes[count] = value;
    ++count;
  }
  if (count < 3)
    suite::fail(where(in) + "the size line needs three integers (rows, columns, entries)");
  LoadedMatrix loaded;
  loaded.size = {sizes[0], sizes[1], sizes[2]};
  if (loaded.size.nsnps < 0 || loaded.size.ncells < 0)
    suite::fail(where(in) + "negative matrix size (rows " + std::to_string(sizes[0]) +
                ", columns " + std::to_string(sizes[1]) + ")");
  suite::printLine(out, "nsnps " + std::to_string(loaded.size.nsnps));
  suite::printLine(out, "ncells " + std::to_string(loaded.size.ncells));
  suite::printLine(out, "totalEntries " + std::to_string(loaded.size.totalEntries));
  loaded.gtMtx = makeGenotypeMatrix(loaded.size.ncells, loaded.size.nsnps, in.path());
  readGtMtx(in, loaded.gtMtx);
  return loaded;
}

}  // namespace anchorpick
