// Simulates a study, runs haplomap on it and prints its scores and time:
//   haplomap-check HAPLOMAP DIR [gametes] [snps] [coverage] [seed] [threads] [chromosomes]
//                  [haplomap options] [non-het share] [indel share]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "gamete_study.hpp"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr,
                 "usage: haplomap-check HAPLOMAP DIR [gametes] [snps] [coverage] [seed] [threads] "
                 "[chromosomes]\n");
    return 2;
  }
  gametestudy::StudySettings s;
  if (argc > 3) s.gametes = std::atoll(argv[3]);
  if (argc > 4) s.snps = std::atoll(argv[4]);
  if (argc > 5) s.coverage = std::atof(argv[5]);
  if (argc > 6) s.seed = std::strtoull(argv[6], nullptr, 10);
  const std::string threads = argc > 7 ? argv[7] : "1";
  if (argc > 8) s.chromosomes = std::atoll(argv[8]);
  const std::string extra = argc > 9 ? std::string(" ") + argv[9] : "";
  if (argc > 10) s.nonHet = std::atof(argv[10]);
  if (argc > 11) s.indels = std::atof(argv[11]);
  const std::string dir = argv[2];
  const auto study = gametestudy::makeStudy(s);
  gametestudy::writeStudy(study, dir + "/in");
  if (std::FILE* truth = std::fopen((dir + "/truth_phase.txt").c_str(), "w")) {
    for (std::size_t r = 0; r < study.pos.size(); ++r)
      std::fprintf(truth, "%d\n", study.altHaplotype[r]);
    std::fclose(truth);
  }
  if (std::FILE* truth = std::fopen((dir + "/truth_crossovers.txt").c_str(), "w")) {
    for (std::size_t c = 0; c < study.cells.size(); ++c)
      for (std::size_t g = 0; g < study.cells[c].gametes.size(); ++g)
        for (std::size_t k = 0; k < study.cells[c].gametes[g].crossovers.size(); ++k)
          for (std::int64_t x : study.cells[c].gametes[g].crossovers[k])
            std::fprintf(truth, "%zu\t%zu\tchr%zu\t%lld\n", c + 1, g, k + 1,
                         static_cast<long long>(x));
    std::fclose(truth);
  }
  const std::string command = std::string(argv[1]) + " --in-prefix " + dir + "/in --out-prefix " +
                              dir + "/out --threads " + threads + extra;
  const auto start = std::chrono::steady_clock::now();
  const int status = std::system(command.c_str());
  const std::chrono::duration<double> seconds = std::chrono::steady_clock::now() - start;
  if (status != 0) return 1;
  std::printf("%lld gametes, %lld SNPs, coverage %g, seed %llu: %.2f s\n%s\n",
              static_cast<long long>(s.gametes), static_cast<long long>(s.snps), s.coverage,
              static_cast<unsigned long long>(s.seed), seconds.count(),
              gametestudy::formatScores(gametestudy::scoreOutputs(study, dir + "/out")).c_str());
  std::fflush(stdout);
  return 0;
}
