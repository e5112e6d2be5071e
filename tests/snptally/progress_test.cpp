// The progress line of the variant walk: its text, and how it is redrawn.
#include "snptally/progress.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

#include "fixtures.hpp"
#include "shown_progress.hpp"

namespace {

struct FormatCase {
  const char* name;
  std::int64_t variants;
  const char* chrom;
  std::int64_t position;
  double seconds;
  const char* text;
};

void PrintTo(const FormatCase& c, std::ostream* out) {
  *out << c.name;
}

class ProgressText : public testing::TestWithParam<FormatCase> {};

TEST_P(ProgressText, GivesCountPositionAndRate) {
  const FormatCase& c = GetParam();
  EXPECT_EQ(snptally::formatProgress(c.variants, c.chrom, c.position, c.seconds), c.text);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, ProgressText,
    testing::Values(FormatCase{"atAPosition", 4096, "chr1", 4195, 2.0,
                               "processed 4096 variants, now at chr1:4195, 2048 variants/s"},
                    FormatCase{"rateRounded", 5, "chrX", 1, 2.0,
                               "processed 5 variants, now at chrX:1, 3 variants/s"},
                    FormatCase{"withoutPosition", 1234567, "", 0, 0.5,
                               "processed 1234567 variants, 2469134 variants/s"},
                    FormatCase{"noTimeYet", 10, "chr2", 7, 0.0,
                               "processed 10 variants, now at chr2:7, 0 variants/s"}),
    [](const testing::TestParamInfo<FormatCase>& info) { return info.param.name; });

// A meter drawing into a temporary file, fed one variant record many times.
class Meter : public testing::Test {
 protected:
  void SetUp() override {
    fixtures::makeBgzf(
        "##fileformat=VCFv4.2\n##contig=<ID=chr1,length=1000>\n"
        "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\nchr1\t100\t.\tA\tG\t.\t.\t.\n",
        dir / "snps.vcf.gz");
    ASSERT_TRUE(reader.open(dir / "snps.vcf.gz", "r", {}, 0));
    ASSERT_TRUE(reader.next());
    out = std::tmpfile();
    ASSERT_NE(out, nullptr);
  }
  void TearDown() override { std::fclose(out); }
  std::string drawn() {
    std::fflush(out);
    std::rewind(out);
    std::string text;
    for (int c; (c = std::fgetc(out)) != EOF;) text += static_cast<char>(c);
    return text;
  }
  fixtures::TempDir dir;
  hts::VariantReader reader;
  std::FILE* out = nullptr;
};

TEST_F(Meter, DrawsAtTheFirstCheckAndEndsWithTheFinalCount) {
  {
    snptally::ProgressMeter meter(out);
    for (std::int64_t i = 1; i <= 10000; ++i) meter.note(i, reader);
    meter.finish(10000);
  }
  std::string text = comparableProgress(drawn());
  // A slow machine may redraw once more at the second check.
  const std::string second = "\rprocessed 8192 variants, now at chr1:100, R variants/s";
  if (const auto at = text.find(second); at != std::string::npos) text.erase(at, second.size());
  // The final line is shorter than the one before it: blanks cover the rest.
  EXPECT_EQ(text,
            "\rprocessed 4096 variants, now at chr1:100, R variants/s"
            "\rprocessed 10000 variants, R variants/s_\n");
}

TEST_F(Meter, DrawsNothingBeforeTheFirstCheck) {
  {
    snptally::ProgressMeter meter(out);
    for (std::int64_t i = 1; i < snptally::ProgressMeter::kCheckEvery; ++i) meter.note(i, reader);
    meter.finish(snptally::ProgressMeter::kCheckEvery - 1);
  }
  EXPECT_EQ(drawn(), "");
}

// A walk that ends by an error leaves the line ended for the message.
TEST_F(Meter, EndsADrawnLineWhenLeftUnfinished) {
  {
    snptally::ProgressMeter meter(out);
    for (std::int64_t i = 1; i <= snptally::ProgressMeter::kCheckEvery; ++i) meter.note(i, reader);
  }
  EXPECT_EQ(comparableProgress(drawn()),
            "\rprocessed 4096 variants, now at chr1:100, R variants/s\n");
}

}  // namespace
