#include "options.hpp"

#include <cctype>
#include <charconv>
#include <cstdint>
#include <string>

#include "utils/cli.hpp"

namespace suite {

namespace {

const char* const kDescription =
    "snptally genotypes single cells at known SNPs. For every variant of the VCF it counts, "
    "per listed cell, the reads that show the REF or the ALT base, calls each well-covered "
    "cell REF or ALT and writes three sparse matrices (SNPs as rows, cells as columns) and a "
    "SNP annotation file: <out-prefix>_gtMtx.mtx (1 = REF, 2 = ALT), "
    "<out-prefix>_totalMtx.mtx (REF and ALT reads), <out-prefix>_AltMtx.mtx (ALT reads) and "
    "<out-prefix>_snpAnnot.txt (POS, REF, ALT of each row). Paths are relative to the "
    "working directory.";

// A SAM tag: a letter, then a letter or a digit.
std::string checkTag(const std::string& text) {
  if (text.size() == 2 && std::isalpha(static_cast<unsigned char>(text[0])) &&
      std::isalnum(static_cast<unsigned char>(text[1])))
    return "";
  return "'" + text + "' is not a two-character tag such as CB: a letter, then a letter or a digit";
}

std::string checkEngine(const std::string& text) {
  if (text == engineName(ReadEngine::query) || text == engineName(ReadEngine::sweep)) return "";
  return "'" + text + "' is not one of: sweep, query";
}

// The shortest text that reads back as `value`.
std::string numberText(double value) {
  char text[32];
  const auto result = std::to_chars(text, text + sizeof text, value);
  return std::string(text, result.ptr);
}

// Two options that bound one range from below and above. The message names
// the upper option when only that one was given, else the lower one.
void checkOrder(bool crossed, const CLI::Option& lower, const std::string& lowText,
                const CLI::Option& upper, const std::string& highText) {
  if (!crossed) return;
  if (upper.count() > 0 && lower.count() == 0)
    throw CLI::ValidationError(upper.get_name(), "must not be below " + lower.get_name() +
                                                     ", but " + highText + " < " + lowText);
  throw CLI::ValidationError(lower.get_name(), "must not be above " + upper.get_name() + ", but " +
                                                   lowText + " > " + highText);
}

}  // namespace

std::string_view engineName(ReadEngine engine) {
  return engine == ReadEngine::sweep ? "sweep" : "query";
}

std::optional<SnptallySettings> snptallySettingsFrom(int argc, char** argv) {
  SnptallySettings settings;
  std::string engine(engineName(settings.engine));

  CLI::App app{"", "snptally"};
  describeProgram(app, kDescription);
  app.footer(
      "When standard error is a terminal, a line there shows the variants processed, the "
      "current position and the variants per second.");
  app.add_option("--bam", settings.bam_file,
                 "coordinate-sorted BAM of all cells; its index must lie beside it");
  app.add_option("--vcf", settings.vcf_file, "variants (VCF or BCF, plain or compressed)");
  app.add_option("--barcodes", settings.barcode_file,
                 "cell barcodes, one per line, plain or compressed; the matrix columns follow "
                 "its order");
  app.add_option("--out-prefix", settings.out_prefix,
                 "put before every output file name; its directory must exist");
  app.add_option("--barcode-tag", settings.barcodeTag, "read tag that holds the cell barcode")
      ->check(checkTag);
  app.add_option("--min-mapq", settings.minMapq,
                 "reads below this mapping quality are dropped (0 to 255)")
      ->transform(integerIn(0, 255));
  app.add_option("--min-baseq", settings.minBaseq,
                 "reads below this base quality at the SNP are dropped (0 to 255)")
      ->transform(integerIn(0, 255));
  CLI::Option* minTotal =
      app.add_option("--min-total-reads", settings.minTotalReads,
                     "fewest counted reads of all cells together for a SNP to be called")
          ->transform(atLeast(0));
  CLI::Option* maxTotal =
      app.add_option("--max-total-reads", settings.maxTotalReads,
                     "most counted reads of all cells together for a SNP to be called")
          ->transform(atLeast(1));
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
  app.add_option("--threads", settings.threads,
                 "workers that call the SNPs, each with its own reader of the BAM (1 to 256)")
      ->transform(integerIn(1, 256));
  app.add_option("--engine", engine,
                 "how reads are gathered per SNP: sweep (one pass over the BAM) or query (one "
                 "index query per SNP)")
      ->check(checkEngine);
  app.final_callback([&] {
    checkOrder(settings.maxAltFracForRef > settings.minAltFracForAlt, *maxRef,
               numberText(settings.maxAltFracForRef), *minAlt,
               numberText(settings.minAltFracForAlt));
    checkOrder(settings.minTotalReads > settings.maxTotalReads, *minTotal,
               std::to_string(settings.minTotalReads), *maxTotal,
               std::to_string(settings.maxTotalReads));
  });

  if (!parseCommandLine(app, argc, argv)) return std::nullopt;
  settings.engine = engine == engineName(ReadEngine::sweep) ? ReadEngine::sweep : ReadEngine::query;
  return settings;
}

}  // namespace suite
