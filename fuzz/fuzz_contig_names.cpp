// Contig names and the SNP positions on them, from arbitrary bytes: a BAM
// whose header names the fuzzed contig (and a neighbour) is queried at each
// position through both engines. Whatever characters a name holds (braces,
// colons, hyphens, commas: region text), the contig is found by its name, and
// each engine yields exactly the one read that covers the position.
#include <htslib/sam.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "fragments/snpreads.hpp"
#include "fuzz_support.hpp"
#include "hts/htslib.hpp"

namespace {

// The input: a name up to the first line feed, then positions 1 to 400 as
// bytes. Bytes that a SAM header line cannot hold are left out of the name.
struct Case {
  std::string name;
  std::vector<int> positions;
};

Case caseOf(const std::uint8_t* data, std::size_t size) {
  Case c;
  std::size_t at = 0;
  for (; at < size && data[at] != '\n'; ++at)
    if (data[at] > 0x20 && data[at] < 0x7F) c.name += static_cast<char>(data[at]);
  for (++at; at < size && c.positions.size() < 16; ++at)
    c.positions.push_back(1 + (data[at] % 40) * 10);
  return c;
}

// One read of 5 bases at 101-105 on each contig; the fuzzed contig first.
bool writeBam(const std::string& path, const std::string& name) {
  sam_hdr_t* header = sam_hdr_init();
  const std::string lines =
      "@HD\tVN:1.6\tSO:coordinate\n@SQ\tSN:" + name + "\tLN:1000\n@SQ\tSN:neighbour\tLN:1000\n";
  bool ok = header != nullptr && sam_hdr_add_lines(header, lines.c_str(), 0) == 0 &&
            sam_hdr_nref(header) == 2 && sam_hdr_name2tid(header, name.c_str()) == 0;
  samFile* out = ok ? sam_open(path.c_str(), "wb") : nullptr;
  ok = out != nullptr && sam_hdr_write(out, header) == 0;
  bam1_t* read = bam_init1();
  for (int tid = 0; ok && tid < 2; ++tid) {
    const std::uint32_t cigar = 5u << BAM_CIGAR_SHIFT;
    const char* qname = tid == 0 ? "onFuzzed" : "onNeighbour";
    ok = bam_set1(read, std::strlen(qname), qname, 0, tid, 100, 60, 1, &cigar, -1, -1, 0, 5,
                  "ACGTA", "IIIII", 0) >= 0 &&
         sam_write1(out, header, read) >= 0;
  }
  bam_destroy1(read);
  if (out != nullptr && sam_close(out) != 0) ok = false;
  sam_hdr_destroy(header);
  return ok && sam_index_build(path.c_str(), 0) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  hts::loadHtslib("libhts.so", hts::Scope::full);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const Case c = caseOf(data, size);
  if (c.name.empty() || c.name == "neighbour" || c.name.size() > 200) return 0;
  const std::string path = fuzzing::scratchFile() + ".bam";
  // A name that htslib's own header parser will not take is no contig.
  if (!writeBam(path, c.name)) return 0;
  hts::AlignmentReader reader;
  fuzzing::check(reader.open(path, 0, "r", nullptr, true), "the BAM opens");
  fuzzing::check(hts::contigId(reader, c.name) == 0, "the name finds its contig");
  for (const suite::ReadEngine engine : {suite::ReadEngine::query, suite::ReadEngine::sweep}) {
    suite::SnpReads reads;
    suite::startSnpReads(reads, reader, engine);
    for (const int position : c.positions) {
      std::vector<std::string> names;
      const hts::QueryEnd end = suite::forEachReadAt(
          reads, c.name, position, [&](const bam1_t& r) { names.emplace_back(bam_get_qname(&r)); });
      fuzzing::check(end == hts::QueryEnd::complete, "the query completes");
      const bool covered = position >= 101 && position <= 105;
      fuzzing::check(names.size() == (covered ? 1u : 0u) && (!covered || names[0] == "onFuzzed"),
                     "the read of the position, and only it");
    }
  }
  std::remove(path.c_str());
  std::remove((path + ".bai").c_str());
  return 0;
}
