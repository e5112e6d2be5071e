#include "utils/mtx.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <vector>

#include "fixtures.hpp"
#include "utils/error.hpp"

namespace {

using fixtures::kBanner;

std::string sizeLine(const std::string& text) {
  return text + std::string(50 - text.size(), ' ') + "\n";
}

// Reads a matrix and writes it back sorted over itself.
void resortFile(const std::string& path, suite::MtxRules rules = suite::MtxRules::lenient) {
  suite::Mtx mtx = suite::readMtx(path, rules);
  suite::writeSortedMtx(path, mtx.size.rows, mtx.size.columns, mtx.lines);
}

std::string resort(const std::string& content, suite::MtxRules rules = suite::MtxRules::lenient) {
  fixtures::TempDir dir;
  fixtures::writeFile(dir / "m.mtx", content);
  resortFile(dir / "m.mtx", rules);
  return fixtures::readFile(dir / "m.mtx");
}

std::string errorOf(const std::string& content, suite::MtxRules rules = suite::MtxRules::lenient) {
  fixtures::TempDir dir;
  fixtures::writeFile(dir / "m.mtx", content);
  try {
    suite::readMtx(dir / "m.mtx", rules);
  } catch (const suite::FatalError& e) {
    std::string message = e.what();
    auto at = message.find(dir.path());
    if (at != std::string::npos) message.replace(at, dir.path().size(), "DIR");
    return message;
  }
  return "no error";
}

TEST(Mtx, BannerIsFortyEightCharacters) {
  EXPECT_EQ(suite::sparseMatrixHeader.size(), 48u);
}

TEST(Mtx, ResortOrdersByColumnThenRowAndWritesTheSizeLine) {
  std::string in = kBanner + sizeLine("3 2 3") + "3 2 7\n1 2 0\n2 1 5\n";
  EXPECT_EQ(resort(in), kBanner + sizeLine("3 2 3") + "2 1 5\n1 2 0\n3 2 7\n");
  // The size line counts the entries written; entries at one place keep
  // their order.
  EXPECT_EQ(resort(kBanner + "3 2 9\n1 1 4\n1 1 3\n"),
            kBanner + sizeLine("3 2 2") + "1 1 4\n1 1 3\n");
}

TEST(Mtx, ResortOfASortedFileIsByteIdentical) {
  std::string sorted = kBanner + sizeLine("4 3 4") + "2 1 1\n1 2 2\n4 2 1\n3 3 2\n";
  EXPECT_EQ(resort(sorted), sorted);
  std::string empty = kBanner + sizeLine("0 12 0");
  EXPECT_EQ(resort(empty), empty);
}

TEST(Mtx, ReadsLooseLinesAndWritesCleanOnes) {
  // Tabs, runs of blanks, CR LF, blank lines, extra integer fields, no
  // final line feed; the strict rules take all but the extra field, and
  // comment lines before the size line.
  std::string in = kBanner + sizeLine("2 2 3") + "2\t2  1 7\r\n\n  \t\n1 1 2\r\n1 2 1";
  EXPECT_EQ(resort(in), kBanner + sizeLine("2 2 3") + "1 1 2\n1 2 1\n2 2 1\n");
  std::string strict =
      kBanner + "% made by hand\n%\n" + sizeLine("2 2 3") + "2\t2  1\r\n\n  \t\n1 1 2\r\n1 2 1";
  EXPECT_EQ(resort(strict, suite::MtxRules::strict),
            kBanner + sizeLine("2 2 3") + "1 1 2\n1 2 1\n2 2 1\n");
}

// One defect per row, under the rules that refuse it.
TEST(Mtx, BadInputEndsWithAMessage) {
  const auto lenient = suite::MtxRules::lenient, strict = suite::MtxRules::strict;
  const struct {
    std::string text;
    suite::MtxRules rules;
    std::string message;
  } cases[] = {
      {kBanner, lenient, "cannot read from stream"},
      {kBanner + sizeLine("1 1 1") + "1 1\n", lenient,
       "DIR/m.mtx: line 3: an entry needs three fields (row, column, value)"},
      {kBanner + sizeLine("1 1 1") + "\n1 x 1\n", lenient, "invalid integer: x"},
      {kBanner + sizeLine("1 1 1") + "1 1 1 x\n", lenient, "invalid integer: x"},
      {kBanner + sizeLine(""), lenient,
       "DIR/m.mtx: line 2: the size line is blank: the matrix file is unfinished (the run that "
       "wrote it did not complete)"},
      {kBanner + "1 1\n", lenient,
       "DIR/m.mtx: line 2: the size line needs three integers (rows, columns, entries)"},
      {kBanner + "-1 1 0\n", lenient,
       "DIR/m.mtx: line 2: negative matrix size (rows -1, columns 1)"},
      {kBanner + "% a comment\n1 1 1\n", lenient, "invalid integer: %"},
      {"1 1 1\n1 1 1\n", strict,
       "DIR/m.mtx: line 1: not a MatrixMarket file (the banner is missing)"},
      {kBanner + "% only comments\n", strict, "DIR/m.mtx: the size line is missing"},
      {kBanner + "1 1 1 1\n", strict,
       "DIR/m.mtx: line 2: the size line needs three non-negative integers (rows, columns, "
       "entries) and nothing more"},
      {kBanner + "1 1 -1\n", strict,
       "DIR/m.mtx: line 2: the size line needs three non-negative integers (rows, columns, "
       "entries) and nothing more"},
      {kBanner + "1 1 1\n1 1 1 7\n", strict,
       "DIR/m.mtx: line 3: an entry needs three integers (row, column, count) and nothing more"},
      {kBanner + "1 1 1\n1 1\n", strict,
       "DIR/m.mtx: line 3: an entry needs three integers (row, column, count) and nothing more"},
  };
  for (const auto& c : cases) EXPECT_EQ(errorOf(c.text, c.rules), c.message) << c.text;
}

// The plain-form parsers that the threaded readers use take exactly what
// the strict reader takes in the suite's own form, and refuse the rest.
TEST(Mtx, PlainEntryParsersAgreeWithTheReader) {
  std::int64_t v[3];
  EXPECT_TRUE(suite::parsePlainEntry("12 3\t4 ", v));
  EXPECT_EQ(v[0] * 100 + v[1] * 10 + v[2], 1234);
  for (std::string_view bad : {"1 2", "1 2 3 4", "1 -2 3", "1 2 x", "1 2 3x"})
    EXPECT_FALSE(suite::parsePlainEntry(bad, v)) << bad;
  const std::string body = "1 2 3\n4\t5  6\n7 8 9";
  std::vector<std::int64_t> seen;
  EXPECT_TRUE(
      suite::parseEntryRange(body.data(), body.data() + body.size(), 10,
                             [&](std::int64_t i, std::int64_t r, std::int64_t c, std::int64_t n) {
                               seen.insert(seen.end(), {i, r, c, n});
                               return true;
                             }));
  EXPECT_EQ(seen, (std::vector<std::int64_t>{10, 1, 2, 3, 11, 4, 5, 6, 12, 7, 8, 9}));
  const auto none = [](std::int64_t, std::int64_t, std::int64_t, std::int64_t) { return true; };
  for (std::string_view bad : {"1 2\n", "1 2 3 4\n", "1 2 3\r\n", "1 2 3\n\n"})
    EXPECT_FALSE(suite::parseEntryRange(bad.data(), bad.data() + bad.size(), 0, none)) << bad;
}

TEST(Mtx, MissingFileCannotBeOpened) {
  fixtures::TempDir dir;
  EXPECT_THROW(suite::readMtx(dir / "none.mtx", suite::MtxRules::strict), suite::FatalError);
  std::vector<suite::MtxEntry> none;
  try {
    suite::writeSortedMtx(dir / "no/such/dir.mtx", 1, 1, none);
    FAIL();
  } catch (const suite::FatalError& e) {
    EXPECT_EQ(std::string(e.what()), "cannot open file stream: " + dir / "no/such/dir.mtx");
  }
}

// A re-sort that cannot finish (here the file size limit stops its
// temporary) leaves the file as it was, and no temporary behind. A link
// placed where a fixed temporary name would be is neither followed nor
// removed.
TEST(Mtx, AFailedResortLeavesTheFileWhole) {
  fixtures::TempDir dir;
  const std::string unsorted = kBanner + sizeLine("3 2 3") + "3 2 7\n1 2 0\n2 1 5\n";
  fixtures::writeFile(dir / "m.mtx", unsorted);
  fixtures::writeFile(dir / "victim", "kept\n");
  ASSERT_EQ(symlink("victim", (dir / "m.mtx.tmp").c_str()), 0);
  suite::Mtx mtx = suite::readMtx(dir / "m.mtx", suite::MtxRules::strict);
  struct rlimit before {};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &before), 0);
  const auto previous = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = before;
  small.rlim_cur = 60;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  std::string error;
  try {
    suite::writeSortedMtx(dir / "m.mtx", 3, 2, mtx.lines);
  } catch (const suite::FatalError& e) {
    error = e.what();
  }
  setrlimit(RLIMIT_FSIZE, &before);
  std::signal(SIGXFSZ, previous);
  EXPECT_EQ(error, "error writing " + dir / "m.mtx" + ": File too large");
  EXPECT_EQ(fixtures::readFile(dir / "m.mtx"), unsorted);
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"m.mtx", "m.mtx.tmp", "victim"}));
  EXPECT_EQ(fixtures::readFile(dir / "victim"), "kept\n");
  // Without the limit the same re-sort goes through, the link untouched.
  suite::writeSortedMtx(dir / "m.mtx", 3, 2, mtx.lines);
  EXPECT_EQ(fixtures::readFile(dir / "m.mtx"),
            kBanner + sizeLine("3 2 3") + "2 1 5\n1 2 0\n3 2 7\n");
  EXPECT_EQ(fixtures::readFile(dir / "victim"), "kept\n");
  EXPECT_TRUE(std::filesystem::is_symlink(dir / "m.mtx.tmp"));
}

