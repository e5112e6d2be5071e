// Writes the seed corpora of the fuzz targets, one directory per target,
// from the test fixtures: the broken and the sound matrix files of the
// malformed-input table, matrices like those of the program tests, and the
// barcode lists of the snptally tests, plain and BGZF-compressed.
#include <htslib/bgzf.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "anchorpick/matrix_fixtures.hpp"
#include "malformed/matrix_cases.hpp"

namespace {

namespace fs = std::filesystem;

void write(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

void writeBgzf(const fs::path& path, const std::string& text) {
  BGZF* out = bgzf_open(path.c_str(), "w");
  if (out == nullptr || bgzf_write(out, text.data(), text.size()) < 0 || bgzf_close(out) < 0)
    throw std::runtime_error("cannot write " + path.string());
}

// A matrix from one text per cell ('.', 'R', 'A' per SNP).
std::string matrix(const std::vector<std::string>& cells) {
  return testing_support::mtxTextOf(testing_support::matrixOf(cells));
}

// Two cells agreeing on 1197 co-called SNPs and a third with 30 calls, as in
// gapfill's program test: a qualifying pair, and missing SNPs to infer.
std::vector<std::string> pairCells() {
  std::string c0(1200, 'R'), c1(1200, 'R'), c2(30, 'R');
  c0[3] = c0[25] = '.';
  c1[7] = '.';
  c2.resize(1200, '.');
  return {c0, c1, c2};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: fuzz_seeds <directory>\n");
    return 2;
  }
  const fs::path root = argv[1];
  std::vector<std::pair<std::string, std::string>> matrices;
  for (const auto& d : malformed::matrixDefects("m.mtx")) matrices.emplace_back(d.name, d.file);
  for (const auto& d : malformed::matrixLineEnds()) matrices.emplace_back(d.name, d.file);
  matrices.emplace_back("Sound", malformed::kMatrixBanner + "3 2 4\n" + malformed::kSoundEntries);
  matrices.emplace_back("NoPair",
                        matrix({".RARRARRAAR.", ".RARRARRAAR.", ".ARA.RAA.R..", "RRAR.ARRA.RA"}));
  matrices.emplace_back("Pair", matrix(pairCells()));
  for (const char* target : {"fuzz_mtx", "fuzz_gtmtx", "fuzz_matrix_programs"}) {
    fs::create_directories(root / target);
    for (const auto& [name, bytes] : matrices) write(root / target / name, bytes);
  }

  const std::pair<const char*, std::string> lists[] = {
      {"Cells", "AAAA\nCCCC\nC\n"},
      {"Messy", "#cells of run 42\nAAAA\n\nCCCC\r\nGGGG\tsperm3\nAAAA\n"},
      {"Repeats", "#header\nTTT\n\nAAA\nTTT\nCCC\nAAA\n"},
      {"OnlyComments", "#only a comment\n\n\r\n"},
  };
  fs::create_directories(root / "fuzz_barcodes");
  for (const auto& [name, text] : lists) {
    write(root / "fuzz_barcodes" / name, text);
    writeBgzf(root / "fuzz_barcodes" / (std::string(name) + ".gz"), text);
  }
  return 0;
}
