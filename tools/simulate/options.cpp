/*
 * Checks the simulator's options as a whole and writes them out as text. The command line fills an
 * Options, disableNoise may then clear its noise rates, and validateOptions tests the relations
 * between fields before a simulation starts. distortionStretch both parses the --distortion text
 * and checks it, so validation simply calls it. Bad input is reported through suite::fail with
 * code 2.
 */
#include "options.hpp"

#include <cstdio>
#include <cstdlib>

#include "utils/error.hpp"

namespace sim {

// errorRate and the number of decoys stay as they are. A new noise rate has to be reset here as
// well, or --no-noise will not affect it.
void disableNoise(Options& options) {
  options.dupRate = 0;
  options.lowMapqRate = 0;
  options.lowBaseqRate = 0;
  options.clipRate = 0;
  options.indelRate = 0;
  options.noCbRate = 0;
  options.decoyRate = 0;
}

// An empty option yields a default Stretch. The code after each bad() call counts on suite::fail
// not returning, since it goes on to use the colon, the dash or the chromosome.
Stretch distortionStretch(const Options& options) {
  Stretch stretch;
  if (options.distortion.empty()) return stretch;
  const std::string& text = options.distortion;
  const auto colon = text.rfind(':');
  // The dash is searched from the colon on, so one in the name does no harm. In "chr2:100-200" the
  // colon is at 4 and the dash at 8, which gives 100 and 200.
  const auto dash = text.find('-', colon == std::string::npos ? 0 : colon);
  auto bad = [&](const std::string& why) {
    suite::fail("--distortion: " + why + " in '" + text + "' (CHROM:START-END)", 2);
  };
  if (colon == std::string::npos || dash == std::string::npos) bad("no CHROM:START-END");
  const std::string name = text.substr(0, colon);
  for (std::int64_t c = 0; c < options.chromosomes; ++c)
    if (name == "chr" + std::to_string(c + 1)) stretch.chromosome = c;
  // Relies on a new Stretch holding a negative chromosome, which remains when no name matches.
  if (stretch.chromosome < 0) bad("no chromosome " + name);
  auto number = [&](const std::string& digits) {
    char* end = nullptr;
    const long long value = std::strtoll(digits.c_str(), &end, 10);
    // Empty text is tested separately because strtoll would turn it into 0 with nothing left over.
    // A number too large comes back as the largest long long and fails the length test below.
    if (digits.empty() || *end != '\0' || digits[0] == '-' || digits[0] == '+') bad("no position");
    return static_cast<std::int64_t>(value);
  };
  stretch.start = number(text.substr(colon + 1, dash - colon - 1));
  stretch.end = number(text.substr(dash + 1));
  // The chromosome's length as makeStudy gives it.
  const std::int64_t length = options.chromLength / options.chromosomes +
                              (stretch.chromosome < options.chromLength % options.chromosomes);
  // Positions are 1-based with both ends included. With 1000 bases on 3 chromosomes the first has
  // 334 and the others 333, so chr2:1-334 is refused.
  if (stretch.start < 1 || stretch.start > stretch.end || stretch.end > length)
    bad("positions outside 1 to " + std::to_string(length) + " or START after END");
  return stretch;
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
  // An even share needs at least one SNP per chromosome.
  if (options.chromosomes > options.snps)
    suite::fail("--chromosomes: more chromosomes than SNPs", 2);
  if (options.decoyRate > 0 && options.decoys < 1)
    suite::fail("--decoys: at least one decoy barcode is needed when --decoy-rate is above 0", 2);
  // 0.5 is exact in binary, so comparing it directly works; it counts as the share not being set.
  if (options.distortionShare != 0.5 && options.distortion.empty())
    suite::fail("--distortion-share: needs --distortion CHROM:START-END", 2);
  // Called only for its checks; the result is dropped.
  distortionStretch(options);
}

// Gives one flag per line with its value. --threads and --out are not listed. Numbers carry up to
// 12 significant digits, so values that differ only beyond those read the same.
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
  char number[64];
  // Counts pass through here as doubles; %.12g prints them in full up to 12 digits, enough for the
  // 10000000 that --vcf-indels allows.
  auto add = [&](const char* name, double value) {
    std::snprintf(number, sizeof number, " %.12g\n", value);
    description += name;
    description += number;
  };
  if (o.hotspots > 0) add("--hotspots", static_cast<double>(o.hotspots));
  if (o.centreDip > 0) add("--centre-dip", o.centreDip);
  if (o.interference != 1) add("--interference", o.interference);
  if (o.nonHet > 0) add("--non-het", o.nonHet);
  if (o.ambient > 0) add("--ambient", o.ambient);
  if (o.aneuploid > 0) add("--aneuploid", o.aneuploid);
  if (o.donors > 1) add("--donors", static_cast<double>(o.donors));
  if (o.vcfIndels > 0) add("--vcf-indels", static_cast<double>(o.vcfIndels));
  // The share is listed with the stretch even at 0.5, because it then takes part in the data.
  if (!o.distortion.empty()) {
    description += "--distortion " + o.distortion + "\n";
    add("--distortion-share", o.distortionShare);
  }
  return description;
}

}  // namespace sim
