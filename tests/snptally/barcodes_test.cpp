#include "snptally/barcodes.hpp"

#include <gtest/gtest.h>

#include "fixtures.hpp"
#include "utils/error.hpp"

namespace {

struct LineCase {
  const char* line;
  const char* barcode;
};

void PrintTo(const LineCase& c, std::ostream* out) {
  *out << testing::PrintToString(std::string(c.line));
}

class BarcodeLine : public testing::TestWithParam<LineCase> {};

TEST_P(BarcodeLine, IsTheTextBeforeTheFirstTab) {
  EXPECT_EQ(snptally::barcodeOfLine(GetParam().line), GetParam().barcode);
}

INSTANTIATE_TEST_SUITE_P(Lines, BarcodeLine,
                         testing::Values(LineCase{"AAAC-1", "AAAC-1"}, LineCase{"AAAC\r", "AAAC"},
                                         LineCase{"AAAC\tsperm1\r", "AAAC"},
                                         LineCase{"AAAC\t\t", "AAAC"}, LineCase{"#AAAC", ""},
                                         LineCase{"\r", ""}, LineCase{"\tAAAC", ""},
                                         LineCase{"", ""}, LineCase{"A#C", "A#C"}));

TEST(BarcodeTable, IndexesDistinctBarcodesInListOrder) {
  fixtures::TempDir dir;
  fixtures::writeFile(dir / "bc.tsv", "#header\nTTT\n\nAAA\nTTT\nCCC\nAAA\n");
  const snptally::BarcodeList list = snptally::loadBarcodeTable(dir / "bc.tsv");
  EXPECT_EQ(list.repeats, 2);
  ASSERT_EQ(list.table.size(), 3u);
  EXPECT_EQ(list.table.at("TTT"), 0);
  EXPECT_EQ(list.table.at("AAA"), 1);
  EXPECT_EQ(list.table.at("CCC"), 2);
  // Lookup by view, as the reads' tags are looked up.
  EXPECT_NE(list.table.find(std::string_view("CCC")), list.table.end());
}

TEST(BarcodeTable, MissingEmptyOrUnreadableListIsFatal) {
  fixtures::TempDir dir;
  fixtures::writeFile(dir / "empty.tsv", "#only a comment\n\n\r\n");
  // A compressed list whose data is damaged after its gzip header.
  fixtures::makeBgzf("AAAA\nCCCC\nGGGG\n", dir / "bad.tsv.gz");
  std::string bytes = fixtures::readFile(dir / "bad.tsv.gz");
  for (std::size_t i = 20; i < 30; ++i) bytes[i] = static_cast<char>(~bytes[i]);
  fixtures::writeFile(dir / "bad.tsv.gz", bytes);
  // Text that htslib reads but whose lines could never be a read's barcode:
  // a Latin-1 letter, a byte-order mark, the start of a BAM.
  fixtures::writeFile(dir / "binary.tsv",
                      "AAAA\nCC\xe9"
                      "C\n");
  fixtures::writeFile(dir / "bom.tsv",
                      "\xef\xbb\xbf"
                      "AAAA\nCCCC\n");
  fixtures::makeBgzf(std::string("BAM\x01\x10\0\0\0@HD\n", 13), dir / "bam.tsv");
  // A long compressed list whose second block is damaged: htslib reads on
  // past it, and thousands of barcodes would be missing.
  std::string many;
  for (int i = 0; i < 20000; ++i) many += "CELL" + std::to_string(1000000 + i) + "-1\n";
  fixtures::makeBgzf(many, dir / "damaged.tsv.gz");
  bytes = fixtures::readFile(dir / "damaged.tsv.gz");
  const std::size_t second =
      (static_cast<unsigned char>(bytes[16]) | static_cast<unsigned char>(bytes[17]) << 8) + 1;
  ASSERT_LT(second + 40, bytes.size());
  for (std::size_t i = second + 30; i < second + 40; ++i) bytes[i] = static_cast<char>(~bytes[i]);
  fixtures::writeFile(dir / "damaged.tsv.gz", bytes);
  const std::pair<std::string, std::string> cases[] = {
      {dir / "damaged.tsv.gz", "error reading barcode file: " + dir / "damaged.tsv.gz"},
      {dir / "binary.tsv",
       dir / "binary.tsv" +
           ": line 2: not a barcode (it holds bytes that no barcode tag can hold)"},
      {dir / "bom.tsv",
       dir / "bom.tsv" + ": line 1: not a barcode (it holds bytes that no barcode tag can hold)"},
      {dir / "bam.tsv",
       dir / "bam.tsv" + ": line 1: not a barcode (it holds bytes that no barcode tag can hold)"},
      {dir / "absent.tsv", "couldn't open barcode file: " + dir / "absent.tsv"},
      {dir / "empty.tsv", "no barcode found in barcode file: " + dir / "empty.tsv"},
      {dir / "bad.tsv.gz", "error reading barcode file: " + dir / "bad.tsv.gz"},
  };
  for (const auto& [path, message] : cases) {
    try {
      snptally::loadBarcodeTable(path);
      ADD_FAILURE() << path;
    } catch (const suite::FatalError& e) {
      EXPECT_EQ(e.what(), message);
      EXPECT_EQ(e.status(), 1);
    }
  }
}

}  // namespace

// The limit holds for the line as the loader sees it (without "\n" and the
// "\r" before it), plain and compressed; a far longer line is refused once
// the limit is passed, naming its line.
TEST(BarcodeTable, LineLimitIsTheTextWithoutItsLineEnd) {
  fixtures::TempDir dir;
  const std::string atLimit(snptally::kMaxBarcodeLine, 'A');
  const std::string huge(64u << 20, 'C');
  const std::string tooLong = "longer than 65536 bytes, which no barcode line is";
  struct Case {
    const char* name;
    std::string text;
    std::string message;  // empty: the list loads
  };
  const Case cases[] = {
      {"crlf", "GG\r\n" + atLimit + "\r\n", ""},
      {"last", "GG\n" + atLimit, ""},
      {"over", "GG\n" + atLimit + "T\n", ": line 2: " + tooLong},
      {"overLast", "GG\n#\n" + atLimit + "T", ": line 3: " + tooLong},
      {"huge", "GG\n\n" + huge + "\nTT\n", ": line 3: " + tooLong},
      {"hugeLast", huge, ": line 1: " + tooLong},
  };
  for (const Case& c : cases) {
    for (const bool compressed : {false, true}) {
      const std::string path = dir / (std::string(c.name) + (compressed ? ".tsv.gz" : ".tsv"));
      if (compressed)
        fixtures::makeBgzf(c.text, path);
      else
        fixtures::writeFile(path, c.text);
      try {
        const snptally::BarcodeList list = snptally::loadBarcodeTable(path);
        EXPECT_EQ(c.message, "") << path;
        EXPECT_EQ(list.table.size(), 2u) << path;
        EXPECT_EQ(list.table.count(atLimit), 1u) << path;
      } catch (const suite::FatalError& e) {
        EXPECT_EQ(e.what(), path + c.message);
        EXPECT_EQ(e.status(), 1);
      }
    }
  }
}
