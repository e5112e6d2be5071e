#include "outfile.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include "error.hpp"
#include "fields.hpp"
#include "output.hpp"

namespace suite {

OutputFile::OutputFile(const std::string& path, const std::string& name) : path_(name) {
  file_.reset(std::fopen(path.c_str(), "w"));
  if (!file_) fail("cannot open file stream: " + name);
  std::setvbuf(file_.get(), nullptr, _IOFBF, 1 << 16);
}

OutputFile::OutputFile(std::FILE* file, const std::string& name) : path_(name), file_(file) {
  if (!file_) fail("cannot open file stream: " + name);
  std::setvbuf(file_.get(), nullptr, _IOFBF, 1 << 16);
}

void OutputFile::failWrite() {
  fail("error writing " + path_ + ": " + systemError());
}

void OutputFile::write(std::string_view text) {
  if (::fwrite_unlocked(text.data(), 1, text.size(), file_.get()) != text.size()) failWrite();
}

void OutputFile::writeInt(std::int64_t v) {
  char buffer[24];
  write(std::string_view(buffer, static_cast<std::size_t>(formatInt64(buffer, v))));
}

void OutputFile::seek(long offset) {
  if (std::fflush(file_.get()) != 0 || std::fseek(file_.get(), offset, SEEK_SET) != 0) failWrite();
}

void OutputFile::close() {
  std::FILE* f = file_.release();
  bool ok = std::ferror(f) == 0;
  ok = (std::fclose(f) == 0) && ok;
  if (!ok) fail("error writing " + path_ + ": " + systemError());
}

namespace {

// The file that `path` names once links are followed; `path` itself when it
// names nothing yet.
std::string resolvedPath(const std::string& path) {
  char resolved[PATH_MAX];
  return ::realpath(path.c_str(), resolved) != nullptr ? std::string(resolved) : path;
}

std::string directoryOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// The temporaries not yet committed or discarded, for the signal handler.
// A slot is free (0), being changed (1) or holds a path (2); the handler
// reads only slots that hold one, so it never sees a half-written path. A
// temporary that finds no free slot is not removed on a signal, only by the
// next run's removeStaleTemporaries.
struct TemporarySlot {
  std::atomic<int> state{0};
  char path[PATH_MAX];
};
std::array<TemporarySlot, 64> openTemporaries;

void rememberTemporary(const std::string& path) {
  if (path.size() >= PATH_MAX) return;
  for (TemporarySlot& slot : openTemporaries) {
    int expected = 0;
    if (!slot.state.compare_exchange_strong(expected, 1)) continue;
    std::memcpy(slot.path, path.c_str(), path.size() + 1);
    slot.state.store(2);
    return;
  }
}

void forgetTemporary(const std::string& path) {
  for (TemporarySlot& slot : openTemporaries) {
    if (slot.state.load() != 2 || std::strcmp(slot.path, path.c_str()) != 0) continue;
    int expected = 2;
    if (slot.state.compare_exchange_strong(expected, 1)) slot.state.store(0);
    return;
  }
}

extern "C" void removeTemporariesAndDie(int signal) {
  // Only async-signal-safe calls here: unlink, signal, raise.
  for (TemporarySlot& slot : openTemporaries)
    if (slot.state.load() == 2) ::unlink(slot.path);
  std::signal(signal, SIG_DFL);
  std::raise(signal);
}

// A name mkstemp made from "<base>.tmp.XXXXXX".
bool isTemporaryOf(const char* name, const std::string& base) {
  const std::string_view text(name);
  const std::string_view mark = ".tmp.";
  if (text.size() != base.size() + mark.size() + 6 || text.substr(0, base.size()) != base ||
      text.substr(base.size(), mark.size()) != mark)
    return false;
  for (const char c : text.substr(base.size() + mark.size()))
    if (!std::isalnum(static_cast<unsigned char>(c))) return false;
  return true;
}

}  // namespace

OutputFile createTemporaryBeside(const std::string& target, const std::string& name,
                                 std::string& temporary) {
  // mkstemp creates the name exclusively: an existing file, directory or
  // link under it is never used, and another name is tried instead.
  std::string candidate = target + ".tmp.XXXXXX";
  const int fd = ::mkostemp(candidate.data(), O_CLOEXEC);
  if (fd < 0) {
    // A missing directory is the file's own problem; anything else is the
    // temporary's, and is named so.
    if (errno == ENOENT) fail("cannot open file stream: " + name);
    fail("cannot create the temporary file " + candidate + " for " + name + ": " + systemError());
  }
  std::FILE* file = ::fdopen(fd, "w");
  if (file == nullptr) {
    ::close(fd);
    ::unlink(candidate.c_str());
    fail("cannot create a temporary file beside " + name + ": " + systemError());
  }
  OutputFile out(file, name);
  // A new file gets what the umask allows, as the file itself would.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  if (::fchmod(fd, 0666 & ~mask) != 0) {
    ::unlink(candidate.c_str());
    fail("error writing " + name + ": " + systemError());
  }
  rememberTemporary(candidate);
  temporary = std::move(candidate);
  return out;
}

void commitTemporary(const std::string& temporary, const std::string& target,
                     const std::string& name) {
  if (std::rename(temporary.c_str(), target.c_str()) != 0)
    fail("error writing " + name + ": " + systemError());
  forgetTemporary(temporary);
}

void discardTemporary(const std::string& temporary) {
  ::unlink(temporary.c_str());
  forgetTemporary(temporary);
}

