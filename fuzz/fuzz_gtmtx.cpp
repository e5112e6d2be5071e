// The genotype-matrix loading sequence (banner, size line, readGtMtx) on
// arbitrary bytes: it either fails with FatalError or fills a matrix of the
// announced size with gUnknown, gREF and gALT only.
#include "anchorpick/genotype_matrix.hpp"
#include "fuzz_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  // At most 16 MiB of matrix per input.
  if (!fuzzing::matrixWithinCaps(text, 1 << 16, 1 << 8)) return 0;
  try {
    suite::LineReader in(text, "fuzz.mtx");
    const anchorpick::LoadedMatrix loaded = anchorpick::loadGenotypeMatrix(in, fuzzing::devNull());
    const anchorpick::GenotypeMatrix& m = loaded.gtMtx;
    fuzzing::check(m.nsnps == loaded.size.nsnps && m.ncells == loaded.size.ncells,
                   "the matrix has the announced size");
    for (std::int64_t c = 0; c < m.ncells; ++c)
      for (const suite::Genotype g : m.cell(c))
        fuzzing::check(g == suite::gUnknown || g == suite::gREF || g == suite::gALT,
                       "every code is a genotype");
  } catch (const suite::FatalError&) {
  }
  return 0;
}
