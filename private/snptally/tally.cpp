/*
 * Turns the tallies of a run into its reports: two tables, three summary lines and the hints on
 * likely mistakes in the input or the options. summaryCounts() is the one source of the named
 * counts; writeSummary() writes them as rows and humanSummary() looks them up by name, so both
 * show the same numbers. runHints() passes one vector through a series of checks, each of which
 * adds at most one line and stays silent when its evidence is weak. The merging of variant tallies
 * also lives here. The reports dereference the tally and calls pointers of RunReport untested, so
 * both must be set before.
 */
#include "tally.hpp"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <iterator>
#include <limits>
#include <map>

#include "utils/echo.hpp"

namespace suite {

// Adds another tally's counts to this one. The contig names go through noteAbsentContig() rather
// than a plain insert, so the joined set is cut to its limit again. As each side holds its
// smallest names, the result is the same in whatever order the parts are merged. A new counter
// needs its line here, or its share from the other tally is lost.
void VariantTally::merge(const VariantTally& other) {
  usable += other.usable;
  contigAbsent += other.contigAbsent;
  depthOutsideWindow += other.depthOutsideWindow;
  noCellCalled += other.noCellCalled;
  tooFewCells += other.tooFewCells;
  written += other.written;
  lowerCaseAlleles += other.lowerCaseAlleles;
  notSnv += other.notSnv;
  notPass += other.notPass;
  notHet += other.notHet;
  notSubstitutionSeen += other.notSubstitutionSeen;
  genotypesNoted += other.genotypesNoted;
  genotyped += other.genotyped;
  genotypedHet += other.genotypedHet;
  cellObservations += other.cellObservations;
  singleReadObservations += other.singleReadObservations;
  observationsBelowDepth += other.observationsBelowDepth;
  for (const std::string& contig : other.absentContigs) noteAbsentContig(contig);
}

// Keeps the kAbsentContigsKept names that sort first, whatever order they arrive in. Were the
// limit 2 and the set {chr1, chr3}, chr2 would enter and push chr3 out, while chr4 would be turned
// away.
void VariantTally::noteAbsentContig(std::string_view contig) {
  if (absentContigs.find(contig) != absentContigs.end()) return;
  // A full set refuses a name that sorts after its last one before a string is built for it, as it
  // would be erased again at once.
  if (absentContigs.size() == kAbsentContigsKept && !(contig < *absentContigs.rbegin())) return;
  absentContigs.emplace(contig);
  if (absentContigs.size() > kAbsentContigsKept)
    absentContigs.erase(std::prev(absentContigs.end()));
}

namespace {

// The enum's value is the index, so the array needs a slot for every ReadFate.
std::int64_t fate(const ReadTally& reads, ReadFate which) {
  return reads.fates[static_cast<std::size_t>(which)];
}

// Position c means the same cell in the barcode list and in both call arrays, so the arrays must
// be at least as long as the list.
std::int64_t cellsWithCalls(const RunReport& report) {
  std::int64_t cells = 0;
  for (std::size_t c = 0; c < report.barcodes.size(); ++c)
    if (report.calls->ref[c] + report.calls->alt[c] > 0) ++cells;
  return cells;
}

// Takes the first setting of that name; an unknown name gives an empty view, not an error.
std::string_view settingOf(const RunReport& report, std::string_view name) {
  for (const auto& [key, value] : report.settings)
    if (key == name) return value;
  return {};
}

}  // namespace

// Builds the rows in the order the summary file shows them. The names are also the keys
// humanSummary() asks for, so a renamed row must be renamed there as well.
std::vector<std::pair<std::string, std::int64_t>> summaryCounts(const RunReport& report) {
  const ReadTally& reads = report.tally->reads();
  const VariantTally& variants = report.tally->variants();
  // Variants without a usable ALT have no counter of their own: their row is what remains of the
  // processed ones after the screened and the usable. With 100 processed, 15 screened and 80
  // usable it shows 5. This holds only while a screened variant is not counted as usable too.
  const std::int64_t screened = variants.notSnv + variants.notPass + variants.notHet;
  std::vector<std::pair<std::string, std::int64_t>> counts{
      {"cells_listed", static_cast<std::int64_t>(report.barcodes.size())},
      {"cells_with_calls", cellsWithCalls(report)},
      {"reads_no_barcode_tag", fate(reads, ReadFate::noBarcodeTag)},
      {"reads_barcode_not_listed", fate(reads, ReadFate::barcodeNotListed)},
      {"reads_unmapped", fate(reads, ReadFate::unmapped)},
      {"reads_duplicate", fate(reads, ReadFate::duplicate)},
  };
  // Reads of other excluded flags have a row only when such flags are.
  if ((report.excludeFlags & ~kDefaultExcludeFlags) != 0)
    counts.emplace_back("reads_excluded_flags", fate(reads, ReadFate::excludedFlag));
  // A vector rather than a bare braced list, because the elements of an initializer list are const
  // and could not be moved from.
  for (auto& row : std::vector<std::pair<std::string, std::int64_t>>{
           {"reads_low_mapq", fate(reads, ReadFate::lowMapq)},
           {"reads_no_base_at_snp", fate(reads, ReadFate::noBaseAtSnp)},
           {"reads_low_baseq", fate(reads, ReadFate::lowBaseq)},
           {"reads_counted", fate(reads, ReadFate::counted)},
           {"variants_processed", report.variantsProcessed},
           {"variants_no_usable_alt", report.variantsProcessed - screened - variants.usable}})
    counts.push_back(std::move(row));
  // The panel options' rows follow in the order they apply, each only with
  // its option.
  if (report.panel.snvOnly) counts.emplace_back("variants_not_snv", variants.notSnv);
  if (report.panel.passOnly) counts.emplace_back("variants_not_pass", variants.notPass);
  if (report.panel.hetSample) counts.emplace_back("variants_not_het", variants.notHet);
  for (auto& row : std::vector<std::pair<std::string, std::int64_t>>{
           {"variants_contig_absent", variants.contigAbsent},
           {"variants_depth_outside_window", variants.depthOutsideWindow},
           {"variants_no_cell_called", variants.noCellCalled},
           {"variants_too_few_cells", variants.tooFewCells},
           {"variants_written", variants.written}})
    counts.push_back(std::move(row));
  return counts;
}

// Settings come first and counts after them, all in the same form of name, tab and value, so a
// reader can treat the file as one list of keys.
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

// Writes one row for every listed barcode, also for those without reads or calls, so the row order
// and column numbers follow the list.
void writeCells(const RunReport& report, OutputFile& out) {
  out.writeLine("column\tbarcode\treads_counted\tsnps_called\tref_calls\talt_calls");
  const ReadTally& reads = report.tally->reads();
  for (std::size_t c = 0; c < report.barcodes.size(); ++c) {
    const std::int64_t ref = report.calls->ref[c];
    const std::int64_t alt = report.calls->alt[c];
    // Columns are numbered from 1: the barcode at index 0 gets column 1.
    out.writeInt(static_cast<std::int64_t>(c) + 1);
    out.put('\t');
    out.write(*report.barcodes[c]);
    // The values follow the order of the header's last four names. The number of SNPs called is
    // the sum of both kinds of call: 3 ref and 2 alt calls give 5.
    for (const std::int64_t value : {reads.cellReads[c], ref + alt, ref, alt}) {
      out.put('\t');
      out.writeInt(value);
    }
    out.put('\n');
  }
}

// Builds three lines, on reads, variants and cells. Parts that belong to an option or to extra
// excluded flags appear under the same conditions as their rows in summaryCounts().
std::vector<std::string> humanSummary(const RunReport& report) {
  const auto counts = summaryCounts(report);
  // A name without a row gives 0, so a misspelt name would print as a zero count and raise no
  // error.
  auto count = [&](std::string_view name) {
    for (const auto& [key, value] : counts)
      if (key == name) return value;
    return std::int64_t{0};
  };
  auto n = [](std::int64_t value) { return std::to_string(value); };
  // The sum over all fates, with the counted reads among them, is the total that the first line
  // sets the counted reads against.
  std::int64_t pairs = 0;
  for (const std::int64_t value : report.tally->reads().fates) pairs += value;
  const std::string prefix(settingOf(report, "out_prefix"));
  // The panel options' counts, each only with its option.
  std::string screened;
  if (report.panel.snvOnly)
    screened += n(count("variants_not_snv")) + " not single-base substitutions, ";
  if (report.panel.passOnly) screened += n(count("variants_not_pass")) + " not PASS, ";
  if (report.panel.hetSample)
    screened += n(count("variants_not_het")) + " where the sample is not heterozygous, ";
  return {
      "summary: " + n(count("reads_counted")) + " of " + n(pairs) +
          " reads over SNPs counted; dropped: " + n(count("reads_no_barcode_tag")) +
          " without the barcode tag, " + n(count("reads_barcode_not_listed")) +
          " of unlisted cells, " + n(count("reads_unmapped")) + " unmapped, " +
          n(count("reads_duplicate")) + " duplicates, " +
          ((report.excludeFlags & ~kDefaultExcludeFlags) != 0
               ? n(count("reads_excluded_flags")) + " of other excluded flags, "
               : "") +
          n(count("reads_low_mapq")) + " low mapping quality, " + n(count("reads_no_base_at_snp")) +
          " no base at the SNP, " + n(count("reads_low_baseq")) + " low base quality",
      "summary: " + n(count("variants_written")) + " of " + n(count("variants_processed")) +
          " variants written; " + n(count("variants_no_usable_alt")) + " without a usable ALT, " +
          screened + n(count("variants_contig_absent")) + " on contigs the BAM lacks, " +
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
  // Only exactly 1 takes the singular; 0 takes the plural.
  return std::to_string(n) + " " + std::string(n == 1 ? one : many);
}

// The barcode without a trailing "-digits" suffix; itself when it has none.
std::string_view withoutSuffix(std::string_view barcode) {
  // Only the last dash matters: "AC-GT-1" gives "AC-GT". "ACGT-", "-1" and "ACGT-1a" come back
  // whole, as the suffix or the text before it is empty or the suffix is not all digits. The
  // result is a view into the argument's text and must not outlive it.
  const std::size_t dash = barcode.rfind('-');
  if (dash == std::string_view::npos || dash == 0 || dash + 1 == barcode.size()) return barcode;
  // The cast is needed because isdigit() is undefined for negative values, which a plain char
  // above 127 may have.
  for (std::size_t i = dash + 1; i < barcode.size(); ++i)
    if (!std::isdigit(static_cast<unsigned char>(barcode[i]))) return barcode;
  return barcode.substr(0, dash);
}

// The listed barcode that comes first in the list.
const std::string& firstListed(const BarcodeTable& barcodes) {
  // Searches for the lowest column, as the table's own order need not be the list's. The table
  // must not be empty: the pointer would still be null at the return.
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
  // Arrays (B) and floats (f) keep their letter, a double (d) is shown as f, and every other code
  // becomes i: 'S' gives "an integer (type i)".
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
  // Silent as soon as one read carries the tag as text. When reads carry it in another type,
  // tagTypeHint() has already spoken, and a second hint would contradict it.
  if (tagless == 0 || reads.barcodeTagSeen || reads.barcodeTagNotText > 0) return;
  std::string best;
  std::int64_t bestReads = 0;
  // The strict comparison lets the tag met first win a tie, and a tag without reads is never
  // chosen.
  for (const auto& [name, count] : reads.barcodeLikeTags)
    if (name != inputs.barcodeTag && count > bestReads) {
      best = name;
      bestReads = count;
    }
  // The other tag is named only when more than half of the tagless reads carry it: of 100 such
  // reads, 51 are enough and 50 are not. Below that the hint names the option alone.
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
  // A read with a fate from unmapped on is taken to have passed the list test, so some barcode
  // does match and the hint would be false. This rests on the order of ReadFate: the fates for a
  // missing tag and an unlisted barcode must stay before unmapped.
  for (std::size_t f = static_cast<std::size_t>(ReadFate::unmapped); f < kReadFates; ++f)
    if (reads.fates[f] > 0) return;
  // The list's barcodes by their text without a suffix.
  std::map<std::string_view, const std::string*> stripped;
  // The keys are views into the table's own strings, so the table must stay unchanged while the
  // map is used. When two barcodes share a text, such as "ACGT-1" and "ACGT-2", emplace() keeps
  // the one met first, which is enough for an example.
  for (const auto& entry : barcodes) stripped.emplace(withoutSuffix(entry.first), &entry.first);
  for (const std::string& read : reads.unlisted) {
    // Both sides lose their suffix before they are compared, so a read's "ACGT" or "ACGT-2" finds
    // the listed "ACGT-1". The first such pair ends the search.
    const auto match = stripped.find(withoutSuffix(read));
    if (match == stripped.end()) continue;
    hints.push_back("hint: no barcode of the reads is listed in " + inputs.barcodeFile +
                    ", but they differ from the list by a suffix: reads carry " + echoed(read) +
                    ", the list has " + echoed(*match->second));
    return;
  }
  // No pair matched even without suffixes, so one barcode of each side is shown for comparison.
  // The test at the top ensures that there is an unlisted one to show.
  hints.push_back("hint: no barcode of the reads is listed in " + inputs.barcodeFile +
                  ": reads carry, for example, " + echoed(*reads.unlisted.begin()) +
                  ", the list has " + echoed(firstListed(barcodes)));
}

// VCF contigs that the BAM names with or without "chr".
void contigHint(const RunTally& tally, std::vector<std::string>& hints) {
  const VariantTally& variants = tally.variants();
  for (const std::string& contig : variants.absentContigs) {
    // The prefix is removed or added: "chr1" is looked up as "1", and "1" as "chr1". A contig
    // named just "chr" leaves an empty name, which is passed over.
    const std::string other = contig.rfind("chr", 0) == 0 ? contig.substr(3) : "chr" + contig;
    if (other.empty() || tally.bamContigs().find(other) == tally.bamContigs().end()) continue;
    // The number covers all variants on absent contigs, while the names come from the first contig
    // that has a counterpart in the BAM.
    hints.push_back("hint: " + counted(variants.contigAbsent, "variant lies", "variants lie") +
                    " on contigs the BAM lacks, but the BAM has them " +
                    (contig.size() > other.size() ? "without" : "with") + " 'chr': the VCF names " +
                    echoed(contig) + ", the BAM " + echoed(other) +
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
    // One such barcode with a counted read shows that commas or spaces belong to this data's
    // barcodes, so the whole hint is dropped.
    if (tally.reads().cellReads[static_cast<std::size_t>(column)] > 0) return;
    ++suspect;
    // The smallest text is chosen so that the example does not depend on the order in which the
    // table is walked.
    if (example == nullptr || barcode < *example) example = &barcode;
  }
  if (suspect == 0) return;
  hints.push_back("hint: " + counted(suspect, "line of ", "lines of ") + inputs.barcodeFile +
                  (suspect == 1 ? " holds" : " hold") + " a comma or a space (for example '" +
                  echoed(*example) +
                  "'): the list's separator is a tab, and the barcode is the text before it");
}

// A VCF that holds more than the donor's heterozygous SNPs, read without
// the options that pick those out.
void panelHint(const RunReport& report, const HintInputs& inputs, std::vector<std::string>& hints) {
  // Either of these options means that the user already picks sites out of a panel. The option
  // snvOnly alone does not silence the hint; it only changes the wording of the first piece of
  // evidence. Each piece below is enough by itself.
  if (report.panel.passOnly || report.panel.hetSample) return;
  const VariantTally& variants = report.tally->variants();
  std::vector<std::string> evidence;
  if (variants.notSubstitutionSeen > 0)
    evidence.push_back(std::to_string(variants.notSubstitutionSeen) + " of " +
                       counted(report.variantsProcessed, "variant", "variants") +
                       (variants.notSubstitutionSeen == 1 ? " is not a single-base substitution"
                                                          : " are not single-base substitutions") +
                       " (indels, MNPs, symbolic alleles or ALT equal to REF)" +
                       (report.panel.snvOnly
                            ? ", skipped by --sparse"
                            : " and counted as SNPs of their first bases (--sparse skips them)"));
  // Only a mix counts as evidence: 60 heterozygous sites of 100 genotyped suggest a panel, while
  // 100 of 100 fit a list of the donor's own SNPs. The 10000 below repeats
  // VariantScreen::kGenotypesNoted, so the two must change together.
  if (!inputs.samples.empty() && variants.genotypedHet > 0 &&
      variants.genotypedHet < variants.genotyped)
    evidence.push_back("its sample " + echoed(inputs.samples[0]) + " is heterozygous at " +
                       std::to_string(variants.genotypedHet) + " of " +
                       std::to_string(variants.genotyped) + " genotyped sites" +
                       (variants.genotypesNoted >= 10000 ? " among the first 10000 variants" : ""));
  if (inputs.samples.size() > 1)
    evidence.push_back("it has " + std::to_string(inputs.samples.size()) + " samples");
  if (evidence.empty()) return;
  std::string line =
      "hint: the VCF looks like a genotyping panel rather than the donor's "
      "heterozygous SNPs: ";
  for (std::size_t i = 0; i < evidence.size(); ++i) line += (i == 0 ? "" : "; ") + evidence[i];
  // A VCF without samples has no genotype to select by, so only the filter option is offered
  // there.
  line += inputs.samples.empty()
              ? "; --pass-only keeps only the records whose FILTER is PASS"
              : "; --het-sample NAME keeps only the sites where that sample (the donor) is "
                "heterozygous, --pass-only only the records whose FILTER is PASS";
  hints.push_back(line);
}

// "no limit" for the largest depth bound, the number otherwise.
std::string depthBound(std::int64_t reads) {
  return reads == std::numeric_limits<std::int64_t>::max() ? "no limit" : std::to_string(reads);
}

// A share as a person reads it: "87.5 %".
std::string percent(std::int64_t part, std::int64_t whole) {
  // An empty whole gives 0.0 % instead of a division by zero; 7 of 8 gives 87.5 %.
  const double share =
      whole > 0 ? 100.0 * static_cast<double>(part) / static_cast<double>(whole) : 0.0;
  char text[32];
  std::snprintf(text, sizeof text, "%.1f %%", share);
  return text;
}

// Gamete data (one read per cell at most SNPs) run with the thresholds of
// deep cells, which drop most of what it has, rows written or not.
void sparseDataHint(const RunReport& report, const HintInputs& inputs,
                    std::vector<std::string>& hints) {
  const VariantTally& variants = report.tally->variants();
  constexpr std::int64_t kEvidence = 100;  // cell-SNP observations
  // True when some depth threshold is stricter than one read in total, one read per cell and no
  // upper limit. Otherwise there is nothing left for the advice to loosen.
  const bool sparser = inputs.minTotalReads > 1 || inputs.minReadsPerCell > 1 ||
                       inputs.maxTotalReads < std::numeric_limits<std::int64_t>::max();
  const std::int64_t seen = variants.cellObservations;
  // Both shares must be over half, compared in integers by doubling. With 200 observations, 150 of
  // single reads and 120 below the depth thresholds give the hint; 100 of either kind, exactly
  // half, do not.
  if (!sparser || seen < kEvidence || 2 * variants.singleReadObservations <= seen ||
      2 * variants.observationsBelowDepth <= seen)
    return;
  hints.push_back("hint: most cells show one read at a SNP (" +
                  std::to_string(variants.singleReadObservations) + " of " + std::to_string(seen) +
                  " cells with reads at a SNP), and the depth thresholds (--min-total-reads " +
                  std::to_string(inputs.minTotalReads) + ", --max-total-reads " +
                  depthBound(inputs.maxTotalReads) + ", --min-reads-per-cell " +
                  std::to_string(inputs.minReadsPerCell) + ") dropped " +
                  percent(variants.observationsBelowDepth, seen) + " of them (" +
                  std::to_string(variants.observationsBelowDepth) +
                  "): for sparse cells such as gametes try --sparse");
}

// Explains empty matrices by the largest single cause. With 500 variants processed, of which 30
// lie on absent contigs, 400 fall outside the depth window, 60 have no called cell and 10 too few,
// the hint names the depth window and "400 of 500".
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
    // Every cause carries its count and the end of the sentence, with the option to change where
    // there is one. The order matters on a tie, because max_element() returns the first of equal
    // counts.
    const std::pair<std::int64_t, std::string> causes[] = {
        {variants.contigAbsent, "lie on contigs the BAM lacks"},
        {variants.depthOutsideWindow,
         "have a depth of all cells together " +
             (inputs.maxTotalReads == std::numeric_limits<std::int64_t>::max()
                  ? "below " + counted(inputs.minTotalReads, "read", "reads") + " (no upper limit)"
                  : "outside " + std::to_string(inputs.minTotalReads) + " to " +
                        std::to_string(inputs.maxTotalReads) + " reads") +
             " (--min-total-reads, --max-total-reads" + trySparse + ")"},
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

// Runs the checks in a fixed order, which is the order the user reads them in: first tags,
// barcodes and contigs, then alleles, panel and thresholds. Several hints may appear together, and
// an empty result means that no check found enough evidence. The tallies must be complete by now,
// since many checks rest on a count being zero or on a share of the total.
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
  panelHint(report, inputs, hints);
  noRowHint(report, inputs, hints);
  sparseDataHint(report, inputs, hints);
  return hints;
}

}  // namespace suite
