#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace suite {

// A buffered output file whose every failure is an error naming its path.
// The file is created or truncated on open; close() must be called for the
// contents to count as written (the destructor only releases the handle).
class OutputFile {
 public:
  // Throws "cannot open file stream: " + name when the file cannot be created.
  // Messages name the file by `name`, which is `path` unless given (a
  // temporary stands for the file it will replace).
  explicit OutputFile(const std::string& path) : OutputFile(path, path) {}
  OutputFile(const std::string& path, const std::string& name);
  // Takes over an open file; messages name it by `name`.
  OutputFile(std::FILE* file, const std::string& name);

  void write(std::string_view text);
  void writeLine(std::string_view text) {
    write(text);
    put('\n');
  }
  void put(char c) {
    // One thread writes a file at a time, so the stream is not locked per call.
    if (::fputc_unlocked(c, file_.get()) == EOF) failWrite();
  }
  // Writes the decimal form of v.
  void writeInt(std::int64_t v);
  // Moves the write position to `offset` bytes from the start.
  void seek(long offset);
  // Flushes and closes; a failure (a full disk, say) throws.
  void close();
  bool isOpen() const { return file_ != nullptr; }
  const std::string& path() const { return path_; }

 private:
  [[noreturn]] void failWrite();
  struct Closer {
    void operator()(std::FILE* f) const { std::fclose(f); }
  };
  std::string path_;
  std::unique_ptr<std::FILE, Closer> file_;
};

// Writes a file through `write` (which need not close it). A regular file, or
// one that a link names, is written to a temporary beside it first and is
// replaced only once that copy is completely written and closed, so a failure
// leaves it as it was; its permissions are kept. Anything else (a device, a
// pipe) is written in place. The temporary is created under a unique name and
// exclusively, so no existing file or link is ever written through, and is
// removed on failure.
void writeReplacing(const std::string& path, const std::function<void(OutputFile&)>& write);

// A new, empty file under a unique name beside `target` ("<target>.tmp.XXXXXX"),
// created exclusively, so that no existing file or link is written through,
// with the permissions a new file gets. Messages name it by `name`; its own
// name goes to `temporary`, and the caller ends it with commitTemporary or
// discardTemporary. Until then a signal that removeTemporariesOnSignals
// handles removes it.
OutputFile createTemporaryBeside(const std::string& target, const std::string& name,
                                 std::string& temporary);

// Renames a closed temporary from createTemporaryBeside onto `target` (a
// link there is replaced, never followed). Throws "error writing NAME: ...".
void commitTemporary(const std::string& temporary, const std::string& target,
                     const std::string& name);

// Removes a temporary from createTemporaryBeside that will not be committed.
void discardTemporary(const std::string& temporary);

// From now on SIGTERM, SIGINT and SIGHUP (unless ignored) first remove every
// temporary not yet committed or discarded, then end the process as the
// signal would have. SIGKILL leaves them; removeStaleTemporaries clears them.
void removeTemporariesOnSignals();

// Removes the regular files "<target>.tmp.XXXXXX" that an earlier run killed
// while writing `target` left behind. Only a run that holds the lock of the
// outputs' prefix may call it, since another run's temporaries look the same.
void removeStaleTemporaries(const std::string& target);

// Removes each of `paths` that exists as a file or a link (never following
// it), so that a run that dies before its new outputs are all in place
// leaves no earlier run's files beside them that look complete. Throws
// "cannot remove PATH: ..." when one cannot be removed.
void removePreviousOutputs(const std::vector<std::string>& paths);

// An output written whole under a temporary beside `target` (as
// createTemporaryBeside makes it) and put in place by commit(); one that is
// not committed is removed. Messages name `target`.
class ReplacingFile {
 public:
  explicit ReplacingFile(const std::string& target);
  ReplacingFile(const ReplacingFile&) = delete;
  ReplacingFile& operator=(const ReplacingFile&) = delete;
  ~ReplacingFile();
  OutputFile& out() { return out_; }
  // Closes the file (a failed write throws) and renames it onto the target.
  void commit();

 private:
  std::string target_, temporary_;
  OutputFile out_;
  bool committed_ = false;
};

// A temporary's name for a writer that opens files by name (htslib's): the
// file is made as createTemporaryBeside makes it, empty and closed, so the
// writer truncates a file of this run's own; commit() renames it onto
// `target`, and one that is not committed is removed.
class TemporaryPath {
 public:
  explicit TemporaryPath(const std::string& target);
  TemporaryPath(const TemporaryPath&) = delete;
  TemporaryPath& operator=(const TemporaryPath&) = delete;
  ~TemporaryPath();
  const std::string& path() const { return temporary_; }
  void commit();

 private:
  std::string target_, temporary_;
  bool committed_ = false;
};

// Throws "cannot open file stream: " + path for the first of `paths` that
// could not be created or written (a directory, a missing or read-only
// directory, a file without write permission), before any is created or
// truncated.
void checkCanBeCreated(const std::vector<std::string>& paths);

// An advisory lock on a file, created when missing, that the system releases
// when the process ends however it ends. One run holds the lock of its output
// prefix, "<prefix>.lock", so that two runs (of one program or of two that
// write beside each other) never write the same outputs at once.
class OutputLock {
 public:
  // Takes the lock on `path`. Held by another process: throws FatalError
  // (status 1) with `busyMessage`. A link at `path` (even a dangling one) or
  // anything but a regular file there throws, since following it could lock
  // or create a file elsewhere. A lock file that cannot be created (its
  // directory is missing, say) leaves the lock untaken; the outputs' own
  // checks then name the problem. A file system that cannot lock at all
  // (ENOLCK, ENOSYS, as on some cluster mounts) gives a warning on standard
  // error and no lock.
  OutputLock(const std::string& path, const std::string& busyMessage);
  OutputLock(const OutputLock&) = delete;
  OutputLock& operator=(const OutputLock&) = delete;
  // Removes the lock file, then releases the lock.
  ~OutputLock();
  bool held() const { return fd_ >= 0; }

 private:
  std::string path_;
  int fd_ = -1;
};

}  // namespace suite
