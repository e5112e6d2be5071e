// haplomap's donor VCF read back with htslib through its CSI index: one
// record per single-base substitution, its genotype, phase set and phase
// quality as the haplotype table has them, the sample snptally recorded,
// and no VCF with --no-vcf.
#include <gtest/gtest.h>
#include <htslib/synced_bcf_reader.h>
#include <htslib/vcf.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "fixtures.hpp"
#include "gamete_study.hpp"

namespace {

const std::string kProgram = PROGRAM_BIN;

std::vector<std::string> tabs(const std::string& line) {
  std::vector<std::string> fields;
  std::size_t from = 0;
  for (std::size_t tab; (tab = line.find('\t', from)) != std::string::npos; from = tab + 1)
    fields.push_back(line.substr(from, tab - from));
  fields.push_back(line.substr(from));
  return fields;
}

struct Vcf {
  std::string sample;
  std::vector<std::vector<std::string>> records;  // each record's fields as htslib formats them
};

// The records of `region` (every record when empty), read through the
// file's index.
Vcf readBack(const std::string& path, const char* region) {
  Vcf vcf;
  bcf_srs_t* readers = bcf_sr_init();
  bcf_sr_set_opt(readers, BCF_SR_REQUIRE_IDX);
  if (region != nullptr) {
    EXPECT_EQ(bcf_sr_set_regions(readers, region, 0), 0);
  }
  EXPECT_EQ(bcf_sr_add_reader(readers, path.c_str()), 1) << bcf_sr_strerror(readers->errnum);
  const bcf_hdr_t* header = bcf_sr_get_header(readers, 0);
  if (header != nullptr && bcf_hdr_nsamples(header) == 1) vcf.sample = header->samples[0];
  kstring_t text = {0, 0, nullptr};
  while (bcf_sr_next_line(readers)) {
    text.l = 0;
    vcf_format(header, bcf_sr_get_line(readers, 0), &text);
    vcf.records.push_back(tabs(std::string(text.s, text.l - 1)));
  }
  free(text.s);
  bcf_sr_destroy(readers);
  return vcf;
}

TEST(HaplomapDonorVcf, ReadsBackThroughItsIndexAsTheHaplotypeTableHasIt) {
  fixtures::TempDir dir;
  gametestudy::StudySettings settings;
  settings.gametes = 150;
  settings.snps = 3000;
  settings.coverage = 0.03;
  settings.chromosomes = 2;
  settings.seed = 5;
  settings.nonHet = 0.1;
  gametestudy::writeStudy(gametestudy::makeStudy(settings), dir / "in");
  // Row 3 an indel record, row 7 REF equal to ALT: neither is a record.
  auto snps = fixtures::lines(fixtures::readFile(dir / "in_snps.tsv"));
  snps[3] = snps[3].substr(0, snps[3].size() - 1) + "AT";
  snps[7] = snps[7].substr(0, snps[7].size() - 1) + "A";
  std::string text;
  for (const auto& line : snps) text += line + "\n";
  fixtures::writeFile(dir / "in_snps.tsv", text);
  fixtures::writeFile(dir / "in_summary.tsv", "vcf\tpanel.vcf.gz\nhet_sample\tNA12878\n");

  const auto result = fixtures::run(kProgram + " --in-prefix in --out-prefix out", dir.path());
  ASSERT_EQ(result.status, 0) << result.err;
  const Vcf vcf = readBack(dir / "out_donor.vcf.gz", nullptr);
  EXPECT_EQ(vcf.sample, "NA12878");

  const auto haplotypes = fixtures::lines(fixtures::readFile(dir / "out_haplotypes.tsv"));
  ASSERT_EQ(haplotypes.size(), snps.size());
  ASSERT_EQ(vcf.records.size(), snps.size() - 3);
  std::map<std::string, std::string> phaseSet;  // per chromosome, its first phased POS
  std::size_t next = 0, phased = 0, hom = 0;
  for (std::size_t i = 1; i < haplotypes.size(); ++i) {
    if (i == 3 || i == 7) continue;
    const auto h = tabs(haplotypes[i]);  // row CHROM POS REF ALT hap0 hap1 gametes confidence
    ASSERT_LT(next, vcf.records.size());
    const auto& v = vcf.records[next++];
    SCOPED_TRACE(haplotypes[i]);
    ASSERT_EQ(v.size(), 10u);
    EXPECT_EQ(v[0], h[1]);
    EXPECT_EQ(v[1], h[2]);
    EXPECT_EQ(v[3] + v[4], h[3] + h[4]);
    EXPECT_EQ(v[7], "GAMETES=" + h[7]);
    EXPECT_EQ(v[8], "GT:GQ:PS:PQ");
    std::vector<std::string> sample;
    for (std::size_t from = 0, colon;; from = colon + 1) {
      colon = v[9].find(':', from);
      sample.push_back(v[9].substr(from, colon - from));
      if (colon == std::string::npos) break;
    }
    ASSERT_EQ(sample.size(), 4u);
    // The table's confidence has four decimals: a phred from it lies
    // within the phreds of its rounding's two ends.
    const double confidence = std::stod(h[8]);
    const auto phred = [](double right) { return right >= 1 ? 1e9 : -10 * std::log10(1 - right); };
    const auto expectPhred = [&](const std::string& field) {
      const int value = std::stoi(field);
      EXPECT_GE(value, std::min(99.0, std::floor(phred(confidence - 5e-5))));
      EXPECT_LE(value, std::ceil(phred(confidence + 5e-5)));
      EXPECT_LE(value, 99);
    };
    if (h[9] == "hom_ref" || h[9] == "hom_alt") {
      ++hom;
      EXPECT_EQ(sample[0], h[9] == "hom_ref" ? "0/0" : "1/1");
      EXPECT_EQ(h[5], h[9] == "hom_ref" ? h[3] : h[4]);
      if (h[7] != "0")
        expectPhred(sample[1]);
      else
        EXPECT_EQ(sample[1], ".");
      EXPECT_EQ(sample[2] + sample[3], "..");
      continue;
    }
    if (h[9] != "phased") {
      EXPECT_EQ(v[9], "./.:.:.:.");
      continue;
    }
    ++phased;
    if (h[7] != "0") {
      EXPECT_GE(std::stoi(sample[1]), 0);
      EXPECT_LE(std::stoi(sample[1]), 99);
    }
    EXPECT_EQ(sample[0], std::string(h[5] == h[3] ? "0" : "1") + "|" + (h[6] == h[3] ? "0" : "1"));
    EXPECT_NE(h[5], h[6]);
    phaseSet.try_emplace(h[1], h[2]);
    EXPECT_EQ(sample[2], phaseSet[h[1]]);
    const int pq = std::stoi(sample[3]);
    expectPhred(sample[3]);
    EXPECT_LE(pq, 99);
  }
  EXPECT_GT(phased, 2000u);
  EXPECT_GT(hom, 50u);
  EXPECT_EQ(phaseSet.size(), 2u);
  // The index answers a region query.
  const Vcf chr2 = readBack(dir / "out_donor.vcf.gz", "chr2");
  ASSERT_FALSE(chr2.records.empty());
  EXPECT_EQ(chr2.records.front()[0], "chr2");
  EXPECT_EQ(chr2.records.back(), vcf.records.back());

  // Without the summary the sample is "donor"; --no-vcf removes the last
  // run's VCF and its index and writes none.
  std::filesystem::remove(dir / "in_summary.tsv");
  ASSERT_EQ(fixtures::run(kProgram + " --in-prefix in --out-prefix plain", dir.path()).status, 0);
  EXPECT_EQ(readBack(dir / "plain_donor.vcf.gz", nullptr).sample, "donor");
  ASSERT_EQ(
      fixtures::run(kProgram + " --in-prefix in --out-prefix out --no-vcf", dir.path()).status, 0);
  EXPECT_TRUE(fixtures::fileExists(dir / "out_haplotypes.tsv"));
  EXPECT_FALSE(fixtures::fileExists(dir / "out_donor.vcf.gz"));
  EXPECT_FALSE(fixtures::fileExists(dir / "out_donor.vcf.gz.csi"));
}

// The lines are made in blocks of rows on the threads: a study of many
// blocks on three chromosomes gives a record per SNP in the haplotype
// table's order, with its alleles where the table phased it.
TEST(HaplomapDonorVcf, ManyRowsKeepTheHaplotypeTablesOrder) {
  fixtures::TempDir dir;
  gametestudy::StudySettings settings;
  settings.gametes = 30;
  settings.snps = 150000;
  settings.coverage = 0.02;
  settings.chromosomes = 3;
  settings.nonHet = 0.05;
  settings.seed = 13;
  gametestudy::writeStudy(gametestudy::makeStudy(settings), dir / "in");
  const auto result =
      fixtures::run(kProgram + " --in-prefix in --out-prefix out --threads 3", dir.path());
  ASSERT_EQ(result.status, 0) << result.err;
  const Vcf vcf = readBack(dir / "out_donor.vcf.gz", nullptr);
  const auto haplotypes = fixtures::lines(fixtures::readFile(dir / "out_haplotypes.tsv"));
  ASSERT_EQ(vcf.records.size() + 1, haplotypes.size());
  std::size_t phased = 0;
  for (std::size_t i = 1; i < haplotypes.size(); ++i) {
    const auto h = tabs(haplotypes[i]);
    const auto& v = vcf.records[i - 1];
    ASSERT_EQ(v[0] + " " + v[1], h[1] + " " + h[2]) << haplotypes[i];
    if (h[9] != "phased") continue;
    ++phased;
    ASSERT_EQ(v[9].substr(0, 3),
              std::string(h[5] == h[3] ? "0" : "1") + "|" + (h[6] == h[3] ? "0" : "1"))
        << haplotypes[i];
  }
  EXPECT_GT(phased, haplotypes.size() / 4);
}

}  // namespace
