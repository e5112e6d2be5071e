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
  double crossovers = 1.0;       // mean crossovers per gamete and chromosome
  std::int64_t hotspots = 0;     // stretches of 1 % of a chromosome at 10 times the rate
  double centreDip = 0;          // the rate at a chromosome's centre is 1 - dip of the arms'
  double interference = 1;       // gamma shape of the gaps between crossovers (1: Poisson)
  std::string distortion;        // CHROM:START-END, or empty
  double distortionShare = 0.5;  // share of gametes on haplotype 0 at the stretch's centre
  double nonHet = 0;             // share of panel SNPs homozygous in the donor (REF or ALT)
  double ambient = 0;            // share of a listed cell's reads drawn from the pool's gametes
  std::int64_t vcfIndels = 0;    // indel records in the VCF, which no read shows
  double aneuploid = 0;          // share of single cells with a chromosome gained or lost
  std::int64_t donors = 1;       // donors whose gametes share the pool (the VCF is the first's)
  double errorRate = 0.005;      // per sequenced base
  double dupRate = 0.02;         // chance that a read has a PCR duplicate
  double doublets = 0.1;         // share of barcodes holding two gametes
  double lowMapqRate = 0.03;     // reads with MAPQ below 20
  double lowBaseqRate = 0.10;    // bases whose quality lies around 13 (8 to 18)
  double clipRate = 0.05;        // reads with a soft clip
  double indelRate = 0.02;       // reads with a small insertion or deletion
  double noCbRate = 0.01;        // reads without a CB tag
  double decoyRate = 0.02;       // share of reads from barcodes not in the list
  std::int64_t decoys = 5;       // barcodes not in the list
  int threads = 2;               // compression threads for the BAM
  std::string out = ".";
};

// A stretch given by --distortion: chromosome index and 1-based bounds.
struct Stretch {
  std::int64_t chromosome = -1;  // -1: none
  std::int64_t start = 0, end = 0;
};
// Parses --distortion against the chromosomes the options make; throws
// FatalError with status 2 when it names none of them or lies outside.
Stretch distortionStretch(const Options& options);

// Sets every noise rate (not the sequencing error rate) to 0.
void disableNoise(Options& options);

// Checks the combinations that single ranges cannot; throws FatalError with
// status 2 naming the offending option.
void validateOptions(const Options& options);

// The options that shape the data, one "--name value" per line (the output
// directory is left out so that the files do not depend on it).
std::string describeOptions(const Options& options);

}  // namespace sim
