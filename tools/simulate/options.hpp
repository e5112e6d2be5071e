#pragma once

#include <cstdint>
#include <string>

namespace sim {

// Everything a simulation run depends on. The defaults make a small data set
// whose total depth at a SNP lies mostly inside snptally's 5 to 30 window and
// whose better cells share thousands of called SNPs.
struct Options {
  std::uint64_t seed = 42;
  std::int64_t cells = 12;
  std::int64_t chromosomes = 1;          // chr1 .. chrN share the length and the SNPs
  std::int64_t chromLength = 2'000'000;  // all chromosomes together
  std::int64_t snps = 20'000;            // all chromosomes together
  bool randomPhase = false;              // ALT on a random donor haplotype at each SNP
  double coverage = 1.25;                // mean read depth per gamete
  double coverageSpread = 0;             // sigma of the log-normal spread of coverage over cells
  std::int64_t readLength = 150;
  double crossovers = 1.0;     // mean crossovers per gamete and chromosome
  double errorRate = 0.005;    // per sequenced base
  double dupRate = 0.02;       // chance that a read has a PCR duplicate
  double doublets = 0.1;       // share of barcodes holding two gametes
  double lowMapqRate = 0.03;   // reads with MAPQ below 20
  double lowBaseqRate = 0.10;  // bases whose quality lies around 13 (8 to 18)
  double clipRate = 0.05;      // reads with a soft clip
  double indelRate = 0.02;     // reads with a small insertion or deletion
  double noCbRate = 0.01;      // reads without a CB tag
  double decoyRate = 0.02;     // share of reads from barcodes not in the list
  std::int64_t decoys = 5;     // barcodes not in the list
  int threads = 2;             // compression threads for the BAM
  std::string out = ".";
};

// Sets every noise rate (not the sequencing error rate) to 0.
void disableNoise(Options& options);

// Checks the combinations that single ranges cannot; throws FatalError with
// status 2 naming the offending option.
void validateOptions(const Options& options);

// The options that shape the data, one "--name value" per line (the output
// directory is left out so that the files do not depend on it).
std::string describeOptions(const Options& options);

}  // namespace sim
