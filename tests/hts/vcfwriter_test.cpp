#include "hts/vcfwriter.hpp"

#include <gtest/gtest.h>
#include <htslib/hts.h>
#include <htslib/synced_bcf_reader.h>
#include <htslib/vcf.h>

#include <string>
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

TEST(VcfWriter, RefusesARecordOnAnUndeclaredContig) {
  fixtures::TempDir dir;
  hts::VcfWriter writer(dir / "v.vcf.gz", "v.vcf.gz", kHeaderLines, {"chr1"}, "donor");
  EXPECT_THROW(writer.write({"chrX", 1, ".", "A", "C", 0, 1, false, {}, {}}), suite::FatalError);
}

}  // namespace
