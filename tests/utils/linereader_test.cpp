#include "utils/linereader.hpp"

#include <gtest/gtest.h>

#include "fixtures.hpp"
#include "utils/error.hpp"

namespace {

std::vector<std::string> readAll(suite::LineReader& in) {
  std::vector<std::string> result;
  while (!in.atEnd()) result.emplace_back(in.readLine());
  return result;
}

struct LineCase {
  std::string name;
  std::string data;
  std::vector<std::string> lines;
};

class LineEnds : public testing::TestWithParam<LineCase> {};

TEST_P(LineEnds, SplitsLikeTheMatrixFilesNeed) {
  const LineCase& c = GetParam();
  suite::LineReader memory(c.data, "memory");
  EXPECT_EQ(readAll(memory), c.lines);
  fixtures::TempDir dir;
  fixtures::writeFile(dir / "f", c.data);
  suite::LineReader file(dir / "f");
  EXPECT_EQ(readAll(file), c.lines);
  // Tiny buffers put every line end, and each half of a CR LF, on either
  // side of a refill.
  for (std::size_t size : {1u, 2u, 3u}) {
    suite::LineReader small(dir / "f", size);
    EXPECT_EQ(readAll(small), c.lines) << "buffer of " << size;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LineEnds,
    testing::Values(LineCase{"lf", "a\nb\n", {"a", "b"}},
                    LineCase{"no_final_lf", "a\nb", {"a", "b"}},
                    LineCase{"crlf", "a\r\nb\r\n", {"a", "b"}},
                    LineCase{"lone_cr_keeps_next_byte", "ab\rcd\r", {"ab", "cd"}},
                    LineCase{"nul", std::string("a\0b\n", 4), {"a", "b"}},
                    LineCase{"empty_lines", "\n\na\n", {"", "", "a"}},
                    LineCase{"cr_then_empty", "a\r\rb", {"a", "", "b"}}, LineCase{"empty", "", {}}),
    [](const auto& info) { return info.param.name; });

TEST(LineReader, LinesLongerThanTheBufferAndSplitPairs) {
  // A line of 300000 bytes crosses the reader's buffer; the CR LF after it
  // may fall on either side of a refill.
  std::string longLine(300000, 'x');
  for (std::size_t pad : {0u, 1u, 2u}) {
    std::string data = std::string(262143 - pad, 'y') + "\r\n" + longLine + "\r\nz";
    fixtures::TempDir dir;
    fixtures::writeFile(dir / "f", data);
    suite::LineReader in(dir / "f");
    auto got = readAll(in);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].size(), 262143 - pad);
    EXPECT_EQ(got[1], longLine);
    EXPECT_EQ(got[2], "z");
    EXPECT_EQ(in.lineNumber(), 3);
  }
}

TEST(LineReader, KeepAtMostCutsLongLinesAndGoesOnAfterThem) {
  // Lines of 10 bytes (within the buffer) and of 40 bytes (across refills of
  // a 16-byte buffer) come back cut to 5 + 1 bytes; the lines after them whole.
  const std::string data = std::string(10, 'a') + "\nbb\n" + std::string(40, 'c') + "\r\nd";
  fixtures::TempDir dir;
  fixtures::writeFile(dir / "f", data);
  for (std::size_t size : {16u, 1u << 18}) {
    suite::LineReader in(dir / "f", size);
    in.keepAtMost(5);
    EXPECT_EQ(readAll(in), (std::vector<std::string>{"aaaaaa", "bb", "cccccc", "d"}))
        << "buffer of " << size;
  }
}

TEST(LineReader, ReadingPastTheEndIsAnError) {
  suite::LineReader in(std::string_view("only\n"), "memory");
  EXPECT_EQ(in.readLine(), "only");
  EXPECT_TRUE(in.atEnd());
  try {
    in.readLine();
    FAIL() << "read past the end";
  } catch (const suite::FatalError& e) {
    EXPECT_STREQ(e.what(), "cannot read from stream");
  }
}

TEST(LineReader, MissingFileAndDirectoryCannotBeOpened) {
  fixtures::TempDir dir;
  for (const std::string& path : {dir / "missing", dir.path()}) {
    try {
      suite::LineReader in(path);
      FAIL() << "opened " << path;
    } catch (const suite::FatalError& e) {
      EXPECT_EQ(std::string(e.what()), "cannot open file stream: " + path);
      EXPECT_EQ(e.status(), 1);
    }
  }
}

}  // namespace
