#include "hts/vcfwriter.hpp"

#include <gtest/gtest.h>
#include <htslib/bgzf.h>
#include <htslib/hts.h>
#include <htslib/synced_bcf_reader.h>
#include <htslib/vcf.h>

#include <string>
#include <tuple>
#include <vector>

#include "fixtures.hpp"
#include "utils/error.hpp"

namespace {

const std::vector<std::string> kHeaderLines = {
    "##FORMAT=<ID=GT,Number=1,Type=String,Description=\"Genotype\">",
    "##FORMAT=<ID=GQ,Number=1,Type=Integer,Description=\"Genotype quality\">",
    "##FORMAT=<ID=PS,Number=1,Type=Integer,Description=\"Phase set\">",
    "##INFO=<ID=GAMETES,Number=1,Type=Integer,Description=\"Gametes informative\">"};

// Each record's text as htslib formats it back, from the bgzipped file read
// through its own CSI index (a region query), so both are checked at once.
std::vector<std::string> readBack(const std::string& path, const char* region) {
  bcf_srs_t* readers = bcf_sr_init();
  bcf_sr_set_opt(readers, BCF_SR_REQUIRE_IDX);
  EXPECT_EQ(bcf_sr_set_regions(readers, region, 0), 0);
  EXPECT_EQ(bcf_sr_add_reader(readers, path.c_str()), 1) << bcf_sr_strerror(readers->errnum);
  std::vector<std::string> lines;
  kstring_t text = {0, 0, nullptr};
  while (bcf_sr_next_line(readers)) {
    text.l = 0;
    vcf_format(bcf_sr_get_header(readers, 0), bcf_sr_get_line(readers, 0), &text);
    lines.emplace_back(text.s, text.l - 1);
  }
  free(text.s);
  bcf_sr_destroy(readers);
  return lines;
}

TEST(VcfWriter, WritesRecordsThatHtslibReadsThroughTheIndex) {
  fixtures::TempDir dir;
  const std::string path = dir / "donor.vcf.gz";
  hts::VcfWriter writer(path, "donor.vcf.gz", kHeaderLines, {"chr1", "chr2"}, "donor");
  hts::VcfRecord het{"chr1", 100, "rs1", "A", "G", 1, 0, true, {{"GQ", 40}, {"PS", 100}}, {}};
  het.info = {{"GAMETES", 12}};
  writer.write(het);
  writer.write({"chr1", 250, ".", "C", "T", 0, 0, false, {{"GQ", 7}, {"PS", 0}}, {}});
  writer.write({"chr2",
                5,
                "",
                "G",
                "A",
                -1,
                -1,
                false,
                {{"GQ", hts::VcfRecord::kMissingValue}, {"PS", hts::VcfRecord::kMissingValue}},
                {{"GAMETES", hts::VcfRecord::kMissingValue}}});
  writer.close(path + ".csi");
  EXPECT_EQ(
      readBack(path, "chr1"),
      (std::vector<std::string>{"chr1\t100\trs1\tA\tG\t.\t.\tGAMETES=12\tGT:GQ:PS\t1|0:40:100",
                                "chr1\t250\t.\tC\tT\t.\t.\t.\tGT:GQ:PS\t0/0:7:0"}));
  EXPECT_EQ(readBack(path, "chr2"),
            (std::vector<std::string>{"chr2\t5\t.\tG\tA\t.\t.\t.\tGT:GQ:PS\t./.:.:."}));
}

// The file's text, decompressed, from its first record line on.
std::string recordText(const std::string& path) {
  BGZF* in = bgzf_open(path.c_str(), "r");
  EXPECT_NE(in, nullptr);
  if (in == nullptr) return {};
  std::string text;
  char buffer[65536];
  for (ssize_t n; (n = bgzf_read(in, buffer, sizeof buffer)) > 0;) text.append(buffer, n);
  bgzf_close(in);
  const std::size_t header = text.find("\n#CHROM\t");
  EXPECT_NE(header, std::string::npos);
  return header == std::string::npos ? text : text.substr(text.find('\n', header + 1) + 1);
}

constexpr std::int32_t kMissing = hts::VcfRecord::kMissingValue;

// Records of every form the lines take: phased, unphased, missing alleles,
// missing and large values, an ID, no INFO value, no FORMAT key but GT.
const std::vector<hts::VcfRecord> kForms = {
    {"chr1", 100, "rs1", "A", "G", 1, 0, true, {{"GQ", 40}, {"PS", 100}}, {{"GAMETES", 12}}},
    {"chr1", 250, ".", "C", "T", 0, 0, false, {{"GQ", 7}, {"PS", 0}}, {{"GAMETES", 0}}},
    {"chr1", 251, "", "T", "C", 1, 1, false, {{"GQ", kMissing}, {"PS", kMissing}}, {}},
    {"chr1",
     2147483647,
     ".",
     "G",
     "T",
     0,
     1,
     true,
     {{"GQ", 99}, {"PS", 2147483647}},
     {{"GAMETES", kMissing}}},
    {"chr2",
     5,
     "",
     "G",
     "A",
     -1,
     -1,
     false,
     {{"GQ", kMissing}, {"PS", kMissing}},
     {{"GAMETES", kMissing}}},
    {"chr2", 6, ".", "A", "C", -1, -1, true, {}, {{"GAMETES", -3}}},
    {"chr2",
     3000000000,
     ".",
     "A",
     "T",
     1,
     0,
     true,
     {{"GQ", -1}, {"PS", 12}},
     {{"GAMETES", 123456}}}};

// Every form's line as htslib writes it, and a file of many records that
// fills several BGZF blocks, on 0 and on 2 compression threads: the same
// bytes from appendRecordLine's lines as from the records themselves.
TEST(VcfWriter, RecordLinesGiveTheBytesOfTheRecords) {
  fixtures::TempDir dir;
  for (const hts::VcfRecord& form : kForms) {
    SCOPED_TRACE(std::string(form.chrom) + ":" + std::to_string(form.pos));
    const std::string path = dir / "one.vcf.gz";
    hts::VcfWriter writer(path, "one.vcf.gz", kHeaderLines, {"chr1", "chr2"}, "donor");
    writer.write(form);
    writer.close(path + ".csi");
    std::string line;
    hts::appendRecordLine(form, line);
    EXPECT_EQ(line, recordText(path));
  }
  for (const int threads : {0, 2}) {
    SCOPED_TRACE(threads);
    const std::string byRecord = dir / "records.vcf.gz", byLine = dir / "lines.vcf.gz";
    hts::VcfWriter records(byRecord, "records.vcf.gz", kHeaderLines, {"chr1", "chr2"}, "donor",
                           threads);
    hts::VcfWriter lines(byLine, "lines.vcf.gz", kHeaderLines, {"chr1", "chr2"}, "donor", threads);
    std::string text;
    std::int64_t pos = 0;
    // Lines of uneven length, so that block ends fall anywhere in a line;
    // given to writeLines in pieces of a few lines; records with an ID
    // among those without.
    for (std::int64_t i = 0; i < 40000; ++i) {
      hts::VcfRecord r = kForms[static_cast<std::size_t>(i) % 3];
      r.chrom = i < 30000 ? "chr1" : "chr2";
      pos = i == 30000 ? 1 : pos + 1 + i % 977;
      r.pos = pos;
      r.format[0].second = static_cast<std::int32_t>(i % 100);
      r.info = {{"GAMETES", static_cast<std::int32_t>(i * i % 100003)}};
      records.write(r);
      hts::appendRecordLine(r, text);
      if (i % 7 == 0) {
        lines.writeLines(text);
        text.clear();
      }
    }
    lines.writeLines(text);
    records.close(byRecord + ".csi");
    lines.close(byLine + ".csi");
    EXPECT_GT(recordText(byLine).size(), std::size_t{8} * BGZF_BLOCK_SIZE);
    EXPECT_TRUE(fixtures::readFile(byLine) == fixtures::readFile(byRecord));
    EXPECT_TRUE(fixtures::readFile(byLine + ".csi") == fixtures::readFile(byRecord + ".csi"));
  }
}

TEST(VcfWriter, RefusesARecordOnAnUndeclaredContig) {
  fixtures::TempDir dir;
  hts::VcfWriter writer(dir / "v.vcf.gz", "v.vcf.gz", kHeaderLines, {"chr1"}, "donor");
  EXPECT_THROW(writer.write({"chrX", 1, ".", "A", "C", 0, 1, false, {}, {}}), suite::FatalError);
}

}  // namespace
