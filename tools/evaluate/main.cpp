// evaluate: holds snptally's calls, anchorpick's pairs and gapfill's inferred
// genotypes against the simulator's truth and prints a short report.

#include <CLI/CLI.hpp>

#include <filesystem>
#include <optional>

#include "evaluation.hpp"
#include "haplomap.hpp"
#include "utils/error.hpp"
#include "utils/outfile.hpp"
#include "utils/output.hpp"

namespace {

// Where the options land, with their defaults. An empty string or an unset optional means that the
// option was not given; parse() fills in and cross-checks the values before evaluate() reads them.
struct Settings {
  std::string truth = "data/truth";
  std::string barcodes = "data/WC_CNV_42/WC_CNV_42_filteredBC.tsv";
  std::string matrix = "test_data/getMtx/_gtMtx.mtx";
  std::string annotation = "test_data/getMtx/_snpAnnot.txt";
  std::string anchorpick;
  std::string gapfill;
  std::string gapfillAll;
  std::string gapfillTable;
  std::string inPrefix;
  std::string haplomap;
  std::string metrics;
  // As a share of SNPs: with the default, a pair over 1000 SNPs may differ in 9 of them (0.009)
  // but not in 10 (0.01).
  double pairTolerance = 0.0099;
  // Unset is not the same as 0: with a minimum of 0 the check is still made, and it fails when
  // there is nothing to measure.
  std::optional<double> minCallAccuracy;
  std::optional<double> minInferAccuracy;
  std::optional<double> minAllAccuracy;
  std::optional<std::int64_t> minPairs;
  bool requireTruePairs = false;
  std::optional<double> minPhasingAccuracy;
  std::optional<double> minCompleteness;
  std::optional<double> minImputationAccuracy;
  std::optional<double> minCrossoverRecall;
  std::optional<double> minCrossoverPrecision;
  std::optional<double> minDoubletRecall;
};

bool exists(const std::string& path) {
  // The overload with an error_code does not throw on a missing or unreachable path; such a path
  // simply counts as not there.
  std::error_code error;
  return std::filesystem::is_regular_file(path, error);
}

// Returns -1 when the run should go on, otherwise the exit status: 0 after a help request, 2 for
// bad usage. Prefix defaults are resolved after the command line is read, and the combinations of
// options are checked last, on the resolved values.
int parse(CLI::App& app, Settings& s, int argc, char** argv) {
  app.add_option("--truth", s.truth, "the simulator's truth directory")->capture_default_str();
  // The option pointers are kept because count() later tells a value given by the user from a
  // default.
  auto* barcodes =
      app.add_option("--barcodes", s.barcodes, "barcode list; its order gives the matrix columns")
          ->capture_default_str();
  auto* matrix = app.add_option("--matrix", s.matrix, "snptally's genotype matrix (sorted or not)")
                     ->capture_default_str();
  auto* annotation =
      app.add_option("--annotation", s.annotation,
                     "snptally's SNP annotation (_snpAnnot.txt, or _snps.tsv with CHROM)")
          ->capture_default_str();
  app.add_option("--in-prefix", s.inPrefix,
                 "snptally's output prefix X: X_gtMtx.mtx, X_snps.tsv (or X_snpAnnot.txt) and "
                 "X_barcodes.tsv (when there) stand for --matrix, --annotation and --barcodes, "
                 "and haplomap's input counts are X_totalMtx.mtx and X_AltMtx.mtx");
  app.add_option("--haplomap", s.haplomap,
                 "haplomap's output prefix Q: scores Q_haplotypes.tsv, Q_crossovers.tsv, "
                 "Q_gametes.mtx (Q_segments.tsv when there is no matrix) and Q_gamete_cells.tsv "
                 "(--in-prefix defaults to Q)");
  app.add_option("--metrics", s.metrics,
                 "write haplomap's figures to this file, one chromosome/metric/value line each");
  app.add_option("--anchorpick", s.anchorpick, "file holding anchorpick's standard output");
  app.add_option("--gapfill", s.gapfill, "file holding gapfill's standard output");
  app.add_option("--gapfill-all", s.gapfillAll,
                 "file holding the standard output of gapfill --all --output TABLE (its template "
                 "cell)");
  app.add_option("--gapfill-table", s.gapfillTable,
                 "the TABLE of that run, one line per SNP; goes with --gapfill-all");
  app.add_option("--pair-tolerance", s.pairTolerance,
                 "largest share of differing (or equal) SNPs of an identical (or "
                 "complementary) pair")
      ->capture_default_str()
      ->check(CLI::Range(0.0, 0.5));
  app.add_option("--min-call-accuracy", s.minCallAccuracy,
                 "fail unless snptally's calls in single cells are at least this accurate")
      ->check(CLI::Range(0.0, 1.0));
  app.add_option("--min-infer-accuracy", s.minInferAccuracy,
                 "fail unless gapfill inferred SNPs with at least this accuracy")
      ->check(CLI::Range(0.0, 1.0));
  app.add_option("--min-all-accuracy", s.minAllAccuracy,
                 "fail unless gapfill --all inferred SNPs with at least this accuracy")
      ->check(CLI::Range(0.0, 1.0));
  app.add_option("--min-pairs", s.minPairs, "fail unless anchorpick reported this many pairs")
      ->check(CLI::NonNegativeNumber);
  app.add_flag("--require-true-pairs", s.requireTruePairs,
               "fail unless every reported pair is truly identical or complementary");
  // One table serves twice: to register the options here and, after parsing, to refuse them
  // without --haplomap. A new haplomap minimum also needs an entry in the checks of evaluate() and
  // in its `checked` flag.
  const std::pair<const char*, std::optional<double>*> haplomapChecks[] = {
      {"--min-phasing-accuracy", &s.minPhasingAccuracy},
      {"--min-completeness", &s.minCompleteness},
      {"--min-imputation-accuracy", &s.minImputationAccuracy},
      {"--min-crossover-recall", &s.minCrossoverRecall},
      {"--min-crossover-precision", &s.minCrossoverPrecision},
      {"--min-doublet-recall", &s.minDoubletRecall}};
  for (const auto& [name, value] : haplomapChecks)
    app.add_option(name, *value,
                   "fail unless haplomap's figure over all chromosomes is at least this")
        ->check(CLI::Range(0.0, 1.0));
  try {
    // CLI11 reports a help request by exception too. app.exit() prints the fitting text and
    // returns 0 for help; its other codes are folded into 2, which keeps them apart from status 1
    // for a failed check.
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    return app.exit(e) == 0 ? 0 : 2;
  }
  // Must come before the prefix is expanded, so that --haplomap Q alone also picks up Q_gtMtx.mtx
  // and its companions.
  if (s.inPrefix.empty()) s.inPrefix = s.haplomap;
  if (!s.inPrefix.empty()) {
    const std::string& x = s.inPrefix;
    // An option given explicitly beats the prefix: --in-prefix out/X --matrix m.mtx reads m.mtx
    // but still takes the annotation from out/X.
    if (!matrix->count()) s.matrix = x + "_gtMtx.mtx";
    // The table with chromosome names wins when it exists. Otherwise the other name is set without
    // a test, and a missing file comes to light when it is read.
    if (!annotation->count())
      s.annotation = exists(x + "_snps.tsv") ? x + "_snps.tsv" : x + "_snpAnnot.txt";
    // Without that file the barcode list keeps its default path.
    if (!barcodes->count() && exists(x + "_barcodes.tsv")) s.barcodes = x + "_barcodes.tsv";
  }
  // evaluate() tests these minimums just inside its haplomap section. Without this refusal the
  // section would be skipped and the run would still print "checks passed".
  for (const auto& [name, value] : haplomapChecks)
    if (value->has_value() && s.haplomap.empty()) {
      std::fprintf(stderr, "%s needs --haplomap\n", name);
      return 2;
    }
  if (!s.metrics.empty() && s.haplomap.empty()) {
    std::fprintf(stderr, "--metrics needs --haplomap\n");
    return 2;
  }
  // The same holds for these two checks, which are made just in the anchorpick section.
  const bool needsAnchorpick = s.minPairs || s.requireTruePairs;
  if (needsAnchorpick && s.anchorpick.empty()) {
    std::fprintf(stderr, "--min-pairs and --require-true-pairs need --anchorpick\n");
    return 2;
  }
  if (s.minInferAccuracy && s.gapfill.empty()) {
    std::fprintf(stderr, "--min-infer-accuracy needs --gapfill\n");
    return 2;
  }
  // Scoring that run takes the template cell from the one file and the genotypes from the other.
  // The comparison is true when exactly one of them was given.
  if (s.gapfillAll.empty() != s.gapfillTable.empty()) {
    std::fprintf(stderr, "--gapfill-all and --gapfill-table go together\n");
    return 2;
  }
  if (s.minAllAccuracy && s.gapfillAll.empty()) {
    std::fprintf(stderr, "--min-all-accuracy needs --gapfill-all and --gapfill-table\n");
    return 2;
  }
  // Negative, so it cannot be taken for an exit status; main() goes on to evaluate() on it.
  return -1;
}

std::string threshold(double value) {
  char buffer[32];
  // %g leaves out trailing zeros, so 0.95 appears as typed, where std::to_string would give
  // 0.950000.
  std::snprintf(buffer, sizeof buffer, "%g", value);
  return buffer;
}

// Below `minimum`, or nothing to measure: a failed check.
bool below(std::int64_t part, std::int64_t whole, double minimum) {
  // Multiplying avoids a division by `whole`. With a minimum of 0.5, 49 of 100 fails and 50 of 100
  // passes; 0 of 0 fails even for a minimum of 0.
  return whole == 0 || static_cast<double>(part) < minimum * static_cast<double>(whole);
}

// gapfill's template: its last "selected cell: " (or "template cell: ") line.
std::int64_t templateCellOf(const eval::ProgramOutput& output, const std::string& name) {
  // Scoring is relative to the template cell, so output without one ends the run instead of
  // counting as a failed check.
  if (!output.templateCell) suite::fail(name + ": no \"selected cell: \" line");
  return *output.templateCell;
}

// An inference below `minimum`, or one that cannot be scored: a failed check.
void checkInference(const eval::InferenceStats& inferred, const std::optional<double>& minimum,
                    const std::string& what, std::vector<std::string>& failures) {
  // Without a minimum the figures are just reported.
  if (!minimum) return;
  // A template flagged as a doublet fails whatever its counts and is worded "not scored".
  // Otherwise below() decides, which also fails a run that inferred nothing.
  if (inferred.templateDoublet || below(inferred.correct, inferred.inferred, *minimum))
    failures.push_back(what + " " +
                       (inferred.templateDoublet
                            ? std::string("not scored")
                            : eval::share(inferred.correct, inferred.inferred)) +
                       " is below " + threshold(*minimum));
}

// Joins the programs' output to the truth through one CallMap, then works through one section per
// program, skipping those whose input was not given. Missed minimums are gathered in `failures`,
// so that every section still reports; unusable input ends the run at once through suite::fail.
int evaluate(const Settings& s) {
  const eval::Truth truth = eval::readTruth(s.truth);
  const std::vector<std::string> barcodes = eval::readBarcodeList(s.barcodes);
  const std::vector<eval::AnnotatedSnp> annotation = eval::readAnnotation(s.annotation);
  const suite::Mtx matrix = suite::readMtx(s.matrix, suite::MtxRules::strict);
  // The sections below all score through this map, so the truth, barcodes, annotation and matrix
  // must be read first, whichever programs are evaluated.
  const eval::CallMap map =
      eval::mapCalls(truth, barcodes, annotation, matrix, s.matrix, s.annotation);
  std::vector<std::string> failures;

  const eval::CallStats calls = eval::evaluateCalls(truth, map, matrix);
  for (const std::string& line : eval::callReport(calls)) suite::printLine(stdout, line);
  // The optional is tested before it is dereferenced; an unset minimum skips the check.
  if (s.minCallAccuracy && below(calls.correct, calls.scored, *s.minCallAccuracy))
    failures.push_back("call accuracy " + eval::share(calls.correct, calls.scored) + " is below " +
                       threshold(*s.minCallAccuracy));

  if (!s.anchorpick.empty()) {
    const eval::ProgramOutput output = eval::readProgramOutput(s.anchorpick);
    std::int64_t truePairs = 0;
    for (const eval::ReportedPair& pair : output.pairs) {
      const eval::PairVerdict verdict = eval::judgePair(truth, map, pair, s.pairTolerance);
      suite::printLine(stdout,
                       eval::pairReport(verdict, static_cast<std::int64_t>(truth.snpPos.size())));
      // The bool adds 1 for a pair that is truly identical or complementary and 0 for any other
      // verdict.
      truePairs += verdict.relation == eval::Relation::identical ||
                   verdict.relation == eval::Relation::complementary;
    }
    // Empty records were dropped while reading, so they do not help to reach --min-pairs.
    const auto pairs = static_cast<std::int64_t>(output.pairs.size());
    suite::printLine(stdout, "anchorpick: " + std::to_string(truePairs) + " of " +
                                 std::to_string(pairs) +
                                 " reported pairs truly identical or complementary");
    if (s.minPairs && pairs < *s.minPairs)
      failures.push_back("anchorpick reported " + std::to_string(pairs) + " pairs, fewer than " +
                         std::to_string(*s.minPairs));
    // With no pairs at all this is 0 < 0 and passes; demanding that there are some is the task of
    // --min-pairs.
    if (s.requireTruePairs && truePairs < pairs)
      failures.push_back(std::to_string(pairs - truePairs) +
                         " reported pairs are neither identical nor complementary");
  }

  if (!s.gapfill.empty()) {
    const eval::ProgramOutput output = eval::readProgramOutput(s.gapfill);
    const std::int64_t templateCell = templateCellOf(output, s.gapfill);
    // In this mode the printed vector is the sole source of the inferred genotypes, so it cannot
    // be left out.
    if (!output.genotypes) suite::fail(s.gapfill + ": no genotype vector line");
    const eval::InferenceStats inferred =
        eval::evaluateInference(truth, map, matrix, templateCell, *output.genotypes);
    suite::printLine(stdout, eval::inferenceReport(inferred));
    checkInference(inferred, s.minInferAccuracy, "inference accuracy", failures);
  }

  if (!s.gapfillAll.empty()) {
    const eval::ProgramOutput output = eval::readProgramOutput(s.gapfillAll);
    const std::int64_t templateCell = templateCellOf(output, s.gapfillAll);
    const eval::SnpTable table = eval::readSnpTable(s.gapfillTable);
    // Comes before the scoring, so that evaluateInference sees a table already checked against
    // this matrix, annotation and template cell.
    eval::checkSnpTable(map, matrix, annotation, templateCell, table, s.gapfillTable);
    // Without --quiet-vector the run printed the vector too; it must be the table's.
    if (output.genotypes && *output.genotypes != table.genotypes)
      suite::fail(s.gapfillAll + ": the genotype vector differs from " + s.gapfillTable);
    // Scored from the table, since the printed vector may be absent; where it is present it has
    // just been found equal.
    const eval::InferenceStats inferred =
        eval::evaluateInference(truth, map, matrix, templateCell, table.genotypes);
    suite::printLine(stdout, eval::inferenceReport(inferred, "gapfill --all"));
    checkInference(inferred, s.minAllAccuracy, "gapfill --all accuracy", failures);
  }

  if (!s.haplomap.empty()) {
    // s.inPrefix cannot be empty here, as parse() falls back to the haplomap prefix.
    const eval::HaplomapEvaluation scores = eval::evaluateHaplomap(
        truth, map, s.annotation, barcodes, eval::haplomapFiles(s.inPrefix, s.haplomap));
    for (const std::string& line : eval::haplomapReport(truth, scores))
      suite::printLine(stdout, line);
    if (!s.metrics.empty()) {
      // Written before the minimums are tested, so a run that fails its checks still leaves its
      // figures behind. commit() follows the last line, so an error while writing leaves the file
      // uncommitted.
      suite::ReplacingFile out(s.metrics);
      for (const std::string& line : eval::haplomapMetrics(truth, scores))
        out.out().writeLine(line);
      out.commit();
    }
    // Ties each minimum to its label and figure. The figures are computed whether or not a minimum
    // was set; the loop skips the unset ones.
    const std::pair<const std::optional<double>*, std::pair<const char*, double>> checks[] = {
        {&s.minPhasingAccuracy, {"phasing accuracy", eval::phasingAccuracy(scores.overall)}},
        {&s.minCompleteness, {"completeness", eval::completeness(scores.overall)}},
        {&s.minImputationAccuracy,
         {"imputation accuracy", eval::imputationAccuracy(scores.overall)}},
        {&s.minCrossoverRecall, {"crossover recall", eval::crossoverRecall(scores.overall)}},
        {&s.minCrossoverPrecision,
         {"crossover precision", eval::crossoverPrecision(scores.overall)}},
        {&s.minDoubletRecall, {"doublet recall", eval::doubletRecall(scores.doublets)}}};
    for (const auto& [minimum, figure] : checks) {
      if (!minimum->has_value()) continue;
      const auto& [name, value] = figure;
      // A negative figure stands for no value: it fails whatever the minimum and is shown as
      // "n/a". A completeness of 0.8765 against 0.9 reads "haplomap completeness 0.8765 is below
      // 0.9".
      if (value < 0 || value < **minimum) {
        char shown[32] = "n/a";
        if (value >= 0) std::snprintf(shown, sizeof shown, "%.4f", value);
        failures.push_back(std::string("haplomap ") + name + " " + shown + " is below " +
                           threshold(**minimum));
      }
    }
  }

  // All failures are listed before the run ends, so one run shows every missed minimum.
  for (const std::string& failure : failures) suite::printLine(stdout, "check failed: " + failure);
  // Tells "all checks held" from "no check was asked for"; the latter prints neither verdict. The
  // optionals test as given or not, so a minimum of 0 counts. A new check must be added here, or
  // its success goes unreported.
  const bool checked = s.minCallAccuracy || s.minInferAccuracy || s.minAllAccuracy || s.minPairs ||
                       s.requireTruePairs || s.minPhasingAccuracy || s.minCompleteness ||
                       s.minImputationAccuracy || s.minCrossoverRecall || s.minCrossoverPrecision ||
                       s.minDoubletRecall;
  if (!failures.empty()) suite::fail("evaluation: checks failed");
  if (checked) suite::printLine(stdout, "checks passed");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{
      "Holds snptally's calls, anchorpick's pairs, gapfill's inferred genotypes (its first\n"
      "SNPs, or with --gapfill-all a complete imputation) and haplomap's donor haplotypes,\n"
      "gametes, crossovers and doublets (--haplomap) against the simulator's truth and prints\n"
      "a short report. With check options it ends with status 1\n"
      "when a check fails."};
  Settings settings;
  // Status 0 ends the process here as well, since after a help request there is nothing to
  // evaluate.
  if (int status = parse(app, settings, argc, argv); status >= 0) return status;
  // The readers and the final verdict signal failure through suite::fail rather than a return
  // value, so evaluate() has to run inside runMain.
  return suite::runMain([&] { return evaluate(settings); });
}
