/*
 * Builds the inputs of the tests and runs the programs on them, using htslib to turn SAM text into
 * the binary files they read. Tests create a temporary directory, put files under its path, start
 * a shell command there and compare the returned status and texts. Failures to build or read a
 * fixture are thrown as std::runtime_error, while a command's own failure comes back as a status
 * for the test to judge.
 */
#include "fixtures.hpp"

#include <htslib/bgzf.h>
#include <htslib/kstring.h>
#include <htslib/sam.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>

namespace fixtures {

namespace fs = std::filesystem;

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/suite-test-XXXXXX";
  // mkdtemp replaces the X's in place, so it needs a writable buffer with its own terminating
  // zero.
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (mkdtemp(buffer.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = buffer.data();
}

TempDir::~TempDir() {
  // Every filesystem call here takes an error code, because an exception leaving a destructor
  // would end the test program.
  std::error_code ignored;
  // Restore write permission on anything a test locked, then remove.
  for (auto it = fs::recursive_directory_iterator(path_, ignored);
       it != fs::recursive_directory_iterator(); it.increment(ignored))
    if (!it->is_symlink(ignored))
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
  fs::remove_all(path_, ignored);
}

void writeFile(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary);
  out << content;
  if (!out) throw std::runtime_error("cannot write " + path);
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

bool fileExists(const std::string& path) {
  return fs::exists(path);
}

void makeDirs(const std::string& path) {
  fs::create_directories(path);
}

void makeBam(const std::string& samText, const std::string& bamPath) {
  std::string samPath = bamPath + ".fixture.sam";
  writeFile(samPath, samText);
  samFile* in = sam_open(samPath.c_str(), "r");
  if (!in) throw std::runtime_error("cannot open " + samPath);
  sam_hdr_t* header = sam_hdr_read(in);
  if (!header) throw std::runtime_error("bad SAM header in fixture");
  std::vector<bam1_t*> records;
  for (;;) {
    bam1_t* b = bam_init1();
    int r = sam_read1(in, header, b);
    if (r < 0) {
      bam_destroy1(b);
      // sam_read1 returns -1 at the end of the input and a lower value for a malformed record.
      if (r < -1) throw std::runtime_error("bad SAM record in fixture");
      break;
    }
    records.push_back(b);
  }
  sam_close(in);
  fs::remove(samPath);
  auto key = [](const bam1_t* b) {
    // A read without a reference has tid -1, which becomes 4294967295 and sorts after all real
    // references, as a coordinate-sorted BAM requires.
    std::uint64_t tid = b->core.tid < 0 ? UINT32_MAX : static_cast<std::uint32_t>(b->core.tid);
    return std::pair<std::uint64_t, std::int64_t>(tid, b->core.pos);
  };
  // Stability keeps reads at one position in the order the test wrote them.
  std::stable_sort(records.begin(), records.end(),
                   [&](const bam1_t* a, const bam1_t* b) { return key(a) < key(b); });
  samFile* out = sam_open(bamPath.c_str(), "wb");
  if (!out || sam_hdr_write(out, header) < 0) throw std::runtime_error("cannot write " + bamPath);
  for (bam1_t* b : records) {
    if (sam_write1(out, header, b) < 0) throw std::runtime_error("cannot write " + bamPath);
    bam_destroy1(b);
  }
  sam_hdr_destroy(header);
  // Closing flushes the last blocks, so it must succeed before the index is built from the file;
  // the 0 below asks for BAI.
  if (sam_close(out) < 0) throw std::runtime_error("cannot close " + bamPath);
  if (sam_index_build(bamPath.c_str(), 0) < 0) throw std::runtime_error("cannot index " + bamPath);
}

void makeBgzf(const std::string& text, const std::string& path) {
  BGZF* out = bgzf_open(path.c_str(), "w");
  if (!out) throw std::runtime_error("cannot open " + path);
  // Closing writes the last buffered block, so its result counts as much as that of the write.
  if (bgzf_write(out, text.data(), text.size()) < 0 || bgzf_close(out) < 0)
    throw std::runtime_error("cannot write " + path);
}

std::shared_ptr<bam1_t> samRecord(const std::string& samLine) {
  static sam_hdr_t* header = [] {
    sam_hdr_t* h = sam_hdr_init();
    sam_hdr_add_lines(h, "@SQ\tSN:chr1\tLN:1000000\n@SQ\tSN:chr2\tLN:1000000\n", 0);
    return h;
  }();
  std::shared_ptr<bam1_t> record(bam_init1(), bam_destroy1);
  // The parser modifies the line it is given, so it works on a heap copy, freed here on success
  // and failure alike.
  kstring_t text = {0, 0, nullptr};
  kputs(samLine.c_str(), &text);
  int r = sam_parse1(&text, header, record.get());
  free(text.s);
  if (r < 0) throw std::runtime_error("bad SAM line: " + samLine);
  return record;
}

RunResult run(const std::string& command, const std::string& workDir,
              const std::vector<std::string>& env) {
  // The streams are captured outside workDir, so they never appear among the command's files; they
  // are read before this directory is removed on return.
  TempDir capture;
  std::string line = "cd '" + workDir + "' && ";
  for (const auto& assignment : env) line += assignment + " ";
  line += command + " >'" + capture / "out" + "' 2>'" + capture / "err" + "' </dev/null";
  int raw = std::system(line.c_str());
  RunResult result;
  // Death by a signal becomes 128 plus its number, for example 137 for signal 9.
  result.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
  result.out = readFile(capture / "out");
  result.err = readFile(capture / "err");
  return result;
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> result;
  std::istringstream in(text);
  // An empty text gives no lines, "a\n\nb" gives three, and a final line feed adds none; a '\r'
  // stays in its line.
  for (std::string line; std::getline(in, line);) result.push_back(line);
  return result;
}

}  // namespace fixtures
