/*
 * Turns the phasing of a study into a one-sample VCF, and finds the name for that sample. A first
 * pass over the chromosomes fixes each one's phase set and the offset of its rows in one running
 * order. Blocks of that order are then formatted to text on several threads, which only read the
 * shared study, phasing and tables, and the texts are written in block order, so the records come
 * out in the same order for any thread count. The index path is handed over when the writer
 * closes, after the last block.
 */
#include "donorvcf.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "hts/vcfwriter.hpp"
#include "threads.hpp"
#include "utils/linereader.hpp"

namespace haplomap {

namespace {

// A base of A/C/G/T in either case, upper-cased; 0 for anything else.
char baseOf(std::string_view allele) {
  if (allele.size() != 1) return 0;
  // Clearing bit 0x20 upper-cases an ASCII letter: 'a' (0x61) becomes 'A' (0x41).
  const char c = static_cast<char>(allele[0] & ~0x20);
  return c == 'A' || c == 'C' || c == 'G' || c == 'T' ? c : 0;
}

// -10 log10(chance), rounded and held to [0, 99].
std::int32_t phred(double chance) {
  // Written as a negation so that NaN ends here as well as 0, whose logarithm is infinite.
  // Otherwise 0.001 gives 30 and 0.5 gives 3.
  if (!(chance > 0)) return 99;
  return static_cast<std::int32_t>(std::clamp(std::lround(-10.0 * std::log10(chance)), 0L, 99L));
}

}  // namespace

std::string donorSampleName(const std::vector<InputPaths>& inputs) {
  if (inputs.empty() || inputs.front().inPrefix.empty()) return "donor";
  const std::string path = inputs.front().inPrefix + "_summary.tsv";
  struct stat st {};
  // A missing summary is no error, so its presence is tested before the reader opens it.
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return "donor";
  suite::LineReader in(path);
  while (!in.atEnd()) {
    const std::string_view line = in.readLine();
    const std::size_t tab = line.find('\t');
    // Lines without a tab or with another key are passed over. An empty het_sample value does not
    // end the search either; a later line may still give the name.
    if (tab == std::string_view::npos || line.substr(0, tab) != "het_sample") continue;
    const std::string_view value = line.substr(tab + 1);
    if (!value.empty()) return std::string(value);
  }
  return "donor";
}

void writeDonorVcf(const Study& study, const Phasing& phasing, const std::string& sample,
                   const std::string& vcfPath, const std::string& indexPath,
                   const std::string& name, int threads) {
  const std::vector<std::string> headerLines = {
      "##source=haplomap",
      "##INFO=<ID=GAMETES,Number=1,Type=Integer,Description=\"Single gametes informative at "
      "the SNP\">",
      "##FORMAT=<ID=GT,Number=1,Type=String,Description=\"Genotype, haplotype 0's allele first "
      "where phased\">",
      "##FORMAT=<ID=GQ,Number=1,Type=Integer,Description=\"Phred-scaled chance that the "
      "genotype is wrong, at most 99\">",
      "##FORMAT=<ID=PS,Number=1,Type=Integer,Description=\"Phase set: POS of the chromosome's "
      "first phased SNP\">",
      "##FORMAT=<ID=PQ,Number=1,Type=Integer,Description=\"Phred-scaled chance that the phase "
      "is wrong, at most 99\">"};
  // Compression beyond one thread on htslib's threads.
  hts::VcfWriter writer(vcfPath, name, headerLines, study.chromNames, sample,
                        threads > 1 ? std::min(threads, 8) : 0);
  constexpr std::int32_t kMissing = hts::VcfRecord::kMissingValue;
  // Each chromosome's phase set, and where its rows start among all the
  // chromosomes' rows one after the other.
  const std::size_t nChroms = study.chromNames.size();
  // A chromosome without a phased SNP keeps the missing value, which no record uses, since PS is
  // written for phased rows only.
  std::vector<std::int32_t> phaseSets(nChroms, kMissing);
  std::vector<std::int64_t> chromFirst(nChroms + 1, 0);
  for (std::size_t k = 0; k < nChroms; ++k) {
    const auto& rows = study.chromRows[k];
    for (const std::int32_t r : rows)
      if (phasing.snpStatus[r] == SnpStatus::phased) {
        // Positions are held to the 32-bit range of a VCF Integer.
        phaseSets[k] =
            static_cast<std::int32_t>(std::min<std::int64_t>(study.rowPos[r], INT32_MAX));
        break;
      }
    // Chromosomes of 3, 0 and 2 rows give 0, 3, 3, 5: an empty one shares its start with the next,
    // and the last entry is the total.
    chromFirst[k + 1] = chromFirst[k] + static_cast<std::int64_t>(rows.size());
  }
  // Row r's line, unless it is no SNP of two bases.
  const auto appendLine = [&](std::int32_t r, std::int32_t k, hts::VcfRecord& record,
                              std::string& text) {
    const char refBase = baseOf(study.rowRef[r]), altBase = baseOf(study.rowAlt[r]);
    if (refBase == 0 || altBase == 0 || refBase == altBase) return;
    record.chrom = study.chromNames[static_cast<std::size_t>(k)];
    record.pos = study.rowPos[r];
    // These views point at the local refBase and altBase, so the line has to be appended before
    // this call returns.
    record.ref = std::string_view(&refBase, 1);
    record.alt = std::string_view(&altBase, 1);
    const SnpStatus status = phasing.snpStatus[r];
    const bool phased = status == SnpStatus::phased;
    const bool hom = status == SnpStatus::homRef || status == SnpStatus::homAlt;
    // The record is reused from row to row; without this reset an unphased, non-homozygous row
    // would repeat the alleles of the row before instead of ./.
    record.allele0 = record.allele1 = -1;
    record.phased = false;
    if (phased) {
      // A positive phase puts ALT on haplotype 1, written 0|1; a negative one gives 1|0.
      const int altOn = phasing.phase[r] > 0 ? 1 : 0;
      record.allele0 = altOn == 0 ? 1 : 0;
      record.allele1 = altOn;
      record.phased = true;
    } else if (hom) {
      record.allele0 = record.allele1 = status == SnpStatus::homAlt ? 1 : 0;
    }
    // The genotype's chance comes from the single gametes' reads: none
    // where no single gamete informs the SNP (a phase given, not seen).
    const bool weighed = (phased || hom) && phasing.snpGametes[r] > 0;
    // Read as the chance that the site is homozygous, which is the chance of error for a phased
    // het and its complement for a homozygous call: 0.01 gives the het GQ 20, and 0.99 gives the
    // homozygous site GQ 20.
    const double homChance = phasing.homChance.empty() ? 0.0 : phasing.homChance[r];
    // The phase's size acts as log odds: 0 gives 0.5 and PQ 3, 4.6 gives about 0.01 and PQ 20. A
    // size so large that exp overflows gives 0, which phred caps at 99.
    const double wrongPhase = 1.0 / (1.0 + std::exp(std::fabs(phasing.phase[r])));
    record.format = {{"GQ", weighed ? phred(phased ? homChance : 1.0 - homChance) : kMissing},
                     {"PS", phased ? phaseSets[static_cast<std::size_t>(k)] : kMissing},
                     {"PQ", phased ? phred(wrongPhase) : kMissing}};
    record.info = {{"GAMETES", phasing.snpGametes[r]}};
    hts::appendRecordLine(record, text);
  };
  // Blocks of lines are made on the threads and written in order.
  constexpr std::int64_t kBlockRows = 16384;
  const std::int64_t nOrdered = chromFirst[nChroms];
  // The block count is rounded up: 16385 rows make 2 blocks, and no rows make none.
  writeBlocksInOrder(
      (nOrdered + kBlockRows - 1) / kBlockRows, threads,
      [&](std::int64_t b, std::string& text) {
        // One record per block, so that no two threads share it.
        hts::VcfRecord record;
        record.id = ".";
        const std::int64_t begin = b * kBlockRows;
        const std::int64_t end = std::min(nOrdered, begin + kBlockRows);
        // The last chromosome starting at or before `begin`. With starts 0, 3, 3, 5 and begin 3
        // this is chromosome 2, past the empty chromosome 1.
        std::size_t k = static_cast<std::size_t>(
            std::upper_bound(chromFirst.begin(), chromFirst.end(), begin) - chromFirst.begin() - 1);
        // The step to the next chromosome is a loop because several empty ones may follow each
        // other; it stops in time because i stays below the last entry of chromFirst.
        for (std::int64_t i = begin; i < end; ++i) {
          while (i == chromFirst[k + 1]) ++k;
          appendLine(study.chromRows[k][static_cast<std::size_t>(i - chromFirst[k])],
                     static_cast<std::int32_t>(k), record, text);
        }
      },
      [&](const std::string& text) { writer.writeLines(text); });
  writer.close(indexPath);
}

}  // namespace haplomap
