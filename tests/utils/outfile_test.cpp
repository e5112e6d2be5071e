#include "utils/outfile.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <string>
#include <vector>

#include "fixtures.hpp"
#include "utils/error.hpp"

namespace {

using fixtures::fileExists;
using fixtures::readFile;
using fixtures::TempDir;
using fixtures::writeFile;

bool isLink(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// What is planted at the lock's path decides whether a run may go on: it
// never follows a link (which could make or lock a file elsewhere) and never
// takes a lock that another run holds.
TEST(OutputLock, RefusesWhatItCannotLockSafely) {
  TempDir dir;
  const std::string lock = dir / "run.lock";
  {
    ::symlink((dir / "elsewhere").c_str(), lock.c_str());
    EXPECT_THROW(suite::OutputLock(lock, "busy"), suite::FatalError);
    EXPECT_FALSE(fileExists(dir / "elsewhere"));
    EXPECT_TRUE(isLink(lock));
    ::unlink(lock.c_str());
  }
  {
    ::mkdir(lock.c_str(), 0777);
    EXPECT_THROW(suite::OutputLock(lock, "busy"), suite::FatalError);
    ::rmdir(lock.c_str());
  }
  {
    ::mkfifo(lock.c_str(), 0666);
    EXPECT_THROW(suite::OutputLock(lock, "busy"), suite::FatalError);
    ::unlink(lock.c_str());
  }
}

TEST(OutputLock, ASecondHolderIsRefusedAndTheFileGoesWithTheFirst) {
  TempDir dir;
  const std::string lock = dir / "run.lock";
  {
    const suite::OutputLock first(lock, "busy");
    ASSERT_TRUE(first.held());
    try {
      const suite::OutputLock second(lock, "another run holds it");
      ADD_FAILURE() << "the second lock was taken";
    } catch (const suite::FatalError& e) {
      EXPECT_STREQ(e.what(), "another run holds it");
      EXPECT_EQ(e.status(), 1);
    }
  }
  EXPECT_FALSE(fileExists(lock));
  const suite::OutputLock again(lock, "busy");
  EXPECT_TRUE(again.held());
}

// Only names that mkstemp makes from the target's own name are leftovers.
TEST(RemoveStaleTemporaries, RemovesOnlyTheTargetsOwnLeftoverFiles) {
  TempDir dir;
  const std::vector<std::string> removed = {"out.tsv.tmp.AbC123", "out.tsv.tmp.zz9ZZ9"};
  const std::vector<std::string> kept = {"out.tsv",
                                         "out.tsv.tmp.abc12",
                                         "out.tsv.tmp.abc1234",
                                         "out.tsv.tmp.ab-123",
                                         "other.tsv.tmp.abc123",
                                         "xout.tsv.tmp.abc123"};
  for (const std::string& name : removed) writeFile(dir / name, "old");
  for (const std::string& name : kept) writeFile(dir / name, "mine");
  ::symlink((dir / "out.tsv").c_str(), (dir / "out.tsv.tmp.link00").c_str());
  suite::removeStaleTemporaries(dir / "out.tsv");
  for (const std::string& name : removed) EXPECT_FALSE(fileExists(dir / name)) << name;
  for (const std::string& name : kept) EXPECT_EQ(readFile(dir / name), "mine") << name;
  EXPECT_TRUE(isLink(dir / "out.tsv.tmp.link00"));
}

TEST(RemovePreviousOutputs, RemovesFilesAndLinksButNotWhatALinkNames) {
  TempDir dir;
  writeFile(dir / "a.tsv", "old run");
  writeFile(dir / "target", "someone else's");
  ::symlink((dir / "target").c_str(), (dir / "b.tsv").c_str());
  ::mkdir((dir / "c.tsv").c_str(), 0777);
  suite::removePreviousOutputs({dir / "a.tsv", dir / "b.tsv", dir / "c.tsv", dir / "missing"});
  EXPECT_FALSE(fileExists(dir / "a.tsv"));
  EXPECT_FALSE(isLink(dir / "b.tsv"));
  EXPECT_EQ(readFile(dir / "target"), "someone else's");
  EXPECT_TRUE(fileExists(dir / "c.tsv"));
}

// A run ended by SIGTERM (Slurm's time limit, an OOM killer) leaves no
// temporary behind, and still ends as the signal ends it.
TEST(RemoveTemporariesOnSignals, ATerminatedRunLeavesNoTemporary) {
  TempDir dir;
  const std::string target = dir / "out.tsv";
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    suite::removeTemporariesOnSignals();
    std::string committed, open;
    suite::OutputFile done = suite::createTemporaryBeside(dir / "done.tsv", "done.tsv", committed);
    done.write("whole");
    done.close();
    suite::commitTemporary(committed, dir / "done.tsv", "done.tsv");
    suite::OutputFile out = suite::createTemporaryBeside(target, target, open);
    out.write("half");
    std::raise(SIGTERM);
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGTERM);
  EXPECT_EQ(readFile(dir / "done.tsv"), "whole");
  const fixtures::RunResult listing = fixtures::run("ls -A", dir.path());
  EXPECT_EQ(listing.out, "done.tsv\n");
}

// Both ways of writing under a temporary put the file in place only on
// commit, replace a link at the target rather than write through it, and
// leave nothing behind when they are not committed.
TEST(ReplacingFile, WritesThroughNoLinkAndLeavesNothingUncommitted) {
  TempDir dir;
  writeFile(dir / "theirs", "someone else's");
  ::symlink((dir / "theirs").c_str(), (dir / "a.tsv").c_str());
  ::symlink((dir / "theirs").c_str(), (dir / "b.bam").c_str());
  {
    suite::ReplacingFile file(dir / "a.tsv");
    file.out().write("half");
  }
  {
    const suite::TemporaryPath temporary(dir / "b.bam");
    writeFile(temporary.path(), "half");
  }
  EXPECT_TRUE(isLink(dir / "a.tsv"));
  EXPECT_TRUE(isLink(dir / "b.bam"));
  {
    suite::ReplacingFile file(dir / "a.tsv");
    file.out().write("whole");
    file.commit();
    suite::TemporaryPath temporary(dir / "b.bam");
    writeFile(temporary.path(), "whole");
    temporary.commit();
  }
  EXPECT_FALSE(isLink(dir / "a.tsv"));
  EXPECT_EQ(readFile(dir / "a.tsv"), "whole");
  EXPECT_EQ(readFile(dir / "b.bam"), "whole");
  EXPECT_EQ(readFile(dir / "theirs"), "someone else's");
  EXPECT_EQ(fixtures::run("ls -A", dir.path()).out, "a.tsv\nb.bam\ntheirs\n");
}

}  // namespace
