/*
 * Binds the command-line options of the template selection to the fields of a caller's options
 * struct, so parsing writes straight into that struct, which must outlive the parse. The caller
 * gets back handles to four of the options, with which it can ask later whether each was given. A
 * separate check, run on paths already parsed, refuses an output that is the same file as an
 * input.
 */
#include "selection_options.hpp"

#include <filesystem>

#include "cli/cli.hpp"
#include "utils/error.hpp"

namespace anchorpick {

SelectionOptions addSelectionOptions(CLI::App& app, AnchorpickOptions& options) {
  CLI::Option* matrix =
      app.add_option("--matrix", options.matrixPath,
                     "genotype matrix to read: a MatrixMarket coordinate file with SNPs as rows, "
                     "cells as columns and the values 1 (REF) and 2 (ALT), as snptally writes it")
          ->type_name("FILE");
  // Only the help text changes here; the path that is read stays options.matrixPath.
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
  // At 0.1, by the rule in the help text, a pair agreeing on 5 or on 95 of 100 shared SNPs
  // qualifies and one agreeing on 50 does not. Above 0.5 the two ranges would overlap.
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
  // The app owns the options, so these pointers are valid only while it lives.
  return added;
}

void checkNotAnInput(const std::string& program, const std::string& option,
                     const std::string& output, const std::vector<std::string>& inputs) {
  if (output.empty()) return;
  for (const std::string& input : inputs) {
    // With an error code, equivalent() returns false instead of throwing when a path does not
    // exist, as is usual for a new output.
    std::error_code error;
    // Compares the files themselves, not their spelling, so "./a.mtx" or a link to a.mtx matches
    // too.
    if (!input.empty() && std::filesystem::equivalent(output, input, error))
      suite::fail(program + ": " + option + ": " + output + " is the input file " + input, 2);
  }
}

}  // namespace anchorpick