// The sorted file keeps the permissions of the one it replaces, and a link
// to the matrix stays a link: the file it names is the one rewritten.
TEST(Mtx, ResortKeepsPermissionsAndLinks) {
  fixtures::TempDir dir;
  fixtures::writeFile(dir / "m.mtx", kBanner + sizeLine("2 1 2") + "2 1 1\n1 1 2\n");
  ASSERT_EQ(chmod((dir / "m.mtx").c_str(), 0640), 0);
  ASSERT_EQ(symlink("m.mtx", (dir / "link.mtx").c_str()), 0);
  resortFile(dir / "link.mtx");
  EXPECT_TRUE(std::filesystem::is_symlink(dir / "link.mtx"));
  EXPECT_EQ(fixtures::readFile(dir / "m.mtx"), kBanner + sizeLine("2 1 2") + "1 1 2\n2 1 1\n");
  struct stat st {};
  ASSERT_EQ(stat((dir / "m.mtx").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_FALSE(fixtures::fileExists(dir / "m.mtx.tmp"));
}

TEST(MtxWriter, WritesTheSizeLineOverThePlaceholder) {
  fixtures::TempDir dir;
  suite::MtxWriter writer(dir / "w.mtx");
  writer.writeEntry(1, 3, 2);
  writer.writeEntry(2, 1, 0);
  writer.finish(2, 12);
  EXPECT_EQ(fixtures::readFile(dir / "w.mtx"), kBanner + sizeLine("2 12 2") + "1 3 2\n2 1 0\n");
  suite::MtxWriter none(dir / "e.mtx");
  none.finish(0, 7);
  EXPECT_EQ(fixtures::readFile(dir / "e.mtx"), kBanner + sizeLine("0 7 0"));
}

// A real matrix: its own banner, the size line right after it, values to
// the places asked for.
TEST(MtxWriter, WritesRealValues) {
  fixtures::TempDir dir;
  suite::OutputFile out(dir / "r.mtx");
  suite::startMtx(out, suite::MtxValues::real);
  suite::writeEntryLine(out, 3, 1, 0.12349, 3);
  suite::writeEntryLine(out, 1, 2, 1.0, 3);
  suite::finishMtx(out, suite::MtxValues::real, {3, 2, 2});
  EXPECT_EQ(fixtures::readFile(dir / "r.mtx"), "%%MatrixMarket matrix coordinate real general\n" +
                                                   sizeLine("3 2 2") + "3 1 0.123\n1 2 1.000\n");
}

// Only a file that starts like a matrix file of the writer gets its size line
// blanked; anything else is left alone.
TEST(MtxWriter, RestoringThePlaceholderTouchesOnlyMatrixFiles) {
  fixtures::TempDir dir;
  suite::MtxWriter writer(dir / "w.mtx");
  writer.writeEntry(1, 1, 2);
  writer.finish(1, 3);
  EXPECT_TRUE(suite::restoreSizePlaceholder(dir / "w.mtx"));
  EXPECT_EQ(fixtures::readFile(dir / "w.mtx"), kBanner + sizeLine("") + "1 1 2\n");
  const std::string other = std::string(120, 'x') + "\n";
  fixtures::writeFile(dir / "other.txt", other);
  const std::string shortFile = kBanner + "1 1 0\n";
  fixtures::writeFile(dir / "short.mtx", shortFile);
  EXPECT_FALSE(suite::restoreSizePlaceholder(dir / "other.txt"));
  EXPECT_FALSE(suite::restoreSizePlaceholder(dir / "short.mtx"));
  EXPECT_FALSE(suite::restoreSizePlaceholder(dir / "absent.mtx"));
  EXPECT_FALSE(suite::restoreSizePlaceholder("/dev/full"));
  EXPECT_EQ(fixtures::readFile(dir / "other.txt"), other);
  EXPECT_EQ(fixtures::readFile(dir / "short.mtx"), shortFile);
}

// Until dismissed, the guard blanks its files when it goes; dismissed, never.
TEST(MtxWriter, UnfinishedMatricesGetThePlaceholderBack) {
  fixtures::TempDir dir;
  for (bool dismissed : {false, true}) {
    {
      suite::UnfinishedMatrices unfinished;
      suite::MtxWriter writer(dir / "w.mtx");
      unfinished.add(dir / "w.mtx");
      writer.finish(0, 2);
      if (dismissed) unfinished.dismiss();
    }
    EXPECT_EQ(fixtures::readFile(dir / "w.mtx"), kBanner + sizeLine(dismissed ? "0 2 0" : ""));
  }
}

TEST(MtxWriter, AFullDiskIsAnError) {
  suite::MtxWriter writer("/dev/full");
  for (int i = 0; i < 20000; ++i) {
    try {
      writer.writeEntry(i, 1, 1);
    } catch (const suite::FatalError& e) {
      EXPECT_NE(std::string(e.what()).find("error writing /dev/full"), std::string::npos);
      return;
    }
  }
  EXPECT_THROW(writer.finish(1, 1), suite::FatalError);
}

}  // namespace
