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

std::string resort(const std::string& content) {
  fixtures::TempDir dir;
  fixtures::writeFile(dir / "m.mtx", content);
  suite::Mtx mtx = suite::readMtx(dir / "m.mtx");
  suite::sortWriteMtx(mtx, dir / "m.mtx");
  return fixtures::readFile(dir / "m.mtx");
}

std::string errorOf(const std::string& content) {
  fixtures::TempDir dir;
  fixtures::writeFile(dir / "m.mtx", content);
  try {
    suite::readMtx(dir / "m.mtx");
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

TEST(Mtx, ResortOrdersByColumnThenRowAndKeepsTheFirstLines) {
  std::string in = kBanner + sizeLine("3 2 3") + "3 2 7\n1 2 0\n2 1 5\n";
  EXPECT_EQ(resort(in), kBanner + sizeLine("3 2 3") + "2 1 5\n1 2 0\n3 2 7\n");
}

TEST(Mtx, ResortOfASortedFileIsByteIdentical) {
  std::string sorted = kBanner + sizeLine("4 3 4") + "2 1 1\n1 2 2\n4 2 1\n3 3 2\n";
  EXPECT_EQ(resort(sorted), sorted);
  std::string empty = kBanner + sizeLine("0 12 0");
  EXPECT_EQ(resort(empty), empty);
}

TEST(Mtx, ReadsLooseLinesAndWritesCleanOnes) {
  // Tabs, runs of blanks, CR LF, blank lines, extra fields, no final line feed.
  std::string in = kBanner + sizeLine("2 2 3") + "2\t2  1 extra\r\n\n  \t\n1 1 2\r\n1 2 1";
  EXPECT_EQ(resort(in), kBanner + sizeLine("2 2 3") + "1 1 2\n1 2 1\n2 2 1\n");
}

TEST(Mtx, CompareNeverGivesZero) {
  suite::MtxEntry a{1, 1, 0}, b{2, 1, 0}, c{1, 2, 0};
  EXPECT_EQ(suite::compareMtxRow(a, b), -1);
  EXPECT_EQ(suite::compareMtxRow(b, a), 1);
  EXPECT_EQ(suite::compareMtxRow(b, c), -1);
  EXPECT_EQ(suite::compareMtxRow(a, a), 1);
}

TEST(Mtx, BadInputEndsWithAMessage) {
  EXPECT_EQ(errorOf(kBanner), "cannot read from stream");
  EXPECT_EQ(errorOf(kBanner + sizeLine("1 1 1") + "1 1\n"),
            "DIR/m.mtx: line 3: an entry needs three fields (row, column, value)");
  EXPECT_EQ(errorOf(kBanner + sizeLine("1 1 1") + "\n1 x 1\n"), "invalid integer: x");
}

TEST(Mtx, MissingFileCannotBeOpened) {
  fixtures::TempDir dir;
  EXPECT_THROW(suite::readMtx(dir / "none.mtx"), suite::FatalError);
  suite::Mtx mtx;
  try {
    suite::sortWriteMtx(mtx, dir / "no/such/dir.mtx");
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
  suite::Mtx mtx = suite::readMtx(dir / "m.mtx");
  struct rlimit before {};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &before), 0);
  const auto previous = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = before;
  small.rlim_cur = 60;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  std::string error;
  try {
    suite::sortWriteMtx(mtx, dir / "m.mtx");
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
  suite::sortWriteMtx(mtx, dir / "m.mtx");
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
  suite::Mtx mtx = suite::readMtx(dir / "link.mtx");
  suite::sortWriteMtx(mtx, dir / "link.mtx");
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
