/*
 * Builds the program's command line on a CLI11 app, parses it into the caller's options and then
 * checks the pair table's path against the input paths. Each option is bound to a field of the
 * options before the parse, which fills those fields and wraps the finished help text.
 */
#include "options.hpp"

#include "cli/cli.hpp"

namespace anchorpick {

bool parseAnchorpickCommandLine(int argc, char** argv, AnchorpickOptions& options) {
  CLI::App app;
  // The name comes first because describeProgram copies it for --version; set later, it would be
  // missing there.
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
  app.add_option("--pair-table", options.files.pairTablePath,
                 "also write every cell pair compared to FILE, tab-separated with the header "
                 "cell1, cell2, shared, agreement, qualifies (default: none; see below)")
      ->type_name("FILE");
  app.footer(
      "Cells are 0-based here (cell c is matrix column c + 1). The pair table has one line "
      "per pair compared, in search order: the two cells, their co-called SNPs, the share of "
      "those with the same call (NA when none) and 1 when the pair qualifies, else 0. Cells "
      "with fewer called SNPs than --min-shared can be in no qualifying pair and are not "
      "compared.\n"
      "When no pair qualifies, the template is the cell three quarters of the way up the "
      "cells ordered by their number of called SNPs, and a note on standard error says so.\n"
      "Exit status: 0 success, 1 a data or file error, 2 a usage error.");
  if (!suite::parseCommandLine(app, argc, argv)) return false;
  // This has to follow the parse, which fills in the paths given by the user; the matrix path was
  // set by the caller beforehand.
  checkNotAnInput("anchorpick", "--pair-table", options.files.pairTablePath,
                  {options.matrixPath, options.files.barcodesPath});
  return true;
}

}  // namespace anchorpick
