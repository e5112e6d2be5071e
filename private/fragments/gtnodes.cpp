#include "gtnodes.hpp"

#include <algorithm>
#include <cstring>
#include <iterator>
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

namespace {

// Counts the read's fate, when there is a tally, and gives `skipped`.
ReadOutcome skip(ReadTally* tally, ReadFate fate) {
  if (tally != nullptr) ++tally->fates[static_cast<std::size_t>(fate)];
  return ReadOutcome::skipped;
}

}  // namespace

ReadOutcome observeRead(const bam1_t& read, const SnpSite& site, const ReadFilters& filters,
                        SnpObservation& observation) {
  ReadTally* tally = filters.tally;
  char type = 0;
  const std::optional<std::string_view> barcode =
      hts::tag(read, filters.barcodeTag, tally != nullptr ? &type : nullptr);
  if (!barcode) {
    if (tally != nullptr) {
      if (type != 0) {
        tally->noteBarcodeTagOfType(type);
      } else {
        tally->noteTagless(read);
      }
    }
    return skip(tally, ReadFate::noBarcodeTag);
  }
  if (tally != nullptr) tally->barcodeTagSeen = true;
  // The filters are tried in the order their fates are counted; any order
  // drops the same reads.
  const auto known = filters.barcodeTable->find(*barcode);
  if (known == filters.barcodeTable->end()) {
    if (tally != nullptr) tally->noteUnlisted(*barcode);
    return skip(tally, ReadFate::barcodeNotListed);
  }
  const std::uint16_t flags = hts::flag(read);
  const std::uint16_t excluded = flags & filters.excludeFlags;
  if (hts::unmapped(excluded)) return skip(tally, ReadFate::unmapped);
  if (hts::dup(excluded)) return skip(tally, ReadFate::duplicate);
  if ((excluded & ~kDefaultExcludeFlags) != 0) return skip(tally, ReadFate::excludedFlag);
  if (hts::mapping_quality(read) < filters.minMapq) return skip(tally, ReadFate::lowMapq);
  if (!alignsBaseAt(site.position, read)) return skip(tally, ReadFate::noBaseAtSnp);
  const std::int64_t offset = hts::get_base_offset(site.position, read);
  if (hts::base_quality_at(read, offset) < filters.minBaseq) return skip(tally, ReadFate::lowBaseq);
  const char base = hts::base_at(read, offset);
  if (tally != nullptr) {
    ++tally->fates[static_cast<std::size_t>(ReadFate::counted)];
    if (!tally->cellReads.empty()) ++tally->cellReads[static_cast<std::size_t>(known->second)];
  }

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
  const char* id = record.d.id;
  return SnpSite{hts::CHROM(variant),
                 position,
                 ref[0],
                 alt[0],
                 variantIndex,
                 id != nullptr && *id != '\0' ? std::string_view(id) : "."};
}

SnpObservation observeSnp(const SnpSite& site, SnpReads& reads, const ReadFilters& filters) {
  SnpObservation observation;
  // A record whose contig has no name yields no reads.
  if (!site.chrom.empty())
    forEachReadAt(reads, site.chrom, site.position,
                  [&](const bam1_t& read) { observeRead(read, site, filters, observation); });
  return observation;
}

