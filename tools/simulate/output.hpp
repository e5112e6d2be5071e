#pragma once

// The files a run writes, in the layout snptally reads, and the truth.

#include <htslib/sam.h>

#include <memory>
#include <string>
#include <vector>

#include "reads.hpp"
#include "study.hpp"

namespace sim {

// Paths under the output directory.
struct OutputPaths {
  std::string bam, bai, vcf, barcodes, truthDir, truthCells, truthSnps, truthMap, summary;
};
OutputPaths outputPaths(const std::string& outDir);
// Creates the directories the paths lie in.
void makeOutputDirs(const OutputPaths& paths);

// A coordinate-sorted BAM written record by record and indexed as it is
// written; close() finishes both files and reports any failure.
class BamWriter {
 public:
  BamWriter(const std::string& bamPath, const std::string& baiPath,
            const std::vector<Chromosome>& chromosomes, int threads);
  void write(const SimRead& read);
  void close();

 private:
  struct FileCloser {
    void operator()(samFile* f) const { sam_close(f); }
  };
  struct HeaderDeleter {
    void operator()(sam_hdr_t* h) const { sam_hdr_destroy(h); }
  };
  struct RecordDeleter {
    void operator()(bam1_t* b) const { bam_destroy1(b); }
  };
  std::string path_;
  std::string indexPath_;
  std::unique_ptr<samFile, FileCloser> file_;
  std::unique_ptr<sam_hdr_t, HeaderDeleter> header_;
  std::unique_ptr<bam1_t, RecordDeleter> record_;
  std::int64_t serial_ = 0;
};

// The SNPs as a bgzipped VCF: one sample, genotype 1/1 everywhere.
void writeVcf(const std::string& path, const Study& study);
// One listed barcode per line, in cell order.
void writeBarcodes(const std::string& path, const Study& study);
// data/truth/cells.tsv and data/truth/snps.tsv (format in tools/README.md);
// their CHROM and phase columns appear only with --chromosomes above 1 and
// --random-phase.
void writeTruth(const OutputPaths& paths, const Study& study, const Options& options);
// data/truth/map.tsv, the genetic maps crossovers were drawn from, when the
// study has them (format in tools/README.md).
void writeGeneticMaps(const std::string& path, const Study& study);
// data/truth/summary.txt: the options and the counts of what was written.
void writeSummary(const std::string& path, const Options& options, const Study& study,
                  const ReadCounts& counts);

}  // namespace sim
