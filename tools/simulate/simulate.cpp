#include "simulate.hpp"

#include "output.hpp"
#include "study.hpp"

namespace sim {

ReadCounts simulate(const Options& options) {
  const Study study = makeStudy(options);
  const OutputPaths paths = outputPaths(options.out);
  makeOutputDirs(paths);
  writeVcf(paths.vcf, study);
  writeBarcodes(paths.barcodes, study);
  writeTruth(paths, study, options);
  if (!study.maps.empty()) writeGeneticMaps(paths.truthMap, study);

  ReadCounts counts;
  const std::vector<Source> sources = makeSources(study);
  BamWriter bam(paths.bam, paths.bai, study.chromosomes, options.threads);
  SimRead reads[2];
  // One chunk of read starts at a time keeps memory flat whatever the depth;
  // chunks are numbered over all chromosomes for their random streams.
  std::int64_t stream = 0;
  for (std::size_t c = 0; c < study.chromosomes.size(); ++c) {
    const Chromosome& chromosome = study.chromosomes[c];
    for (std::int64_t chunk = 0; chunk < chunkCount(chromosome, options); ++chunk, ++stream)
      for (const ReadStart& start : chunkStarts(sources, chromosome, c, options, chunk, stream)) {
        const int n =
            makeReads(start, sources, study, static_cast<std::int32_t>(c), options, reads, counts);
        for (int i = 0; i < n; ++i) bam.write(reads[i]);
      }
  }
  bam.close();
  writeSummary(paths.summary, options, study, counts);
  return counts;
}

}  // namespace sim
