#include "simulate.hpp"

#include "output.hpp"
#include "study.hpp"

namespace sim {

ReadCounts simulate(const Options& options) {
  const Study study = makeStudy(options);
  const OutputPaths paths = outputPaths(options.out);
  makeOutputDirs(paths);
  writeVcf(paths.vcf, study, options.chromLength);
  writeBarcodes(paths.barcodes, study);
  writeTruth(paths, study);

  ReadCounts counts;
  const std::vector<Source> sources = makeSources(study, options);
  BamWriter bam(paths.bam, paths.bai, options.chromLength, options.threads);
  SimRead reads[2];
  // One chunk of read starts at a time keeps memory flat whatever the depth.
  for (std::int64_t chunk = 0; chunk < chunkCount(options); ++chunk)
    for (const ReadStart& start : chunkStarts(sources, options, chunk)) {
      const int n = makeReads(start, sources, study, options, reads, counts);
      for (int i = 0; i < n; ++i) bam.write(reads[i]);
    }
  bam.close();
  writeSummary(paths.summary, options, study, counts);
  return counts;
}

}  // namespace sim
