#pragma once

// A working directory laid out with snptally's fixed paths and a small intact
// set of inputs, which a test then breaks in one place; and the helpers that
// read a run's standard error apart from the libraries' own notes.

#include <filesystem>
#include <string>
#include <vector>

#include "fixtures.hpp"

namespace malformed {

inline const std::string kBam = "data/WC_CNV_42/WC_CNV_42.bam";
inline const std::string kVcf =
    "data/swapped/FVB_NJ.mgp.v5.snps.dbSNP142.homo.alt.modified.swapped.GT.chr1.vcf.gz";
inline const std::string kBarcodes = "data/WC_CNV_42/WC_CNV_42_filteredBC.tsv";
inline const std::string kOutDir = "test_data/getMtx";
inline const std::string kGt = kOutDir + "/_gtMtx.mtx";
inline const std::string kTotal = kOutDir + "/_totalMtx.mtx";
inline const std::string kAlt = kOutDir + "/_AltMtx.mtx";
inline const std::string kAnnot = kOutDir + "/_snpAnnot.txt";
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

// `n` reads of one cell over pos-2..pos+2, each showing `base` at pos.
inline std::string reads(char base, int n, const std::string& cell, const std::string& chrom,
                         int pos) {
  static int serial = 0;
  std::string seq = "AAAAA";
  seq[2] = base;
  std::string text;
  for (int i = 0; i < n; ++i) {
    text += 'm';
    text += std::to_string(++serial);
    text += "\t0\t" + chrom + "\t" + std::to_string(pos - 2) + "\t60\t5M\t*\t0\t0\t" + seq +
            "\tIIIII\tCB:Z:" + cell + "\n";
  }
  return text;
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

class Workdir {
 public:
  Workdir() {
    fixtures::makeDirs(dir / "data/WC_CNV_42");
    fixtures::makeDirs(dir / "data/swapped");
    fixtures::makeDirs(dir / kOutDir);
    fixtures::makeBam(kSamHeader + kReads, dir / kBam);
    fixtures::makeBgzf(kVcfHeader + kRecords, dir / kVcf);
    fixtures::writeFile(dir / kBarcodes, "AAAA\nCCCC\n");
  }
  std::string operator/(const std::string& name) const { return dir / name; }
  // The file at `path` if it is a regular one; empty otherwise.
  std::string output(const std::string& path) const {
    namespace fs = std::filesystem;
    return fs::is_regular_file(fs::symlink_status(dir / path)) ? fixtures::readFile(dir / path)
                                                               : std::string();
  }
  // Runs snptally (a hang becomes status 124) with the environment `env` holds.
  // `args` follow the program's name on its shell command line.
  fixtures::RunResult run(const std::vector<std::string>& env = {},
                          const std::string& args = "") const {
    return fixtures::run(
        "timeout 60 " + std::string(SNPTALLY_BIN) + (args.empty() ? "" : " ") + args, dir.path(),
        env);
  }
  fixtures::TempDir dir;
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