CellGtNodes findGtNodes(const SnpSite& site, SnpReads& reads, std::int64_t maxTotalReads,
                        std::int64_t minTotalReads, std::int64_t minMapq,
                        const BarcodeTable& barcodeTable, std::int64_t minBaseq,
                        std::string_view barcodeTag) {
  const ReadFilters filters{maxTotalReads, minMapq, minBaseq, barcodeTag, &barcodeTable};
  return finishObservation(observeSnp(site, reads, filters), minTotalReads, maxTotalReads);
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

bool looksLikeBarcode(std::string_view text) {
  std::size_t bases = 0;
  while (bases < text.size() &&
         std::string_view("ACGTN").find(text[bases]) != std::string_view::npos)
    ++bases;
  if (bases < 6) return false;
  if (bases == text.size()) return true;
  if (text[bases] != '-' || bases + 1 == text.size()) return false;
  for (std::size_t i = bases + 1; i < text.size(); ++i)
    if (text[i] < '0' || text[i] > '9') return false;
  return true;
}

void ReadTally::noteTagless(const bam1_t& read) {
  // Once one read carries the tag, the tag is no mistake: the reads without
  // it are looked into no further.
  if (barcodeTagSeen) return;
  const std::uint8_t* aux = read.data + read.core.l_qname + (read.core.n_cigar << 2) +
                            ((read.core.l_qseq + 1) >> 1) + read.core.l_qseq;
  const std::uint8_t* end = read.data + read.l_data;
  // The auxiliary fields: two tag bytes, a type byte and the value.
  while (end - aux >= 3) {
    const std::string_view name(reinterpret_cast<const char*>(aux), 2);
    const char type = static_cast<char>(aux[2]);
    aux += 3;
    std::size_t size = 0;
    switch (type) {
      case 'A':
      case 'c':
      case 'C':
        size = 1;
        break;
      case 's':
      case 'S':
        size = 2;
        break;
      case 'i':
      case 'I':
      case 'f':
        size = 4;
        break;
      case 'd':
        size = 8;
        break;
      case 'Z':
      case 'H': {
        const auto* stop = static_cast<const std::uint8_t*>(
            std::memchr(aux, 0, static_cast<std::size_t>(end - aux)));
        if (stop == nullptr) return;
        const std::string_view value(reinterpret_cast<const char*>(aux),
                                     static_cast<std::size_t>(stop - aux));
        if (looksLikeBarcode(value)) {
          auto found = barcodeLikeTags.find(name);
          if (found == barcodeLikeTags.end()) found = barcodeLikeTags.emplace(name, 0).first;
          ++found->second;
        }
        size = value.size() + 1;
        break;
      }
      case 'B': {
        if (end - aux < 5) return;
        const char sub = static_cast<char>(aux[0]);
        std::uint32_t count;
        std::memcpy(&count, aux + 1, 4);
        const std::size_t width = sub == 'c' || sub == 'C' ? 1 : sub == 's' || sub == 'S' ? 2 : 4;
        size = 5 + width * count;
        break;
      }
      default:
        return;  // an unknown type: the rest cannot be walked
    }
    if (static_cast<std::size_t>(end - aux) < size) return;
    aux += size;
  }
}

void ReadTally::noteBarcodeTagOfType(char type) {
  ++barcodeTagNotText;
  // The smallest type byte seen, so that any split of the reads keeps the same.
  if (barcodeTagType == 0 || type < barcodeTagType) barcodeTagType = type;
}

void ReadTally::noteUnlisted(std::string_view barcode) {
  if (unlisted.size() == kUnlistedKept && !(barcode < *unlisted.rbegin())) return;
  // Looked up first, so that a read of a barcode already kept builds no string.
  if (unlisted.find(barcode) != unlisted.end()) return;
  unlisted.emplace(barcode);
  if (unlisted.size() > kUnlistedKept) unlisted.erase(std::prev(unlisted.end()));
}

void ReadTally::merge(const ReadTally& other) {
  for (std::size_t i = 0; i < kReadFates; ++i) fates[i] += other.fates[i];
  if (cellReads.size() < other.cellReads.size()) cellReads.resize(other.cellReads.size());
  for (std::size_t i = 0; i < other.cellReads.size(); ++i) cellReads[i] += other.cellReads[i];
  barcodeTagSeen = barcodeTagSeen || other.barcodeTagSeen;
  barcodeTagNotText += other.barcodeTagNotText;
  if (other.barcodeTagType != 0 && (barcodeTagType == 0 || other.barcodeTagType < barcodeTagType))
    barcodeTagType = other.barcodeTagType;
  for (const auto& [name, reads] : other.barcodeLikeTags) barcodeLikeTags[name] += reads;
  for (const std::string& barcode : other.unlisted) noteUnlisted(barcode);
}

}  // namespace suite
