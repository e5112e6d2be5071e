// haplomap over several input prefixes, as a workflow runs it over one
// sample's per-chromosome snptally outputs: the run must be the one run over
// the inputs joined in the order given, and inputs of other cells or an
// option that names one input's file are refused.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "fixtures.hpp"
#include "gamete_study.hpp"

namespace {

const std::string kProgram = PROGRAM_BIN;
const std::string kBanner = "%%MatrixMarket matrix coordinate integer general\n";

// Writes the study's rows `rows` (in that order) under `prefix`, their
// entries by column then row, with `barcodes` as the barcode file.
void writePart(const gametestudy::GameteStudy& study, const std::vector<std::int64_t>& rows,
               const std::string& prefix, const std::string& barcodes) {
  std::vector<std::int64_t> newRow(study.pos.size(), 0);
  std::string snps = "CHROM\tPOS\tID\tREF\tALT\n";
  for (std::size_t i = 0; i < rows.size(); ++i) {
    newRow[rows[i]] = static_cast<std::int64_t>(i) + 1;
    snps += "chr" + std::to_string(study.chrom[rows[i]] + 1) + "\t" +
            std::to_string(study.pos[rows[i]]) + "\t.\tA\tG\n";
  }
  std::vector<gametestudy::Entry> entries;
  for (const auto& e : study.entries)
    if (newRow[e.row - 1] > 0) entries.push_back({newRow[e.row - 1], e.column, e.total, e.alt});
  std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
    return a.column != b.column ? a.column < b.column : a.row < b.row;
  });
  const std::string size = std::to_string(rows.size()) + " " + std::to_string(study.cells.size()) +
                           " " + std::to_string(entries.size()) + "\n";
  std::string total = kBanner + size, alt = kBanner + size;
  for (const auto& e : entries) {
    const std::string at = std::to_string(e.row) + " " + std::to_string(e.column) + " ";
    total += at + std::to_string(e.total) + "\n";
    alt += at + std::to_string(e.alt) + "\n";
  }
  fixtures::writeFile(prefix + "_totalMtx.mtx", total);
  fixtures::writeFile(prefix + "_AltMtx.mtx", alt);
  fixtures::writeFile(prefix + "_snps.tsv", snps);
  fixtures::writeFile(prefix + "_barcodes.tsv", barcodes);
}

std::string barcodesOf(const gametestudy::GameteStudy& study) {
  std::string text;
  for (std::size_t c = 0; c < study.cells.size(); ++c)
    text += "CELL" + std::to_string(c + 1) + "-1\n";
  return text;
}

// Three chromosomes, given in the order 3, 1, 2 (rows kept in the order
// they have within each), must give the files of one run over the three
// joined in that order, with --matrix and --posteriors as well; doublets
// and sparse cells are then judged over all three, not per input.
TEST(HaplomapInputs, PerChromosomePrefixesGiveTheRunOverTheJoinedInputs) {
  fixtures::TempDir dir;
  gametestudy::StudySettings settings;
  settings.gametes = 150;
  settings.snps = 4500;
  settings.coverage = 0.03;
  settings.chromosomes = 3;
  settings.seed = 11;
  const auto study = gametestudy::makeStudy(settings);
  const std::string barcodes = barcodesOf(study);
  std::vector<std::int64_t> joined;
  std::string prefixes;
  for (std::int64_t chrom : {2, 0, 1}) {
    std::vector<std::int64_t> rows;
    for (std::size_t r = 0; r < study.pos.size(); ++r)
      if (study.chrom[r] == chrom) rows.push_back(static_cast<std::int64_t>(r));
    ASSERT_GT(rows.size(), 1000u);
    const std::string prefix = "chr" + std::to_string(chrom + 1);
    writePart(study, rows, dir / prefix, barcodes);
    prefixes += " --in-prefix " + prefix;
    joined.insert(joined.end(), rows.begin(), rows.end());
  }
  writePart(study, joined, dir / "joined", barcodes);
  for (const std::string& run : {std::string("--in-prefix joined --out-prefix one"),
                                 prefixes + " --out-prefix many --threads 3"}) {
    const auto result = fixtures::run(kProgram + " " + run + " --matrix --posteriors", dir.path());
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, "");
  }
  for (const char* output : {"_haplotypes.tsv", "_crossovers.tsv", "_segments.tsv",
                             "_gamete_cells.tsv", "_gametes.mtx", "_gamete_posteriors.mtx"}) {
    SCOPED_TRACE(output);
    const std::string one = fixtures::readFile(dir / ("one" + std::string(output)));
    EXPECT_GT(fixtures::lines(one).size(), 2u);
    EXPECT_EQ(fixtures::readFile(dir / ("many" + std::string(output))), one);
  }
  // Rows count through the inputs: the first row is the third chromosome's.
  const auto rows = fixtures::lines(fixtures::readFile(dir / "many_haplotypes.tsv"));
  ASSERT_GT(rows.size(), joined.size());
  EXPECT_EQ(rows[1].substr(0, 7), "1\tchr3\t");
  EXPECT_EQ(rows[joined.size()].substr(0, std::to_string(joined.size()).size() + 6),
            std::to_string(joined.size()) + "\tchr2\t");
}

// Each refusal: the command's extra words, the exit status and a part of
// the message that names the input and what differs.
struct Refusal {
  const char* name;
  const char* words;
  int status;
  const char* message;
};

class HaplomapInputsRefuse : public testing::TestWithParam<Refusal> {};

