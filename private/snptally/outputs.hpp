#pragma once

// The files of one run, each written to a temporary of its own beside it and
// put in place only once every one is complete, so that whatever instant the
// run ends at, no file under a final name is incomplete and the files under
// final names never mix two runs.

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "utils/outfile.hpp"

namespace snptally {

using namespace suite;

class CalledEntries;

// Test builds point this at a function that may end the process; the run
// calls it between the stages of its output. Null in the program.
extern void (*outputStageHook)();
inline void outputStage() {
  if (outputStageHook != nullptr) outputStageHook();
}

class RunOutputs {
 public:
  // `replaced`: every file a complete run leaves, also those this run does
  // not write (so that no file of an earlier run stays beside its files).
  explicit RunOutputs(std::vector<std::string> replaced);
  RunOutputs(const RunOutputs&) = delete;
  RunOutputs& operator=(const RunOutputs&) = delete;
  // Removes every temporary not put in place.
  ~RunOutputs();

  // Removes the temporaries that a killed run left beside each file of
  // `replaced`. Only a run that holds the prefix's lock may call it.
  void removeLeftovers() const;

  // The file to write `path` through: a temporary created exclusively beside
  // the file it names (beside the file a link names), with that file's
  // permissions when it exists; `path` itself when it names a device or a
  // pipe, which cannot be replaced. Valid as long as this object.
  OutputFile& start(const std::string& path);

  // Closes every file still open, removes every regular file of `replaced`,
  // then renames each temporary over its file in the order started. Between
  // these steps it calls outputStage(). A failure throws; the temporaries
  // not yet renamed are removed with this object.
  void commit();

  // What a failed run leaves: every file of `replaced` removed but the three
  // matrices, which get the blank size placeholder over the entries they
  // hold: the sorted ones where they were written, else `entries` in walk
  // order (none once released). Best effort: reports nothing, as the first failure is the
  // one to report.
  void abandon(const std::array<std::string, 3>& matrices, const CalledEntries& entries);

 private:
  struct Output {
    std::string path;       // as the user named it
    std::string target;     // the file it names, links followed
    std::string temporary;  // empty: written in place, or renamed
    bool renamed = false;
    std::unique_ptr<OutputFile> file;
  };
  void removeReplaced();
  std::vector<std::string> replaced_;
  std::vector<Output> outputs_;
};

}  // namespace snptally
