#pragma once

// Stretches of the genome that a run is restricted to: given on the command
// line as "CHROM" or "CHROM:START-END" (1-based, both ends included, as
// samtools writes them) or as the lines of a BED file (0-based start, end
// excluded). A variant lies in a region when its POS does.

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <htslib/sam.h>

namespace hts {

// One stretch of a contig: 0-based, `end` excluded.
struct Region {
  std::string chrom;
  std::int64_t start = 0;
  std::int64_t end = 0;
};

// The largest end: a region named by its contig alone reaches its end.
inline constexpr std::int64_t kContigEnd = INT64_MAX;

// Reads "CHROM", "CHROM:START-END" (1 <= START <= END), "CHROM:POS" (the
// one position) or "CHROM:START-" (to the contig's end); a position is
// decimal digits, its thousands optionally set off by commas ("1,000,000").
// The text after the last colon is always read as positions, so a contig
// whose name holds a colon is given with its range. A malformed text throws
// FatalError with status 2 naming it.
Region parseRegion(std::string_view text);

// The text of a region in the form parseRegion reads back to it: the contig
// alone for a whole contig whose name holds no colon, else CHROM:START-END.
std::string textOf(const Region& region);

// The regions of a BED file, plain or compressed, in file order: lines of
// at least three whitespace-separated columns CHROM START END with
// 0 <= START < END; empty lines, "#" comments and "track" and "browser" lines
// are skipped. An unreadable file, a malformed line (named by its number) or
// a file without a region throws FatalError with status 1, as do a line
// longer than kMaxBedLine (refused unread beyond the limit) and a BGZF file
// cut short of its end-of-file block.
inline constexpr std::size_t kMaxBedLine = 64 * 1024;
std::vector<Region> readBedRegions(const std::string& path);

// The regions as one lookup: per contig, the union of its regions as sorted
// stretches that neither overlap nor touch.
class RegionSet {
 public:
  RegionSet() = default;
  explicit RegionSet(const std::vector<Region>& regions);

  // The contigs named, in the order first named.
  const std::vector<std::string>& contigs() const { return contigs_; }
  // The merged stretches of `chrom`, sorted; empty for a contig not named.
  const std::vector<Region>& stretches(std::string_view chrom) const;

 private:
  std::vector<std::string> contigs_;
  std::unordered_map<std::string, std::vector<Region>> byContig_;
};

// True when the 0-based `base` lies in one of `stretches`, which are sorted
// and apart, as RegionSet keeps them.
bool inStretches(const std::vector<Region>& stretches, std::int64_t base);

// Fails with status 1 when a contig of `regions` is not among the
// references of the alignment header of `path`.
void checkContigsInAlignment(const RegionSet& regions, const sam_hdr_t& header,
                             const std::string& path);

}  // namespace hts
