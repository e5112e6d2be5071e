#pragma once

// The run's accounting: what became of every read at every SNP and of every
// variant, the per-cell counts, the summary files and the hints drawn from
// them when a run finds little.

#include <cstdint>
#include <cstdio>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "fragments/barcodetable.hpp"
#include "fragments/gtnodes.hpp"
#include "utils/outfile.hpp"

namespace suite {

// Contig names of the BAM header, looked up without building a string.
using ContigNames = std::unordered_set<std::string, BarcodeHash, std::equal_to<>>;

// The variants one walker took up (those with a usable REF and ALT base), by
// the first reason that kept each from a row, in the order they apply.
struct VariantTally {
  static constexpr std::size_t kAbsentContigsKept = 64;

  std::int64_t usable = 0;
  std::int64_t contigAbsent = 0;
  std::int64_t depthOutsideWindow = 0;
  std::int64_t noCellCalled = 0;
  std::int64_t tooFewCells = 0;
  std::int64_t written = 0;
  std::int64_t lowerCaseAlleles = 0;  // usable variants whose REF or ALT base is lower case
  // Records with a usable REF and ALT base that the panel options passed
  // over, each by the first reason; these precede `usable`.
  std::int64_t notSnv = 0;
  std::int64_t notPass = 0;
  std::int64_t notHet = 0;
  // Evidence for the hints, whatever the options: records with a usable REF
  // and ALT base that are not single-base substitutions, and sample 0's
  // genotypes (records looked at, called ones, heterozygous ones).
  std::int64_t notSubstitutionSeen = 0;
  std::int64_t genotypesNoted = 0;
  std::int64_t genotyped = 0;
  std::int64_t genotypedHet = 0;
  // Cells with REF or ALT reads at a usable SNP (while it is not too deep to
  // keep them), those with one such read, and those that the depth
  // thresholds drop (the SNP's depth outside the window, or too few reads
  // for the cell): the evidence of gamete data run with deep-cell settings.
  std::int64_t cellObservations = 0;
  std::int64_t singleReadObservations = 0;
  std::int64_t observationsBelowDepth = 0;
  // The alphabetically first names of the contigs the BAM lacks, so that any
  // split of the variants keeps the same ones.
  std::set<std::string, std::less<>> absentContigs;

  void noteAbsentContig(std::string_view contig);
  void merge(const VariantTally& other);
};

// Which records of the variant file the walk takes up beyond those with a
// usable REF and ALT base (see panel.hpp).
struct PanelSettings {
  bool snvOnly = false;          // single-base substitutions only (--sparse)
  bool passOnly = false;         // FILTER PASS or '.' only (--pass-only)
  bool hetSample = false;        // sample 0 heterozygous only (--het-sample: its one sample kept)
  bool lookAtGenotypes = false;  // note sample 0's genotypes for the hints
};

// One walker's share of the accounting.
struct WalkTally {
  ReadTally reads;
  VariantTally variants;
  // The last contig looked up in the BAM's names, and whether it was there.
  std::string lastContig;
  bool lastContigInBam = false;
};

// The whole run's accounting; each walker adds its share once it is done.
class RunTally {
 public:
  RunTally(std::size_t cells, ContigNames bamContigs)
      : cells_(cells), bamContigs_(std::move(bamContigs)) {
    total_.reads.cellReads.assign(cells, 0);
  }
  // An empty share for one walker.
  WalkTally share() const {
    WalkTally tally;
    tally.reads.cellReads.assign(cells_, 0);
    return tally;
  }
  void add(const WalkTally& share) {
    std::lock_guard lock(mutex_);
    total_.reads.merge(share.reads);
    total_.variants.merge(share.variants);
  }
  // True when the BAM header names `contig`; the walker caches the answer.
  bool inBam(WalkTally& share, std::string_view contig) const {
    if (share.lastContig != contig || share.lastContig.empty()) {
      share.lastContig = contig;
      share.lastContigInBam = !contig.empty() && bamContigs_.find(contig) != bamContigs_.end();
    }
    return share.lastContigInBam;
  }
  const ReadTally& reads() const { return total_.reads; }
  const VariantTally& variants() const { return total_.variants; }
  const ContigNames& bamContigs() const { return bamContigs_; }

 private:
  std::size_t cells_;
  ContigNames bamContigs_;
  mutable std::mutex mutex_;
  WalkTally total_;
};

// The calls of each matrix column, as the rows were written.
struct CellCalls {
  std::vector<std::int64_t> ref;
  std::vector<std::int64_t> alt;
};

// The run's settings and totals in the summary's words.
struct RunReport {
  std::vector<std::pair<std::string, std::string>> settings;  // bam ... min_cells_per_snp
  std::int64_t variantsProcessed = 0;
  const RunTally* tally = nullptr;
  const CellCalls* calls = nullptr;
  std::vector<const std::string*> barcodes;           // by column - 1
  PanelSettings panel;                                // its rows come only with their options
  std::uint16_t excludeFlags = kDefaultExcludeFlags;  // reads_excluded_flags only when others
};

// Lines "name\tvalue" of <prefix>_summary.tsv, in their fixed order.
std::vector<std::pair<std::string, std::int64_t>> summaryCounts(const RunReport& report);
void writeSummary(const RunReport& report, OutputFile& out);
// <prefix>_cells.tsv: a header, then one line per listed barcode.
void writeCells(const RunReport& report, OutputFile& out);

// A few lines of the same for a person.
std::vector<std::string> humanSummary(const RunReport& report);

// What the run needs to know to say why it found little.
struct HintInputs {
  std::string barcodeTag;
  std::string barcodeFile;
  std::int64_t minTotalReads = 0;
  std::int64_t maxTotalReads = 0;
  std::int64_t minReadsPerCell = 0;
  std::vector<std::string> samples;  // of the variant file's header
};

// One line per mistake the counts give evidence of; none for a sound run.
std::vector<std::string> runHints(const RunReport& report, const BarcodeTable& barcodes,
                                  const HintInputs& inputs);

}  // namespace suite
