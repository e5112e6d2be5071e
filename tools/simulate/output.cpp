#include "output.hpp"

#include <htslib/bgzf.h>

#include <cstdio>
#include <filesystem>

#include "utils/error.hpp"
#include "utils/fields.hpp"
#include "utils/outfile.hpp"

namespace sim {

namespace {

// A fixed compression level keeps the bytes the same from run to run.
constexpr const char* kBamMode = "wb4";
constexpr const char* kBgzfMode = "w6";

std::string numberText(std::int64_t value) {
  return std::to_string(value);
}

std::string coverageText(double coverage) {
  char text[32];
  std::snprintf(text, sizeof text, "%.6g", coverage);
  return text;
}

}  // namespace

OutputPaths outputPaths(const std::string& outDir) {
  const std::string data = outDir + "/data/";
  OutputPaths paths;
  paths.bam = data + "WC_CNV_42/WC_CNV_42.bam";
  paths.bai = paths.bam + ".bai";
  paths.barcodes = data + "WC_CNV_42/WC_CNV_42_filteredBC.tsv";
  paths.vcf = data + "swapped/FVB_NJ.mgp.v5.snps.dbSNP142.homo.alt.modified.swapped.GT.chr1.vcf.gz";
  paths.truthDir = data + "truth";
  paths.truthCells = paths.truthDir + "/cells.tsv";
  paths.truthSnps = paths.truthDir + "/snps.tsv";
  paths.truthMap = paths.truthDir + "/map.tsv";
  paths.summary = paths.truthDir + "/summary.txt";
  return paths;
}

void makeOutputDirs(const OutputPaths& paths) {
  for (const std::string& file : {paths.bam, paths.vcf, paths.summary}) {
    const std::filesystem::path dir = std::filesystem::path(file).parent_path();
    std::error_code error;
    std::filesystem::create_directories(dir, error);
    if (error) suite::fail("cannot create directory " + dir.string() + ": " + error.message());
  }
}

BamWriter::BamWriter(const std::string& bamPath, const std::string& baiPath,
                     const std::vector<Chromosome>& chromosomes, int threads)
    : path_(bamPath), indexPath_(baiPath) {
  file_.reset(sam_open(bamPath.c_str(), kBamMode));
  if (!file_) suite::fail("cannot open file stream: " + bamPath);
  if (threads > 1 && hts_set_threads(file_.get(), threads) < 0)
    suite::fail("cannot start compression threads for " + bamPath);
  header_.reset(sam_hdr_init());
  record_.reset(bam_init1());
  if (!header_ || !record_) suite::fail("out of memory");
  std::string text = "@HD\tVN:1.6\tSO:coordinate\n";
  for (const Chromosome& chromosome : chromosomes)
    text += "@SQ\tSN:" + chromosome.name + "\tLN:" + numberText(chromosome.length) + "\n";
  text += "@PG\tID:simulate\tPN:simulate\n";
  if (sam_hdr_add_lines(header_.get(), text.c_str(), 0) < 0 ||
      sam_hdr_write(file_.get(), header_.get()) < 0)
    suite::fail("cannot write " + bamPath);
  if (sam_idx_init(file_.get(), header_.get(), 0, baiPath.c_str()) < 0)
    suite::fail("cannot start the index " + baiPath);
}

void BamWriter::write(const SimRead& read) {
  char name[24] = "r";
  const auto nameLength = static_cast<std::size_t>(1 + suite::formatInt64(name + 1, ++serial_));
  name[nameLength] = '\0';
  bam1_t* b = record_.get();
  if (bam_set1(b, nameLength, name, read.flag, read.tid, read.pos, read.mapq, read.cigar.size(),
               read.cigar.data(), -1, -1, 0, read.seq.size(), read.seq.data(), read.qual.data(),
               read.barcode.size() + 4) < 0)
    suite::fail(std::string("cannot build read ") + name);
  if (!read.barcode.empty() &&
      bam_aux_append(b, "CB", 'Z', static_cast<int>(read.barcode.size() + 1),
                     reinterpret_cast<const std::uint8_t*>(read.barcode.c_str())) < 0)
    suite::fail(std::string("cannot tag read ") + name);
  if (sam_write1(file_.get(), header_.get(), b) < 0) suite::fail("cannot write " + path_);
}

void BamWriter::close() {
  const bool indexed = sam_idx_save(file_.get()) >= 0;
  const bool closed = sam_close(file_.release()) >= 0;
  if (!indexed) suite::fail("cannot write the index of " + path_);
  if (!closed) suite::fail("cannot write " + path_);
  // The index is saved before the BAM's last block is flushed; readers that
  // compare the two files' times would take it for stale.
  std::error_code error;
  std::filesystem::last_write_time(indexPath_, std::filesystem::file_time_type::clock::now(),
                                   error);
  if (error) suite::fail("cannot set the time of " + indexPath_ + ": " + error.message());
}

void writeVcf(const std::string& path, const Study& study) {
  struct Closer {
    void operator()(BGZF* f) const { bgzf_close(f); }
  };
  std::unique_ptr<BGZF, Closer> file(bgzf_open(path.c_str(), kBgzfMode));
  if (!file) suite::fail("cannot open file stream: " + path);
  std::string text = "##fileformat=VCFv4.2\n##source=simulate\n";
  for (const Chromosome& chromosome : study.chromosomes)
    text += "##contig=<ID=" + chromosome.name + ",length=" + numberText(chromosome.length) + ">\n";
  text +=
      "##FORMAT=<ID=GT,Number=1,Type=String,Description=\"Genotype\">\n"
      "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\tFVB_NJ\n";
  auto flush = [&] {
    if (bgzf_write(file.get(), text.data(), text.size()) < 0) suite::fail("cannot write " + path);
    text.clear();
  };
  // SNPs and indel records merged in position order.
  auto record = [&](const std::string& chrom, std::int64_t pos, const std::string& ref,
                    const std::string& alt) {
    text += chrom;
    text += '\t';
    text += numberText(pos);
    text += "\t.\t";
    text += ref;
    text += '\t';
    text += alt;
    text += "\t.\tPASS\t.\tGT\t1/1\n";
    if (text.size() > (1 << 16)) flush();
  };
  for (const Chromosome& chromosome : study.chromosomes) {
    std::size_t indel = 0;
    const auto& indels = chromosome.indels;
    for (const Snp& snp : chromosome.snps) {
      for (; indel < indels.size() && indels[indel].pos < snp.pos; ++indel)
        record(chromosome.name, indels[indel].pos, indels[indel].ref, indels[indel].alt);
      record(chromosome.name, snp.pos, std::string(1, snp.ref), std::string(1, snp.alt));
    }
    for (; indel < indels.size(); ++indel)
      record(chromosome.name, indels[indel].pos, indels[indel].ref, indels[indel].alt);
  }
  flush();
  if (bgzf_close(file.release()) < 0) suite::fail("cannot write " + path);
}

void writeBarcodes(const std::string& path, const Study& study) {
  suite::OutputFile out(path);
  for (const Cell& cell : study.cells) out.writeLine(cell.barcode);
  out.close();
}

void writeTruth(const OutputPaths& paths, const Study& study, const Options& options) {
  const bool named = study.chromosomes.size() > 1;
  suite::OutputFile cells(paths.truthCells);
  const bool copies = options.aneuploid > 0;
  cells.writeLine(
      std::string(named ? "#barcode\tcolumn\tkind\tcoverage\tgamete\tCHROM\tstart\tcrossovers"
                        : "#barcode\tcolumn\tkind\tcoverage\tgamete\tstart\tcrossovers") +
      (copies ? "\tcopies" : "") + (options.donors > 1 ? "\tdonor" : ""));
  // One line per gamete, and with several chromosomes one per gamete and
  // chromosome.
  auto writeCell = [&](const Cell& cell, const std::string& column) {
    for (std::size_t g = 0; g < cell.gametes.size(); ++g)
      for (std::size_t c = 0; c < study.chromosomes.size(); ++c) {
        const Inheritance& inheritance = cell.gametes[g].chromosomes[c];
        std::string line = cell.barcode + "\t" + column + "\t" + kindName(cell.kind) + "\t" +
                           coverageText(cell.coverage) + "\t" +
                           numberText(static_cast<std::int64_t>(g + 1)) + "\t";
        if (named) line += study.chromosomes[c].name + "\t";
        line += numberText(inheritance.startHaplotype) + "\t";
        if (inheritance.crossovers.empty()) line += ".";
        for (std::size_t i = 0; i < inheritance.crossovers.size(); ++i) {
          if (i) line += ',';
          line += numberText(inheritance.crossovers[i]);
        }
        if (copies) {
          line += '\t';
          line += numberText(inheritance.copies);
        }
        if (options.donors > 1) {
          line += '\t';
          line += numberText(cell.donor + 1);
        }
        cells.writeLine(line);
      }
  };
  for (std::size_t i = 0; i < study.cells.size(); ++i)
    writeCell(study.cells[i], numberText(static_cast<std::int64_t>(i + 1)));
  for (const Cell& decoy : study.decoys) writeCell(decoy, ".");
  cells.close();

  // One character per listed cell and SNP; the gametes' crossovers are passed
  // by cursors since the SNPs come in position order.
  suite::OutputFile snps(paths.truthSnps);
  // Several donors: hap0 and hap1 are the first donor's, hap0_D and hap1_D
  // those of donor D.
  const bool bases = options.randomPhase || options.donors > 1;
  std::string donorColumns;
  for (std::int64_t d = 2; d <= options.donors; ++d)
    donorColumns += "hap0_" + numberText(d) + "\thap1_" + numberText(d) + "\t";
  snps.writeLine(std::string("#") + (named ? "CHROM\t" : "") + "POS\tREF\tALT\t" +
                 (bases ? "hap0\thap1\t" : "") + (options.nonHet > 0 ? "donor\t" : "") +
                 donorColumns + "haplotypes");
  std::string line;
  for (std::size_t c = 0; c < study.chromosomes.size(); ++c) {
    const Chromosome& chromosome = study.chromosomes[c];
    std::vector<std::vector<std::size_t>> passed(study.cells.size());
    for (std::size_t i = 0; i < study.cells.size(); ++i)
      passed[i].assign(study.cells[i].gametes.size(), 0);
    for (const Snp& snp : chromosome.snps) {
      line.clear();
      if (named) line += chromosome.name + "\t";
      line += numberText(snp.pos);
      line += '\t';
      line += snp.ref;
      line += '\t';
      line += snp.alt;
      line += '\t';
      if (bases) {
        line += snp.base(0);
        line += '\t';
        line += snp.base(1);
        line += '\t';
      }
      if (options.nonHet > 0)
        line += snp.donor == Donor::het      ? "het\t"
                : snp.donor == Donor::homRef ? "hom_ref\t"
                                             : "hom_alt\t";
      for (int d = 1; d < static_cast<int>(options.donors); ++d) {
        line += snp.base(0, d);
        line += '\t';
        line += snp.base(1, d);
        line += '\t';
      }
      for (std::size_t i = 0; i < study.cells.size(); ++i) {
        int haplotypes[2] = {0, 0};
        const auto& gametes = study.cells[i].gametes;
        for (std::size_t g = 0; g < gametes.size(); ++g) {
          const Inheritance& inheritance = gametes[g].chromosomes[c];
          std::size_t& k = passed[i][g];
          while (k < inheritance.crossovers.size() && inheritance.crossovers[k] <= snp.pos) ++k;
          haplotypes[g] = inheritance.startHaplotype ^ static_cast<int>(k & 1);
        }
        const bool mixed = (gametes.size() == 2 && haplotypes[0] != haplotypes[1]) ||
                           gametes[0].chromosomes[c].copies == 2;
        line += mixed ? 'x' : static_cast<char>('0' + haplotypes[0]);
      }
      snps.writeLine(line);
    }
  }
  snps.close();
}

void writeGeneticMaps(const std::string& path, const Study& study) {
  suite::OutputFile out(path);
  out.writeLine("#CHROM\tstart\tend\tcM_per_Mb\tcM_start\tcM_end");
  char text[128];
  for (std::size_t c = 0; c < study.maps.size(); ++c) {
    const GeneticMap& map = study.maps[c];
    for (std::size_t i = 0; i + 1 < map.edges.size(); ++i) {
      const double cM = 100 * (map.morgans[i + 1] - map.morgans[i]);
      const double mb = static_cast<double>(map.edges[i + 1] - map.edges[i]) / 1e6;
      std::snprintf(text, sizeof text, "\t%lld\t%lld\t%.6g\t%.6g\t%.6g",
                    static_cast<long long>(map.edges[i]), static_cast<long long>(map.edges[i + 1]),
                    cM / mb, 100 * map.morgans[i], 100 * map.morgans[i + 1]);
      out.writeLine(study.chromosomes[c].name + text);
    }
  }
  out.close();
}

void writeSummary(const std::string& path, const Options& options, const Study& study,
                  const ReadCounts& counts) {
  std::int64_t doublets = 0, crossovers = 0;
  for (const Cell& cell : study.cells) {
    doublets += cell.kind == CellKind::doublet;
    for (const Gamete& gamete : cell.gametes)
      for (const Inheritance& inheritance : gamete.chromosomes)
        crossovers += static_cast<std::int64_t>(inheritance.crossovers.size());
  }
  suite::OutputFile out(path);
  out.writeLine("# options");
  out.write(describeOptions(options));
  out.writeLine("# written");
  auto item = [&](const char* name, std::int64_t value) {
    out.writeLine(std::string(name) + " " + numberText(value));
  };
  if (study.chromosomes.size() > 1)
    item("chromosomes", static_cast<std::int64_t>(study.chromosomes.size()));
  item("cells", static_cast<std::int64_t>(study.cells.size()));
  item("doublets", doublets);
  item("decoys", static_cast<std::int64_t>(study.decoys.size()));
  std::int64_t snps = 0;
  for (const Chromosome& chromosome : study.chromosomes)
    snps += static_cast<std::int64_t>(chromosome.snps.size());
  item("snps", snps);
  item("crossovers", crossovers);
  item("reads", counts.reads);
  item("duplicates", counts.duplicates);
  item("low-mapq", counts.lowMapq);
  item("no-cb", counts.noBarcode);
  item("decoy-reads", counts.decoy);
  item("soft-clipped", counts.softClipped);
  item("insertions", counts.insertions);
  item("deletions", counts.deletions);
  item("indels-at-snp", counts.indelsAtSnp);
  // Counts of options added later appear only when the option is used.
  if (options.nonHet > 0) {
    std::int64_t nonHet = 0;
    for (const Chromosome& chromosome : study.chromosomes)
      for (const Snp& snp : chromosome.snps) nonHet += snp.donor != Donor::het;
    item("non-het", nonHet);
  }
  if (options.ambient > 0) item("ambient-reads", counts.ambient);
  if (options.aneuploid > 0) {
    std::int64_t gains = 0, losses = 0;
    for (const Cell& cell : study.cells)
      for (const Inheritance& inheritance : cell.gametes[0].chromosomes) {
        gains += inheritance.copies == 2;
        losses += inheritance.copies == 0;
      }
    item("gains", gains);
    item("losses", losses);
  }
  if (options.vcfIndels > 0) {
    std::int64_t indels = 0;
    for (const Chromosome& chromosome : study.chromosomes)
      indels += static_cast<std::int64_t>(chromosome.indels.size());
    item("vcf-indels", indels);
  }
  out.close();
}

}  // namespace sim
