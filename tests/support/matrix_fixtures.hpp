#pragma once

// Test helpers for the matrix programs: a FILE* that collects what a run
// prints, and genotype matrices built from short texts.

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "matrix/genotype_matrix.hpp"

namespace testing_support {

// A memory stream standing in for standard output.
class Captured {
 public:
  Captured() : file_(open_memstream(&data_, &size_)) {}
  ~Captured() {
    std::fclose(file_);
    std::free(data_);
  }
  Captured(const Captured&) = delete;
  Captured& operator=(const Captured&) = delete;
  std::FILE* file() { return file_; }
  std::string text() {
    std::fflush(file_);
    return std::string(data_, size_);
  }

 private:
  char* data_ = nullptr;
  std::size_t size_ = 0;
  std::FILE* file_;
};

// One text per cell, one character per SNP: '.' no call, 'R' gREF, 'A' gALT.
inline anchorpick::GenotypeMatrix matrixOf(const std::vector<std::string>& cells) {
  const auto nsnps = static_cast<std::int64_t>(cells.empty() ? 0 : cells.front().size());
  auto m = anchorpick::makeGenotypeMatrix(static_cast<std::int64_t>(cells.size()), nsnps);
  for (std::size_t c = 0; c < cells.size(); ++c)
    for (std::int64_t s = 0; s < nsnps; ++s)
      m.cell(static_cast<std::int64_t>(c))[s] = cells[c][s] == 'R'   ? suite::gREF
                                                : cells[c][s] == 'A' ? suite::gALT
                                                                     : suite::gUnknown;
  return m;
}

// The matrix file of a genotype matrix: banner, padded size line, entries.
inline std::string mtxTextOf(const anchorpick::GenotypeMatrix& m) {
  std::string entries;
  std::int64_t n = 0;
  for (std::int64_t s = 0; s < m.nsnps; ++s)
    for (std::int64_t c = 0; c < m.ncells; ++c)
      if (m.at(c, s) != suite::gUnknown) {
        entries += std::to_string(s + 1) + " " + std::to_string(c + 1) + " " +
                   std::to_string(static_cast<int>(m.at(c, s))) + "\n";
        ++n;
      }
  std::string size =
      std::to_string(m.nsnps) + " " + std::to_string(m.ncells) + " " + std::to_string(n);
  return "%%MatrixMarket matrix coordinate integer general\n" + size +
         std::string(50 - size.size(), ' ') + "\n" + entries;
}

}  // namespace testing_support
