/*
 * Turns the command line into one settings object and works out the input files behind each
 * --in-prefix. settingsFrom parses first, then rejects combinations that a check on a single
 * option cannot see, derives the fields that depend on whether an option was given, and last calls
 * resolveInputs once per prefix, each time on a fresh copy of the explicitly given paths.
 * resolveInputs tests some files for existence but reads none. Faults found after parsing go
 * through usage, which does not return, so the first one met is the one reported.
 */
#include "options.hpp"

#include <sys/stat.h>

#include <utility>

#include "cli/cli.hpp"
#include "utils/error.hpp"

namespace haplomap {

namespace {

// True for whatever stat can reach, a directory included; a failing stat, for example for lack of
// permission on the way, counts as absent.
bool exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

// Status 2 is the usage error of the help's footer, apart from 1 for data and file errors.
[[noreturn]] void usage(const std::string& message) {
  suite::fail("haplomap: " + message + " (see --help)", 2);
}

}  // namespace

// An explicit path wins over the prefix because only empty paths are filled in. An empty inPrefix
// means that none was given, so whatever is needed must then already be in paths.
void resolveInputs(const std::string& inPrefix, InputPaths& paths) {
  paths.inPrefix = inPrefix;
  const auto take = [&](std::string& path, const char* suffix, const char* option) {
    if (!path.empty()) return;
    if (inPrefix.empty()) usage(std::string(option) + " is needed when --in-prefix is not given");
    // Existence is not checked here: a missing matrix still yields a path.
    path = inPrefix + suffix;
  };
  // snptally --sparse writes the reads of every cell at a row, mixed cells
  // included, beside the matrices of called cells: those are the ones to
  // read, since mixed cells are what shows doublets and ambient reads.
  const bool everyCell = paths.total.empty() && paths.alt.empty() && !inPrefix.empty() &&
                         exists(inPrefix + "_cellTotalMtx.mtx") &&
                         exists(inPrefix + "_cellAltMtx.mtx");
  // The two matrices switch names together, and only when neither was given and both every-cell
  // files exist. With --alt x.mtx and prefix P, the total is P_totalMtx.mtx even if
  // P_cellTotalMtx.mtx is there.
  take(paths.total, everyCell ? "_cellTotalMtx.mtx" : "_totalMtx.mtx", "--total");
  take(paths.alt, everyCell ? "_cellAltMtx.mtx" : "_AltMtx.mtx", "--alt");
  if (!paths.snps.empty() && !paths.snpAnnot.empty())
    usage("--snps and --snp-annot exclude each other");
  // Either SNP option alone settles the table, and the prefix is then not consulted for the other,
  // so at most one of the two paths is set on return.
  if (paths.snps.empty() && paths.snpAnnot.empty()) {
    if (inPrefix.empty()) usage("--snps or --snp-annot is needed when --in-prefix is not given");
    // The annotation is taken only when it exists and the table does not; with both or neither
    // present, the path is P_snps.tsv.
    if (exists(inPrefix + "_snps.tsv") || !exists(inPrefix + "_snpAnnot.txt"))
      paths.snps = inPrefix + "_snps.tsv";
    else
      paths.snpAnnot = inPrefix + "_snpAnnot.txt";
  }
  // Barcodes are optional: without the option and the file the path stays empty, and no error is
  // raised.
  if (paths.barcodes.empty() && !inPrefix.empty() && exists(inPrefix + "_barcodes.tsv"))
    paths.barcodes = inPrefix + "_barcodes.tsv";
}

// The order matters: app.count and the flags' variables mean something only after parsing, and the
// paths are resolved last, so contradictory options are reported before a missing path is.
std::optional<HaplomapSettings> settingsFrom(int argc, char** argv) {
  HaplomapSettings settings;
  ModelSettings& model = settings.model;
  std::vector<std::string> inPrefixes;
  // Holds only what the options name, never a path derived from a prefix; every input starts as a
  // copy of it.
  InputPaths given;
  // The negative flags are kept apart from the settings they act on and are merged in after
  // parsing.
  bool noMatrix = false, noDoubletModel = false;
  CLI::App app;
  app.name("haplomap");
  suite::describeProgram(
      app,
      "haplomap phases a heterozygous donor's two haplotypes from the read counts of many "
      "gametes (sperm cells) at its SNPs, gives every gamete its haplotype at every phased "
      "SNP, calls each gamete's crossovers, and flags doublets and cells too sparse to place. "
      "It reads snptally's total and ALT count matrices with the SNP table, handles each "
      "chromosome on its own, and needs no deep cell.");
  // A CLI11 option bound to a vector would otherwise accept several values after one flag; this
  // way each --in-prefix takes a single one and has to be repeated.
  app.add_option("--in-prefix", inPrefixes,
                 "prefix of snptally's files: P_cellTotalMtx.mtx and P_cellAltMtx.mtx (every "
                 "cell's reads, which snptally --sparse writes) or else P_totalMtx.mtx and "
                 "P_AltMtx.mtx, P_snps.tsv (or "
                 "P_snpAnnot.txt, one unnamed chromosome) and P_barcodes.tsv when present; "
                 "repeat it for inputs of the same cells in the same columns (one per "
                 "chromosome, say), read as one study in the order given")
      ->allow_extra_args(false)
      ->type_name("P");
  app.add_option("-o,--out-prefix", settings.outPrefix,
                 "prefix of the outputs: Q_haplotypes.tsv, Q_crossovers.tsv, Q_segments.tsv, "
                 "Q_gamete_cells.tsv and Q_donor.vcf.gz with its index Q_donor.vcf.gz.csi "
                 "(Q_gametes.mtx with --matrix)")
      ->type_name("Q")
      ->required();
  app.add_option("--total", given.total, "total read count matrix (overrides P)")
      ->type_name("FILE");
  app.add_option("--alt", given.alt, "ALT read count matrix (overrides P)")->type_name("FILE");
  app.add_option("--snps", given.snps,
                 "SNP table with the header CHROM POS ID REF ALT (overrides P)")
      ->type_name("FILE");
  app.add_option("--snp-annot", given.snpAnnot,
                 "SNP annotation with the header POS REF ALT, one chromosome (overrides P)")
      ->type_name("FILE");
  app.add_option("--barcodes", given.barcodes,
                 "barcodes, one per line in matrix column order (overrides P)")
      ->type_name("FILE");
  app.add_option("-@,--threads", model.threads,
                 "threads for the starting windows, the cells' models and the matrix (1 to "
                 "1024); the output is the same for every count")
      ->type_name("N")
      ->transform(suite::integerIn(1, 1024));
  // Both ends are open, so 0 and 0.5 themselves are refused.
  app.add_option("--read-error", model.readError,
                 "chance that a read shows the other allele, also taken as the chance that a "
                 "cell's reads at a SNP are all wrong (0 to 0.5, open); without it each cell's "
                 "is learned from its reads")
      ->type_name("X")
      ->transform(suite::between(0.0, 0.5, suite::End::open, suite::End::open));
  app.add_option("--ambient", model.ambient,
                 "share of every cell's reads that come from the pool, fixed (0 to 0.5); "
                 "without it each cell's is learned from its reads")
      ->type_name("X")
      ->transform(suite::between(0.0, 0.5));
  // Only the lower end is open: 0 is refused and 1000 accepted.
  app.add_option("--crossovers", model.crossovers,
                 "expected crossovers per gamete and chromosome (above 0, at most 1000)")
      ->type_name("X")
      ->transform(suite::between(0.0, 1000.0, suite::End::open));
  app.add_option("--window-reads", model.windowReads,
                 "a gamete's reads in one window of the starting phase (2 to 1000000)")
      ->type_name("X")
      ->transform(suite::between(2.0, 1e6));
  app.add_option("--passes", model.passes,
                 "rounds of gamete paths and SNP phases at the least (3 to 1000); more follow "
                 "while switch errors in the phase are mended or sure phases still turn")
      ->type_name("N")
      ->transform(suite::integerIn(3, 1000));
  app.add_option("--doublet-llr", model.doubletLlr,
                 "a cell is a doublet when two gametes explain its reads better than one by "
                 "this log-likelihood (0 to 1e9)")
      ->type_name("X")
      ->transform(suite::between(0.0, 1e9));
  // This range also lets through values above 0 and up to 1, which are turned away after parsing.
  app.add_option(
         "--doublet-depth", model.doubletDepth,
         "a cell seen at more than X times the median cell's SNPs is a doublet when "
         "two gametes fit it at least as well as one, or on depth alone when single "
         "cells' depths are too even to reach X; 0 turns depth off (0, or above 1 up to 1e9)")
      ->type_name("X")
      ->transform(suite::between(0.0, 1e9));
  app.add_flag("--no-doublet-model", noDoubletModel,
               "doublets' reads do not count for the phase (by default they count where their "
               "two gametes agree)");
  // 0.5 is accepted, 1 is not: a finite phase score never makes a SNP entirely certain.
  app.add_option("--min-confidence", model.minConfidence,
                 "a SNP is phased when its phase is at least this likely (0.5 to 1, open)")
      ->type_name("X")
      ->transform(suite::between(0.5, 1.0, suite::End::closed, suite::End::open));
  app.add_option("--min-snps", model.minSnps,
                 "SNPs with one allele a cell needs to be placed; fewer make it sparse "
                 "(at least 1)")
      ->type_name("N")
      ->transform(suite::atLeast(1));
  app.add_option("--min-run", model.minRun,
                 "informative SNPs a haplotype run needs; shorter runs join their neighbours "
                 "(at least 1); without it 2, or 3 where the learned read error and half the "
                 "ambient share pass 1 %")
      ->type_name("N")
      ->transform(suite::atLeast(1));
  app.add_flag("--f1", model.knownPhase,
               "the donor is an F1 hybrid of two inbred strains (the VCF the ALT strain's "
               "against the reference): ALT is on haplotype 1 at every SNP. The phase is given, "
               "checked against the gametes (SNPs they contradict are phase_contradicted) and "
               "every gamete's path is called against it");
  app.add_option("--phased-vcf", settings.phasedVcf,
                 "the donor's VCF phased by trio or long reads: at each SNP row, the record "
                 "with its CHROM, POS, REF and ALT and a phased het GT a|b (haplotype 0 allele "
                 "a, haplotype 1 allele b) gives the phase, used as --f1 uses its own; rows "
                 "without one (absent, unphased, homozygous, missing) are not phased")
      ->type_name("FILE");
  app.add_option("--phased-sample", settings.phasedSample,
                 "the donor's sample in --phased-vcf (default: its only sample)")
      ->type_name("NAME");
  app.add_flag("--matrix", settings.writeMatrix,
               "also write Q_gametes.mtx, every kept cell's allele at every phased SNP (large: "
               "Q_segments.tsv holds the same)");
  // Has no effect of its own beyond the conflict with --matrix, since not writing the matrix is
  // the default.
  app.add_flag("--no-matrix", noMatrix, "do not write Q_gametes.mtx (the default)");
  app.add_flag("--open-intervals", settings.openIntervals,
               "leave the SNPs inside a crossover interval out of Q_segments.tsv and "
               "Q_gametes.mtx; there a cell's own read gives its allele when it shows one");
  bool noVcf = false;
  app.add_flag("--no-vcf", noVcf,
               "do not write Q_donor.vcf.gz and its index (a run on an annotation without "
               "chromosomes writes none)");
  app.add_flag("--posteriors", settings.writePosteriors,
               "also write Q_gamete_posteriors.mtx: for the entries Q_gametes.mtx has or would "
               "have, the chance that its allele is right");
  app.footer(
      "Doublets and sparse cells get no crossovers, segments or matrix entries; every cell is "
      "listed in Q_gamete_cells.tsv.\n"
      "Exit status: 0 success, 1 a data or file error, 2 a usage error.");
  if (!suite::parseCommandLine(app, argc, argv)) return std::nullopt;
  // 0 switches the depth rule off and 1.5 sets a limit, but 0.8 passes the option's own range and
  // is stopped here.
  if (model.doubletDepth > 0 && model.doubletDepth <= 1)
    usage("--doublet-depth must be 0 or above 1, got " + std::to_string(model.doubletDepth));
  if (model.knownPhase && !settings.phasedVcf.empty())
    usage("--f1 and --phased-vcf exclude each other: each gives the phase");
  // An empty sample name counts as not given, so the VCF's path is demanded only for a real name.
  if (!settings.phasedSample.empty() && settings.phasedVcf.empty())
    usage("--phased-sample names a sample of --phased-vcf, which is not given");
  if (noMatrix && settings.writeMatrix) usage("--matrix and --no-matrix exclude each other");
  model.doubletModel = !noDoubletModel;
  // What counts is whether the option was given, not its value: --ambient 0 fixes the share at 0
  // instead of having it learned.
  model.learnReadError = app.count("--read-error") == 0;
  model.learnAmbient = app.count("--ambient") == 0;
  // Lets later code tell a chosen run length from the default, even when the two are equal.
  model.minRunGiven = app.count("--min-run") > 0;
  settings.writeVcf = !noVcf;
  // With several prefixes one explicit path would be copied into every input, so that all of them
  // would read the same file; any such option is therefore refused. With one prefix or none,
  // explicit paths are fine.
  if (inPrefixes.size() > 1) {
    for (const auto& [path, option] :
         {std::pair(&given.total, "--total"), std::pair(&given.alt, "--alt"),
          std::pair(&given.snps, "--snps"), std::pair(&given.snpAnnot, "--snp-annot"),
          std::pair(&given.barcodes, "--barcodes")})
      if (!path->empty())
        usage(std::string(option) +
              " names one input's file and cannot go with more than one "
              "--in-prefix");
  }
  // An empty prefix stands for none, so that the loop below still runs once and builds the single
  // input from explicit paths, or reports the first one lacking.
  if (inPrefixes.empty()) inPrefixes.emplace_back();
  for (const std::string& inPrefix : inPrefixes) {
    // Inputs keep the order of the prefixes on the command line. The copy is made before
    // resolving, so paths found for one prefix do not carry over to the next: with prefixes A and
    // B, B's total is still empty when its turn comes.
    settings.inputs.push_back(given);
    resolveInputs(inPrefix, settings.inputs.back());
  }
  // VCF records need chromosome names.
  if (settings.inputs.front().snps.empty()) settings.writeVcf = false;
  return settings;
}

}  // namespace haplomap
