// The matrices' bodies read on threads: a run's entries as the suite's entry
// parser takes them, and a body cut into pieces and runs as the lines it
// holds.
#include <gtest/gtest.h>

#include <cstdint>
#include <mutex>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "fixtures.hpp"
#include "haplomap/matrixbody.hpp"
#include "utils/mtx.hpp"

namespace {

using Entry = std::tuple<std::int64_t, std::int64_t, std::int64_t, std::int64_t>;

// Whether all of `text` was taken, and the entries given before it stopped.
std::pair<bool, std::vector<Entry>> bySuite(const std::string& text) {
  std::vector<Entry> entries;
  const bool all =
      suite::parseEntryRange(text.data(), text.data() + text.size(), 5,
                             [&](std::int64_t i, std::int64_t r, std::int64_t c, std::int64_t v) {
                               entries.emplace_back(i, r, c, v);
                               return true;
                             });
  return {all, entries};
}

std::pair<bool, std::vector<Entry>> byRun(const std::string& text) {
  const std::string held = text + '\0';
  std::vector<Entry> entries;
  std::int64_t index = 5;
  const bool all =
      haplomap::parseRun(held.data(), held.data() + text.size(), index,
                         [&](std::int64_t i, std::int64_t r, std::int64_t c, std::int64_t v) {
                           entries.emplace_back(i, r, c, v);
                           return true;
                         });
  EXPECT_EQ(index, 5 + static_cast<std::int64_t>(entries.size())) << text;
  return {all, entries};
}

TEST(HaplomapMatrixBody, RunTakesTheLinesTheSuiteParserTakes) {
  using namespace std::string_literals;
  for (const std::string& text :
       {"1 2 3\n"s, "1 2 3"s, "1\t2\t3 \t\n4  5\t\t6\n"s, "1 2 3\n\n"s, "1 2\n"s, "1 2 3 4\n"s,
        " 1 2 3\n"s, "1 2 3\r\n"s, "1 2 -3\n"s, "1 2 3\n4 5 x\n"s, "1 2 3\n4 5 6"s, ""s,
        "123456789012345 1 1\n"s, "1234567890123456 1 1\n"s, "1 2 3\0\n4 5 6\n"s, "1 2 3\n4 5 6\0"s,
        "12 34 000056\n"s, "1 2 3 \n"s}) {
    EXPECT_EQ(byRun(text), bySuite(text)) << text;
  }
  // The answers themselves for two of them.
  EXPECT_EQ(byRun("1 2 3\n4 5 6"), std::pair(true, std::vector<Entry>{{5, 1, 2, 3}, {6, 4, 5, 6}}));
  EXPECT_EQ(byRun("1 2 3\n4 5"), std::pair(false, std::vector<Entry>{{5, 1, 2, 3}}));
}

// A body of 2 MB pieces read in runs of 256 KB, with a line longer than a
// run among the entries, gives every line once at its index.
TEST(HaplomapMatrixBody, PiecesAndRunsGiveEveryLineAtItsIndex) {
  fixtures::TempDir dir;
  std::string text = fixtures::kBanner + "% a comment\n900000 400 0\n";
  std::vector<Entry> written;
  for (std::int64_t i = 0; i < 400000; ++i) {
    const std::int64_t row = i * 7 % 900000 + 1, column = i % 400 + 1, value = i % 97;
    text += std::to_string(row) + (i % 3 == 0 ? "\t" : " ") + std::to_string(column) + " " +
            std::to_string(value);
    if (i == 150000) text += std::string(300000, ' ');
    text += i + 1 < 400000 ? "\n" : "";  // the last line without its line feed
    written.emplace_back(i, row, column, value);
  }
  fixtures::writeFile(dir / "m.mtx", text);
  for (const int threads : {1, 3}) {
    const haplomap::MatrixBody body(dir / "m.mtx", 3, threads);
    ASSERT_TRUE(body.ok());
    ASSERT_EQ(body.lines(), 400000);
    std::vector<Entry> read(400000, {-1, 0, 0, 0});
    std::mutex twice;
    std::int64_t calledTwice = 0;
    ASSERT_TRUE(
        body.parse(threads, [&](std::int64_t i, std::int64_t r, std::int64_t c, std::int64_t v) {
          if (std::get<0>(read[i]) >= 0) {
            const std::lock_guard<std::mutex> lock(twice);
            ++calledTwice;
          }
          read[i] = {i, r, c, v};
          return true;
        }));
    EXPECT_EQ(calledTwice, 0);
    EXPECT_EQ(read, written) << threads << " threads";
  }
}

}  // namespace
