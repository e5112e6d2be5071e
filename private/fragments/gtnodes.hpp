#pragma once

// Per-read allele observation at one SNP: the reads of the known cells that
// pass the filters become per-cell GtNode records.

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "fragments/barcodetable.hpp"
#include "fragments/snpreads.hpp"
#include "hts/alignment.hpp"
#include "hts/variant.hpp"
#include "utils/genotype.hpp"

namespace suite {

// One cell's observations at the SNP, with its place in the barcode table.
struct CellGtNode {
  std::string barcode;
  std::int64_t cellIndex = 0;
  GtNode node;
};

// The cells of one SNP, in the order of their first counted read. At most
// maxTotalReads reads ever reach it, so a vector searched linearly is enough.
using CellGtNodes = std::vector<CellGtNode>;

// What the observation step needs to know about the SNP.
struct SnpSite {
  std::string_view chrom;
  std::int64_t position = 0;  // 1-based POS
  char refBase = 0;
  char altBase = 0;
  std::int64_t variantIndex = 0;
  std::string_view id = ".";  // the VCF's ID column, "." when it has none
};

// Why a read counts at a SNP or not: the first filter that drops it, in the
// order the filters apply, or `counted`.
enum class ReadFate : std::uint8_t {
  noBarcodeTag,
  barcodeNotListed,
  unmapped,
  duplicate,
  excludedFlag,  // another flag of --exclude-flags (secondary, QC-fail, ...)
  lowMapq,
  noBaseAtSnp,
  lowBaseq,
  counted
};
inline constexpr std::size_t kReadFates = 9;

// What the reads of one walker showed: read-SNP pairs by fate, counted reads
// per cell, and the evidence the run's hints are drawn from. Every part adds
// up over walkers, so any split of the SNPs gives the same totals.
struct ReadTally {
  // The smallest distinct unlisted barcodes kept as examples.
  static constexpr std::size_t kUnlistedKept = 16;

  std::array<std::int64_t, kReadFates> fates{};
  std::vector<std::int64_t> cellReads;  // counted reads by cell index; empty: not kept
  bool barcodeTagSeen = false;          // some read carried the barcode tag
  // Reads (among those without the barcode tag) that carry the tag as a
  // number or an array rather than as text, and the smallest such type byte.
  std::int64_t barcodeTagNotText = 0;
  char barcodeTagType = 0;
  // Until a read carries the barcode tag: per other tag, the reads whose
  // value of it looks like a cell barcode.
  std::map<std::string, std::int64_t, std::less<>> barcodeLikeTags;
  std::set<std::string, std::less<>> unlisted;

  void noteTagless(const bam1_t& read);
  void noteBarcodeTagOfType(char type);
  void noteUnlisted(std::string_view barcode);
  void merge(const ReadTally& other);
};

// True for text that looks like a cell barcode: at least six of A, C, G, T
// and N, optionally followed by '-' and digits (as in AAACCTGAGAAACCAT-1).
bool looksLikeBarcode(std::string_view text);

// The flags whose reads are dropped unless --exclude-flags says otherwise:
// unmapped (0x4) and duplicate (0x400).
inline constexpr std::uint16_t kDefaultExcludeFlags = 0x404;

// The read filters and the upper end of the depth window.
struct ReadFilters {
  std::int64_t maxTotalReads = 0;
  std::int64_t minMapq = 0;
  std::int64_t minBaseq = 0;
  std::string_view barcodeTag;
  const BarcodeTable* barcodeTable = nullptr;
  ReadTally* tally = nullptr;  // where each read's fate is counted, when given
  // A read with any of these flags is dropped: unmapped and duplicate reads
  // under their own fates, the others as excludedFlag.
  std::uint16_t excludeFlags = kDefaultExcludeFlags;
};

// Working state of one SNP while its reads are observed.
struct SnpObservation {
  CellGtNodes cells;  // may hold cells whose reads so far showed a third base
  std::int64_t countedReads = 0;
};

// How one read fared; every outcome but `skipped` counts towards the depth.
enum class ReadOutcome { skipped, ref, alt, otherBase };

// True when the 1-based reference position falls on an aligned base of the
// read (CIGAR M, = or X), not on a deletion, a reference skip or outside it.
bool alignsBaseAt(std::int64_t position, const bam1_t& read);

// Applies the filters to one read and records its allele. The read need not
// overlap the SNP: one without an aligned base there is skipped. With a
// tally, the read's fate is counted there.
ReadOutcome observeRead(const bam1_t& read, const SnpSite& site, const ReadFilters& filters,
                        SnpObservation& observation);

// The cells with at least one allele when the counted reads lie within
// [minTotalReads, maxTotalReads]; an empty table otherwise.
CellGtNodes finishObservation(SnpObservation&& observation, std::int64_t minTotalReads,
                              std::int64_t maxTotalReads);

// The SNP of the current record of `variant`; none for a variant without a
// REF or an ALT base or with a POS below 1 (which would turn the region into
// the whole contig).
std::optional<SnpSite> snpSite(const hts::VariantReader& variant, std::int64_t variantIndex);

// Observes every read that `reads` yields over the POS of `site`; a site
// without a contig name yields no reads.
SnpObservation observeSnp(const SnpSite& site, SnpReads& reads, const ReadFilters& filters);

// The cells of `site` from the reads that `reads` yields over its POS; a
// site without a contig name gives an empty table.
CellGtNodes findGtNodes(const SnpSite& site, SnpReads& reads, std::int64_t maxTotalReads,
                        std::int64_t minTotalReads, std::int64_t minMapq,
                        const BarcodeTable& barcodeTable, std::int64_t minBaseq,
                        std::string_view barcodeTag);

// The cells of the current variant of `variant`, from the reads that `reader`
// holds over its POS. A variant without a REF or an ALT base, or with a POS
// below 1, gives an empty table.
CellGtNodes findGtNodes(const hts::VariantReader& variant, std::int64_t variantIndex,
                        hts::AlignmentReader& reader, std::int64_t maxTotalReads,
                        std::int64_t minTotalReads, std::int64_t minMapq,
                        const BarcodeTable& barcodeTable, std::int64_t minBaseq,
                        std::string_view barcodeTag);

}  // namespace suite
