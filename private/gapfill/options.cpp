/*
 * Declares the command line on a CLI11 app whose options are bound to the fields of the caller's
 * GapfillOptions, so parsing fills the struct directly and an option not given leaves its default.
 * Ranges and forbidden combinations are attached to the options and enforced during the parse.
 * What remains is the test that the output is none of the input paths, which can only be made once
 * all paths are known; the caller sets matrixPath beforehand for it.
 */
#include "options.hpp"

#include <filesystem>

#include "cli/cli.hpp"
#include "utils/error.hpp"

namespace gapfill {

bool parseGapfillCommandLine(int argc, char** argv, GapfillOptions& options) {
  CLI::App app;
  app.name("gapfill");
  suite::describeProgram(
      app,
      "gapfill completes the genotypes of a genotype matrix's template cell. It first runs "
      "anchorpick's whole selection on the matrix, then loads the matrix again, selects the "
      "template cell and infers the template's missing SNPs: every other cell with a call at "
      "a missing SNP is matched against the template on the nearest --anchors SNPs that both "
      "have called, cells matched with a probability above --vote-threshold vote, and a vote "
      "margin whose probability exceeds --call-threshold decides the call. Every inferred SNP "
      "serves as an anchor for later ones. It prints the completed vector as one line "
      "\"@[...]\" of -1 (unknown), 0 (REF) and 1 (ALT).");
  // The selection's options are registered by anchorpick's own helper; the handles it returns are
  // kept so that --template can exclude them further down.
  const anchorpick::SelectionOptions selection =
      anchorpick::addSelectionOptions(app, options.selection);
  GapfillSettings& inference = options.inference;
  // The handle is kept for --stop-index, which has no meaning when the pass runs over every
  // missing SNP.
  CLI::Option* all = app.add_flag("--all", inference.inferAll,
                                  "infer every missing SNP instead of stopping after the first "
                                  "missing SNP past --stop-index (default: off)");
  app.add_option("--stop-index", inference.stopIndex,
                 "without --all, the pass ends after the first missing SNP whose 0-based index "
                 "exceeds N (at least 0)")
      ->type_name("N")
      ->transform(suite::atLeast(0))
      ->excludes(all);
  // Both ends are open because the match needs them so: at 0.5 the two likelihoods in matchCounts
  // are equal for any count and no cell is ever decided, and at 0 a single mismatch makes the
  // likelihood of the same haplotype 0.
  app.add_option("--error-rate", inference.errorRate,
                 "probability that a single call disagrees with its cell's haplotype, for the "
                 "haplotype match and the vote call (above 0, below 0.5)")
      ->type_name("X")
      ->transform(suite::between(0.0, 0.5, suite::End::open, suite::End::open));
  // 0.5 itself is allowed: an undecided match has probability exactly 0.5 and does not exceed it.
  // 1 is not, since no probability could exceed it and no cell would vote.
  app.add_option("--vote-threshold", inference.voteThreshold,
                 "a cell votes when its haplotype match probability exceeds X (0.5 up to, "
                 "not including, 1)")
      ->type_name("X")
      ->transform(suite::between(0.5, 1.0, suite::End::closed, suite::End::open));
  app.add_option("--call-threshold", inference.callThreshold,
                 "the votes give a call when the probability of the winning allele exceeds X "
                 "(0.5 up to, not including, 1)")
      ->type_name("X")
      ->transform(suite::between(0.5, 1.0, suite::End::closed, suite::End::open));
  // With 0 the anchor search would return an empty list, and matching two empty lists gives the
  // undecided (-1.0, 0.5) for every cell.
  app.add_option("--anchors", inference.nAnchorSnps,
                 "anchor SNPs sought around a missing SNP for the haplotype match (at least 1)")
      ->type_name("N")
      ->transform(suite::atLeast(1));
  // The optional stays empty unless the option is given, and main takes its presence as the sign
  // to skip anchorpick's run; cell 0 is therefore a valid template, distinct from none. Only the
  // lower bound is checked here, as the number of cells is not known before the matrix is read.
  // The excluded options tune the selection that is skipped.
  app.add_option("--template", options.templateCell,
                 "use this 0-based cell as the template: the selection, and with it "
                 "anchorpick's run, is skipped, and a line \"template cell: \" with the "
                 "cell's called SNPs stands for the selection's lines (default: none, select "
                 "the template)")
      ->type_name("CELL")
      ->transform(suite::atLeast(0))
      ->excludes(selection.pairs)
      ->excludes(selection.minShared)
      ->excludes(selection.maxDissim);
  CLI::Option* output = app.add_option("--output", options.outputPath,
                                       "also write the completed vector to FILE as a "
                                       "tab-separated table (default: none; see below)")
                            ->type_name("FILE");
  // Needs --output because POS, REF and ALT go nowhere but into the table.
  CLI::Option* snpAnnot =
      app.add_option("--snp-annot", options.snpAnnotPath,
                     "the _snpAnnot.txt that snptally wrote with the matrix (header POS, REF, ALT, "
                     "then one line per matrix row): the table then also carries POS, REF and ALT "
                     "(default: none)")
          ->type_name("FILE")
          ->needs(output);
  // Excludes --snp-annot because main reads both files into the same SnpAnnot, where the second
  // would replace the first. Unlike that option it does not need --output: the chromosome bounds
  // on the anchors matter without a table too.
  app.add_option("--snps", options.snpsPath,
                 "snptally's _snps.tsv for the matrix (header CHROM, POS, ID, REF, ALT, then one "
                 "line per matrix row): anchors are sought only in the missing SNP's own "
                 "chromosome, and the table carries CHROM, POS, REF and ALT (default: none, "
                 "all SNPs one chromosome)")
      ->type_name("FILE")
      ->excludes(snpAnnot);
  // Without a table, leaving out the printed line would leave the completed vector nowhere, hence
  // the need for --output.
  app.add_flag("--quiet-vector", options.quietVector,
               "with --output, do not print the \"@[...]\" line (default: off)")
      ->needs(output);
  app.footer(
      "The table of --output has the header \"snp\\tgenotype\\tstatus\" (with --snp-annot "
      "\"snp\\tPOS\\tREF\\tALT\\tgenotype\\tstatus\") and one line per SNP: the 1-based SNP "
      "row of the matrix, the genotype (-1 unknown, 0 REF, 1 ALT) and the status: observed "
      "(the template's own call), inferred or unknown; with --snps the header is "
      "\"snp\\tCHROM\\tPOS\\tREF\\tALT\\tgenotype\\tstatus\". The table is written to a "
      "temporary beside FILE and renamed once complete, and a line on standard error sums it "
      "up. Cells are 0-based here (cell c is matrix column c + 1).\n"
      "When no pair qualifies, the template is the cell three quarters of the way up the "
      "cells ordered by their number of called SNPs, and a note on standard error says so.\n"
      "Exit status: 0 success, 1 a data or file error, 2 a usage error.");
  // False means that help or version was printed; main then returns 0 without reading a file, so
  // the path check below is skipped as well.
  if (!suite::parseCommandLine(app, argc, argv)) return false;
  // The table file is created before the inputs are read: it must not be one.
  anchorpick::checkNotAnInput("gapfill", "--output", options.outputPath,
                              {options.selection.matrixPath, options.snpAnnotPath, options.snpsPath,
                               options.selection.files.barcodesPath});
  return true;
}

}  // namespace gapfill
