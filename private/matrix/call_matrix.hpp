#pragma once

#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <vector>

#include "genotype_matrix.hpp"
#include "utils/linereader.hpp"

namespace anchorpick {

// The compact genotype matrix the programs work on: per cell, its called
// SNPs in ascending order, each held as (snp << 1) | alt in four bytes, so
// memory follows the entries rather than cells x SNPs. Cells are addressed
// by their 0-based index (matrix column - 1), SNPs by 0-based row - 1.
struct CallMatrix {
  std::int64_t ncells = 0;
  std::int64_t nsnps = 0;
  std::vector<std::uint64_t> cellStart;  // ncells + 1 offsets into calls
  std::vector<std::uint32_t> calls;

  std::span<const std::uint32_t> cell(std::int64_t c) const {
    return {calls.data() + cellStart[c], static_cast<std::size_t>(cellStart[c + 1] - cellStart[c])};
  }
  std::int64_t calledSnps(std::int64_t c) const {
    return static_cast<std::int64_t>(cellStart[c + 1] - cellStart[c]);
  }
};

inline std::int64_t callSnp(std::uint32_t call) {
  return call >> 1;
}
inline Genotype callCode(std::uint32_t call) {
  return (call & 1) ? suite::gALT : suite::gREF;
}

// Rows and columns, together, that a size line may declare: the per-cell
// (and in gapfill per-SNP) tables grow with the declared size, not with the
// entries, so a short file cannot make them huge.
inline constexpr std::int64_t kMaxDeclaredRowsAndColumns = std::int64_t{1} << 27;

struct LoadedCalls {
  MatrixSize size;
  CallMatrix calls;
};

// The loading sequence of loadGenotypeMatrix into the compact form: the same
// lines printed, the same entries accepted (the last entry for a cell and SNP
// wins) and the same messages, with a line added that names the file, the
// line and what it looks like where the file is recognisably something else
// (gzip-compressed, a BAM, CRAM, SAM or VCF, a SNP annotation, a comment
// line, a count matrix). A size line declaring more than
// kMaxDeclaredRowsAndColumns rows and columns is refused once its lines are
// printed.
LoadedCalls loadCallMatrix(suite::LineReader& in, std::FILE* out);

// The same on the file at `path`, its entry lines parsed by `threads`
// threads in blocks and taken in file order; a block with a line that is
// not a plain sound entry is read again line by line, so results and
// messages are those of loadCallMatrix. (Small blocks let tests put block
// ends anywhere.)
LoadedCalls loadCallMatrixFile(const std::string& path, std::FILE* out, int threads,
                               std::size_t blockBytes = std::size_t{4} << 20);

// The same matrix in either form, for tests and for the dense reference.
CallMatrix toCallMatrix(const GenotypeMatrix& gtMtx);
GenotypeMatrix toGenotypeMatrix(const CallMatrix& calls);

// At most `limit` bytes of `text` for a message, bytes that are not
// printable shown as \xNN, and a mark when it was cut.
std::string excerpt(std::string_view text, std::size_t limit = 80);

}  // namespace anchorpick
