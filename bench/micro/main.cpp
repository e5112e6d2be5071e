// The micro-benchmarks' entry: htslib is bound first, as in the programs.

#include <benchmark/benchmark.h>

#include "hts/htslib.hpp"
#include "utils/output.hpp"

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 2;
  return suite::runMain([] {
    hts::loadHtslib("libhts.so", hts::Scope::full);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
  });
}
