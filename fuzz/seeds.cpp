// Writes the seed corpora of the fuzz targets, one directory per target,
// from the test fixtures: the broken and the sound matrix files of the
// malformed-input table, matrices like those of the program tests, and the
// barcode lists of the snptally tests, plain and BGZF-compressed, and
// region texts with BED files.
#include <htslib/bgzf.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "malformed/matrix_cases.hpp"
#include "matrix_fixtures.hpp"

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
  matrices.emplace_back("Sound", fixtures::kBanner + "3 2 4\n" + malformed::kSoundEntries);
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
  // Contig names, then SNP positions (one byte each, see the target).
  const std::pair<const char*, std::string> contigs[] = {
      {"Plain", "chr1\n\x0a\x0b"},
      {"Brace", std::string("{chr1}\n\x0a\x00", 9)},
      {"RegionText", "chr1:100-200\n\x0a\x14"},
      {"Commas", "HLA-A*01:01,x\n\x0a"},
  };
  fs::create_directories(root / "fuzz_contig_names");
  for (const auto& [name, bytes] : contigs) write(root / "fuzz_contig_names" / name, bytes);
  // A --region text on the first line, the whole input a BED file.
  const std::pair<const char*, std::string> regions[] = {
      {"Contig", "chr1"},
      {"Range", "chr1:100-200\nchr1\t99\t200\n"},
      {"ColonInName", "HLA-A*01:01:1-5\nHLA-A*01:01\t0\t5\n"},
      {"Overlapping", "chr2:5-5\nchr1\t0\t100\nchr1\t50\t200\nchr1\t200\t300\nchr2\t4\t5\n"},
      {"Headers", "x\ntrack name=t\n#comment\nbrowser position chr1\n\nchrX 1 2 extra\r\n"},
  };
  fs::create_directories(root / "fuzz_regions");
  for (const auto& [name, text] : regions) {
    write(root / "fuzz_regions" / name, text);
    writeBgzf(root / "fuzz_regions" / (std::string(name) + ".gz"), text);
  }
  return 0;
}
