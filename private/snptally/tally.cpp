#include "tally.hpp"

#include <algorithm>
#include <cctype>
#include <iterator>
#include <limits>
#include <map>

namespace suite {

void VariantTally::merge(const VariantTally& other) {
  usable += other.usable;
  contigAbsent += other.contigAbsent;
  depthOutsideWindow += other.depthOutsideWindow;
  noCellCalled += other.noCellCalled;
  tooFewCells += other.tooFewCells;
  written += other.written;
  lowerCaseAlleles += other.lowerCaseAlleles;
  for (const std::string& contig : other.absentContigs) noteAbsentContig(contig);
}

void VariantTally::noteAbsentContig(std::string_view contig) {
  if (absentContigs.find(contig) != absentContigs.end()) return;
  if (absentContigs.size() == kAbsentContigsKept && !(contig < *absentContigs.rbegin())) return;
  absentContigs.emplace(contig);
  if (absentContigs.size() > kAbsentContigsKept)
    absentContigs.erase(std::prev(absentContigs.end()));
}

namespace {

std::int64_t fate(const ReadTally& reads, ReadFate which) {
  return reads.fates[static_cast<std::size_t>(which)];
}

std::int64_t cellsWithCalls(const RunReport& report) {
  std::int64_t cells = 0;
  for (std::size_t c = 0; c < report.barcodes.size(); ++c)
    if (report.calls->ref[c] + report.calls->alt[c] > 0) ++cells;
  return cells;
}

std::string_view settingOf(const RunReport& report, std::string_view name) {
  for (const auto& [key, value] : report.settings)
    if (key == name) return value;
  return {};
}

}  // namespace

std::vector<std::pair<std::string, std::int64_t>> summaryCounts(const RunReport& report) {
  const ReadTally& reads = report.tally->reads();
  const VariantTally& variants = report.tally->variants();
  return {
      {"cells_listed", static_cast<std::int64_t>(report.barcodes.size())},
      {"cells_with_calls", cellsWithCalls(report)},
      {"reads_no_barcode_tag", fate(reads, ReadFate::noBarcodeTag)},
      {"reads_barcode_not_listed", fate(reads, ReadFate::barcodeNotListed)},
      {"reads_unmapped", fate(reads, ReadFate::unmapped)},
      {"reads_duplicate", fate(reads, ReadFate::duplicate)},
      {"reads_low_mapq", fate(reads, ReadFate::lowMapq)},
      {"reads_no_base_at_snp", fate(reads, ReadFate::noBaseAtSnp)},
      {"reads_low_baseq", fate(reads, ReadFate::lowBaseq)},
      {"reads_counted", fate(reads, ReadFate::counted)},
      {"variants_processed", report.variantsProcessed},
      {"variants_no_usable_alt", report.variantsProcessed - variants.usable},
      {"variants_contig_absent", variants.contigAbsent},
      {"variants_depth_outside_window", variants.depthOutsideWindow},
      {"variants_no_cell_called", variants.noCellCalled},
      {"variants_too_few_cells", variants.tooFewCells},
      {"variants_written", variants.written},
  };
}

void writeSummary(const RunReport& report, OutputFile& out) {
  for (const auto& [name, value] : report.settings) {
    out.write(name);
    out.put('\t');
    out.writeLine(value);
  }
  for (const auto& [name, value] : summaryCounts(report)) {
    out.write(name);
    out.put('\t');
    out.writeInt(value);
    out.put('\n');
  }
}

void writeCells(const RunReport& report, OutputFile& out) {
  out.writeLine("column\tbarcode\treads_counted\tsnps_called\tref_calls\talt_calls");
  const ReadTally& reads = report.tally->reads();
  for (std::size_t c = 0; c < report.barcodes.size(); ++c) {
    const std::int64_t ref = report.calls->ref[c];
    const std::int64_t alt = report.calls->alt[c];
    out.writeInt(static_cast<std::int64_t>(c) + 1);
    out.put('\t');
    out.write(*report.barcodes[c]);
    for (const std::int64_t value : {reads.cellReads[c], ref + alt, ref, alt}) {
      out.put('\t');
      out.writeInt(value);
    }
    out.put('\n');
  }
}

std::vector<std::string> humanSummary(const RunReport& report) {
  const auto counts = summaryCounts(report);
  auto count = [&](std::string_view name) {
    for (const auto& [key, value] : counts)
      if (key == name) return value;
    return std::int64_t{0};
  };
  auto n = [](std::int64_t value) { return std::to_string(value); };
  std::int64_t pairs = 0;
  for (const std::int64_t value : report.tally->reads().fates) pairs += value;
  const std::string prefix(settingOf(report, "out_prefix"));
  return {
      "summary: " + n(count("reads_counted")) + " of " + n(pairs) +
          " reads over SNPs counted; dropped: " + n(count("reads_no_barcode_tag")) +
          " without the barcode tag, " + n(count("reads_barcode_not_listed")) +
          " of unlisted cells, " + n(count("reads_unmapped")) + " unmapped, " +
          n(count("reads_duplicate")) + " duplicates, " + n(count("reads_low_mapq")) +
          " low mapping quality, " + n(count("reads_no_base_at_snp")) + " no base at the SNP, " +
          n(count("reads_low_baseq")) + " low base quality",
      "summary: " + n(count("variants_written")) + " of " + n(count("variants_processed")) +
          " variants written; " + n(count("variants_no_usable_alt")) + " without a usable ALT, " +
          n(count("variants_contig_absent")) + " on contigs the BAM lacks, " +
          n(count("variants_depth_outside_window")) + " with a depth outside the window, " +
          n(count("variants_no_cell_called")) + " without a called cell, " +
          n(count("variants_too_few_cells")) + " with too few called cells",
      "summary: " + n(count("cells_with_calls")) + " of " + n(count("cells_listed")) +
          " listed cells have calls; see " + prefix + "_summary.tsv and " + prefix + "_cells.tsv",
  };
}

namespace {

// "1 variant has", "2 variants have".
std::string counted(std::int64_t n, std::string_view one, std::string_view many) {
  return std::to_string(n) + " " + std::string(n == 1 ? one : many);
}

// The barcode without a trailing "-digits" suffix; itself when it has none.
std::string_view withoutSuffix(std::string_view barcode) {
  const std::size_t dash = barcode.rfind('-');
  if (dash == std::string_view::npos || dash == 0 || dash + 1 == barcode.size()) return barcode;
  for (std::size_t i = dash + 1; i < barcode.size(); ++i)
    if (!std::isdigit(static_cast<unsigned char>(barcode[i]))) return barcode;
  return barcode.substr(0, dash);
}

// The listed barcode that comes first in the list.
const std::string& firstListed(const BarcodeTable& barcodes) {
  const std::string* first = nullptr;
  std::int64_t index = 0;
  for (const auto& [barcode, column] : barcodes)
    if (first == nullptr || column < index) {
      first = &barcode;
      index = column;
    }
  return *first;
}

// Reads that carry the barcode tag as a number or an array: counted as
// without it, since a barcode is text.
void tagTypeHint(const ReadTally& reads, const HintInputs& inputs,
                 std::vector<std::string>& hints) {
  if (reads.barcodeTagNotText == 0) return;
  // As SAM text names the type: BAM's integer widths (c, C, s, S, i, I) are
  // all "i" there.
  const char binary = reads.barcodeTagType;
  const char type = binary == 'B' || binary == 'f' ? binary : binary == 'd' ? 'f' : 'i';
  const std::string kind = type == 'B'   ? "an array"
                           : type == 'f' ? "a floating-point number"
                                         : "an integer";
  hints.push_back("hint: " + counted(reads.barcodeTagNotText, "read carries", "reads carry") +
                  " the barcode tag " + inputs.barcodeTag + " as " + kind + " (type " + type +
                  "), not as text (type Z), and " +
                  (reads.barcodeTagNotText == 1 ? "counts" : "count") +
                  " as without it: a cell barcode is read from a text tag only (--barcode-tag "
                  "names the tag)");
}

// No read carries the tag: name another tag that holds barcodes in most reads.
void tagHint(const ReadTally& reads, const HintInputs& inputs, std::vector<std::string>& hints) {
  const std::int64_t tagless = fate(reads, ReadFate::noBarcodeTag);
  if (tagless == 0 || reads.barcodeTagSeen || reads.barcodeTagNotText > 0) return;
  std::string best;
  std::int64_t bestReads = 0;
  for (const auto& [name, count] : reads.barcodeLikeTags)
    if (name != inputs.barcodeTag && count > bestReads) {
      best = name;
      bestReads = count;
    }
  if (2 * bestReads > tagless) {
    hints.push_back("hint: no read carries the barcode tag " + inputs.barcodeTag +
                    ", but most carry " + best + ", which looks like a cell barcode: try " +
                    "--barcode-tag " + best);
  } else {
    hints.push_back("hint: no read carries the barcode tag " + inputs.barcodeTag +
                    " (--barcode-tag names the tag that holds the cell barcode)");
  }
}

// Reads carry the tag, but none of its values is listed.
void listHint(const ReadTally& reads, const BarcodeTable& barcodes, const HintInputs& inputs,
              std::vector<std::string>& hints) {
  if (fate(reads, ReadFate::barcodeNotListed) == 0 || reads.unlisted.empty()) return;
  for (std::size_t f = static_cast<std::size_t>(ReadFate::unmapped); f < kReadFates; ++f)
    if (reads.fates[f] > 0) return;
  // The list's barcodes by their text without a suffix.
  std::map<std::string_view, const std::string*> stripped;
  for (const auto& entry : barcodes) stripped.emplace(withoutSuffix(entry.first), &entry.first);
  for (const std::string& read : reads.unlisted) {
    const auto match = stripped.find(withoutSuffix(read));
    if (match == stripped.end()) continue;
    hints.push_back("hint: no barcode of the reads is listed in " + inputs.barcodeFile +
                    ", but they differ from the list by a suffix: reads carry " + read +
                    ", the list has " + *match->second);
    return;
  }
  hints.push_back("hint: no barcode of the reads is listed in " + inputs.barcodeFile +
                  ": reads carry, for example, " + *reads.unlisted.begin() + ", the list has " +
                  firstListed(barcodes));
}

// VCF contigs that the BAM names with or without "chr".
void contigHint(const RunTally& tally, std::vector<std::string>& hints) {
  const VariantTally& variants = tally.variants();
  for (const std::string& contig : variants.absentContigs) {
    const std::string other = contig.rfind("chr", 0) == 0 ? contig.substr(3) : "chr" + contig;
    if (other.empty() || tally.bamContigs().find(other) == tally.bamContigs().end()) continue;
    hints.push_back("hint: " + counted(variants.contigAbsent, "variant lies", "variants lie") +
                    " on contigs the BAM lacks, but the BAM has them " +
                    (contig.size() > other.size() ? "without" : "with") + " 'chr': the VCF names " +
                    contig + ", the BAM " + other +
                    "; rename the VCF's contigs to the BAM's names");
    return;
  }
}

// Listed barcodes that hold a comma or a space and took no read.
void separatorHint(const RunTally& tally, const BarcodeTable& barcodes, const HintInputs& inputs,
                   std::vector<std::string>& hints) {
  std::int64_t suspect = 0;
  const std::string* example = nullptr;
  for (const auto& [barcode, column] : barcodes) {
    if (barcode.find_first_of(", ") == std::string::npos) continue;
    if (tally.reads().cellReads[static_cast<std::size_t>(column)] > 0) return;
    ++suspect;
    if (example == nullptr || barcode < *example) example = &barcode;
  }
  if (suspect == 0) return;
  hints.push_back("hint: " + counted(suspect, "line of ", "lines of ") + inputs.barcodeFile +
                  (suspect == 1 ? " holds" : " hold") + " a comma or a space (for example '" +
                  *example +
                  "'): the list's separator is a tab, and the barcode is the text before it");
}

void noRowHint(const RunReport& report, const HintInputs& inputs, std::vector<std::string>& hints) {
  const VariantTally& variants = report.tally->variants();
  // A handful of variants may all fail by chance; a hundred that do show a
  // setting or an input at odds with the data.
  constexpr std::int64_t kEvidence = 100;
  if (variants.written > 0 || report.variantsProcessed < kEvidence) return;
  std::string why;
  if (variants.usable == 0) {
    why = "no variant has a single REF and ALT base";
  } else {
    // --sparse is worth naming only where it would lower a threshold.
    const bool sparser = inputs.minTotalReads > 1 || inputs.minReadsPerCell > 1 ||
                         inputs.maxTotalReads < std::numeric_limits<std::int64_t>::max();
    const std::string trySparse = sparser ? "; for sparse cells try --sparse" : "";
    const std::pair<std::int64_t, std::string> causes[] = {
        {variants.contigAbsent, "lie on contigs the BAM lacks"},
        {variants.depthOutsideWindow,
         "have a depth of all cells together outside " + std::to_string(inputs.minTotalReads) +
             " to " + std::to_string(inputs.maxTotalReads) +
             " reads (--min-total-reads, --max-total-reads" + trySparse + ")"},
        {variants.noCellCalled,
         "have no cell with enough reads for a call (--min-reads-per-cell" + trySparse + ")"},
        {variants.tooFewCells, "have fewer called cells than --min-cells-per-snp"}};
    const auto* most =
        std::max_element(std::begin(causes), std::end(causes),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
    why = "most variants (" + std::to_string(most->first) + " of " +
          std::to_string(report.variantsProcessed) + ") " + most->second;
  }
  hints.push_back("hint: no SNP was written to the matrices: " + why);
}

}  // namespace

std::vector<std::string> runHints(const RunReport& report, const BarcodeTable& barcodes,
                                  const HintInputs& inputs) {
  std::vector<std::string> hints;
  const RunTally& tally = *report.tally;
  tagTypeHint(tally.reads(), inputs, hints);
  tagHint(tally.reads(), inputs, hints);
  listHint(tally.reads(), barcodes, inputs, hints);
  separatorHint(tally, barcodes, inputs, hints);
  contigHint(tally, hints);
  if (tally.variants().lowerCaseAlleles > 0)
    hints.push_back(
        "hint: " + counted(tally.variants().lowerCaseAlleles, "variant has", "variants have") +
        " a lower-case REF or ALT base, which matches no read base: " +
        "write the VCF's alleles in upper case");
  noRowHint(report, inputs, hints);
  return hints;
}

}  // namespace suite
