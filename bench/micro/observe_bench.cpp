// Allele observation at a SNP: observeRead over reads held in memory, and
// findGtNodes with its index query per SNP, as snptally's walk calls it.

#include <benchmark/benchmark.h>
#include <htslib/sam.h>

#include <memory>
#include <string>
#include <vector>

#include "data.hpp"
#include "fragments/gtnodes.hpp"
#include "hts/alignment.hpp"
#include "hts/variant.hpp"
#include "simulate.hpp"
#include "snptally/barcodes.hpp"
#include "snptally/driver.hpp"

namespace {

// A simulated data set in the demo's shape, made once: 10 cells at coverage
// 1.5 on 500 kb with 4000 SNPs (about 15 reads over each SNP).
struct SimulatedSet {
  bench::ScratchDir dir;
  std::string bam, vcf;
  suite::BarcodeTable barcodes;

  SimulatedSet() {
    sim::Options options;
    options.seed = 42;
    options.cells = 10;
    options.coverage = 1.5;
    options.chromLength = 500'000;
    options.snps = 4'000;
    options.threads = 1;
    options.out = dir.path();
    sim::simulate(options);
    const snptally::SnptallySettings settings;
    bam = dir / settings.bam_file;
    vcf = dir / settings.vcf_file;
    barcodes = snptally::loadBarcodeTable(dir / settings.barcode_file).table;
  }
};

const SimulatedSet& simulatedSet() {
  static const SimulatedSet set;
  return set;
}

// snptally's own read filters.
suite::ReadFilters snptallyFilters(const suite::BarcodeTable& barcodes) {
  static const snptally::SnptallySettings s;
  return {&s.reads, &barcodes};
}

struct RecordFree {
  void operator()(bam1_t* b) const { bam_destroy1(b); }
};
using Record = std::unique_ptr<bam1_t, RecordFree>;

// One SNP with copies of the reads its region query yields.
struct SnpReads {
  std::string chrom;
  suite::SnpSite site;
  std::vector<Record> reads;
};

std::vector<SnpReads> readsOverSnps(const SimulatedSet& set) {
  hts::AlignmentReader reader;
  hts::VariantReader variants;
  if (!reader.open(set.bam, 1, "r", nullptr, true) || !variants.open(set.vcf, "r", {}, 1))
    throw std::runtime_error("cannot open the simulated set");
  std::vector<SnpReads> snps;
  for (std::int64_t index = 0; variants.next(); ++index) {
    SnpReads snp;
    snp.chrom = std::string(hts::CHROM(variants));
    const bcf1_t& v = *variants.record;
    snp.site = {{}, hts::POS(v), hts::REF(v)[0], hts::firstALT(v)[0], index};
    hts::query(reader, snp.chrom, snp.site.position - 1, snp.site.position,
               [&](const bam1_t& read) { snp.reads.emplace_back(bam_dup1(&read)); });
    snps.push_back(std::move(snp));
  }
  for (SnpReads& snp : snps) snp.site.chrom = snp.chrom;
  return snps;
}

// Items are reads observed.
void observeRead(benchmark::State& state) {
  const SimulatedSet& set = simulatedSet();
  const std::vector<SnpReads> snps = readsOverSnps(set);
  const suite::ReadFilters filters = snptallyFilters(set.barcodes);
  std::int64_t reads = 0;
  for (const SnpReads& snp : snps) reads += static_cast<std::int64_t>(snp.reads.size());
  for (auto _ : state) {
    for (const SnpReads& snp : snps) {
      suite::SnpObservation observation;
      for (const Record& read : snp.reads)
        suite::observeRead(*read, snp.site, filters, observation);
      benchmark::DoNotOptimize(
          suite::finishObservation(std::move(observation), 5, filters.reads->maxTotalReads));
    }
  }
  state.SetItemsProcessed(state.iterations() * reads);
  state.counters["reads/SNP"] =
      static_cast<double>(reads) / static_cast<double>(std::max<std::size_t>(snps.size(), 1));
}
BENCHMARK(observeRead)->Unit(benchmark::kMillisecond);

// The whole variant walk's observation step with range(0) decompression
// threads per reader (snptally uses 1); items are SNPs, timed on the wall
// clock because the decompression runs on htslib's own threads.
void findGtNodes(benchmark::State& state) {
  const SimulatedSet& set = simulatedSet();
  const suite::ReadFilters filters = snptallyFilters(set.barcodes);
  const int threads = static_cast<int>(state.range(0));
  hts::AlignmentReader reader;
  if (!reader.open(set.bam, threads, "r", nullptr, true))
    throw std::runtime_error("cannot open " + set.bam);
  std::int64_t snps = 0;
  for (auto _ : state) {
    hts::VariantReader variants;
    if (!variants.open(set.vcf, "r", {}, threads))
      throw std::runtime_error("cannot open " + set.vcf);
    std::int64_t index = 0;
    while (variants.next()) {
      benchmark::DoNotOptimize(suite::findGtNodes(variants, index++, reader, filters));
    }
    snps = index;
  }
  state.SetItemsProcessed(state.iterations() * snps);
}
BENCHMARK(findGtNodes)->Arg(0)->Arg(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
