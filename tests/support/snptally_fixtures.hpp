#pragma once

// snptally's inputs and outputs as its end-to-end tests write and read them:
// the fixed relative paths, SAM and VCF lines built from a few values, whole
// matrix files and the summary lines, and a working directory laid out with
// the fixed paths.

#include <cstdint>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "fixtures.hpp"

namespace snptally_fixtures {

inline const std::string kBam = "data/WC_CNV_42/WC_CNV_42.bam";
inline const std::string kVcf =
    "data/swapped/FVB_NJ.mgp.v5.snps.dbSNP142.homo.alt.modified.swapped.GT.chr1.vcf.gz";
inline const std::string kBarcodes = "data/WC_CNV_42/WC_CNV_42_filteredBC.tsv";
inline const std::string kOutDir = "test_data/getMtx";
inline const std::string kPrefix = kOutDir + "/";
inline const std::string kGt = kOutDir + "/_gtMtx.mtx";
inline const std::string kTotal = kOutDir + "/_totalMtx.mtx";
inline const std::string kAlt = kOutDir + "/_AltMtx.mtx";
inline const std::string kAnnot = kOutDir + "/_snpAnnot.txt";
// The four files of a run after the output prefix.
inline const std::string kSuffixes[] = {"_gtMtx.mtx", "_totalMtx.mtx", "_AltMtx.mtx",
                                        "_snpAnnot.txt"};

// A BAM that knows chr1 only, and a VCF header naming `contigs`.
inline const std::string kSamHeader = "@HD\tVN:1.6\tSO:coordinate\n@SQ\tSN:chr1\tLN:100000\n";
inline std::string vcfHeader(const std::vector<std::string>& contigs) {
  std::string text = "##fileformat=VCFv4.2\n";
  for (const std::string& contig : contigs) text += "##contig=<ID=" + contig + ",length=100000>\n";
  return text + "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n";
}
// Cells AAAA, CCCC and C are columns 1, 2 and 3.
inline const std::string kBarcodeList = "AAAA\nCCCC\nC\n";

// One SAM record on `chrom`; the name is made unique.
inline std::string read(int pos, const std::string& cigar, const std::string& seq,
                        const std::string& tags, int flag = 0, int mapq = 60, std::string qual = "",
                        const std::string& chrom = "chr1") {
  static int serial = 0;
  if (qual.empty()) qual = std::string(seq.size(), 'I');
  std::ostringstream line;
  line << 'r' << ++serial << '\t' << flag << '\t' << chrom << '\t' << pos << '\t' << mapq << '\t'
       << cigar << "\t*\t0\t0\t" << seq << '\t' << qual;
  if (!tags.empty()) line << '\t' << tags;
  line << '\n';
  return line.str();
}

// `n` reads with `tags` over snp-2..snp+2 on `chrom`, each showing `base` at
// the SNP with base quality `quality` there.
inline std::string readsTagged(char base, int n, const std::string& tags, int snp = 100,
                               const std::string& chrom = "chr1", int mapq = 60,
                               char quality = 'I') {
  std::string seq = "AAAAA", qual = "IIIII";
  seq[2] = base;
  qual[2] = quality;
  std::string text;
  for (int i = 0; i < n; ++i) text += read(snp - 2, "5M", seq, tags, 0, mapq, qual, chrom);
  return text;
}

// The same for one cell, its barcode under `tag`.
inline std::string reads(char base, int n, const std::string& cell = "AAAA", int snp = 100,
                         const std::string& tag = "CB", int mapq = 60, char quality = 'I',
                         const std::string& chrom = "chr1") {
  return readsTagged(base, n, tag + ":Z:" + cell, snp, chrom, mapq, quality);
}

// One VCF record.
inline std::string record(const std::string& chrom, int pos, const std::string& id = ".",
                          const std::string& ref = "A", const std::string& alt = "G") {
  return chrom + "\t" + std::to_string(pos) + "\t" + id + "\t" + ref + "\t" + alt + "\t.\t.\t.\n";
}

inline std::string snp(int pos, const std::string& ref = "A", const std::string& alt = "G",
                       const std::string& chrom = "chr1") {
  return record(chrom, pos, ".", ref, alt);
}

// A finished matrix file: banner, size text padded to 50 characters, entries
// in their final order.
inline std::string matrix(std::int64_t rows, std::int64_t columns,
                          const std::vector<std::string>& entries) {
  std::string size =
      std::to_string(rows) + " " + std::to_string(columns) + " " + std::to_string(entries.size());
  size.resize(50, ' ');
  std::string text = fixtures::kBanner + size + "\n";
  for (const auto& e : entries) text += e + "\n";
  return text;
}

// Standard output of a run that read `processed` variants and wrote `written`.
inline std::string summary(int processed, int written) {
  return "generating gtMtx\nprocessed " + std::to_string(processed) + " variants\nwrote " +
         std::to_string(written) + " variants to matrices and snpAnnot file\n";
}

// A fresh working directory with the directories of the fixed paths.
class FixedPathDir {
 public:
  FixedPathDir() {
    for (const char* path : {"data/WC_CNV_42", "data/swapped", "test_data/getMtx"})
      fixtures::makeDirs(dir / path);
  }
  // The BAM, the bgzipped VCF and the barcode list, each with its header, at
  // the fixed paths unless others are given.
  void inputs(const std::string& samReads, const std::string& vcfRecords,
              const std::string& barcodes, const std::string& samHeader,
              const std::string& vcfHeader, const std::string& bam = kBam,
              const std::string& vcf = kVcf, const std::string& barcodeFile = kBarcodes) const {
    fixtures::makeBam(samHeader + samReads, dir / bam);
    fixtures::makeBgzf(vcfHeader + vcfRecords, dir / vcf);
    fixtures::writeFile(dir / barcodeFile, barcodes);
  }
  std::string operator/(const std::string& name) const { return dir / name; }
  // The file at `path` if it is a regular one; empty otherwise.
  std::string output(const std::string& path) const {
    namespace fs = std::filesystem;
    return fs::is_regular_file(fs::symlink_status(dir / path)) ? fixtures::readFile(dir / path)
                                                               : std::string();
  }
  fixtures::TempDir dir;
};

}  // namespace snptally_fixtures
