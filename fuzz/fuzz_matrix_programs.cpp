// anchorpick's and gapfill's whole runs, with their fixed settings, on a
// fuzzed small matrix file: each either fails with FatalError or selects a
// cell of the matrix and completes its vector without changing its calls.
#include <vector>

#include "fuzz_support.hpp"
#include "gapfill/driver.hpp"
#include "matrix/template_run.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  // The pair search is quadratic in the cells: 64 cells of 2048 SNPs at most.
  if (!fuzzing::matrixWithinCaps(text, 2048, 64)) return 0;
  const std::string& path = fuzzing::scratchFile();
  fuzzing::writeScratch(path, data, size);
  try {
    const std::int64_t picked = anchorpick::runAnchorpick(path, fuzzing::devNull());
    const std::vector<suite::Genotype> filled = gapfill::runGapfill(path, fuzzing::devNull());

    suite::LineReader in(text, "fuzz.mtx");
    const anchorpick::LoadedMatrix loaded = anchorpick::loadGenotypeMatrix(in, fuzzing::devNull());
    const anchorpick::GenotypeMatrix& m = loaded.gtMtx;
    fuzzing::check(picked >= 0 && picked < m.ncells, "the template is a cell of the matrix");
    fuzzing::check(static_cast<std::int64_t>(filled.size()) == m.nsnps,
                   "the completed vector has every SNP");
    // gapfill selects the same template again; past the first missing SNP
    // beyond index 20, missing SNPs stay missing.
    const auto calls = m.cell(picked);
    bool stopped = false;
    for (std::int64_t s = 0; s < m.nsnps; ++s) {
      if (calls[s] != suite::gUnknown) {
        fuzzing::check(filled[s] == calls[s], "the template's own calls stay");
        continue;
      }
      if (stopped) fuzzing::check(filled[s] == suite::gUnknown, "the pass stops after SNP 20");
      if (s > 20) stopped = true;
    }
  } catch (const suite::FatalError&) {
  }
  return 0;
}
