#pragma once

// A working directory laid out with snptally's fixed paths and a small intact
// set of inputs, which a test then breaks in one place; and the helpers that
// read a run's standard error apart from the libraries' own notes.

#include <filesystem>
#include <string>
#include <vector>

#include "fixtures.hpp"
#include "snptally_fixtures.hpp"

namespace malformed {

using snptally_fixtures::kAlt;
using snptally_fixtures::kAnnot;
using snptally_fixtures::kBam;
using snptally_fixtures::kBarcodes;
using snptally_fixtures::kGt;
using snptally_fixtures::kOutDir;
using snptally_fixtures::kTotal;
using snptally_fixtures::kVcf;
inline const std::string kMatrices[] = {kGt, kTotal, kAlt};
using fixtures::kBanner;
inline const std::string kPlaceholder = std::string(50, ' ');

// The BAM names chr1 and chr3; the VCF header names chr1 only.
inline const std::string kSamHeader =
    "@HD\tVN:1.6\tSO:coordinate\n@SQ\tSN:chr1\tLN:100000\n@SQ\tSN:chr3\tLN:100000\n";
inline const std::string kVcfHeader =
    "##fileformat=VCFv4.2\n"
    "##contig=<ID=chr1,length=100000>\n"
    "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n";

// `n` reads of one cell over pos-2..pos+2 on `chrom`, each showing `base` at pos.
inline std::string reads(char base, int n, const std::string& cell, const std::string& chrom,
                         int pos) {
  return snptally_fixtures::reads(base, n, cell, pos, "CB", 60, 'I', chrom);
}

// At chr1:100 cell AAAA shows G on 5 reads (gALT) and CCCC A on 3 (gREF);
// at chr3:100 CCCC shows G on 5 reads.
inline const std::string kReads = reads('G', 5, "AAAA", "chr1", 100) +
                                  reads('A', 3, "CCCC", "chr1", 100) +
                                  reads('G', 5, "CCCC", "chr3", 100);
inline const std::string kRecords = "chr1\t100\t.\tA\tG\t.\t.\t.\n";

// The genotype matrix of the intact inputs.
inline std::string intactGtMatrix() {
  return kBanner + "1 2 2" + std::string(45, ' ') + "\n1 1 2\n1 2 1\n";
}

class Workdir : public snptally_fixtures::FixedPathDir {
 public:
  Workdir() { inputs(kReads, kRecords, "AAAA\nCCCC\n", kSamHeader, kVcfHeader); }
  // Runs snptally (a hang becomes status 124) with the environment `env` holds.
  // `args` follow the program's name on its shell command line.
  fixtures::RunResult run(const std::vector<std::string>& env = {},
                          const std::string& args = "") const {
    return fixtures::run(
        "timeout 60 " + std::string(SNPTALLY_BIN) + (args.empty() ? "" : " ") + args, dir.path(),
        env);
  }
};

// Standard error without htslib's log lines ("[E::...]", "[W::...]", and the
// lines a multi-line note continues with) and without sanitizer notes
// ("==pid==WARNING: ..."), which are no part of the program's messages.
inline std::string programMessages(const std::string& err) {
  std::string kept;
  bool inLog = false;
  for (const auto& line : fixtures::lines(err)) {
    if (line.rfind("[E::", 0) == 0 || line.rfind("[W::", 0) == 0) {
      inLog = true;
      continue;
    }
    if (inLog && !line.empty() && line[0] == '\t') continue;
    inLog = false;
    if (line.rfind("==", 0) == 0 && line.find("WARNING:") != std::string::npos) continue;
    kept += line + "\n";
  }
  return kept;
}

// True when a sanitizer reported an error: such a run crashed, whatever its
// exit status says.
inline bool sanitizerReport(const std::string& err) {
  for (const char* mark : {"ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "runtime error:",
                           "SUMMARY: AddressSanitizer", "SUMMARY: UndefinedBehaviorSanitizer"})
    if (err.find(mark) != std::string::npos) return true;
  return false;
}

}  // namespace malformed
