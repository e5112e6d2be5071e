#include "gtnodes.hpp"

#include <algorithm>
#include <utility>

namespace suite {

bool alignsBaseAt(std::int64_t position, const bam1_t& read) {
  const std::int64_t target = position - 1;
  std::int64_t referenceCursor = hts::start(read);
  if (target < referenceCursor) return false;
  const std::uint32_t* elements = hts::cigar(read);
  for (std::uint32_t i = 0; i < hts::cigarLength(read); ++i) {
    const int type = hts::cigarType(hts::op(elements[i]));
    if ((type & 2) == 0) continue;
    referenceCursor += hts::len(elements[i]);
    // The element that reaches past the target holds it: aligned only when it
    // consumes the query as well (M, =, X), not for D or N.
    if (referenceCursor > target) return (type & 1) != 0;
  }
  return false;
}

ReadOutcome observeRead(const bam1_t& read, const SnpSite& site, const ReadFilters& filters,
                        SnpObservation& observation) {
  const std::optional<std::string_view> barcode = hts::tag(read, filters.barcodeTag);
  if (!barcode) return ReadOutcome::skipped;
  const std::uint16_t flags = hts::flag(read);
  if (hts::unmapped(flags) || hts::mapping_quality(read) < filters.minMapq || hts::dup(flags))
    return ReadOutcome::skipped;
  const auto known = filters.barcodeTable->find(*barcode);
  if (known == filters.barcodeTable->end()) return ReadOutcome::skipped;
  if (!alignsBaseAt(site.position, read)) return ReadOutcome::skipped;
  const std::int64_t offset = get_base_offset(site.position, read);
  if (hts::base_quality_at(read, offset) < filters.minBaseq) return ReadOutcome::skipped;
  const char base = hts::base_at(read, offset);

  ++observation.countedReads;
  // REF first: when both alleles begin with the same base, the read is REF.
  const ReadOutcome outcome = base == site.refBase   ? ReadOutcome::ref
                              : base == site.altBase ? ReadOutcome::alt
                                                     : ReadOutcome::otherBase;
  if (observation.countedReads > filters.maxTotalReads) {
    // Too deep: the SNP yields no cells, so nothing more is kept for it.
    observation.cells.clear();
    return outcome;
  }
  CellGtNodes& cells = observation.cells;
  auto cell = std::find_if(cells.begin(), cells.end(),
                           [&](const CellGtNode& c) { return c.barcode == *barcode; });
  if (cell == cells.end()) {
    // A cell enters at its first counted read, even one showing a third base,
    // so that the cells keep the order of their first counted reads.
    CellGtNode fresh;
    fresh.barcode = std::string(*barcode);
    fresh.cellIndex = known->second;
    fresh.node.chrom = std::string(site.chrom);
    fresh.node.variantIndex = site.variantIndex;
    cells.push_back(std::move(fresh));
    cell = cells.end() - 1;
  }
  // The same text add_allele gives, without a copy per read.
  if (outcome == ReadOutcome::ref) cell->node.alleles.push_back('0');
  if (outcome == ReadOutcome::alt) cell->node.alleles.push_back('1');
  return outcome;
}

CellGtNodes finishObservation(SnpObservation&& observation, std::int64_t minTotalReads,
                              std::int64_t maxTotalReads) {
  if (observation.countedReads > maxTotalReads || observation.countedReads < minTotalReads)
    return {};
  CellGtNodes cells = std::move(observation.cells);
  std::erase_if(cells, [](const CellGtNode& c) { return c.node.alleles.empty(); });
  return cells;
}

std::optional<SnpSite> snpSite(const hts::VariantReader& variant, std::int64_t variantIndex) {
  const bcf1_t& record = *variant.record;
  const std::string_view ref = hts::REF(record);
  const std::string_view alt = hts::firstALT(record);
  const std::int64_t position = hts::POS(record);
  if (ref.empty() || alt.empty() || position < 1) return std::nullopt;
  return SnpSite{hts::CHROM(variant), position, ref[0], alt[0], variantIndex};
}

CellGtNodes findGtNodes(const SnpSite& site, SnpReads& reads, std::int64_t maxTotalReads,
                        std::int64_t minTotalReads, std::int64_t minMapq,
                        const BarcodeTable& barcodeTable, std::int64_t minBaseq,
                        std::string_view barcodeTag) {
  // A record whose contig has no name yields no reads.
  if (site.chrom.empty()) return {};
  const ReadFilters filters{maxTotalReads, minMapq, minBaseq, barcodeTag, &barcodeTable};
  SnpObservation observation;
  forEachReadAt(reads, site.chrom, site.position,
                [&](const bam1_t& read) { observeRead(read, site, filters, observation); });
  return finishObservation(std::move(observation), minTotalReads, maxTotalReads);
}

CellGtNodes findGtNodes(const hts::VariantReader& variant, std::int64_t variantIndex,
                        hts::AlignmentReader& reader, std::int64_t maxTotalReads,
                        std::int64_t minTotalReads, std::int64_t minMapq,
                        const BarcodeTable& barcodeTable, std::int64_t minBaseq,
                        std::string_view barcodeTag) {
  const std::optional<SnpSite> site = snpSite(variant, variantIndex);
  if (!site) return {};
  SnpReads reads;
  startSnpReads(reads, reader, ReadEngine::query);
  return findGtNodes(*site, reads, maxTotalReads, minTotalReads, minMapq, barcodeTable, minBaseq,
                     barcodeTag);
}

}  // namespace suite
