#include "driver.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <thread>
#include <vector>

#include "barcodes.hpp"
#include "gtmtx.hpp"
#include "hts/alignment.hpp"
#include "hts/regions.hpp"
#include "hts/variant.hpp"
#include "matrices.hpp"
#include "outputs.hpp"
#include "progress.hpp"
#include "tally.hpp"
#include "utils/echo.hpp"
#include "utils/error.hpp"
#include "utils/fields.hpp"
#include "utils/mtx.hpp"
#include "utils/outfile.hpp"
#include "utils/output.hpp"

namespace suite {

namespace {

void reportRepeats(const BarcodeList& list, const std::string& path) {
  if (list.repeats == 0) return;
  printWarning("skipped " + std::to_string(list.repeats) +
               (list.repeats == 1 ? " repeated barcode in " : " repeated barcodes in ") + path);
}

// A prefix such as "results" that names a directory puts the outputs beside
// it ("results_gtMtx.mtx"), which is seldom what was meant.
void warnOfDirectoryPrefix(const std::string& prefix) {
  struct stat st {};
  if (prefix.empty() || prefix.back() == '/' || ::stat(prefix.c_str(), &st) != 0 ||
      !S_ISDIR(st.st_mode))
    return;
  printWarning("warning: --out-prefix " + prefix + " names a directory, so the outputs go beside " +
               "it as " + prefix + kGtMtxSuffix + " and so on; end it with a slash (" + prefix +
               "/) to write into the directory");
}

// checkCanBeCreated, with a hint when the cause is a missing directory.
void checkOutputs(const std::vector<std::string>& paths, const std::string& prefix) {
  try {
    checkCanBeCreated(paths);
  } catch (const FatalError& error) {
    const std::size_t slash = prefix.rfind('/');
    const std::string directory = slash == std::string::npos ? "." : prefix.substr(0, slash + 1);
    struct stat st {};
    if (::stat(directory.c_str(), &st) == 0) throw;
    fail(std::string(error.what()) + "\nhint: the directory " + echoed(directory) +
             " of --out-prefix " + echoed(prefix) + " does not exist: create it (mkdir -p " +
             echoed(directory) + ") or choose another prefix",
         error.status());
  }
}

ContigNames contigsOf(const hts::AlignmentReader& bam) {
  ContigNames names;
  const sam_hdr_t& header = *bam.header;
  for (int i = 0; i < header.n_targets; ++i) names.emplace(header.target_name[i]);
  return names;
}

std::vector<std::pair<std::string, std::string>> settingLines(const SnptallySettings& s) {
  std::string regions;
  for (const std::string& region : s.regions) regions += (regions.empty() ? "" : ",") + region;
  return {{"bam", s.bam_file},
          {"vcf", s.vcf_file},
          {"barcodes", s.barcode_file},
          {"out_prefix", s.out_prefix},
          {"regions", regions.empty() ? "all" : regions},
          {"barcode_tag", s.barcodeTag},
          {"min_mapq", std::to_string(s.minMapq)},
          {"min_baseq", std::to_string(s.minBaseq)},
          {"min_total_reads", std::to_string(s.minTotalReads)},
          {"max_total_reads", std::to_string(s.maxTotalReads)},
          {"min_reads_per_cell", std::to_string(s.minReadsPerCell)},
          {"max_alt_frac_ref", numberText(s.maxAltFracForRef)},
          {"min_alt_frac_alt", numberText(s.minAltFracForAlt)},
          {"min_cells_per_snp", std::to_string(s.minCellsPerSnp)}};
}

// The rows of the panel options and of read flags other than the default,
// only where they are given, so that the summary of a run without them
// keeps its rows.
void addPanelSettingLines(const SnptallySettings& s,
                          std::vector<std::pair<std::string, std::string>>& lines) {
  if (!s.hetSample.empty()) lines.emplace_back("het_sample", s.hetSample);
  if (s.passOnly) lines.emplace_back("pass_only", "yes");
  if (s.excludeFlags != kDefaultExcludeFlags)
    lines.emplace_back("exclude_flags", std::to_string(s.excludeFlags));
}

// Selects the one sample of --het-sample, which must be there with genotypes.
void selectHetSample(hts::VariantReader& ivcf, const SnptallySettings& settings,
                     const std::vector<std::string>& samples, bool genotyped) {
  const std::string& name = settings.hetSample;
  if (std::find(samples.begin(), samples.end(), name) == samples.end()) {
    std::string some;
    for (std::size_t i = 0; i < samples.size() && i < 5; ++i)
      some += (i == 0 ? "" : ", ") + echoed(samples[i]);
    if (samples.size() > 5) some += ", ...";
    fail("--het-sample " + echoed(name) + ": " + settings.vcf_file + " has no sample of that name" +
         (samples.empty() ? " (it has no sample columns)" : " (its samples: " + some + ")"));
  }
  if (!genotyped)
    fail("--het-sample " + echoed(name) + ": " + settings.vcf_file +
         " declares no genotype field (FORMAT GT)");
  ivcf.keepOnlySample(name);
}

}  // namespace

int defaultDecompressThreads(int workers, unsigned cores) {
  const int share = (static_cast<int>(cores) - std::max(workers, 1)) / std::max(workers, 1);
  return share <= 0 ? 0 : std::clamp(share, 2, 4);
}

ThreadCounts cappedThreads(int workers, int decompress, unsigned cores) {
  // A few hundred threads cost some tens of MB; it is the thousands that a
  // worker count times a decompression count reaches that cost gigabytes.
  const std::int64_t limit = std::max<std::int64_t>(2 * std::int64_t{cores}, 256);
  const auto total = [](std::int64_t w, std::int64_t d) { return w * (1 + d); };
  ThreadCounts counts{workers, decompress, ""};
  if (total(workers, decompress) <= limit) return counts;
  // Decompression threads go first: a worker without any inflates its own
  // reads, while a worker less is a reader less.
  counts.decompress = static_cast<int>(std::max<std::int64_t>(limit / workers - 1, 0));
  if (total(workers, counts.decompress) > limit) counts.workers = static_cast<int>(limit);
  counts.note = "warning: --threads " + std::to_string(workers) + " with " +
                std::to_string(decompress) + " decompression threads each would start " +
                std::to_string(total(workers, decompress)) + " threads on " +
                std::to_string(std::max(cores, 1u)) + " cores; using --threads " +
                std::to_string(counts.workers) + " --decompress-threads " +
                std::to_string(counts.decompress) + " (at most twice the cores, or 256, in all)";
  return counts;
}

int runSnptally(const SnptallySettings& settings) {
  const std::string& out_prefix = settings.out_prefix;
  // First of all: a second run on the same outputs ends here, before it
  // reads or touches anything.
  const std::string lockPath = out_prefix + kLockSuffix;
  OutputLock lock(lockPath, "another snptally run is writing the outputs of --out-prefix " +
                                out_prefix + " (it holds " + lockPath +
                                "): wait for it to end, or choose another prefix");
  warnOfDirectoryPrefix(out_prefix);

  // Inputs first, so that a missing one leaves every output file untouched.
  hts::keepReferencesLocal();
  const unsigned cores = std::thread::hardware_concurrency();
  const ThreadCounts threadCounts = cappedThreads(
      settings.threads,
      settings.decompressThreads > 0 ? settings.decompressThreads
                                     : defaultDecompressThreads(settings.threads, cores),
      cores);
  if (!threadCounts.note.empty()) printWarning(threadCounts.note);
  const int workers = threadCounts.workers;
  const int decompressThreads = threadCounts.decompress;
  const char* reference = settings.reference.empty() ? nullptr : settings.reference.c_str();
  hts::AlignmentReader ibam;
  if (!ibam.open(settings.bam_file, decompressThreads, "r", reference, true))
    fail("couldn't open input bam" +
         (ibam.missingIndexHint.empty() ? "" : "\n" + ibam.missingIndexHint));
  hts::VariantReader ivcf;
  if (!ivcf.open(settings.vcf_file, "r", {}, 1)) fail("couldn't open: vcf file");
  if (!settings.regions.empty()) {
    std::vector<hts::Region> list;
    for (const std::string& text : settings.regions) list.push_back(hts::parseRegion(text));
    const hts::RegionSet regions(list);
    ivcf.restrictTo(regions);
    hts::checkContigsInAlignment(regions, *ibam.header, settings.bam_file);
  }
  const std::vector<std::string> samples = hts::sampleNames(ivcf);
  const bool genotyped = !samples.empty() && hts::declaresGenotypes(ivcf);
  if (!settings.hetSample.empty()) selectHetSample(ivcf, settings, samples, genotyped);
  const BarcodeList barcodes = loadBarcodeTable(settings.barcode_file);
  reportRepeats(barcodes, settings.barcode_file);

  printLine(stdout, "generating gtMtx");
  const std::string gtPath = out_prefix + kGtMtxSuffix;
  const std::string totalPath = out_prefix + kTotalMtxSuffix;
  const std::string altPath = out_prefix + kAltMtxSuffix;
  const std::string annotPath = out_prefix + kSnpAnnotSuffix;
  const std::string barcodesPath = out_prefix + kBarcodesSuffix;
  const std::string snpsPath = out_prefix + kSnpsSuffix;
  const std::string summaryPath = out_prefix + kSummarySuffix;
  const std::string cellsPath = out_prefix + kCellsSuffix;
  const std::string cellTotalPath = out_prefix + kCellTotalMtxSuffix;
  const std::string cellAltPath = out_prefix + kCellAltMtxSuffix;
  std::vector<std::string> written{gtPath,       annotPath, totalPath,   altPath,
                                   barcodesPath, snpsPath,  summaryPath, cellsPath};
  if (settings.sparse) written.insert(written.end(), {cellTotalPath, cellAltPath});
  // Every output must be possible before any is written.
  checkOutputs(written, out_prefix);
  // Each output goes to a temporary beside it; the earlier run's files stay
  // as they are until every one of this run's is complete. They include the
  // counts of every cell an earlier --sparse run left, which would no longer
  // match the matrices.
  std::vector<std::string> replaced = written;
  if (!settings.sparse) replaced.insert(replaced.end(), {cellTotalPath, cellAltPath});
  RunOutputs files(replaced);
  if (lock.held()) files.removeLeftovers();
  OutputFile& outSnpAnnot = files.start(annotPath);
  OutputFile& outSnps = files.start(snpsPath);
  outSnpAnnot.writeLine("POS\tREF\tALT");
  outSnps.writeLine("CHROM\tPOS\tID\tREF\tALT");

  const std::size_t cells = barcodes.table.size();
  RunTally tally(cells, contigsOf(ibam));
  CalledEntries kept(cells);
  CalledEntries keptCells(settings.sparse ? cells : 0);
  const CallSettings callSettings{&barcodes.table,
                                  settings.maxAltFracForRef,
                                  settings.minAltFracForAlt,
                                  settings.maxTotalReads,
                                  settings.minTotalReads,
                                  settings.minMapq,
                                  settings.minBaseq,
                                  settings.barcodeTag,
                                  settings.minCellsPerSnp,
                                  settings.minReadsPerCell,
                                  &tally,
                                  {settings.sparse, settings.passOnly, !settings.hetSample.empty(),
                                   genotyped && !settings.passOnly && settings.hetSample.empty()},
                                  settings.sparse,
                                  settings.excludeFlags};
  SnpOutputs outputs{nullptr, &outSnpAnnot, nullptr, nullptr,
                     0,       &outSnps,     &kept,   settings.sparse ? &keptCells : nullptr};
  const auto columns = static_cast<std::int64_t>(cells);
  RunReport report;
  try {
    outputStage();
    report.variantsProcessed = getGtMtx(
        ibam, ivcf, callSettings,
        WalkOptions{settings.engine, workers, 1024, decompressThreads, reference}, outputs);
    // Each failed query was reported and the walk went on, but the reads it
    // lost are missing from the matrices: such a run is no complete one. The
    // walk counts the failures of every worker's reader here.
    if (ibam.failedQueries > 0)
      fail(settings.bam_file + " is damaged: " + std::to_string(ibam.failedQueries) +
           (ibam.failedQueries == 1 ? " region query" : " region queries") +
           " failed, so the matrices lack reads");
    if (hts::compressedDataDamaged(*ibam.file))
      fail(settings.bam_file + " is damaged: htslib passed over data it could not inflate, " +
           "so the matrices may lack reads");
    outputStage();

    // The matrices are written sorted by column, then row, from the entries
    // kept in memory; the calls per column stay once it releases them.
    const std::array<OutputFile*, 3> matrices{&files.start(gtPath), &files.start(totalPath),
                                              &files.start(altPath)};
    writeSortedMatrices(kept, columns, matrices, workers);
    // With --sparse the reads of every cell with reads at a row, called or not.
    if (settings.sparse)
      writeSortedMatrices(keptCells, columns,
                          {nullptr, &files.start(cellTotalPath), &files.start(cellAltPath)},
                          workers);
    outputStage();

    report.settings = settingLines(settings);
    addPanelSettingLines(settings, report.settings);
    report.panel = callSettings.panel;
    report.excludeFlags = settings.excludeFlags;
    report.tally = &tally;
    report.calls = &kept.calls();
    report.barcodes.resize(cells);
    for (const auto& [barcode, column] : barcodes.table)
      report.barcodes[static_cast<std::size_t>(column)] = &barcode;
    OutputFile& outBarcodes = files.start(barcodesPath);
    for (const std::string* barcode : report.barcodes) outBarcodes.writeLine(*barcode);
    writeSummary(report, files.start(summaryPath));
    writeCells(report, files.start(cellsPath));
    files.commit();
  } catch (...) {
    // A failed run leaves no file that looks complete: the matrices keep
    // what the walk found under the blank size placeholder, and every other
    // file of the prefix is removed.
    files.abandon({gtPath, totalPath, altPath}, kept);
    throw;
  }

  // On a terminal every run says in three lines what became of its reads,
  // variants and cells, as it shows its progress there; in a pipe or a log
  // the counts are in the summary table, and the lines come only before a
  // hint, as the evidence behind it.
  const HintInputs hintInputs{settings.barcodeTag,      settings.barcode_file,
                              settings.minTotalReads,   settings.maxTotalReads,
                              settings.minReadsPerCell, samples};
  const std::vector<std::string> hints = runHints(report, barcodes.table, hintInputs);
  if (!hints.empty() || progressStream() != nullptr)
    for (const std::string& line : humanSummary(report)) printWarning(line);
  for (const std::string& line : hints) printWarning(line);
  return 0;
}

}  // namespace suite
