#pragma once

// What the fuzz targets share: a sink for the programs' lines, a scratch
// file for readers that need a path, the size cap on fuzzed matrices, and
// the check that turns a broken invariant into a finding.

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "utils/error.hpp"
#include "utils/fields.hpp"
#include "utils/linereader.hpp"

namespace fuzzing {

// A broken invariant ends the fuzzer with a report, like a crash.
inline void check(bool condition, const char* what) {
  if (condition) return;
  std::fprintf(stderr, "invariant broken: %s\n", what);
  std::abort();
}

// Standard output of the programs under test goes here.
inline std::FILE* devNull() {
  static std::FILE* sink = std::fopen("/dev/null", "w");
  return sink;
}

// A file of this process for inputs that a reader opens by path (in memory
// when /dev/shm is there), removed when the fuzzer exits.
inline const std::string& scratchFile() {
  static const std::string path = [] {
    const char* dir = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : std::getenv("TMPDIR");
    return std::string(dir && *dir ? dir : "/tmp") + "/suite-fuzz-" + std::to_string(getpid());
  }();
  static const bool removedAtExit = std::atexit([] { unlink(scratchFile().c_str()); }) == 0;
  (void)removedAtExit;
  return path;
}

inline void writeScratch(const std::string& path, const std::uint8_t* data, std::size_t size) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  check(f != nullptr, "scratch file opens");
  check(std::fwrite(data, 1, size, f) == size, "scratch file takes the input");
  check(std::fclose(f) == 0, "scratch file closes");
}

// False when the size line of a matrix file announces more SNPs or cells
// than the caps, so that one input stays fast; a size line that the loader
// rejects anyway passes.
inline bool matrixWithinCaps(std::string_view data, std::int64_t maxSnps, std::int64_t maxCells) {
  try {
    suite::LineReader in(data, "fuzz");
    in.readLine();
    std::string_view rest = in.readLine();
    const std::string_view rows = suite::nextField(rest);
    const std::string_view columns = suite::nextField(rest);
    if (rows.empty() || columns.empty()) return true;
    return suite::parseInt64(rows) <= maxSnps && suite::parseInt64(columns) <= maxCells;
  } catch (const suite::FatalError&) {
    return true;
  }
}

}  // namespace fuzzing
