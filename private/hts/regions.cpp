/*
 * Turns region texts and BED files into 0-based half-open regions and answers whether a base lies
 * in them. parseRegion and readBedRegions end the run through suite::fail on bad input, so a
 * Region they return has a start of at least 0 and is not empty. RegionSet then groups regions by
 * contig and merges them into sorted, separate stretches, the form that inStretches relies on for
 * its binary search. checkContigsInAlignment compares the set's contig names with an alignment
 * header.
 */
#include "regions.hpp"

#include <algorithm>
#include <charconv>

#include "htslib.hpp"
#include "textlines.hpp"
#include "utils/error.hpp"

namespace hts {

namespace {

// A decimal of digits only that fits in 64 bits; none otherwise.
bool readNumber(std::string_view text, std::int64_t& value) {
  // std::from_chars alone would take a leading minus sign; the digit test refuses it.
  if (text.empty() ||
      !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return false;
  const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
  return result.ec == std::errc() && result.ptr == text.data() + text.size();
}

// A position as samtools reads one: decimal digits, optionally grouped in
// threes by commas ("1,000,000"), fitting in 64 bits.
bool readPosition(std::string_view text, std::int64_t& value) {
  if (text.find(',') == std::string_view::npos) return readNumber(text, value);
  std::string digits;
  // Counts the characters since the last comma. "1,000,000" meets its commas with groups of 1 and
  // 3 and ends with 3; "1000,000" fails at the comma with 4, "12,34" at the end with 2.
  std::size_t group = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != ',') {
      digits += text[i];
      ++group;
      continue;
    }
    // The first group holds one to three digits, every later one three.
    if (group == 0 || group > 3 || (digits.size() > group && group != 3)) return false;
    group = 0;
  }
  // Other characters than digits were counted into the groups too; readNumber refuses them here.
  return group == 3 && readNumber(digits, value);
}

bool blank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}

// Cuts the next whitespace-separated column off the front of `rest`.
std::string_view nextColumn(std::string_view& rest) {
  // At the end of the line the column comes back empty, which readNumber refuses, so a missing
  // START or END needs no test of its own.
  std::size_t begin = 0;
  while (begin < rest.size() && blank(rest[begin])) ++begin;
  std::size_t end = begin;
  while (end < rest.size() && !blank(rest[end])) ++end;
  const std::string_view column = rest.substr(begin, end - begin);
  rest.remove_prefix(end);
  return column;
}

}  // namespace

// START and END are 1-based and inclusive, so only START shifts: "chr1:100-200" gives [99, 200)
// and "chr1:100" gives [99, 100).
Region parseRegion(std::string_view text) {
  const std::string quoted = "--region '" + std::string(text) + "': ";
  if (text.empty()) suite::fail(quoted + "no contig named", 2);
  if (std::any_of(text.begin(), text.end(), [](char c) { return blank(c) || c == '\n'; }))
    suite::fail(quoted + "a region holds no blanks", 2);
  // The last colon splits the text, so a contig name may itself hold colons as long as a range
  // follows it.
  const std::size_t colon = text.rfind(':');
  if (colon == std::string_view::npos) return {std::string(text), 0, kContigEnd};
  const std::string_view chrom = text.substr(0, colon);
  const std::string_view range = text.substr(colon + 1);
  const std::size_t dash = range.find('-');
  std::int64_t first = 0, last = 0;
  // CHROM:POS is the one position, CHROM:START- runs to the contig's end.
  const bool ok = !chrom.empty() && (dash == std::string_view::npos
                                         ? readPosition(range, first) && (last = first, true)
                                         : readPosition(range.substr(0, dash), first) &&
                                               (dash + 1 == range.size()
                                                    ? (last = kContigEnd, true)
                                                    : readPosition(range.substr(dash + 1), last)));
  if (!ok)
    suite::fail(quoted +
                    "expected CHROM or CHROM:START-END (or CHROM:POS, CHROM:START-), positions "
                    "decimal numbers, their thousands set off by commas if at all (1,000,000)",
                2);
  if (first < 1) suite::fail(quoted + "START must be at least 1 (positions are 1-based)", 2);
  if (last < first) suite::fail(quoted + "END must not be below START", 2);
  return {std::string(chrom), first - 1, last};
}

