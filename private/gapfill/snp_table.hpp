#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "matrix/side_files.hpp"
#include "utils/genotype.hpp"
#include "utils/outfile.hpp"

namespace gapfill {

using suite::Genotype;

// The SNP annotation that snptally writes beside its matrices: the header
// "POS\tREF\tALT", then one line per matrix row, in row order.
struct SnpAnnot {
  std::string path;
  std::string columns = "POS\tREF\tALT";  // the names of each row's fields
  // With a CHROM column: where each run of one chromosome's rows begins
  // (0-based rows, ascending, the first 0).
  std::vector<std::int64_t> chromosomeStarts;
  std::string text;               // each row's "POS\tREF\tALT", back to back
  std::vector<std::size_t> ends;  // where each row's text ends in `text`

  std::int64_t rows() const { return static_cast<std::int64_t>(ends.size()); }
  // The 0-based row's "POS\tREF\tALT".
  std::string_view row(std::int64_t s) const {
    const std::size_t begin = s == 0 ? 0 : ends[s - 1];
    return std::string_view(text).substr(begin, ends[s] - begin);
  }
};

// Reads an annotation file. A file without the header line, or a line that
// is not three tab-separated fields with an integer POS, throws a FatalError
// naming the path (and the line); blank lines are skipped.
SnpAnnot readSnpAnnot(const std::string& path);

// Reads snptally's SNP table (_snps.tsv): the header
// "CHROM\tPOS\tID\tREF\tALT", then one line per matrix row. Each row keeps
// CHROM, POS, REF and ALT; rows of one chromosome must be adjacent (as
// snptally writes them, in the order of the variant file). Errors name the
// path and the line.
SnpAnnot readSnpTable(const std::string& path);

// "observed" where the template has a call, "inferred" where the pass gave
// one, "unknown" where the SNP is still missing.
std::string_view snpStatus(Genotype templateCall, Genotype completedCall);

// Writes the completed vector as a table, one line per SNP: the 1-based SNP
// row, (with an annotation) POS, REF and ALT, the genotype ("-1", "0", "1")
// and the status; header "snp\tgenotype\tstatus" or
// "snp\tPOS\tREF\tALT\tgenotype\tstatus". Then closes the file. The
// annotation, when given, has one row per SNP.
void writeSnpTable(suite::OutputFile& table, std::span<const Genotype> templateGeno,
                   std::span<const Genotype> fullGeno, const SnpAnnot* snpAnnot);
// The same into a file that replaces its path once whole (commit() is the
// caller's).
void writeSnpTable(anchorpick::ReplacedFile& table, std::span<const Genotype> templateGeno,
                   std::span<const Genotype> fullGeno, const SnpAnnot* snpAnnot);

}  // namespace gapfill
