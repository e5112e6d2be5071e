// snptally over regions: a run restricted to regions writes exactly the rows
// of a whole run whose SNPs lie inside, renumbered, whether the variant file
// is read through a TBI or CSI index or read whole and filtered; and a
// region that the inputs cannot serve stops the run before any output.
#include <gtest/gtest.h>
#include <htslib/hts.h>
#include <htslib/tbx.h>
#include <htslib/vcf.h>

#include <algorithm>
#include <map>
#include <set>
#include <sstream>

#include "fixtures.hpp"
#include "snptally_fixtures.hpp"

namespace {

using fixtures::kBanner;
using snptally_fixtures::kSuffixes;

// The BAM and the VCF share chr1, chr2 and chr4 (which has no variant); the
// VCF names chr3, which the BAM lacks, and lists chr2 before chr1 although
// its records put chr1 first.
const std::string kSamHeader =
    "@HD\tVN:1.6\tSO:coordinate\n@SQ\tSN:chr1\tLN:100000\n@SQ\tSN:chr2\tLN:100000\n"
    "@SQ\tSN:chr4\tLN:100000\n";
const std::string kVcfHeader =
    "##fileformat=VCFv4.2\n"
    "##contig=<ID=chr2,length=100000>\n"
    "##contig=<ID=chr1,length=100000>\n"
    "##contig=<ID=chr3,length=100000>\n"
    "##contig=<ID=chr4,length=100000>\n"
    "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n";

// The SNPs: POS is unique over both contigs, so a row's POS names its contig.
// chr1:700 has no reads and is never written; chr1:200 is a deletion whose
// REF reaches over chr1:201-203, which an index query of those bases yields.
struct Snp {
  std::string chrom;
  int pos;
  std::string ref = "A";
};
const std::vector<Snp> kSnps = {{"chr1", 100}, {"chr1", 200, "AAAA"}, {"chr1", 300},
                                {"chr1", 400}, {"chr1", 700},         {"chr2", 150},
                                {"chr2", 250}, {"chr2", 350},         {"chr2", 99990}};

// Reads of cells AAAA (REF) and CCCC (ALT) over each SNP but chr1:700;
// read counts differ per SNP so that rows cannot be confused.
std::string samReads() {
  std::string text;
  int serial = 0;
  for (std::size_t i = 0; i < kSnps.size(); ++i) {
    const Snp& s = kSnps[i];
    if (s.pos == 700) continue;
    const int refReads = 2 + static_cast<int>(i % 3), altReads = 3;
    for (int r = 0; r < refReads + altReads; ++r) {
      const bool alt = r >= refReads;
      std::ostringstream line;
      line << "r" << ++serial << "\t0\t" << s.chrom << '\t' << s.pos - 2 << "\t60\t5M\t*\t0\t0\tAA"
           << (alt ? 'G' : 'A') << "AA\tIIIII\tCB:Z:" << (alt ? "CCCC" : "AAAA") << '\n';
      text += line.str();
    }
  }
  return text;
}

std::string vcfText() {
  std::string text = kVcfHeader;
  for (const Snp& s : kSnps)
    text += s.chrom + "\t" + std::to_string(s.pos) + "\t.\t" + s.ref + "\tG\t.\t.\t.\n";
  return text;
}

// How the variant file is stored and indexed.
enum class Store { plain, bgzf, tbi, csi, bcf };
const char* const kStoreNames[] = {"plain", "bgzf", "tbi", "csi", "bcf"};

std::string makeVariantFile(const fixtures::TempDir& dir, Store store) {
  const std::string text = vcfText();
  if (store == Store::plain) {
    fixtures::writeFile(dir / "snps.vcf", text);
    return "snps.vcf";
  }
  const std::string gz = dir / "snps.vcf.gz";
  fixtures::makeBgzf(text, gz);
  if (store == Store::tbi && tbx_index_build(gz.c_str(), 0, &tbx_conf_vcf) != 0)
    ADD_FAILURE() << "tabix";
  if (store == Store::csi && tbx_index_build(gz.c_str(), 14, &tbx_conf_vcf) != 0)
    ADD_FAILURE() << "csi";
  if (store != Store::bcf) return "snps.vcf.gz";
  // The same records as BCF, with a CSI index.
  const std::string bcfPath = dir / "snps.bcf";
  htsFile* in = hts_open(gz.c_str(), "r");
  htsFile* out = hts_open(bcfPath.c_str(), "wb");
  bcf_hdr_t* header = bcf_hdr_read(in);
  bcf1_t* record = bcf_init();
  EXPECT_EQ(bcf_hdr_write(out, header), 0);
  while (bcf_read(in, header, record) == 0) EXPECT_EQ(bcf_write(out, header, record), 0);
  bcf_destroy(record);
  bcf_hdr_destroy(header);
  hts_close(in);
  hts_close(out);
  EXPECT_EQ(bcf_index_build(bcfPath.c_str(), 14), 0);
  return "snps.bcf";
}

// A finished run's matrix entries by row and its annotation lines.
struct Rows {
  std::vector<std::string> annot;              // line of each row, row order
  std::map<int, std::vector<std::string>> gt;  // row -> "column value" of each entry
  std::map<int, std::vector<std::string>> total;
  std::map<int, std::vector<std::string>> alt;
};

std::map<int, std::vector<std::string>> entriesByRow(const std::string& matrixText) {
  std::map<int, std::vector<std::string>> rows;
  const std::vector<std::string> lines = fixtures::lines(matrixText);
  for (std::size_t i = 2; i < lines.size(); ++i) {
    std::istringstream line(lines[i]);
    int row;
    std::string column, value;
    line >> row >> column >> value;
    rows[row].push_back(column + " " + value);
  }
  return rows;
}

// The files a run restricted to `positions` must give: the rows of the whole
// run whose POS is among them, renumbered in order, entries sorted by column
// then row as the whole run's are.
std::vector<std::string> expectedFiles(const std::vector<std::string>& whole,
                                       const std::set<int>& positions) {
  const std::vector<std::string> annot = fixtures::lines(whole[3]);
  std::vector<std::string> texts;
  std::string annotText = annot[0] + "\n";
  std::vector<int> keptRows;
  for (std::size_t row = 1; row < annot.size(); ++row)
    if (positions.count(std::stoi(annot[row]))) {
      keptRows.push_back(static_cast<int>(row));
      annotText += annot[row] + "\n";
    }
  for (int kind = 0; kind < 3; ++kind) {
    const auto byRow = entriesByRow(whole[kind]);
    const std::string size = fixtures::lines(whole[kind])[1];
    std::istringstream sizeLine(size);
    int rows, columns;
    sizeLine >> rows >> columns;
    // (column, new row, value), sorted as the re-sort pass sorts.
    std::vector<std::tuple<int, int, std::string>> entries;
    for (std::size_t i = 0; i < keptRows.size(); ++i) {
      const auto found = byRow.find(keptRows[i]);
      if (found == byRow.end()) continue;
      for (const std::string& e : found->second) {
        std::istringstream entry(e);
        int column;
        std::string value;
        entry >> column >> value;
        entries.emplace_back(column, static_cast<int>(i) + 1, value);
      }
    }
    std::sort(entries.begin(), entries.end());
    std::string sizeText = std::to_string(keptRows.size()) + " " + std::to_string(columns) + " " +
                           std::to_string(entries.size());
    sizeText.resize(50, ' ');
    std::string text = kBanner + sizeText + "\n";
    for (const auto& [column, row, value] : entries)
      text += std::to_string(row) + " " + std::to_string(column) + " " + value + "\n";
    texts.push_back(text);
  }
  texts.push_back(annotText);
  return texts;
}

struct Work {
  fixtures::TempDir dir;
  std::string vcf;

