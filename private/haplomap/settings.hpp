#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace haplomap {

// Where the inputs are. An empty snps path with a snpAnnot path means the
// annotation without chromosomes; an empty barcodes path means no barcodes.
struct InputPaths {
  std::string inPrefix;  // the prefix they came from; empty when given file by file
  std::string total;
  std::string alt;
  std::string snps;
  std::string snpAnnot;
  std::string barcodes;
};

// The model and its thresholds, with the values a run without options uses.
struct ModelSettings {
  double readError = 0.005;    // chance that one read shows the other allele
  bool learnReadError = true;  // learned per cell from readError on; false: readError holds
  double ambient = 0.0;        // share of a cell's reads from the pool, when not learned
  bool learnAmbient = true;    // learned per cell; false: ambient holds for every cell
  double crossovers = 1.0;     // expected crossovers per gamete and chromosome
  double windowReads = 15.0;   // reads of a gamete in a starting window
  int passes = 6;              // rounds of gamete paths and SNP phases
  double doubletLlr = 12.0;    // log-likelihood gain of two gametes over one
  double doubletDepth = 1.75;  // observations over the median that mark a doublet
  bool doubletModel = true;    // doublets' reads help where their gametes agree
  double minConfidence = 0.9;  // a SNP is phased when its phase is this sure
  std::int64_t minSnps = 10;   // informative SNPs a cell needs to be placed
  std::int64_t minRun = 2;     // informative SNPs of a haplotype run
  bool minRunGiven = false;    // else one more where the study's reads are noisy
  int threads = 1;
  bool knownPhase = false;  // an F1 hybrid: ALT on haplotype 1 at every SNP
  // With knownPhase, per row: 1 ALT on haplotype 1, -1 on haplotype 0, 0 no
  // phase given (the row is left out of the phasing); empty: 1 at every row.
  std::vector<std::int8_t> givenPhase;
};

struct HaplomapSettings {
  std::vector<InputPaths> inputs;  // read as one study, in this order
  std::string outPrefix;
  bool writeMatrix = false;
  bool openIntervals = false;  // crossover intervals left open in the segments and the matrix
  bool writePosteriors = false;
  bool writeVcf = true;      // Q_donor.vcf.gz; never for an annotation without chromosomes
  std::string phasedVcf;     // the donor's phased VCF, giving the phase; empty: none
  std::string phasedSample;  // its sample; empty: the file's only one
  ModelSettings model;
};

}  // namespace haplomap
