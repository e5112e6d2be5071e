#pragma once

// Generated inputs of the micro-benchmarks: the same bytes on every run.

#include <cstdint>
#include <string>

namespace bench {

// splitmix64: a fixed stream of draws that does not depend on the standard
// library's distributions.
struct Draws {
  std::uint64_t state;
  std::uint64_t next() {
    std::uint64_t z = (state += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
  }
  // Uniform in [0, 1).
  double unit() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }
};

// A genotype matrix file's text as snptally writes it before its sort pass:
// SNP after SNP, each called cell with value 1 or 2, a share `density` of all
// cell-SNP places called. With `byColumn` the entries come sorted by column
// then row, as after the sort pass.
std::string genotypeMatrixText(std::int64_t nsnps, std::int64_t ncells, double density,
                               bool byColumn, std::uint64_t seed);

// A fresh directory under $TMPDIR (or /tmp), removed with its contents.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

void writeText(const std::string& path, const std::string& text);

}  // namespace bench
