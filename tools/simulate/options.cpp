#include "options.hpp"

#include <cstdio>

#include "utils/error.hpp"

namespace sim {

void disableNoise(Options& options) {
  options.dupRate = 0;
  options.lowMapqRate = 0;
  options.lowBaseqRate = 0;
  options.clipRate = 0;
  options.indelRate = 0;
  options.noCbRate = 0;
  options.decoyRate = 0;
}

void validateOptions(const Options& options) {
  // snptally handles positions as 32-bit numbers.
  if (options.chromLength > 2'147'483'647)
    suite::fail("--chrom-length: at most 2147483647 bases", 2);
  // The shortest chromosome is the last one.
  if (options.chromLength / options.chromosomes < options.readLength + 10)
    suite::fail(options.chromosomes > 1
                    ? "--chrom-length: each of the --chromosomes must exceed --read-length by at "
                      "least 10 bases"
                    : "--chrom-length: must exceed --read-length by at least 10 bases",
                2);
  if (options.snps > options.chromLength)
    suite::fail("--snps: more SNPs than bases on the chromosome", 2);
  if (options.chromosomes > options.snps)
    suite::fail("--chromosomes: more chromosomes than SNPs", 2);
  if (options.decoyRate > 0 && options.decoys < 1)
    suite::fail("--decoys: at least one decoy barcode is needed when --decoy-rate is above 0", 2);
}

std::string describeOptions(const Options& o) {
  char text[1024];
  std::snprintf(text, sizeof text,
                "--seed %llu\n--cells %lld\n--chrom-length %lld\n--snps %lld\n--coverage %.12g\n"
                "--coverage-spread %.12g\n--read-length %lld\n--crossovers %.12g\n"
                "--error-rate %.12g\n--dup-rate %.12g\n--doublets %.12g\n--low-mapq-rate %.12g\n"
                "--low-baseq-rate %.12g\n--clip-rate %.12g\n--indel-rate %.12g\n"
                "--no-cb-rate %.12g\n--decoy-rate %.12g\n--decoys %lld\n",
                static_cast<unsigned long long>(o.seed), static_cast<long long>(o.cells),
                static_cast<long long>(o.chromLength), static_cast<long long>(o.snps), o.coverage,
                o.coverageSpread, static_cast<long long>(o.readLength), o.crossovers, o.errorRate,
                o.dupRate, o.doublets, o.lowMapqRate, o.lowBaseqRate, o.clipRate, o.indelRate,
                o.noCbRate, o.decoyRate, static_cast<long long>(o.decoys));
  // Options added later are listed only when they change the data, so that
  // a run without them describes itself as it always did.
  std::string description = text;
  if (o.chromosomes > 1) description += "--chromosomes " + std::to_string(o.chromosomes) + "\n";
  if (o.randomPhase) description += "--random-phase\n";
  return description;
}

}  // namespace sim
