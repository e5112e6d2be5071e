// gapfill's own run on a matrix file, without the anchorpick run before it.
#include <gtest/gtest.h>

#include "fixtures.hpp"
#include "gapfill/driver.hpp"
#include "matrix_fixtures.hpp"
#include "utils/error.hpp"

namespace {

using testing_support::Captured;

using fixtures::kBanner;

TEST(RunGapfill, PrintsTheLoadingTheSelectionAndTheCompletedVector) {
  fixtures::TempDir dir;
  // Cell 0 calls all four SNPs, cell 1 three of them.
  const std::string file = kBanner + "4 2 7\n1 1 1\n2 1 2\n3 1 2\n4 1 1\n1 2 1\n2 2 2\n4 2 1\n";
  // Entries are row (SNP), column (cell), value; values 1 and 2 become codes 0 and 1, so column 1
  // with 1, 2, 2, 1 prints as 0, 1, 1, 0.
  fixtures::writeFile(dir / "m.mtx", file);
  Captured out;
  // With no qualifying pair the selection also writes to standard error. The capture keeps that
  // out of the test log and must be ended below before another one can start.
  testing::internal::CaptureStderr();
  auto full = gapfill::runGapfill(dir / "m.mtx", out.file());
  testing::internal::GetCapturedStderr();
  // No pair qualifies; position floor(2 x 0.75) = 1 of the call order 1, 0 is
  // cell 0, which lacks no SNP.
  EXPECT_EQ(out.text(), dir / "m.mtx" + "\nnsnps 4\nncells 2\ntotalEntries 7\ncellPairs\n" +
                            "@[(cell1: 0, cell2: 0, coexistSnps: 0, dissimilarity: 0.0), " +
                            "(cell1: 0, cell2: 0, coexistSnps: 0, dissimilarity: 0.0), " +
                            "(cell1: 0, cell2: 0, coexistSnps: 0, dissimilarity: 0.0)]\n" +
                            "selected cell: 0 nSnps: 4\n@[0, 1, 1, 0]\n");
  EXPECT_EQ(full.size(), 4u);
}

TEST(RunGapfill, InputErrorsEndTheRun) {
  fixtures::TempDir dir;
  const std::pair<std::string, std::string> cases[] = {
      {kBanner + "2 2\n", ": line 2: the size line needs three integers (rows, columns, entries)"},
      {kBanner + "5 0 0\n", ": the matrix has no cell, so there is no cell to select"},
      {kBanner + "2 2 1\n3 1 1\n", ": line 3: row 3 is outside the matrix (1 to 2)"},
  };
  for (const auto& [file, message] : cases) {
    fixtures::writeFile(dir / "m.mtx", file);
    Captured out;
    try {
      gapfill::runGapfill(dir / "m.mtx", out.file());
      // Reached only if nothing was thrown; it records the failure and lets the remaining cases
      // run.
      ADD_FAILURE() << "ran on " << file;
    } catch (const suite::FatalError& e) {
      EXPECT_EQ(std::string(e.what()), dir / "m.mtx" + message);
      EXPECT_EQ(e.status(), 1);
    }
  }
  // Declared outside the try block so that the text printed before the error can still be read
  // after it.
  Captured out;
  try {
    gapfill::runGapfill(dir / "none.mtx", out.file());
    ADD_FAILURE() << "ran without a file";
  } catch (const suite::FatalError& e) {
    EXPECT_EQ(std::string(e.what()), "cannot open file stream: " + dir / "none.mtx");
  }
  // The path is printed before the file is opened, so it appears even when the opening fails.
  EXPECT_EQ(out.text(), dir / "none.mtx" + "\n");
}

}  // namespace
