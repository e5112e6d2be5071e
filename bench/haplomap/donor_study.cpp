// Writes a simulated gamete study at donor scale for bench/haplomap-donor:
//   haplomap-donor-study DIR gametes snps coverage chromosomes seed
// DIR/all_* holds the whole study under one prefix, and DIR/chrK_* (K = 1
// to chromosomes) each chromosome's part, with the same barcodes, as
// snptally run per chromosome writes them (for more than one chromosome).
// Files are streamed, so memory is
// the study's entries only.
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "gamete_study.hpp"

namespace {

// unique_ptr calls its deleter only for a non-null pointer, so a failed fopen never reaches this
// fclose. Its result is dropped here, hence closeChecked for finished files.
struct Closer {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, Closer>;

File create(const std::string& path) {
  File file(std::fopen(path.c_str(), "w"));
  if (!file) {
    std::perror(path.c_str());
    std::exit(1);
  }
  // setvbuf has to come before any other operation on the stream.
  std::setvbuf(file.get(), nullptr, _IOFBF, 1 << 20);
  return file;
}

// Ends the program if writing the file failed: ferror reports errors of earlier writes, fclose
// those that show only when the last buffered bytes are flushed. release() gives up ownership, so
// Closer does not close the handle again.
void closeChecked(File& file, const std::string& path) {
  if (std::ferror(file.get()) != 0 || std::fclose(file.release()) != 0) {
    std::perror(path.c_str());
    std::exit(1);
  }
}

// One prefix's four files, its SNPs the rows [first, first + rows).
struct Prefix {
  std::string name;
  // `first` is a 0-based row of the whole study; `entries` is counted ahead of writing because the
  // size line precedes the entries.
  std::int64_t first = 0, rows = 0, entries = 0;
  File total, alt;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 7) {
    std::fprintf(stderr,
                 "usage: haplomap-donor-study DIR gametes snps coverage chromosomes seed\n");
    return 2;
  }
  const std::string dir = argv[1];
  gametestudy::StudySettings s;
  s.gametes = std::atoll(argv[2]);
  s.snps = std::atoll(argv[3]);
  s.coverage = std::atof(argv[4]);
  s.chromosomes = std::atoll(argv[5]);
  s.seed = std::strtoull(argv[6], nullptr, 10);
  s.chromLength = 100'000'000;
  const gametestudy::GameteStudy study = gametestudy::makeStudy(s);
  const std::int64_t nSnps = static_cast<std::int64_t>(study.pos.size());

  // Slot 0 is the whole study, slot k + 1 the chromosome with 0-based index k.
  std::vector<Prefix> prefixes(static_cast<std::size_t>(s.chromosomes) + 1);
  prefixes[0].name = dir + "/all";
  prefixes[0].rows = nSnps;
  for (std::int64_t r = 0; r < nSnps; ++r) {
    Prefix& p = prefixes[static_cast<std::size_t>(study.chrom[r]) + 1];
    // The old count is 0 only at a chromosome's first row. The range holds only if a chromosome's
    // rows are contiguous: rows 0 to 2 on one and 3 to 4 on the next give first 0, rows 3 and
    // first 3, rows 2.
    if (p.rows++ == 0) p.first = r;
  }
  for (std::int64_t k = 0; k < s.chromosomes; ++k)
    prefixes[static_cast<std::size_t>(k) + 1].name = dir + "/chr" + std::to_string(k + 1);
  for (const auto& e : study.entries) {
    ++prefixes[0].entries;
    ++prefixes[static_cast<std::size_t>(study.chrom[e.row - 1]) + 1].entries;
  }
  std::string barcodes;
  for (std::size_t c = 0; c < study.cells.size(); ++c)
    barcodes += "CELL" + std::to_string(c + 1) + "-1\n";
  // With one chromosome its part would repeat the whole study, so only slot 0 stays. The loops
  // above index slot 1 even then, so the cut has to follow them.
  if (s.chromosomes == 1) prefixes.resize(1);
  for (Prefix& p : prefixes) {
    File snps = create(p.name + "_snps.tsv");
    std::fputs("CHROM\tPOS\tID\tREF\tALT\n", snps.get());
    for (std::int64_t r = p.first; r < p.first + p.rows; ++r)
      std::fprintf(snps.get(), "chr%" PRId64 "\t%" PRId64 "\t.\tA\tG\n", study.chrom[r] + 1,
                   study.pos[r]);
    closeChecked(snps, p.name + "_snps.tsv");
    File cells = create(p.name + "_barcodes.tsv");
    std::fputs(barcodes.c_str(), cells.get());
    closeChecked(cells, p.name + "_barcodes.tsv");
    p.total = create(p.name + "_totalMtx.mtx");
    p.alt = create(p.name + "_AltMtx.mtx");
    for (std::FILE* f : {p.total.get(), p.alt.get()})
      std::fprintf(
          f, "%%%%MatrixMarket matrix coordinate integer general\n%" PRId64 " %zu %" PRId64 "\n",
          p.rows, study.cells.size(), p.entries);
  }
  const bool split = s.chromosomes > 1;
  if (!split) prefixes.resize(1);
  for (const auto& e : study.entries) {
    Prefix* const part =
        split ? &prefixes[static_cast<std::size_t>(study.chrom[e.row - 1]) + 1] : nullptr;
    for (Prefix* p : {&prefixes[0], part}) {
      if (p == nullptr) continue;
      // e.row is 1-based and `first` 0-based, so the difference is 1-based again: with first 3,
      // study row 4 becomes row 1 of its part. In slot 0 the row is unchanged.
      const std::int64_t row = e.row - p->first;
      std::fprintf(p->total.get(), "%" PRId64 " %" PRId64 " %" PRId64 "\n", row, e.column, e.total);
      std::fprintf(p->alt.get(), "%" PRId64 " %" PRId64 " %" PRId64 "\n", row, e.column, e.alt);
    }
  }
  for (Prefix& p : prefixes) {
    closeChecked(p.total, p.name + "_totalMtx.mtx");
    closeChecked(p.alt, p.name + "_AltMtx.mtx");
  }
  std::printf("%lld gametes, %lld SNPs on %lld chromosomes, %zu entries\n",
              static_cast<long long>(s.gametes), static_cast<long long>(nSnps),
              static_cast<long long>(s.chromosomes), study.entries.size());
  return 0;
}
