// Writes a donor-scale genotype matrix (MatrixMarket coordinate, SNPs as
// rows, cells as columns, 1 = REF, 2 = ALT, sorted by column then row as
// snptally writes it) of single gametes: each cell carries one of the
// donor's two haplotypes between crossovers, calls a random share of the
// SNPs and miscalls a few of them.
//
//   generate_matrix --cells N --snps N --called X --crossovers X --error X --seed N > out.mtx
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "../micro/data.hpp"

namespace {

[[noreturn]] void usage() {
  std::fprintf(stderr,
               "usage: generate_matrix --cells N --snps N [--called X] [--crossovers X] "
               "[--error X] [--seed N]\n");
  std::exit(2);
}

}  // namespace

int main(int argc, char** argv) {
  long long cells = 0, snps = 0, seed = 1;
  double called = 0.02, crossovers = 1.0, error = 0.001;
  for (int k = 1; k + 1 < argc; k += 2) {
    const std::string name = argv[k];
    const char* value = argv[k + 1];
    if (name == "--cells")
      cells = std::atoll(value);
    else if (name == "--snps")
      snps = std::atoll(value);
    else if (name == "--called")
      called = std::atof(value);
    else if (name == "--crossovers")
      crossovers = std::atof(value);
    else if (name == "--error")
      error = std::atof(value);
    else if (name == "--seed")
      seed = std::atoll(value);
    else
      usage();
  }
  if (argc % 2 == 0 || cells <= 0 || snps <= 0) usage();
  bench::Draws random{static_cast<std::uint64_t>(seed)};
  // The donor's ALT haplotype: which of the two carries ALT at each SNP.
  std::vector<std::uint8_t> altOnFirst(static_cast<std::size_t>(snps));
  for (auto& a : altOnFirst) a = random.next() & 1;
  // Calls per cell vary about tenfold between the thinnest and the deepest.
  std::vector<std::vector<std::uint32_t>> rows(static_cast<std::size_t>(cells));
  std::vector<std::vector<std::uint8_t>> values(static_cast<std::size_t>(cells));
  long long entries = 0;
  for (long long c = 0; c < cells; ++c) {
    const double share = std::min(1.0, called * std::exp(0.8 * (random.unit() - 0.5) * 2.0));
    // Crossovers: a Poisson number at uniform places.
    int n = 0;
    for (double p = std::exp(-crossovers), sum = p, u = random.unit(); u > sum; ++n) {
      p *= crossovers / (n + 1);
      sum += p;
    }
    std::vector<long long> at;
    for (int k = 0; k < n; ++k) at.push_back(static_cast<long long>(random.unit() * snps));
    std::sort(at.begin(), at.end());
    int hap = random.next() & 1;
    std::size_t next = 0;
    for (long long s = 0; s < snps; ++s) {
      while (next < at.size() && at[next] <= s) {
        hap ^= 1;
        ++next;
      }
      if (random.unit() >= share) continue;
      bool alt = (altOnFirst[s] != 0) == (hap == 0);
      if (random.unit() < error) alt = !alt;
      rows[c].push_back(static_cast<std::uint32_t>(s + 1));
      values[c].push_back(alt ? 2 : 1);
      ++entries;
    }
  }
  std::vector<char> buffer(1 << 20);
  std::setvbuf(stdout, buffer.data(), _IOFBF, buffer.size());
  std::printf("%%%%MatrixMarket matrix coordinate integer general\n");
  char size[64];
  const int length = std::snprintf(size, sizeof size, "%lld %lld %lld", snps, cells, entries);
  std::printf("%s%*s\n", size, 50 - length, "");
  for (long long c = 0; c < cells; ++c)
    for (std::size_t k = 0; k < rows[c].size(); ++k)
      std::printf("%u %lld %d\n", rows[c][k], c + 1, values[c][k]);
  return std::fflush(stdout) == 0 ? 0 : 1;
}