  explicit Work(Store store) {
    fixtures::makeBam(kSamHeader + samReads(), dir / "cells.bam");
    fixtures::writeFile(dir / "cells.tsv", "AAAA\nCCCC\n");
    vcf = makeVariantFile(dir, store);
  }
  fixtures::RunResult run(const std::string& args, const std::string& prefix) const {
    return fixtures::run(std::string(SNPTALLY_BIN) +
                             " --bam cells.bam --barcodes cells.tsv --vcf " + vcf +
                             " --out-prefix " + prefix + " " + args,
                         dir.path());
  }
  std::vector<std::string> files(const std::string& prefix) const {
    std::vector<std::string> texts;
    for (const auto& suffix : kSuffixes) {
      const std::string path = dir / (prefix + suffix);
      texts.push_back(fixtures::fileExists(path) ? fixtures::readFile(path) : "");
    }
    return texts;
  }
};

struct RegionCase {
  const char* what;
  const char* args;         // region options; BED lines go to regions.bed
  const char* bed;          // nullptr: no BED file
  std::set<int> positions;  // POS of the variants inside
};

const RegionCase kCases[] = {
    {"one chromosome", "--region chr1", nullptr, {100, 200, 300, 400, 700}},
    {"the other chromosome", "--region chr2", nullptr, {150, 250, 350, 99990}},
    {"a stretch, both ends included", "--region chr1:200-300", nullptr, {200, 300}},
    {"no variant inside", "--region chr1:500-600", nullptr, {}},
    {"only a deletion reaching in, which is not inside", "--region chr1:201-299", nullptr, {}},
    {"a contig without variants", "--region chr4", nullptr, {}},
    {"overlapping regions give each variant once",
     "--region chr1:50-300 --region chr1:250-450",
     nullptr,
     {100, 200, 300, 400}},
    {"given out of order, written in file order",
     "--region chr2:1-200 --region chr1:400-400 --region chr1:100-100",
     nullptr,
     {100, 400, 150}},
    {"over the contig boundary, from a BED file",
     "--regions regions.bed",
     "# the end of chr1 and the start of chr2\ntrack name=x\nchr1\t350\t100000\tend\n"
     "chr2\t0\t200\nbrowser position chr1\n\n",
     {400, 700, 150}},
    {"BED end excluded, start 0-based", "--regions regions.bed", "chr2\t149\t249\n", {150}},
    // As samtools and bcftools take them.
    {"one position", "--region chr1:300", nullptr, {300}},
    {"from a position to the contig's end", "--region chr1:300-", nullptr, {300, 400, 700}},
    {"thousands separators", "--region chr2:200-99,990", nullptr, {250, 350, 99990}},
    {"thousands separators at both ends", "--region chr2:1,000-100,000", nullptr, {99990}},
    {"BED and --region together",
     "--regions regions.bed --region chr2:99990-99990",
     "chr1\t99\t100\n",
     {100, 99990}},
};

// Bad regions: the message and the status; no output file may appear.
struct BadCase {
  const char* args;
  const char* bed;
  int status;
  const char* message;
};

const BadCase kBadCases[] = {
    {"--region chr9", nullptr, 1, "region contig chr9 is not in the variant file snps"},
    {"--region chr3:1-10 --region chr1", nullptr, 1,
     "region contig chr3 is not a reference of the alignment file cells.bam"},
    {"--region chr1:1,00-400", nullptr, 2,
     "--region 'chr1:1,00-400': expected CHROM or CHROM:START-END (or CHROM:POS, CHROM:START-), "
     "positions decimal numbers, their thousands set off by commas if at all (1,000,000)"},
    {"--region chr1:1000,000", nullptr, 2, "expected CHROM or CHROM:START-END"},
    {"--region chr1:,100-200", nullptr, 2, "expected CHROM or CHROM:START-END"},
    {"--region chr1:-100", nullptr, 2, "expected CHROM or CHROM:START-END"},
    {"--region chr1:100-200-", nullptr, 2, "expected CHROM or CHROM:START-END"},
    {"--region chr1:0", nullptr, 2, "START must be at least 1"},
    {"--region chr1:0-10", nullptr, 2, "START must be at least 1"},
    {"--region chr1:300-200", nullptr, 2, "END must not be below START"},
    {"--region chr1:1-x", nullptr, 2, "expected CHROM or CHROM:START-END"},
    {"--region ''", nullptr, 2, "no contig named"},
    {"--regions regions.bed", "chr1\t10\n", 1, "regions.bed line 1: expected CHROM, START and END"},
    {"--regions regions.bed", "chr1\t1\t5\nchr1\t20\t10\n", 1,
     "regions.bed line 2: END must be above START"},
    {"--regions regions.bed", "# nothing\n", 1, "regions.bed holds no region"},
    {"--regions absent.bed", nullptr, 1, "cannot open the regions file absent.bed"},
    // A whole contig whose name holds a colon is kept as CHROM:START-END,
    // which reads back; its name alone would not.
    {"--regions regions.bed", "HLA-A*01:01\t0\t9223372036854775807\n", 1,
     "region contig HLA-A*01:01 is not in the variant file snps"},
};

// The hint of a run over `variants` variants that include chr1:200.
std::string panelHint(std::size_t variants) {
  return "hint: the VCF looks like a genotyping panel rather than the donor's heterozygous SNPs: "
         "1 of " +
         std::to_string(variants) +
         " variants is not a single-base substitution (indels, MNPs, symbolic alleles or ALT equal "
         "to REF) and counted as SNPs of their first bases (--sparse skips them); "
         "--pass-only keeps only the records whose FILTER is PASS";
}

class RegionRuns : public ::testing::TestWithParam<Store> {};

TEST_P(RegionRuns, GiveTheRowsOfTheWholeRunInside) {
  const Work work(GetParam());
  const fixtures::RunResult whole = work.run("", "whole");
  ASSERT_EQ(whole.status, 0) << whole.err;
  const std::vector<std::string> wholeFiles = work.files("whole");
  // Every SNP with reads is written; chr1:700 has none.
  ASSERT_EQ(fixtures::lines(wholeFiles[3]).size(), kSnps.size());
  for (const RegionCase& c : kCases) {
    SCOPED_TRACE(c.what);
    if (c.bed) fixtures::writeFile(work.dir / "regions.bed", c.bed);
    const fixtures::RunResult result = work.run(c.args, "part");
    ASSERT_EQ(result.status, 0) << result.err;
    if (c.positions.count(200) == 0) {
      EXPECT_EQ(result.err, "");
    } else {
      // The REF of chr1:200 is no single base: the one hint, after the counts.
      const auto lines = fixtures::lines(result.err);
      ASSERT_EQ(lines.size(), 4u) << result.err;
      EXPECT_EQ(lines[3], panelHint(c.positions.size()));
    }
    EXPECT_EQ(work.files("part"), expectedFiles(wholeFiles, c.positions));
    EXPECT_NE(result.out.find("processed " + std::to_string(c.positions.size()) + " variants"),
              std::string::npos)
        << result.out;
    // More workers leave the files as they are.
    ASSERT_EQ(work.run(std::string(c.args) + " --threads 3 --engine query", "part3").status, 0);
    EXPECT_EQ(work.files("part3"), work.files("part"));
  }
  for (const BadCase& c : kBadCases) {
    SCOPED_TRACE(c.args);
    if (c.bed) fixtures::writeFile(work.dir / "regions.bed", c.bed);
    const fixtures::RunResult result = work.run(c.args, "bad");
    EXPECT_EQ(result.status, c.status);
    EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
    for (const auto& suffix : kSuffixes)
      EXPECT_FALSE(fixtures::fileExists(work.dir / ("bad" + suffix)));
  }
  // A BED file that is no list of lines, and a compressed one cut at a block
  // boundary, are refused whole rather than read in part.
  fixtures::writeFile(work.dir / "regions.bed",
                      "chr1\t99\t100\n" + std::string(1 << 20, 'x') + "\t1\t2\n");
  fixtures::RunResult result = work.run("--regions regions.bed", "bad");
  EXPECT_EQ(result.status, 1);
  EXPECT_NE(result.err.find("regions.bed line 2: longer than 65536 bytes, which no BED line is"),
            std::string::npos)
      << result.err.substr(0, 300);
  fixtures::makeBgzf("chr1\t99\t100\n", work.dir / "regions.bed.gz");
  const std::string bytes = fixtures::readFile(work.dir / "regions.bed.gz");
  fixtures::writeFile(work.dir / "regions.bed.gz", bytes.substr(0, bytes.size() - 28));
  result = work.run("--regions regions.bed.gz", "bad");
  EXPECT_EQ(result.status, 1);
  EXPECT_NE(result.err.find("regions.bed.gz has no end-of-file marker"), std::string::npos)
      << result.err;
  for (const auto& suffix : kSuffixes)
    EXPECT_FALSE(fixtures::fileExists(work.dir / ("bad" + suffix)));
}

INSTANTIATE_TEST_SUITE_P(Stores, RegionRuns,
                         ::testing::Values(Store::plain, Store::bgzf, Store::tbi, Store::csi,
                                           Store::bcf),
                         [](const auto& info) {
                           return kStoreNames[static_cast<int>(info.param)];
                         });

}  // namespace

// A VCF whose header names no contigs and that has no index can only show
// at the end of the walk that a region's contig is not in it; the run then
// fails and leaves no matrix that looks complete.
TEST(RegionRunsWithoutContigLines, FailAtTheEndForAContigNoVariantLiesOn) {
  const Work work(Store::plain);
  std::string text;
  for (const std::string& line : fixtures::lines(vcfText()))
    if (line.rfind("##contig", 0) != 0) text += line + "\n";
  fixtures::writeFile(work.dir / "snps.vcf", text);
  const fixtures::RunResult known = work.run("--region chr2", "known");
  ASSERT_EQ(known.status, 0) << known.err;
  EXPECT_EQ(fixtures::lines(work.files("known")[3]).size(), 5u);
  const fixtures::RunResult absent = work.run("--region chr4 --region chr2", "absent");
  EXPECT_EQ(absent.status, 1);
  EXPECT_NE(absent.err.find("region contig chr4 is not in the variant file snps.vcf: its header "
                            "names no contigs and no variant lies on it"),
            std::string::npos)
      << absent.err;
  const std::vector<std::string> lines = fixtures::lines(work.files("absent")[0]);
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[1], std::string(50, ' '));
}