void removeTemporariesOnSignals() {
  for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
    struct sigaction current {};
    // A signal the caller ignores (nohup's SIGHUP) stays ignored.
    if (::sigaction(signal, nullptr, &current) != 0 || current.sa_handler == SIG_IGN) continue;
    struct sigaction action {};
    action.sa_handler = removeTemporariesAndDie;
    sigemptyset(&action.sa_mask);
    ::sigaction(signal, &action, nullptr);
  }
}

void removeStaleTemporaries(const std::string& target) {
  const std::size_t slash = target.rfind('/');
  const std::string directory = directoryOf(target);
  const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
  std::unique_ptr<DIR, int (*)(DIR*)> listing(::opendir(directory.c_str()), ::closedir);
  if (!listing) return;
  while (const dirent* entry = ::readdir(listing.get())) {
    if (!isTemporaryOf(entry->d_name, base)) continue;
    const std::string path = directory + "/" + entry->d_name;
    struct stat st {};
    // Only files: a link or directory of that name is nobody's temporary.
    if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) ::unlink(path.c_str());
  }
}

void removePreviousOutputs(const std::vector<std::string>& paths) {
  for (const std::string& path : paths) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) continue;
    if (::unlink(path.c_str()) != 0 && errno != ENOENT)
      fail("cannot remove " + path + ": " + systemError());
  }
}

void writeReplacing(const std::string& path, const std::function<void(OutputFile&)>& write) {
  const std::string target = resolvedPath(path);
  struct stat st {};
  const bool exists = ::stat(target.c_str(), &st) == 0;
  if (exists && !S_ISREG(st.st_mode)) {
    // A device or pipe cannot be replaced; it is written in place.
    OutputFile out(path);
    write(out);
    if (out.isOpen()) out.close();
    return;
  }
  std::string temporary;
  OutputFile out = createTemporaryBeside(target, path, temporary);
  try {
    // An existing file keeps its permissions.
    if (exists && ::chmod(temporary.c_str(), st.st_mode & 07777) != 0)
      fail("error writing " + path + ": " + systemError());
    write(out);
    if (out.isOpen()) out.close();
    commitTemporary(temporary, target, path);
  } catch (...) {
    discardTemporary(temporary);
    throw;
  }
}

ReplacingFile::ReplacingFile(const std::string& target)
    : target_(target), out_(createTemporaryBeside(target, target, temporary_)) {}

ReplacingFile::~ReplacingFile() {
  if (!committed_) discardTemporary(temporary_);
}

void ReplacingFile::commit() {
  out_.close();
  commitTemporary(temporary_, target_, target_);
  committed_ = true;
}

TemporaryPath::TemporaryPath(const std::string& target) : target_(target) {
  createTemporaryBeside(target, target, temporary_).close();
}

TemporaryPath::~TemporaryPath() {
  if (!committed_) discardTemporary(temporary_);
}

void TemporaryPath::commit() {
  commitTemporary(temporary_, target_, target_);
  committed_ = true;
}

void checkCanBeCreated(const std::vector<std::string>& paths) {
  for (const std::string& path : paths) {
    struct stat st {};
    bool ok;
    if (::stat(path.c_str(), &st) == 0) {
      // An existing file must take writes; a directory never does.
      ok = !S_ISDIR(st.st_mode) && ::access(path.c_str(), W_OK) == 0;
    } else {
      const std::string directory = directoryOf(path);
      ok = errno == ENOENT && ::stat(directory.c_str(), &st) == 0 && S_ISDIR(st.st_mode) &&
           ::access(directory.c_str(), W_OK | X_OK) == 0;
    }
    if (!ok) fail("cannot open file stream: " + path);
  }
}

OutputLock::OutputLock(const std::string& path, const std::string& busyMessage) : path_(path) {
  // The file may be removed by the run that held it just before this one
  // locked it: then the lock is on a file no other run can find, and is
  // taken again on the file the path names now.
  for (int attempt = 0; attempt < 100; ++attempt) {
    // O_NONBLOCK: a FIFO planted there must not hang the run on open.
    const int fd =
        ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0666);
    if (fd < 0) {
      if (errno == ELOOP)
        fail("cannot lock the outputs: " + path +
             " is a symbolic link, which a run never makes; remove it and run again");
      if (errno == EISDIR || errno == ENXIO)
        fail("cannot lock the outputs: " + path + " is not a regular file; remove it");
      return;
    }
    struct stat held {
    }, named{};
    if (::fstat(fd, &held) != 0 || !S_ISREG(held.st_mode)) {
      ::close(fd);
      fail("cannot lock the outputs: " + path + " is not a regular file; remove it");
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      const int error = errno;
      ::close(fd);
      if (error == EWOULDBLOCK) fail(busyMessage);
      if (error == ENOLCK || error == ENOSYS || error == EOPNOTSUPP) {
        ::unlink(path.c_str());
        printWarning("warning: the file system of " + path +
                     " cannot lock files, so nothing stops another run from writing the same "
                     "outputs at once");
        return;
      }
      errno = error;
      fail("cannot lock the outputs with " + path + ": " + systemError());
    }
    if (::stat(path.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
        held.st_ino == named.st_ino) {
      fd_ = fd;
      return;
    }
    ::close(fd);
  }
}

OutputLock::~OutputLock() {
  if (fd_ < 0) return;
  ::unlink(path_.c_str());
  ::close(fd_);
}

}  // namespace suite
