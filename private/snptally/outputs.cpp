#include "outputs.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>

#include "matrices.hpp"
#include "utils/error.hpp"
#include "utils/mtx.hpp"

namespace snptally {

using namespace suite;

void (*outputStageHook)() = nullptr;

namespace {

// The file that `path` names once links are followed; `path` itself when it
// names nothing yet.
std::string resolvedPath(const std::string& path) {
  char resolved[PATH_MAX];
  return ::realpath(path.c_str(), resolved) != nullptr ? std::string(resolved) : path;
}

bool isRegularFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

RunOutputs::RunOutputs(std::vector<std::string> replaced) : replaced_(std::move(replaced)) {}

RunOutputs::~RunOutputs() {
  for (Output& output : outputs_)
    if (!output.temporary.empty()) discardTemporary(output.temporary);
}

OutputFile& RunOutputs::start(const std::string& path) {
  Output output;
  output.path = path;
  output.target = resolvedPath(path);
  struct stat st {};
  const bool exists = ::stat(output.target.c_str(), &st) == 0;
  if (exists && !S_ISREG(st.st_mode)) {
    output.file = std::make_unique<OutputFile>(path);
  } else {
    output.file =
        std::make_unique<OutputFile>(createTemporaryBeside(output.target, path, output.temporary));
    // An existing file keeps its permissions.
    if (exists && ::chmod(output.temporary.c_str(), st.st_mode & 07777) != 0) {
      discardTemporary(output.temporary);
      fail("error writing " + path + ": " + systemError());
    }
  }
  outputs_.push_back(std::move(output));
  return *outputs_.back().file;
}

void RunOutputs::removeLeftovers() const {
  for (const std::string& path : replaced_) {
    removeStaleTemporaries(path);
    const std::string target = resolvedPath(path);
    if (target != path) removeStaleTemporaries(target);
  }
}

void RunOutputs::removeReplaced() {
  // Only regular files: a device or pipe in an output's place is written,
  // never removed.
  std::vector<std::string> files;
  for (const std::string& path : replaced_) {
    const std::string target = resolvedPath(path);
    if (isRegularFile(target)) files.push_back(target);
  }
  removePreviousOutputs(files);
}

void RunOutputs::commit() {
  for (Output& output : outputs_)
    if (output.file->isOpen()) output.file->close();
  outputStage();
  // Once the earlier run's files are gone, a run that ends between two
  // renames leaves some of its files and none of another run's.
  removeReplaced();
  outputStage();
  for (Output& output : outputs_) {
    if (output.temporary.empty()) continue;
    commitTemporary(output.temporary, output.target, output.path);
    output.temporary.clear();
    output.renamed = true;
    outputStage();
  }
}

void RunOutputs::abandon(const std::array<std::string, 3>& matrices, const CalledEntries& entries) {
  for (Output& output : outputs_) {
    try {
      if (output.file->isOpen()) output.file->close();
    } catch (const FatalError&) {
      // The first failure is the one to report.
    }
  }
  auto isMatrix = [&](const std::string& path) {
    return std::find(matrices.begin(), matrices.end(), path) != matrices.end();
  };
  for (const std::string& path : replaced_) {
    const std::string target = resolvedPath(path);
    if (!isMatrix(path) && isRegularFile(target)) ::unlink(target.c_str());
  }
  for (std::size_t m = 0; m < matrices.size(); ++m) {
    auto started = std::find_if(outputs_.begin(), outputs_.end(),
                                [&](const Output& o) { return o.path == matrices[m]; });
    const std::string target = resolvedPath(matrices[m]);
    if (started != outputs_.end()) {
      if (started->renamed) {
        restoreSizePlaceholder(target);
        continue;
      }
      if (started->temporary.empty()) continue;  // a device: nothing to mend
      if (restoreSizePlaceholder(started->temporary)) {
        try {
          commitTemporary(started->temporary, target, started->path);
          started->temporary.clear();
          continue;
        } catch (const FatalError&) {
          // Written from the entries below, if they are still kept.
        }
      }
    }
    // Not yet written, or cut before its size line: the entries as the walk
    // found them, while they are kept, in place of the earlier run's file.
    if (isRegularFile(target)) ::unlink(target.c_str());
    try {
      writeReplacing(matrices[m], [&](OutputFile& out) { writeUnfinishedMatrix(entries, m, out); });
    } catch (const FatalError&) {
      // As above.
    }
  }
}

}  // namespace snptally
