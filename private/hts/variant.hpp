#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <cstdlib>
#include <utility>

#include "handles.hpp"
#include "regions.hpp"

namespace hts {

// A text line of a compressed VCF read through its index.
struct LineBuffer {
  kstring_t text = {0, 0, nullptr};
  LineBuffer() = default;
  LineBuffer(const LineBuffer&) = delete;
  LineBuffer& operator=(const LineBuffer&) = delete;
  ~LineBuffer() { std::free(text.s); }
};

// Values of a FORMAT field as htslib decodes them, reused record after record.
struct FormatBuffer {
  std::int32_t* values = nullptr;
  int capacity = 0;
  FormatBuffer() = default;
  FormatBuffer(const FormatBuffer&) = delete;
  FormatBuffer& operator=(const FormatBuffer&) = delete;
  ~FormatBuffer() { std::free(values); }
};

// Where a reader restricted to regions stands.
struct RegionWalk {
  bool active = false;
  RegionSet regions;
  // Contigs that a file without contig lines and without index must show.
  std::vector<std::string> unconfirmed;
  std::vector<bool> confirmed;
  // Membership of the last variant's contig, looked up once per contig.
  std::string lastChrom;
  const std::vector<Region>* lastStretches = nullptr;
  // Reading through an index: the merged stretches in file order.
  IndexPtr index;                             // a BCF's CSI index
  TabixPtr tabix;                             // a compressed VCF's TBI or CSI index
  std::vector<std::pair<int, Region>> queue;  // reference id of the index, stretch
  std::size_t nextStretch = 0;
  IteratorPtr iterator;
  Region current;
  LineBuffer line;
};

// An open variant file (VCF or BCF, plain or compressed), read in file order
// with one reusable record: every variant, or those inside chosen regions.
struct VariantReader {
  FilePtr file;
  VcfHeaderPtr header;
  std::string path;
  VariantPtr record;
  RegionWalk regionWalk;   // set by restrictTo
  FormatBuffer genotypes;  // GT values of the current record

  // Returns false after one line on standard error when the file cannot be
  // opened; an unreadable header or a refused thread count throws.
  bool open(const std::string& path, const char* mode, const std::vector<std::string>& samples,
            int threads);

  // Reads the next record in file order, unpacked up to its alleles and
  // filters. Returns false at the end of the file. A read error throws
  // FatalError with status 2 whose message holds the error code line and
  // "last read variant:" with the last variant's text.
  bool next();

  // From now on next() yields only the variants whose POS lies in one of
  // `regions`, each once, in file order. A compressed VCF with a TBI or CSI
  // index, or a BCF with a CSI index, is read through it; any other file is
  // read whole and filtered. A contig that the file lacks fails with
  // status 1: one its header and index do not name; for a file that names
  // no contigs and has no index, one no variant lies on (found at the end).
  // Called at most once, before the first next().
  void restrictTo(const RegionSet& regions);

  // True when restrictTo found an index to read through.
  bool readsThroughIndex() const;

  // From now on only `sample`'s FORMAT fields are read (it becomes sample
  // 0); the others are not even parsed. Before the first next().
  void keepOnlySample(const std::string& sample);

 private:
  bool nextInFile();
  bool nextInIndex();
  bool inRegions();
};

// Variant accessors of the current record.
std::string_view CHROM(const VariantReader& reader);
inline std::int64_t POS(const bcf1_t& v) {
  return v.pos + 1;
}
inline std::string_view REF(const bcf1_t& v) {
  return v.n_allele > 0 ? std::string_view(v.d.allele[0]) : std::string_view();
}
// The first ALT allele, or empty when the record has none.
inline std::string_view firstALT(const bcf1_t& v) {
  return v.n_allele > 1 ? std::string_view(v.d.allele[1]) : std::string_view();
}
std::vector<std::string_view> ALT(const bcf1_t& v);

// True when REF and every ALT are one base each (A, C, G or T, in either
// case) and no ALT is REF: false for indels, MNPs, '*', symbolic alleles
// and records without an ALT.
bool isSingleBaseSubstitution(const bcf1_t& v);

// True when the current record's FILTER is PASS or '.'.
bool passedFilters(const VariantReader& reader);

// The samples of the header, in column order.
std::vector<std::string> sampleNames(const VariantReader& reader);

// True when the header declares the FORMAT field GT.
bool declaresGenotypes(const VariantReader& reader);

// A sample's GT at the current record, against REF (0) and the first ALT
// (1): `het` for 0 and 1 in either order, phased or not; `other` for any
// other called genotype (an allele beyond the first ALT, or not two alleles).
enum class Zygosity { missing, homRef, homAlt, het, other };
Zygosity zygosity(VariantReader& reader, int sample);

// A sample's GT at the current record when it calls two alleles ("a|b" or
// "a/b", allele indices: 0 REF): `phased` for "a|b"; -1 twice otherwise.
struct GenotypePair {
  int first = -1, second = -1;
  bool phased = false;
};
GenotypePair genotypePair(VariantReader& reader, int sample);

}  // namespace hts
