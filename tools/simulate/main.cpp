// simulate: reads of haploid gametes of an F1 hybrid with known truth, in the
// layout that snptally reads.

#include <CLI/CLI.hpp>

#include <iostream>

#include "simulate.hpp"
#include "utils/output.hpp"

namespace {

// Binds each option to a field of o, so the values o holds on entry are the defaults, and
// capture_default_str puts them into the help text. Returns -1 when the run should go on,
// otherwise the exit status. The checks here see one value at a time; relations between options
// are left to sim::validateOptions.
int parse(CLI::App& app, sim::Options& o, int argc, char** argv) {
  // Held apart from Options because the flag is no setting of its own: it only triggers
  // disableNoise after parsing.
  bool noNoise = false;
  // The limit of 0.999 refuses a rate of 1, unlike shares such as --doublets, which may reach 1.
  auto rate = CLI::Range(0.0, 0.999);
  app.add_option("--seed", o.seed, "seed of all random draws")->capture_default_str();
  app.add_option("--cells", o.cells, "barcodes in the list")
      ->capture_default_str()
      ->check(CLI::Range(std::int64_t{1}, std::int64_t{1'000'000}));
  app.add_option("--chromosomes", o.chromosomes,
                 "chromosomes chr1 .. chrN, sharing --chrom-length and --snps evenly")
      ->capture_default_str()
      ->check(CLI::Range(std::int64_t{1}, std::int64_t{1000}));
  // This is a total that the chromosomes divide among them, so raising --chromosomes alone makes
  // each one shorter and can run into the --read-length check in validateOptions.
  app.add_option("--chrom-length", o.chromLength, "bases of all chromosomes together")
      ->capture_default_str()
      ->check(CLI::PositiveNumber);
  app.add_option("--snps", o.snps, "SNPs on all chromosomes together")
      ->capture_default_str()
      ->check(CLI::PositiveNumber);
  app.add_flag("--random-phase", o.randomPhase,
               "put ALT on a random donor haplotype at each SNP (otherwise always haplotype 1)");
  // The lower bound is above 0, so a coverage of 0 is refused here.
  app.add_option("--coverage", o.coverage, "mean read depth of each gamete")
      ->capture_default_str()
      ->check(CLI::Range(1e-9, 1000.0));
  app.add_option("--coverage-spread", o.coverageSpread,
                 "sigma of a log-normal spread of the coverage over cells (0: all equal)")
      ->capture_default_str()
      ->check(CLI::Range(0.0, 5.0));
  app.add_option("--read-length", o.readLength, "bases per read")
      ->capture_default_str()
      ->check(CLI::Range(std::int64_t{20}, std::int64_t{10'000}));
  app.add_option("--crossovers", o.crossovers,
                 "mean crossovers per gamete on each chromosome (Poisson)")
      ->capture_default_str()
      ->check(CLI::Range(0.0, 100.0));
  app.add_option(
         "--hotspots", o.hotspots,
         "stretches of 1 % of each chromosome at 10 times the rate (genetic map in the truth)")
      ->capture_default_str()
      ->check(CLI::Range(std::int64_t{0}, std::int64_t{1000}));
  app.add_option("--centre-dip", o.centreDip,
                 "the rate at each chromosome's centre is 1 - X of the arms' (a Gaussian dip)")
      ->capture_default_str()
      ->check(CLI::Range(0.0, 0.99));
  app.add_option("--interference", o.interference,
                 "gamma shape of the genetic gaps between a gamete's crossovers (1: Poisson)")
      ->capture_default_str()
      ->check(CLI::Range(0.1, 100.0));
  // Taken as plain text without a check, because whether the stretch is valid depends on
  // --chromosomes and --chrom-length, which may follow later on the command line.
  // distortionStretch parses it once all options are known.
  app.add_option("--distortion", o.distortion,
                 "CHROM:START-END: a stretch whose centre shows haplotype 0 in a chosen share");
  // Any share other than 0.5 is refused by validateOptions unless --distortion is given too.
  app.add_option("--distortion-share", o.distortionShare,
                 "share of gametes on haplotype 0 at the --distortion stretch's centre")
      ->capture_default_str()
      ->check(CLI::Range(0.0, 1.0));
  app.add_option("--non-het", o.nonHet,
                 "share of panel SNPs not heterozygous in the donor (half hom-REF, half hom-ALT)")
      ->capture_default_str()
      ->check(CLI::Range(0.0, 1.0));
  app.add_option("--ambient", o.ambient,
                 "share of each listed cell's reads that come from a random gamete of the pool")
      ->capture_default_str()
      ->check(CLI::Range(0.0, 0.999));
  app.add_option("--aneuploid", o.aneuploid,
                 "share of single cells whose gamete gained (both homologs) or lost one chromosome")
      ->capture_default_str()
      ->check(CLI::Range(0.0, 1.0));
  app.add_option("--donors", o.donors,
                 "donors whose gametes share the pool; the VCF and phase are the first's")
      ->capture_default_str()
      ->check(CLI::Range(std::int64_t{1}, std::int64_t{16}));
  app.add_option("--vcf-indels", o.vcfIndels,
                 "indel records added to the VCF between the SNPs (no read shows them)")
      ->capture_default_str()
      ->check(CLI::Range(std::int64_t{0}, std::int64_t{10'000'000}));
  app.add_option("--error-rate", o.errorRate, "sequencing error rate per base")
      ->capture_default_str()
      ->check(rate);
  app.add_option("--dup-rate", o.dupRate, "chance that a read has a PCR duplicate (flag 0x400)")
      ->capture_default_str()
      ->check(rate);
  app.add_option("--doublets", o.doublets, "share of barcodes holding two gametes")
      ->capture_default_str()
      ->check(CLI::Range(0.0, 1.0));
  app.add_option("--low-mapq-rate", o.lowMapqRate, "share of reads with MAPQ below 20")
      ->capture_default_str()
      ->check(rate);
  app.add_option("--low-baseq-rate", o.lowBaseqRate,
                 "share of bases with quality 8 to 18, around the limit 13")
      ->capture_default_str()
      ->check(rate);
  app.add_option("--clip-rate", o.clipRate, "share of reads with a soft clip")
      ->capture_default_str()
      ->check(rate);
  app.add_option("--indel-rate", o.indelRate,
                 "share of reads with a 1 to 3 base insertion or deletion (some at SNPs)")
      ->capture_default_str()
      ->check(rate);
  app.add_option("--no-cb-rate", o.noCbRate, "share of reads without a CB tag")
      ->capture_default_str()
      ->check(rate);
  app.add_option("--decoy-rate", o.decoyRate, "share of reads whose barcode is not in the list")
      ->capture_default_str()
      ->check(rate);
  // Zero is allowed here, but validateOptions accepts it only when --decoy-rate is 0, which
  // --no-noise also brings about.
  app.add_option("--decoys", o.decoys, "barcodes not in the list")
      ->capture_default_str()
      ->check(CLI::Range(std::int64_t{0}, std::int64_t{100'000}));
  // Covers the rates that disableNoise resets. Settings such as --doublets, --ambient, --aneuploid
  // and --coverage-spread keep their values.
  app.add_flag("--no-noise", noNoise, "set every noise rate above to 0 (not --error-rate)");
  app.add_option("--threads", o.threads, "compression threads for the BAM")
      ->capture_default_str()
      ->check(CLI::Range(1, 64));
  app.add_option("--out", o.out, "directory that receives data/")->capture_default_str();
  try {
    // CLI11 also throws for --help, so the handler below serves both help and real errors.
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // app.exit prints the message and returns 0 for help but various codes for errors. These are
    // folded into 2, the same code options.cpp hands to suite::fail, so bad usage looks alike
    // wherever it is found.
    return app.exit(e) == 0 ? 0 : 2;
  }
  // Runs after parsing so that --no-noise wins over a rate given explicitly, in whatever order
  // they stand: --no-noise --dup-rate 0.2 ends with a duplicate rate of 0.
  if (noNoise) sim::disableNoise(o);
  // A negative value cannot be mistaken for the 0 of a successful --help, which must end the
  // program.
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{
      "Simulates reads of haploid gametes of an F1 hybrid on chr1 (or chr1 .. chrN), with their\n"
      "truth, in the layout that snptally reads: DIR/data/WC_CNV_42/, DIR/data/swapped/ and "
      "DIR/data/truth/."};
  sim::Options options;
  // Parsing stays outside runMain since parse has already reported its errors and chosen the
  // status; only -1 passes on to the simulation.
  if (int status = parse(app, options, argc, argv); status >= 0) return status;
  return suite::runMain([&] {
    // Must come before simulate, as the single-value checks in parse let through combinations that
    // do not fit together, such as more chromosomes than SNPs.
    sim::validateOptions(options);
    const sim::ReadCounts counts = sim::simulate(options);
    suite::printLine(stdout, "simulated " + std::to_string(counts.reads) + " reads of " +
                                 std::to_string(options.cells) + " cells at " +
                                 std::to_string(options.snps) + " SNPs under " + options.out +
                                 "/data");
    return 0;
  });
}
