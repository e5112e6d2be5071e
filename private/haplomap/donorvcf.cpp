#include "donorvcf.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "hts/vcfwriter.hpp"
#include "utils/linereader.hpp"

namespace haplomap {

namespace {

// A base of A/C/G/T in either case, upper-cased; 0 for anything else.
char baseOf(std::string_view allele) {
  if (allele.size() != 1) return 0;
  const char c = static_cast<char>(allele[0] & ~0x20);
  return c == 'A' || c == 'C' || c == 'G' || c == 'T' ? c : 0;
}

// -10 log10(chance), rounded and held to [0, 99].
std::int32_t phred(double chance) {
  if (!(chance > 0)) return 99;
  return static_cast<std::int32_t>(std::clamp(std::lround(-10.0 * std::log10(chance)), 0L, 99L));
}

}  // namespace

std::string donorSampleName(const std::vector<InputPaths>& inputs) {
  if (inputs.empty() || inputs.front().inPrefix.empty()) return "donor";
  const std::string path = inputs.front().inPrefix + "_summary.tsv";
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return "donor";
  suite::LineReader in(path);
  while (!in.atEnd()) {
    const std::string_view line = in.readLine();
    const std::size_t tab = line.find('\t');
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
  std::string ref(1, 'N'), alt(1, 'N');
  // Lines go to the writer a megabyte or so at a time.
  constexpr std::size_t kTextBytes = std::size_t{1} << 20;
  std::string text;
  text.reserve(kTextBytes + 256);
  hts::VcfRecord record;
  record.id = ".";
  for (std::size_t k = 0; k < study.chromNames.size(); ++k) {
    const auto& rows = study.chromRows[k];
    std::int32_t phaseSet = kMissing;
    for (const std::int32_t r : rows)
      if (phasing.snpStatus[r] == SnpStatus::phased) {
        phaseSet = static_cast<std::int32_t>(std::min<std::int64_t>(study.rowPos[r], INT32_MAX));
        break;
      }
    for (const std::int32_t r : rows) {
      ref[0] = baseOf(study.rowRef[r]);
      alt[0] = baseOf(study.rowAlt[r]);
      if (ref[0] == 0 || alt[0] == 0 || ref[0] == alt[0]) continue;
      record.chrom = study.chromNames[k];
      record.pos = study.rowPos[r];
      record.ref = ref;
      record.alt = alt;
      const SnpStatus status = phasing.snpStatus[r];
      const bool phased = status == SnpStatus::phased;
      const bool hom = status == SnpStatus::homRef || status == SnpStatus::homAlt;
      record.allele0 = record.allele1 = -1;
      record.phased = false;
      if (phased) {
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
      const double homChance = phasing.homChance.empty() ? 0.0 : phasing.homChance[r];
      const double wrongPhase = 1.0 / (1.0 + std::exp(std::fabs(phasing.phase[r])));
      record.format = {{"GQ", weighed ? phred(phased ? homChance : 1.0 - homChance) : kMissing},
                       {"PS", phased ? phaseSet : kMissing},
                       {"PQ", phased ? phred(wrongPhase) : kMissing}};
      record.info = {{"GAMETES", phasing.snpGametes[r]}};
      hts::appendRecordLine(record, text);
      if (text.size() >= kTextBytes) {
        writer.writeLines(text);
        text.clear();
      }
    }
  }
  writer.writeLines(text);
  writer.close(indexPath);
}

}  // namespace haplomap
