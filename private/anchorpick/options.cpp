#include "options.hpp"

#include "utils/cli.hpp"

namespace anchorpick {

SelectionOptions addSelectionOptions(CLI::App& app, AnchorpickOptions& options) {
  app.add_option("--matrix", options.matrixPath,
                 "genotype matrix to read: a MatrixMarket coordinate file with SNPs as rows, "
                 "cells as columns and the values 1 (REF) and 2 (ALT), as snptally writes it")
      ->type_name("FILE");
  SelectionOptions added;
  added.pairs = app.add_option("--pairs", options.settings.nPairs,
                               "qualifying cell pairs sought before the pair search stops "
                               "(at least 1)")
                    ->type_name("N")
                    ->transform(suite::atLeast(1));
  added.minShared = app.add_option("--min-shared", options.settings.minCoexistSnps,
                                   "co-called SNPs a cell pair needs before its agreement counts "
                                   "(at least 1)")
                        ->type_name("N")
                        ->transform(suite::atLeast(1));
  added.maxDissim = app.add_option("--max-dissim", options.settings.maxDissim,
                                   "a pair qualifies when the share of its co-called SNPs on "
                                   "which the two cells agree is below X or above 1 - X "
                                   "(0 to 0.5)")
                        ->type_name("X")
                        ->transform(suite::between(0.0, 0.5));
  return added;
}

bool parseAnchorpickCommandLine(int argc, char** argv, AnchorpickOptions& options) {
  CLI::App app;
  app.name("anchorpick");
  suite::describeProgram(
      app,
      "anchorpick picks the template cell of a genotype matrix. It compares the cells pair by "
      "pair on the SNPs that both have called until it has found --pairs pairs that agree or "
      "disagree almost completely on at least --min-shared such SNPs, and selects the cell "
      "with more called SNPs of the pair with the most co-called SNPs. It prints the matrix "
      "path, its size, the pairs found, the selected cell and, on the last line, the cell's "
      "0-based index.");
  addSelectionOptions(app, options);
  app.footer(
      "When no pair qualifies, the template is the cell three quarters of the way up the "
      "cells ordered by their number of called SNPs, and a note on standard error says so.\n"
      "Exit status: 0 success, 1 a data or file error, 2 a usage error.");
  return suite::parseCommandLine(app, argc, argv);
}

}  // namespace anchorpick
