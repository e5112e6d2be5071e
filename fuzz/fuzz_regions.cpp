// Region text and BED files on arbitrary bytes. The first line is read as a
// --region text: it either fails with FatalError status 2 or gives a region
// of a named contig with 0 <= start < end whose printed text reads back to
// it. The whole input is read as a BED file (through htslib, as snptally
// reads it): it either fails with FatalError status 1 or gives regions with
// 0 <= start < end whose texts read back to them, and whose merged
// stretches are sorted, apart, and hold every base of every region and no
// base outside them.
#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.hpp"
#include "hts/htslib.hpp"
#include "hts/regions.hpp"

namespace {

bool sameRegion(const hts::Region& a, const hts::Region& b) {
  return a.chrom == b.chrom && a.start == b.start && a.end == b.end;
}

void checkRegionText(std::string_view text) {
  hts::Region region;
  try {
    region = hts::parseRegion(text);
  } catch (const suite::FatalError& e) {
    fuzzing::check(e.status() == 2, "a malformed region is a usage error");
    return;
  }
  fuzzing::check(!region.chrom.empty(), "a region names its contig");
  fuzzing::check(0 <= region.start && region.start < region.end, "a region holds a base");
  fuzzing::check(text.substr(0, region.chrom.size()) == region.chrom,
                 "the contig is the text's beginning");
  const std::string printed = hts::textOf(region);
  try {
    const hts::Region again = hts::parseRegion(printed);
    fuzzing::check(sameRegion(region, again), "a printed region reads back to itself");
    fuzzing::check(hts::textOf(again) == printed, "a printed region prints the same again");
  } catch (const suite::FatalError&) {
    fuzzing::check(false, "a printed region reads back");
  }
}

void checkStretches(const std::vector<hts::Region>& regions) {
  const hts::RegionSet set(regions);
  std::vector<std::string> named;
  for (const hts::Region& r : regions)
    if (std::find(named.begin(), named.end(), r.chrom) == named.end()) named.push_back(r.chrom);
  fuzzing::check(set.contigs() == named, "the contigs are those named, in the order first named");
  for (const std::string& chrom : named) {
    const std::vector<hts::Region>& stretches = set.stretches(chrom);
    fuzzing::check(!stretches.empty(), "a named contig has stretches");
    for (std::size_t i = 0; i < stretches.size(); ++i) {
      const hts::Region& s = stretches[i];
      fuzzing::check(s.chrom == chrom && s.start < s.end, "a stretch holds a base of its contig");
      fuzzing::check(i == 0 || stretches[i - 1].end < s.start, "stretches are sorted and apart");
      fuzzing::check(
          !hts::inStretches(stretches, s.start - 1) && !hts::inStretches(stretches, s.end),
          "the bases beside a stretch lie outside");
      fuzzing::check(hts::inStretches(stretches, s.start) && hts::inStretches(stretches, s.end - 1),
                     "a stretch holds its ends");
      bool startsOne = false, endsOne = false;
      for (const hts::Region& r : regions) {
        if (r.chrom != chrom) continue;
        startsOne = startsOne || r.start == s.start;
        endsOne = endsOne || r.end == s.end;
      }
      fuzzing::check(startsOne && endsOne, "a stretch begins and ends where regions do");
    }
  }
  for (const hts::Region& r : regions) {
    const std::vector<hts::Region>& stretches = set.stretches(r.chrom);
    fuzzing::check(hts::inStretches(stretches, r.start) && hts::inStretches(stretches, r.end - 1),
                   "every region lies in the stretches");
  }
}

void checkBed(const std::uint8_t* data, std::size_t size) {
  const std::string& path = fuzzing::scratchFile();
  fuzzing::writeScratch(path, data, size);
  std::vector<hts::Region> regions;
  try {
    regions = hts::readBedRegions(path);
  } catch (const suite::FatalError& e) {
    fuzzing::check(e.status() == 1, "a malformed regions file is a data error");
    return;
  }
  fuzzing::check(!regions.empty(), "a read regions file holds a region");
  for (const hts::Region& r : regions) {
    fuzzing::check(
        !r.chrom.empty() && r.chrom.front() != '#' && r.chrom != "track" && r.chrom != "browser",
        "a region's contig is no comment or header");
    fuzzing::check(r.chrom.find_first_of(" \t\r\n\v\f") == std::string::npos,
                   "a contig holds no blank");
    fuzzing::check(0 <= r.start && r.start < r.end, "a region holds a base");
    // snptally keeps a BED region as its text and reads that back later.
    try {
      fuzzing::check(sameRegion(hts::parseRegion(hts::textOf(r)), r),
                     "a BED region's text reads back to it");
    } catch (const suite::FatalError&) {
      fuzzing::check(false, "a BED region's text reads back");
    }
  }
  checkStretches(regions);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  hts::loadHtslib("libhts.so", hts::Scope::full);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  checkRegionText(bytes.substr(0, bytes.find('\n')));
  checkBed(data, size);
  return 0;
}
