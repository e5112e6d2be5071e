#pragma once

// Test fixtures: temporary directories, files, BAM and bgzipped VCF built
// from text at test time, and runs of the real programs.

#include <memory>
#include <string>
#include <vector>

struct bam1_t;

namespace fixtures {

// A fresh directory under $TMPDIR (or /tmp), removed with its contents.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

void writeFile(const std::string& path, const std::string& content);
std::string readFile(const std::string& path);
bool fileExists(const std::string& path);
// Creates the directory and its parents.
void makeDirs(const std::string& path);

// SAM text (header and records) to a coordinate-sorted BAM with a BAI index
// beside it. Records are sorted stably by reference and position.
void makeBam(const std::string& samText, const std::string& bamPath);
// Text to a BGZF file (what bgzip writes; gzip readers accept it too).
void makeBgzf(const std::string& text, const std::string& path);

// One alignment record parsed from a SAM line, against a header naming
// chr1 (length 1000000) and chr2 (length 1000000).
std::shared_ptr<bam1_t> samRecord(const std::string& samLine);

struct RunResult {
  int status = -1;
  std::string out;
  std::string err;
};

// Runs `command` (a shell command line) in `workDir`, with `env` assignments
// ("NAME=value") in front, and captures its status and both streams.
RunResult run(const std::string& command, const std::string& workDir,
              const std::vector<std::string>& env = {});

// The first line of every MatrixMarket file the programs read and write.
inline const std::string kBanner = "%%MatrixMarket matrix coordinate integer general\n";

// Splits text into lines without their line feeds.
std::vector<std::string> lines(const std::string& text);

}  // namespace fixtures
