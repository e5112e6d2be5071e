#include "genotype_matrix.hpp"

#include <string_view>

#include "utils/error.hpp"
#include "utils/fields.hpp"
#include "utils/output.hpp"

namespace matrix {

GenotypeMatrix makeGenotypeMatrix(std::int64_t ncells, std::int64_t nsnps,
                                  const std::string& name) {
  if (ncells < 0 || nsnps < 0) suite::fail(name + ": negative matrix size");
  GenotypeMatrix m;
  m.ncells = ncells;
  m.nsnps = nsnps;
  std::int64_t bytes = 0;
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

void checkEntryInMatrix(const std::string& here, std::int64_t row, std::int64_t column,
                        std::int64_t nsnps, std::int64_t ncells) {
  if (row < 1 || row > nsnps)
    suite::fail(here + "row " + std::to_string(row) + " is outside the matrix (1 to " +
                std::to_string(nsnps) + ")");
  if (column < 1 || column > ncells)
    suite::fail(here + "column " + std::to_string(column) + " is outside the matrix (1 to " +
                std::to_string(ncells) + ")");
}

void readGtMtx(suite::MtxReader& in, GenotypeMatrix& gtMtx) {
  std::int64_t values[3];
  while (in.next(values)) {
    const Genotype code = toBinaryGeno(values[2]);
    const std::int64_t row = values[0];
    const std::int64_t column = values[1];
    checkEntryInMatrix(in.here(), row, column, gtMtx.nsnps, gtMtx.ncells);
    gtMtx.codes[(column - 1) * gtMtx.nsnps + (row - 1)] = code;
  }
}

LoadedMatrix loadGenotypeMatrix(suite::LineReader& in, std::FILE* out) {
  suite::MtxReader matrix(in, suite::MtxRules::lenient);
  LoadedMatrix loaded;
  loaded.size = {matrix.rows, matrix.columns, matrix.entries};
  suite::printLine(out, "nsnps " + std::to_string(loaded.size.nsnps));
  suite::printLine(out, "ncells " + std::to_string(loaded.size.ncells));
  suite::printLine(out, "totalEntries " + std::to_string(loaded.size.totalEntries));
  loaded.gtMtx = makeGenotypeMatrix(loaded.size.ncells, loaded.size.nsnps, in.path());
  readGtMtx(matrix, loaded.gtMtx);
  return loaded;
}

}  // namespace matrix
