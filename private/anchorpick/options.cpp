#include "options.hpp"

#include <filesystem>

#include "utils/cli.hpp"
#include "utils/error.hpp"

namespace anchorpick {

SelectionOptions addSelectionOptions(CLI::App& app, AnchorpickOptions& options) {
  CLI::Option* matrix =
      app.add_option("--matrix", options.matrixPath,
                     "genotype matrix to read: a MatrixMarket coordinate file with SNPs as rows, "
                     "cells as columns and the values 1 (REF) and 2 (ALT), as snptally writes it")
          ->type_name("FILE");
  if (!options.matrixShown.empty()) matrix->default_str(options.matrixShown);
  SelectionOptions added;
  added.pairs = app.add_option("--pairs", options.settings.nPairs,
                               "qualifying cell pairs sought before the pair search stops "
                               "(1 to " +
                                   std::to_string(kMaxPairs) + ")")
                    ->type_name("N")
                    ->transform(suite::integerIn(1, kMaxPairs));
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
  added.threads = app.add_option("--threads", options.settings.threads,
                                 "threads that read the matrix and compare cell pairs; the output "
                                 "is the same for every number (1 to 256)")
                      ->type_name("N")
                      ->transform(suite::integerIn(1, 256));
  app.add_option("--barcodes", options.files.barcodesPath,
                 "the barcode list of the matrix's cells (snptally's _barcodes.tsv, or the list "
                 "it read): a line on standard error then names the template cell's barcode "
                 "(default: none)")
      ->type_name("FILE");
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
  checkNotAnInput("anchorpick", "--pair-table", options.files.pairTablePath,
                  {options.matrixPath, options.files.barcodesPath});
  return true;
}

void checkNotAnInput(const std::string& program, const std::string& option,
                     const std::string& output, const std::vector<std::string>& inputs) {
  if (output.empty()) return;
  for (const std::string& input : inputs) {
    std::error_code error;
    if (!input.empty() && std::filesystem::equivalent(output, input, error))
      suite::fail(program + ": " + option + ": " + output + " is the input file " + input, 2);
  }
}

}  // namespace anchorpick
