#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <span>
#include <string>

#include "utils/genotype.hpp"
#include "utils/linereader.hpp"

namespace anchorpick {

using suite::Genotype;

// The dense genotype matrix: one byte per cell and SNP in a single buffer,
// cell after cell, so that a cell's calls lie side by side. Addressed
// [cell][snp], both 0-based; every code starts as gUnknown.
struct GenotypeMatrix {
  std::int64_t ncells = 0;
  std::int64_t nsnps = 0;
  struct Free {
    void operator()(Genotype* p) const { std::free(p); }
  };
  std::unique_ptr<Genotype[], Free> codes;

  std::span<const Genotype> cell(std::int64_t c) const {
    return {codes.get() + c * nsnps, static_cast<std::size_t>(nsnps)};
  }
  std::span<Genotype> cell(std::int64_t c) {
    return {codes.get() + c * nsnps, static_cast<std::size_t>(nsnps)};
  }
  Genotype at(std::int64_t c, std::int64_t s) const { return codes[c * nsnps + s]; }
};

// A matrix of `ncells` × `nsnps` gUnknown codes. Sizes whose product does not
// fit, or memory that cannot be had, throw a FatalError that starts with
// `name` (the matrix file's path) and gives the sizes.
GenotypeMatrix makeGenotypeMatrix(std::int64_t ncells, std::int64_t nsnps,
                                  const std::string& name = "genotype matrix");

// The three numbers of a matrix file's size line.
struct MatrixSize {
  std::int64_t nsnps = 0;
  std::int64_t ncells = 0;
  std::int64_t totalEntries = 0;
};

// 1 gives gREF, 2 gives gALT; any other value throws "mtx geno is not 1 or 2".
Genotype toBinaryGeno(std::int64_t value);

// Throws, naming the path and the line last read, when `row` (1-based) is
// not one of `nsnps` rows or `column` not one of `ncells` columns.
void checkEntryInMatrix(const suite::LineReader& in, std::int64_t row, std::int64_t column,
                        std::int64_t nsnps, std::int64_t ncells);

// Reads entry lines (row, column, value; further fields must be integers too)
// up to the end of the stream into `gtMtx`; the last entry for a cell and SNP
// wins and blank lines are skipped. Fewer than three fields, or a row or
// column outside the matrix, throw a FatalError naming the path and line.
void readGtMtx(suite::LineReader& in, GenotypeMatrix& gtMtx);

struct LoadedMatrix {
  MatrixSize size;
  GenotypeMatrix gtMtx;
};

// The loading sequence on a freshly opened matrix file: drops the banner,
// reads the size line, prints the "nsnps ", "ncells " and "totalEntries "
// lines on `out`, creates the matrix and fills it with readGtMtx. A blank
// size line (the placeholder of an unfinished file), one with fewer than
// three integers or a negative size throws a FatalError naming the path and
// line; nothing is printed then.
LoadedMatrix loadGenotypeMatrix(suite::LineReader& in, std::FILE* out);

}  // namespace anchorpick
