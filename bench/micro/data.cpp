/*
 * Builds genotype matrix text from seeded draws and gives benchmarks a temporary directory and a
 * file writer to put it on disk. All codes are drawn into a dense array before any text is made,
 * since the size line needs the entry count. Failures to create the directory or write a file are
 * thrown as runtime_error.
 */
#include "data.hpp"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <vector>

#include "utils/mtx.hpp"

namespace bench {

std::string genotypeMatrixText(std::int64_t nsnps, std::int64_t ncells, double density,
                               bool byColumn, std::uint64_t seed) {
  Draws draws{seed};
  // Filled SNP by SNP whatever `byColumn` says, so one seed gives the same entries in both orders.
  std::vector<std::uint8_t> codes(static_cast<std::size_t>(nsnps * ncells), 0);
  std::int64_t entries = 0;
  for (std::uint8_t& code : codes) {
    if (draws.unit() >= density) continue;
    code = draws.next() & 1 ? 2 : 1;
    ++entries;
  }
  std::string text(suite::sparseMatrixHeader);
  const std::string size =
      std::to_string(nsnps) + " " + std::to_string(ncells) + " " + std::to_string(entries);
  text.push_back('\n');
  text.append(size).push_back('\n');
  char line[64];
  auto put = [&](std::int64_t snp, std::int64_t cell) {
    // With 300 cells, snp 2 and cell 5 read index 605 and print as "3 6".
    const std::uint8_t code = codes[static_cast<std::size_t>(snp * ncells + cell)];
    if (code == 0) return;
    const int n =
        std::snprintf(line, sizeof line, "%lld %lld %d\n", static_cast<long long>(snp + 1),
                      static_cast<long long>(cell + 1), static_cast<int>(code));
    text.append(line, static_cast<std::size_t>(n));
  };
  if (byColumn) {
    for (std::int64_t cell = 0; cell < ncells; ++cell)
      for (std::int64_t snp = 0; snp < nsnps; ++snp) put(snp, cell);
  } else {
    for (std::int64_t snp = 0; snp < nsnps; ++snp)
      for (std::int64_t cell = 0; cell < ncells; ++cell) put(snp, cell);
  }
  return text;
}

ScratchDir::ScratchDir() {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/suite-bench-XXXXXX";
  // mkdtemp replaces the X's in place, so `pattern` then holds the real name.
  if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot make a scratch directory");
  path_ = pattern;
}

ScratchDir::~ScratchDir() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

void writeText(const std::string& path, const std::string& text) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) throw std::runtime_error("cannot write " + path);
  // The result is kept so that the file is closed before throwing.
  const bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  if (std::fclose(f) != 0 || !ok) throw std::runtime_error("cannot write " + path);
}

}  // namespace bench
