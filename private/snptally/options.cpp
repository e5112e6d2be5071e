/*
 * Turns the command line into the one settings record that a run works from. Each option is bound
 * to a field of that record or to a local text, so defaults stand until a typed value overwrites
 * them, and the per-option checks refuse bad text during parsing. A final callback then applies
 * the --sparse preset and compares paired bounds, which needs every option to have been read. Only
 * after a successful parse are the region texts checked, the BED regions added and the engine name
 * turned back into its enum value.
 */
#include "options.hpp"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <optional>
#include <string>
#include <utility>

#include "cli/cli.hpp"
#include "hts/regions.hpp"
#include "utils/fields.hpp"

namespace suite {

namespace {

// Adjacent literals are joined with nothing between them, so each piece carries its own trailing
// space. The output names are typed out here and must be kept in step by hand with the code that
// writes them.
const char* const kDescription =
    "snptally genotypes single cells at known SNPs. For every variant of the VCF it counts, "
    "per listed cell, the reads that show the REF or the ALT base, calls each well-covered "
    "cell REF or ALT and writes three sparse matrices (SNPs as rows, cells as columns) and a "
    "SNP annotation file: <out-prefix>_gtMtx.mtx (1 = REF, 2 = ALT), "
    "<out-prefix>_totalMtx.mtx (REF and ALT reads), <out-prefix>_AltMtx.mtx (ALT reads) and "
    "<out-prefix>_snpAnnot.txt (POS, REF, ALT of each row); beside them "
    "<out-prefix>_barcodes.tsv (the barcode of each column), <out-prefix>_snps.tsv (CHROM, "
    "POS, ID, REF, ALT of each row), <out-prefix>_summary.tsv (the settings, and what became "
    "of every read and variant) and <out-prefix>_cells.tsv (per cell: reads counted, SNPs "
    "called). When the counts show a likely mistake (a wrong barcode tag, a barcode suffix, "
    "contig names with or without 'chr', ...), a hint on standard error says so. Paths are "
    "relative to the working directory.";

// A SAM tag: a letter, then a letter or a digit.
std::string checkTag(const std::string& text) {
  // An empty result means the text is accepted; anything else is the error message. The casts to
  // unsigned char matter because the character tests are undefined for negative char values, which
  // non-ASCII bytes can give.
  if (text.size() == 2 && std::isalpha(static_cast<unsigned char>(text[0])) &&
      std::isalnum(static_cast<unsigned char>(text[1])))
    return "";
  return "'" + text + "' is not a two-character tag such as CB: a letter, then a letter or a digit";
}

// samtools' names of the SAM flags.
constexpr std::pair<const char*, std::uint16_t> kFlagNames[] = {
    {"PAIRED", 0x1},      {"PROPER_PAIR", 0x2}, {"UNMAP", 0x4},  {"MUNMAP", 0x8},
    {"REVERSE", 0x10},    {"MREVERSE", 0x20},   {"READ1", 0x40}, {"READ2", 0x80},
    {"SECONDARY", 0x100}, {"QCFAIL", 0x200},    {"DUP", 0x400},  {"SUPPLEMENTARY", 0x800}};

// Flags as samtools takes them: a number (decimal, 0x hexadecimal or 0
// octal) or names joined by commas, in either case.
std::optional<std::uint16_t> flagsFrom(const std::string& text) {
  if (text.empty()) return std::nullopt;
  // The first character alone picks the form, which works because no flag name begins with a
  // digit. The two forms cannot be mixed: "4,DUP" is read as a number and refused at the comma.
  if (std::isdigit(static_cast<unsigned char>(text[0]))) {
    char* end = nullptr;
    errno = 0;
    // Base 0 lets the prefix choose the base: "0x904" gives 2308, "0404" gives 260. "08" stops
    // before the 8, which is no octal digit, and is refused as having text left over.
    const long value = std::strtol(text.c_str(), &end, 0);
    // errno catches a number too large for long, and the upper limit keeps the cast to 16 bits
    // from dropping flags.
    if (errno != 0 || *end != '\0' || value < 0 || value > 0xFFFF) return std::nullopt;
    return static_cast<std::uint16_t>(value);
  }
  std::uint16_t flags = 0;
  // The bound is <= so that a trailing comma still yields one last, empty name: for "DUP," start
  // becomes 4, equal to the size, and the empty name is refused. For "DUP" start also becomes 4,
  // past the size of 3, and the loop ends.
  for (std::size_t start = 0; start <= text.size();) {
    std::size_t comma = text.find(',', start);
    if (comma == std::string::npos) comma = text.size();
    std::string name = text.substr(start, comma - start);
    for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const auto* known = std::find_if(std::begin(kFlagNames), std::end(kFlagNames),
                                     [&](const auto& flag) { return name == flag.first; });
    if (known == std::end(kFlagNames)) return std::nullopt;
    // Flags are joined by OR, so a repeated name changes nothing; "UNMAP,DUP" gives 0x4 | 0x400 =
    // 0x404.
    flags |= known->second;
    start = comma + 1;
  }
  return flags;
}

// Uses the same parser as the final callback, so text accepted here is certain to give a value
// when the callback dereferences the result.
std::string checkFlags(const std::string& text) {
  if (flagsFrom(text)) return "";
  return "'" + text +
         "' is neither a number of flags (0 to 65535, decimal, 0x hexadecimal or 0 octal) nor "
         "flag names joined by commas (PAIRED, PROPER_PAIR, UNMAP, MUNMAP, REVERSE, MREVERSE, "
         "READ1, READ2, SECONDARY, QCFAIL, DUP, SUPPLEMENTARY)";
}

// The match is exact, including case. Adding an engine means extending this test, its message,
// engineName and the final conversion in snptallySettingsFrom, which takes whatever is not sweep
// as query.
std::string checkEngine(const std::string& text) {
  if (text == engineName(ReadEngine::query) || text == engineName(ReadEngine::sweep)) return "";
  return "'" + text + "' is not one of: sweep, query";
}

// Two options that bound one range from below and above. The message names
// the upper option when only that one was given, else the lower one.
void checkOrder(bool crossed, const CLI::Option& lower, const std::string& lowText,
                const CLI::Option& upper, const std::string& highText) {
  // The caller does the comparison and formats both values, so one function serves the fractions
  // as well as the read counts.
  if (!crossed) return;
  // count() tells how often an option was typed. If only the upper one was, the clash is with the
  // lower one's default or preset value, so the message should point at what the user wrote.
  if (upper.count() > 0 && lower.count() == 0)
    throw CLI::ValidationError(upper.get_name(), "must not be below " + lower.get_name() +
                                                     ", but " + highText + " < " + lowText);
  throw CLI::ValidationError(lower.get_name(), "must not be above " + upper.get_name() + ", but " +
                                                   lowText + " > " + highText);
}

}  // namespace

// The paths come from the settings passed in, so the sentence is true only for settings that no
// option has changed; main calls it only when argc is 1.
std::string builtInPathsNote(const SnptallySettings& settings) {
  return "snptally: no options given, so it reads the built-in paths " + settings.bam_file + ", " +
         settings.vcf_file + " and " + settings.barcode_file + " and writes into " +
         settings.out_prefix +
         " (relative to the working directory); snptally --help lists the "
         "options";
}

// The view points at a string literal, so it stays valid after the call. The command line check,
// the default text and the conversion back to the enum all take their spelling from here.
std::string_view engineName(ReadEngine engine) {
  return engine == ReadEngine::sweep ? "sweep" : "query";
}

// The options hold references to locals (settings, engine, bedFile, excludeFlags), and the
// callback captures them too, so all must stay alive until parsing ends. Steps that open the BED
// file or rewrite region texts come after the parse, so --help never reaches them.
std::optional<SnptallySettings> snptallySettingsFrom(int argc, char** argv) {
  SnptallySettings settings;
  // Starts as the default engine's name, so the conversion at the end gives the default back when
  // --engine is not typed.
  std::string engine(engineName(settings.engine));

  CLI::App app{"", "snptally"};
  describeProgram(app, kDescription);
  app.footer(
      "When standard error is a terminal, a line there shows the variants processed, the "
      "current position and the variants per second.\n"
      "Exit status: 0 success, 1 a data or file error, 2 a usage error or a variant read "
      "error.");
  app.add_option("--bam", settings.bam_file,
                 "coordinate-sorted BAM of all cells; its index must lie beside it");
  app.add_option("--vcf", settings.vcf_file,
                 "variants (VCF or BCF, plain or compressed); - reads them from standard input "
                 "(without --region's index)");
  app.add_option("--barcodes", settings.barcode_file,
                 "cell barcodes, one per line, plain or compressed; the matrix columns follow "
                 "its order");
  app.add_option("-o,--out-prefix", settings.out_prefix,
                 "put before every output file name; its directory must exist. It is a plain "
                 "prefix: 'results' writes results_gtMtx.mtx in the working directory, "
                 "'results/' writes into the directory results (a warning says so when a prefix "
                 "without its slash names a directory)");
  // Each --region takes exactly one value; without allow_extra_args(false) a vector option would
  // also swallow the bare words after it. Repeating the option appends.
  app.add_option("--region", settings.regions,
                 "walk only the variants whose POS lies in CHROM, CHROM:START-END (1-based, "
                 "both ends included), CHROM:POS (that one position) or CHROM:START- (to the "
                 "contig's end); positions may set off their thousands by commas "
                 "(chr1:1,000,000-2,000,000); repeat for more regions")
      ->allow_extra_args(false)
      ->type_name("CHROM[:START[-END]]")
      ->default_str("");
  std::string bedFile;
  app.add_option("--regions", bedFile,
                 "walk only the variants inside the regions of this BED file (CHROM, 0-based "
                 "START, END excluded; plain or compressed); adds to --region")
      ->type_name("FILE");
  app.add_option("--barcode-tag", settings.barcodeTag, "read tag that holds the cell barcode")
      ->check(checkTag);
  app.add_option("--min-mapq", settings.minMapq,
                 "reads below this mapping quality are dropped (0 to 255)")
      ->transform(integerIn(0, 255));
  app.add_option("--min-baseq", settings.minBaseq,
                 "reads below this base quality at the SNP are dropped (0 to 255)")
      ->transform(integerIn(0, 255));
  // The option pointers are kept for the preset and the bound checks, which need to know whether
  // an option was typed, not just its value: a default typed out explicitly still counts as given.
  CLI::Option* minTotal =
      app.add_option("--min-total-reads", settings.minTotalReads,
                     "fewest counted reads of all cells together for a SNP to be called")
          ->transform(atLeast(0));
  CLI::Option* maxTotal =
      app.add_option("--max-total-reads", settings.maxTotalReads,
                     "most counted reads of all cells together for a SNP to be called")
          ->transform(atLeast(1));
  CLI::Option* minPerCell =
      app.add_option("--min-reads-per-cell", settings.minReadsPerCell,
                     "fewest REF and ALT reads together for a cell to be called")
          ->transform(atLeast(1));
  CLI::Option* maxRef =
      app.add_option("--max-alt-frac-ref", settings.maxAltFracForRef,
                     "a cell is called REF when its ALT fraction is below this (0 to 1)")
          ->transform(between(0, 1));
  CLI::Option* minAlt =
      app.add_option("--min-alt-frac-alt", settings.minAltFracForAlt,
                     "a cell is called ALT when its ALT fraction is above this (0 to 1)")
          ->transform(between(0, 1));
  app.add_option("--min-cells-per-snp", settings.minCellsPerSnp,
                 "fewest called cells for a SNP to be written")
      ->transform(atLeast(1));
  bool& sparse = settings.sparse;
  // The read limit in this text follows its constant, but the flag names are typed by hand and
  // must match kSparseExcludeFlags: 0x4 + 0x400 + 0x100 + 0x200 + 0x800 = 0xF04.
  app.add_flag("--sparse", sparse,
               "the gamete preset: one read suffices for a cell and for a SNP, with no "
               "practical upper bound on a SNP's depth (--min-total-reads 1 "
               "--min-reads-per-cell 1 --max-total-reads " +
                   std::to_string(kSparseMaxTotalReads) +
                   "; any of these three given explicitly keeps its own value), and only "
                   "single-base substitutions are taken up: indels, MNPs, '*', symbolic "
                   "alleles and ALT equal to REF are skipped (variants_not_snv in the "
                   "summary), and secondary, QC-fail and supplementary reads are dropped as "
                   "well as unmapped and duplicate ones (--exclude-flags "
                   "UNMAP,DUP,SECONDARY,QCFAIL,SUPPLEMENTARY, unless given)");
  app.add_option("--het-sample", settings.hetSample,
                 "keep only the records where this sample of the VCF (the donor) is "
                 "heterozygous for REF and the first ALT (GT 0/1 or 1/0, phased or not); for a "
                 "genotyping panel rather than a list of the donor's heterozygous SNPs "
                 "(variants_not_het in the summary)")
      ->type_name("NAME");
  app.add_flag("--pass-only", settings.passOnly,
               "keep only the records whose FILTER is PASS or '.' (variants_not_pass in the "
               "summary)");
  // Held as text because names and numbers are both allowed. The callback parses it even when the
  // option is absent, so this default, not the field's initial value, decides the flags.
  std::string excludeFlags = "UNMAP,DUP";
  CLI::Option* excludeOption =
      app.add_option("--exclude-flags", excludeFlags,
                     "drop the reads with any of these SAM flags, as samtools names them "
                     "(UNMAP,DUP,SECONDARY,...) or as a number (0x904); --sparse makes it "
                     "UNMAP,DUP,SECONDARY,QCFAIL,SUPPLEMENTARY (0xf04)")
          ->check(checkFlags)
          ->type_name("FLAGS");
  app.add_option("-@,--threads", settings.threads,
                 "workers that call the SNPs, each with its own reader of the BAM (1 to 256)")
      ->transform(integerIn(1, 256));
  // "spare" is only the default shown in the help; without the option the field keeps its initial
  // value.
  app.add_option("--decompress-threads", settings.decompressThreads,
                 "htslib decompression threads of each reader of the BAM (1 to 64); by default "
                 "the cores the workers leave spare, shared among the readers, 2 to 4 each, "
                 "or none (each worker inflates its own reads) when fewer are spare than "
                 "there are workers")
      ->transform(integerIn(1, 64))
      ->default_str("spare");
  app.add_option("--reference", settings.reference,
                 "reference FASTA of a CRAM (htslib never fetches one over the network)");
  app.add_option("--engine", engine,
                 "how reads are gathered per SNP: sweep (one pass over the BAM) or query (one "
                 "index query per SNP)")
      ->check(checkEngine);
  app.final_callback([&] {
    // The preset fills in only what the command line leaves at its default.
    settings.excludeFlags = *flagsFrom(excludeFlags);
    // For example, --sparse --max-total-reads 50 gives a minimum of 1, a maximum of 50 and 1 read
    // per cell. This comes before the order checks so that they compare the values the run will
    // use.
    if (sparse) {
      if (excludeOption->count() == 0) settings.excludeFlags = kSparseExcludeFlags;
      if (minTotal->count() == 0) settings.minTotalReads = 1;
      if (maxTotal->count() == 0) settings.maxTotalReads = kSparseMaxTotalReads;
      if (minPerCell->count() == 0) settings.minReadsPerCell = 1;
    }
    // Equal bounds pass, since only a strict crossing is refused: 0.5 and 0.5 are accepted.
    checkOrder(settings.maxAltFracForRef > settings.minAltFracForAlt, *maxRef,
               numberText(settings.maxAltFracForRef), *minAlt,
               numberText(settings.minAltFracForAlt));
    checkOrder(settings.minTotalReads > settings.maxTotalReads, *minTotal,
               std::to_string(settings.minTotalReads), *maxTotal,
               std::to_string(settings.maxTotalReads));
  });

  // No settings means help or version was printed; main then returns 0 without starting a run.
  if (!parseCommandLine(app, argc, argv)) return std::nullopt;
  // Region texts are checked now, before any file is read; a BED file's
  // regions join them in the same form.
  for (std::string& text : settings.regions) {
    // The parsed region is dropped; the call is made for the error it raises on a malformed text,
    // and it sees the text as typed, commas included.
    hts::parseRegion(text);
    // The summary lists the regions joined by commas, so a position's
    // thousands separators go.
    const std::size_t colon = text.rfind(':');
    // Only the part after the last colon is stripped, so commas in a contig name before it
    // survive: "chr1:1,000,000-2,000,000" becomes "chr1:1000000-2000000". A text without a colon
    // is a whole contig and stays as it is.
    if (colon != std::string::npos)
      text.erase(std::remove(text.begin() + static_cast<std::ptrdiff_t>(colon), text.end(), ','),
                 text.end());
  }
  // Added after the loop, so these texts skip the check and the comma removal meant for typed
  // regions.
  if (!bedFile.empty())
    for (const hts::Region& region : hts::readBedRegions(bedFile))
      settings.regions.push_back(hts::textOf(region));
  // checkEngine has let only the two names through, so anything but sweep is query here.
  settings.engine = engine == engineName(ReadEngine::sweep) ? ReadEngine::sweep : ReadEngine::query;
  return settings;
}

}  // namespace suite
