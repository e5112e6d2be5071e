// The genotype-matrix loading sequence (banner, size line, readGtMtx) on
// arbitrary bytes: it either fails with FatalError or fills a matrix of the
// announced size with gUnknown, gREF and gALT only; the compact loading
// holds the same calls, or fails where the dense one fails.
#include "fuzz_support.hpp"
#include "matrix/call_matrix.hpp"
#include "matrix/genotype_matrix.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  // At most 16 MiB of matrix per input.
  if (!fuzzing::matrixWithinCaps(text, 1 << 16, 1 << 8)) return 0;
  bool compactLoaded = false;
  anchorpick::CallMatrix compact;
  try {
    suite::LineReader in(text, "fuzz.mtx");
    compact = anchorpick::loadCallMatrix(in, fuzzing::devNull()).calls;
    compactLoaded = true;
  } catch (const suite::FatalError&) {
  }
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
    fuzzing::check(compactLoaded, "the compact loading takes what the dense one takes");
    const anchorpick::GenotypeMatrix back = anchorpick::toGenotypeMatrix(compact);
    for (std::int64_t c = 0; c < m.ncells; ++c)
      for (std::int64_t s = 0; s < m.nsnps; ++s)
        fuzzing::check(back.at(c, s) == m.at(c, s), "both loadings hold the same calls");
  } catch (const suite::FatalError&) {
    // The compact loading refuses declared sizes the dense one may take.
    fuzzing::check(!compactLoaded, "the compact loading fails where the dense one fails");
  }
  return 0;
}