TEST_P(HaplomapInputsRefuse, InputsOfOtherCellsOrOneInputsFile) {
  fixtures::TempDir dir;
  gametestudy::StudySettings settings;
  settings.gametes = 20;
  settings.snps = 200;
  settings.chromosomes = 2;
  const auto study = gametestudy::makeStudy(settings);
  std::vector<std::int64_t> first, second;
  for (std::size_t r = 0; r < study.pos.size(); ++r)
    (study.chrom[r] == 0 ? first : second).push_back(static_cast<std::int64_t>(r));
  const std::string barcodes = barcodesOf(study);
  writePart(study, first, dir / "a", barcodes);
  writePart(study, second, dir / "b", barcodes);
  std::string swapped = barcodes;
  std::swap(swapped[4], swapped[4 + 8]);  // CELL1-1 and CELL2-1 change places
  writePart(study, second, dir / "swapped", swapped);
  writePart(study, second, dir / "fewer", barcodes.substr(0, barcodes.rfind('C')));
  writePart(study, second, dir / "bare", barcodes);
  std::filesystem::remove(dir / "bare_barcodes.tsv");
  const auto result = fixtures::run(
      kProgram + " --in-prefix a " + GetParam().words + " --out-prefix out", dir.path());
  EXPECT_EQ(result.status, GetParam().status) << result.err;
  EXPECT_NE(result.err.find(GetParam().message), std::string::npos) << result.err;
  EXPECT_FALSE(fixtures::fileExists(dir / "out_haplotypes.tsv"));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HaplomapInputsRefuse,
    testing::Values(
        Refusal{"TotalWithTwoPrefixes", "--in-prefix b --total b_totalMtx.mtx", 2,
                "--total names one input's file and cannot go with more than one --in-prefix"},
        Refusal{"BarcodesWithTwoPrefixes", "--in-prefix b --barcodes b_barcodes.tsv", 2,
                "--barcodes names one input's"},
        Refusal{"SnpsWithTwoPrefixes", "--in-prefix b --snps b_snps.tsv", 2,
                "--snps names one input's"},
        Refusal{"CellsInAnotherOrder", "--in-prefix swapped", 1,
                "--in-prefix swapped: column 1 has barcode CELL2-1, but in --in-prefix a it has "
                "barcode CELL1-1"},
        Refusal{"BarcodesMissing", "--in-prefix bare", 1,
                "--in-prefix bare: column 1 has no barcode, but in --in-prefix a it has barcode "
                "CELL1-1"},
        Refusal{"FewerBarcodes", "--in-prefix fewer", 1,
                "--in-prefix fewer: column 20 has no barcode, but in --in-prefix a it has "
                "barcode CELL20-1"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace

namespace {

// The matrices and SNP tables in the plain form are read on the threads, any
// other form line by line: both must give the same study, so the same files.
TEST(HaplomapInputs, MatricesInAnotherFormReadAsThePlainOnes) {
  fixtures::TempDir dir;
  gametestudy::StudySettings settings;
  settings.gametes = 60;
  settings.snps = 1500;
  settings.coverage = 0.05;
  settings.chromosomes = 2;
  const auto study = gametestudy::makeStudy(settings);
  gametestudy::writeStudy(study, dir / "plain");
  gametestudy::writeStudy(study, dir / "other");
  // Carriage returns before the line feeds of the total matrix, a blank line
  // and tabs in the ALT matrix.
  std::string total;
  for (const auto& line : fixtures::lines(fixtures::readFile(dir / "plain_totalMtx.mtx")))
    total += line + "\r\n";
  fixtures::writeFile(dir / "other_totalMtx.mtx", total);
  std::string alt;
  const auto altLines = fixtures::lines(fixtures::readFile(dir / "plain_AltMtx.mtx"));
  for (std::size_t i = 0; i < altLines.size(); ++i) {
    std::string line = altLines[i];
    if (i > 2) std::replace(line.begin(), line.end(), ' ', '\t');
    alt += line + (i == altLines.size() / 2 ? "\n\n" : "\n");
  }
  fixtures::writeFile(dir / "other_AltMtx.mtx", alt);
  // The same for the SNP table: carriage returns and a blank line.
  std::string snps;
  const auto snpLines = fixtures::lines(fixtures::readFile(dir / "plain_snps.tsv"));
  for (std::size_t i = 0; i < snpLines.size(); ++i)
    snps += snpLines[i] + (i == snpLines.size() / 2 ? "\r\n\r\n" : "\r\n");
  fixtures::writeFile(dir / "other_snps.tsv", snps);
  // Entries in reverse order (by row, then column, from the last), which
  // the reading must sort by cell.
  gametestudy::writeStudy(study, dir / "reversed");
  for (const char* matrix : {"_totalMtx.mtx", "_AltMtx.mtx"}) {
    const auto lines = fixtures::lines(fixtures::readFile(dir / ("plain" + std::string(matrix))));
    std::string reversed = lines[0] + "\n" + lines[1] + "\n";
    for (std::size_t i = lines.size(); i-- > 2;) reversed += lines[i] + "\n";
    fixtures::writeFile(dir / ("reversed" + std::string(matrix)), reversed);
  }
  for (const char* input : {"plain", "other", "reversed"})
    for (const char* threads : {"1", "6"}) {
      const auto result = fixtures::run(kProgram + " --in-prefix " + input + " --out-prefix " +
                                            input + threads + " --threads " + threads,
                                        dir.path());
      ASSERT_EQ(result.status, 0) << result.err;
    }
  for (const char* output : {"_haplotypes.tsv", "_segments.tsv", "_gamete_cells.tsv"}) {
    const std::string plain = fixtures::readFile(dir / ("plain1" + std::string(output)));
    EXPECT_GT(fixtures::lines(plain).size(), 10u);
    for (const char* other : {"plain6", "other1", "other6", "reversed1", "reversed6"})
      EXPECT_EQ(fixtures::readFile(dir / (other + std::string(output))), plain) << other << output;
  }
}

}  // namespace
