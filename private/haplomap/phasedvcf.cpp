/*
 * Turns a donor's VCF into one sign per study row. The sample is settled first, and the reader is
 * narrowed to it before any record is read. Each record is then matched to rows by chromosome,
 * position and alleles, and only a phased genotype pairing REF with the row's ALT sets a sign.
 * Problems with the file or sample end in suite::fail, so a returned vector means at least one
 * record shared a row's position.
 */
#include "phasedvcf.hpp"

#include <algorithm>
#include <cctype>
#include <unordered_map>

#include "hts/variant.hpp"
#include "utils/echo.hpp"
#include "utils/error.hpp"

namespace haplomap {

namespace {

// Compares without regard to case, so "acg" equals "ACG". The size test comes first because
// std::equal reads as many characters of b as a has.
bool sameBases(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::toupper(static_cast<unsigned char>(x)) ==
                  std::toupper(static_cast<unsigned char>(y));
         });
}

std::string listed(const std::vector<std::string>& names) {
  std::string some;
  for (std::size_t i = 0; i < names.size() && i < 5; ++i)
    some += (i == 0 ? "" : ", ") + suite::echoed(names[i]);
  if (names.size() > 5) some += ", ...";
  return some;
}

}  // namespace

std::vector<std::int8_t> readGivenPhase(const Study& study, const std::string& path,
                                        const std::string& sample) {
  hts::VariantReader reader;
  if (!reader.open(path, "r", {}, 0)) suite::fail("--phased-vcf: cannot read " + path);
  const std::vector<std::string> samples = hts::sampleNames(reader);
  std::string name = sample;
  if (name.empty()) {
    if (samples.size() > 1)
      suite::fail("--phased-vcf " + path + " has several samples (" + listed(samples) +
                      "): name the donor's with --phased-sample",
                  2);
    if (samples.empty()) suite::fail("--phased-vcf " + path + " has no sample columns");
    name = samples.front();
  } else if (std::find(samples.begin(), samples.end(), name) == samples.end()) {
    suite::fail("--phased-sample " + suite::echoed(name) + ": " + path +
                " has no sample of that name" +
                (samples.empty() ? " (it has no sample columns)"
                                 : " (its samples: " + listed(samples) + ")"));
  }
  if (!hts::declaresGenotypes(reader))
    suite::fail("--phased-vcf " + path + " declares no genotype field (FORMAT GT)");
  // After this the chosen sample is the one at index 0, which the genotypePair call below relies
  // on.
  reader.keepOnlySample(name);

  std::unordered_map<std::string, std::int32_t> chromOf;
  for (std::size_t k = 0; k < study.chromNames.size(); ++k)
    chromOf.emplace(study.chromNames[k], static_cast<std::int32_t>(k));
  std::vector<std::int8_t> given(static_cast<std::size_t>(study.nRows), 0);
  std::int64_t atRows = 0;
  std::string lastChrom;
  const std::vector<std::int32_t>* rows = nullptr;
  while (reader.next()) {
    const std::string_view chrom = hts::CHROM(reader);
    // The row list is looked up again only when the contig changes; records on a contig the study
    // lacks are skipped.
    if (rows == nullptr || chrom != lastChrom) {
      lastChrom = chrom;
      const auto found = chromOf.find(lastChrom);
      rows = found == chromOf.end() ? nullptr : &study.chromRows[found->second];
      if (rows == nullptr) {
        lastChrom.clear();
        continue;
      }
    }
    const bcf1_t& v = *reader.record;
    const std::int64_t pos = hts::POS(v);
    // The binary search needs the chromosome's rows in position order. It lands on the first row
    // at pos, and the loop below visits the others sharing it.
    auto at =
        std::lower_bound(rows->begin(), rows->end(), pos,
                         [&](std::int32_t row, std::int64_t p) { return study.rowPos[row] < p; });
    if (at == rows->end() || study.rowPos[*at] != pos) continue;
    // Counted before alleles and phase are compared, so a file with matching positions but no
    // usable phase gives all zeros instead of failing.
    ++atRows;
    const hts::GenotypePair gt = hts::genotypePair(reader, 0);
    for (; at != rows->end() && study.rowPos[*at] == pos; ++at) {
      const std::int32_t row = *at;
      if (!sameBases(hts::REF(v), study.rowRef[row])) continue;
      // For a row A>G and a record with REF A and ALT C,G, G is allele 2: 0|2 gives 1, 2|0 gives
      // -1, and 1|2 leaves the row as it was.
      for (int j = 1; j < static_cast<int>(v.n_allele); ++j) {
        if (!sameBases(v.d.allele[j], study.rowAlt[row])) continue;
        if (gt.phased && gt.first == 0 && gt.second == j) given[row] = 1;
        if (gt.phased && gt.first == j && gt.second == 0) given[row] = -1;
      }
    }
  }
  if (atRows == 0)
    suite::fail("--phased-vcf " + path +
                ": no record lies at any SNP row's CHROM and POS (is it the donor's VCF, on "
                "the same reference and contig names?)");
  return given;
}

}  // namespace haplomap