std::string textOf(const Region& region) {
  // A contig name alone reads back only when it holds no colon.
  if (region.start == 0 && region.end == kContigEnd && region.chrom.find(':') == std::string::npos)
    return region.chrom;
  return region.chrom + ":" + std::to_string(region.start + 1) + "-" + std::to_string(region.end);
}

// BED coordinates are already 0-based and half-open, so they are stored unchanged, unlike those of
// parseRegion. Skipped lines count too, which keeps the line numbers in messages true to the file.
std::vector<Region> readBedRegions(const std::string& path) {
  TextLines lines;
  if (!lines.open(path, kMaxBedLine)) suite::fail("cannot open the regions file " + path);
  std::vector<Region> regions;
  std::int64_t number = 0;
  TextLines::Read read;
  while ((read = lines.next()) == TextLines::Read::line) {
    ++number;
    std::string_view rest = lines.line();
    const std::string_view chrom = nextColumn(rest);
    if (chrom.empty() || chrom.front() == '#' || chrom == "track" || chrom == "browser") continue;
    const std::string where = path + " line " + std::to_string(number) + ": ";
    std::int64_t start = 0, end = 0;
    if (!readNumber(nextColumn(rest), start) || !readNumber(nextColumn(rest), end))
      suite::fail(where + "expected CHROM, START and END, START and END decimal numbers");
    if (end <= start) suite::fail(where + "END must be above START (BED: 0-based, END excluded)");
    regions.push_back({std::string(chrom), start, end});
  }
  // The overlong line ended the loop before it was counted, hence the + 1.
  if (read == TextLines::Read::tooLong)
    suite::fail(path + " line " + std::to_string(number + 1) + ": longer than " +
                std::to_string(kMaxBedLine) + " bytes, which no BED line is");
  if (read != TextLines::Read::end || lines.damaged())
    suite::fail("cannot read the regions file " + path);
  if (lines.cutShort()) failMissingEofMarker(path);
  if (regions.empty()) suite::fail("the regions file " + path + " holds no region");
  return regions;
}

// contigs_ keeps the contigs in order of first appearance, each once, whatever the order of
// byContig_.
RegionSet::RegionSet(const std::vector<Region>& regions) {
  for (const Region& region : regions) {
    auto [place, added] = byContig_.try_emplace(region.chrom);
    if (added) contigs_.push_back(region.chrom);
    place->second.push_back(region);
  }
  for (auto& [chrom, stretches] : byContig_) {
    std::sort(stretches.begin(), stretches.end(),
              [](const Region& a, const Region& b) { return a.start < b.start; });
    // Invariant: stretches[0, kept) are sorted, apart and not touching.
    std::size_t kept = 0;
    // Merging works in place: kept never passes the element being read, so no unread region is
    // overwritten. [0, 10), [5, 20), [20, 30), [40, 50) become [0, 30), [40, 50). The maximum
    // matters for nested regions: [10, 20) must not shorten [0, 100).
    for (const Region& next : stretches) {
      if (kept > 0 && next.start <= stretches[kept - 1].end)
        stretches[kept - 1].end = std::max(stretches[kept - 1].end, next.end);
      else
        stretches[kept++] = next;
    }
    stretches.resize(kept);
  }
}

// An unknown contig yields a shared empty vector, static so that the returned reference stays
// valid.
const std::vector<Region>& RegionSet::stretches(std::string_view chrom) const {
  static const std::vector<Region> none;
  const auto place = byContig_.find(std::string(chrom));
  return place == byContig_.end() ? none : place->second;
}

// Needs stretches as RegionSet leaves them, with ends ascending. For base 20 in [10, 20), [30, 40)
// the search passes the first, whose end is excluded, and finds the second, which starts too late:
// false.
bool inStretches(const std::vector<Region>& stretches, std::int64_t base) {
  // The first stretch that ends after the base is the only one that can hold it.
  const auto place = std::upper_bound(stretches.begin(), stretches.end(), base,
                                      [](std::int64_t b, const Region& r) { return b < r.end; });
  return place != stretches.end() && place->start <= base;
}

void checkContigsInAlignment(const RegionSet& regions, const sam_hdr_t& header,
                             const std::string& path) {
  for (const std::string& chrom : regions.contigs()) {
    bool found = false;
    for (int tid = 0; tid < header.n_targets && !found; ++tid)
      found = chrom == header.target_name[tid];
    if (!found)
      suite::fail("region contig " + chrom + " is not a reference of the alignment file " + path);
  }
}

}  // namespace hts
