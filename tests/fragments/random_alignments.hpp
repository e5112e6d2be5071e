#pragma once

// Seeded random alignments and SNP lists for tests that hold the read sweep
// against one region query per SNP. The reads are of every kind that makes
// the overlap rule subtle: long reads with deletions and reference skips
// across index windows, reads of zero reference length, unmapped reads
// placed at a position (with and without a CIGAR), reads on the 16 kb window
// edges, duplicates and unplaced reads at the end. The SNP lists go back and
// forth, repeat positions, switch contigs, name contigs the BAM lacks and
// leap far ahead.

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace randomcase {

using Rng = std::mt19937_64;

struct Contig {
  std::string name;
  std::int64_t length = 0;
};

struct Alignments {
  std::vector<Contig> contigs;
  std::string sam;                      // header and reads, in no particular order
  std::vector<std::int64_t> landmarks;  // 1-based positions where reads start or end, per read
  std::vector<std::size_t> landmarkContig;
};

struct Snp {
  std::string chrom;
  std::int64_t position = 0;  // 1-based
};

inline std::int64_t uniform(Rng& rng, std::int64_t low, std::int64_t high) {
  return std::uniform_int_distribution<std::int64_t>(low, high)(rng);
}

inline bool chance(Rng& rng, double p) {
  return std::uniform_real_distribution<double>(0, 1)(rng) < p;
}

inline std::string randomBases(Rng& rng, std::int64_t n) {
  static const char kBases[] = "ACGT";
  std::string text(static_cast<std::size_t>(n), 'A');
  for (char& c : text) c = kBases[uniform(rng, 0, 3)];
  return text;
}

// Cells AAAA, CCCC, GGGG, TTTT and ACGT are the known ones of the tests.
inline const std::vector<std::string>& knownCells() {
  static const std::vector<std::string> cells = {"AAAA", "CCCC", "GGGG", "TTTT", "ACGT"};
  return cells;
}

// A CIGAR with its reference and query lengths.
struct Shape {
  std::string cigar;
  std::int64_t referenceLength = 0;
  std::int64_t queryLength = 0;
};

inline Shape randomShape(Rng& rng) {
  auto m = [&](std::int64_t low, std::int64_t high) { return uniform(rng, low, high); };
  switch (m(0, 9)) {
    case 0: {  // a deletion
      const std::int64_t a = m(5, 40), d = m(1, 30), b = m(5, 40);
      return {std::to_string(a) + "M" + std::to_string(d) + "D" + std::to_string(b) + "M",
              a + d + b, a + b};
    }
    case 1: {  // a reference skip, sometimes across index windows and bins
      const std::int64_t a = m(5, 40), n = chance(rng, 0.3) ? m(10000, 40000) : m(50, 3000),
                         b = m(5, 40);
      return {std::to_string(a) + "M" + std::to_string(n) + "N" + std::to_string(b) + "M",
              a + n + b, a + b};
    }
    case 2: {  // clips and an insertion
      const std::int64_t s = m(1, 5), a = m(5, 30), i = m(1, 4), b = m(5, 30);
      return {std::to_string(s) + "S" + std::to_string(a) + "M" + std::to_string(i) + "I" +
                  std::to_string(b) + "=2X",
              a + b + 2, s + a + i + b + 2};
    }
    case 3: {  // no reference base at all
      switch (m(0, 2)) {
        case 0:
          return {"10S", 0, 10};
        case 1:
          return {"3S4I3S", 0, 10};
        default:
          return {"2H6I", 0, 6};
      }
    }
    default: {
      const std::int64_t a = m(20, 150);
      return {std::to_string(a) + "M", a, a};
    }
  }
}

// `reads` random reads over 1 to 3 contigs of 20 to 120 kb.
inline Alignments randomAlignments(Rng& rng, int reads) {
  Alignments result;
  const std::int64_t contigs = uniform(rng, 1, 3);
  std::string header = "@HD\tVN:1.6\tSO:coordinate\n";
  for (std::int64_t c = 0; c < contigs; ++c) {
    result.contigs.push_back({"chr" + std::to_string(c + 1), uniform(rng, 20000, 120000)});
    header += "@SQ\tSN:" + result.contigs.back().name +
              "\tLN:" + std::to_string(result.contigs.back().length) + "\n";
  }
  // Reads gather around a few hot spots, so that SNPs there are deep.
  std::vector<std::vector<std::int64_t>> hotSpots(result.contigs.size());
  for (std::size_t c = 0; c < result.contigs.size(); ++c)
    for (int h = 0; h < 4; ++h) hotSpots[c].push_back(uniform(rng, 1, result.contigs[c].length));
  // Half the files have fresh windows: every other 16 kb window begins with
  // 100 bases that no read covers but an unmapped one, and no read crosses
  // from one window into the next.
  const bool freshWindows = chance(rng, 0.5);
  std::string body;
  for (int r = 0; r < reads; ++r) {
    const auto c = static_cast<std::size_t>(uniform(rng, 0, contigs - 1));
    const Contig& contig = result.contigs[c];
    Shape shape = randomShape(rng);
    if (shape.referenceLength >= contig.length - 2) shape = {"30M", 30, 30};
    std::int64_t pos;  // 1-based
    const std::int64_t where = uniform(rng, 0, 9);
    if (where < 5) {
      pos = hotSpots[c][static_cast<std::size_t>(uniform(rng, 0, 3))] + uniform(rng, -60, 10);
    } else if (where < 7) {  // around the edge of a 16 kb index window
      pos = 16384 * uniform(rng, 0, contig.length / 16384) + uniform(rng, -2, 2);
    } else {
      pos = uniform(rng, 1, contig.length);
    }
    pos = std::clamp<std::int64_t>(
        pos, 1, contig.length - std::max<std::int64_t>(shape.referenceLength, 1));
    // No read covers the first 100 bases of a fresh window, and none crosses
    // into another window: the index then keeps a bin for each window.
    const std::int64_t lastBase = pos + std::max<std::int64_t>(shape.referenceLength, 1) - 1;
    const std::int64_t window = (lastBase - 1) / 16384;
    if (freshWindows &&
        ((pos - 1) / 16384 != window || (window % 2 == 1 && pos <= 16384 * window + 100))) {
      --r;
      continue;
    }
    int flag = chance(rng, 0.5) ? 16 : 0;
    int mapq = chance(rng, 0.9) ? 60 : (chance(rng, 0.5) ? 10 : 255);
    const std::int64_t kind = uniform(rng, 0, 19);
    if (kind == 0) {  // unmapped, placed at its mate's position, without a CIGAR
      flag = 4 | (flag & 16);
      mapq = 0;
      shape = {"*", 0, 50};
    } else if (kind == 1) {  // unmapped with a CIGAR all the same
      flag = 4;
    } else if (kind == 2) {
      flag |= 1024;
    } else if (kind == 3) {
      flag |= chance(rng, 0.5) ? 256 : 2048;
    }
    std::string tags;
    const std::int64_t tag = uniform(rng, 0, 19);
    if (tag == 0) {
      tags = "";
    } else if (tag == 1) {
      tags = "\tCB:i:7";
    } else if (tag == 2) {
      tags = "\tCB:Z:NNNN";
    } else {
      tags = "\tCB:Z:" + knownCells()[static_cast<std::size_t>(uniform(rng, 0, 4))];
    }
    std::string qual(static_cast<std::size_t>(shape.queryLength), 'I');
    if (chance(rng, 0.1)) qual = "*";
    if (chance(rng, 0.1))
      for (char& q : qual)
        if (q != '*') q = static_cast<char>('!' + uniform(rng, 0, 40));
    body += "r" + std::to_string(r) + "\t" + std::to_string(flag) + "\t" + contig.name + "\t" +
            std::to_string(pos) + "\t" + std::to_string(mapq) + "\t" + shape.cigar + "\t*\t0\t0\t" +
            randomBases(rng, shape.queryLength) + "\t" + qual + tags + "\n";
    const std::int64_t end = pos + std::max<std::int64_t>(shape.referenceLength, 1) - 1;
    for (std::int64_t landmark : {pos, end, end + 1}) {
      result.landmarks.push_back(landmark);
      result.landmarkContig.push_back(c);
    }
  }
  // In a fresh window an unmapped read, placed at its mate's position, is
  // the first read: an index may leave it out of its linear part.
  if (freshWindows)
    for (std::size_t c = 0; c < result.contigs.size(); ++c)
      for (std::int64_t w = 1; 16384 * w + 200 < result.contigs[c].length; w += 2) {
        const std::int64_t pos = 16384 * w + uniform(rng, 1, 3);
        body += "f" + std::to_string(c) + "_" + std::to_string(w) + "\t4\t" +
                result.contigs[c].name + "\t" + std::to_string(pos) +
                "\t0\t*\t*\t0\t0\tACGTACGT\t*\tCB:Z:AAAA\n";
        for (std::int64_t landmark : {pos, pos + 1}) {
          result.landmarks.push_back(landmark);
          result.landmarkContig.push_back(c);
        }
      }
  // A few reads without a place come last in the file.
  for (int u = 0; u < 3; ++u)
    body += "u" + std::to_string(u) + "\t4\t*\t0\t0\t*\t*\t0\t0\tACGTACGT\t*\tCB:Z:AAAA\n";
  result.sam = header + body;
  return result;
}

// `count` SNPs that mostly walk forward over the reads, and now and then go
// back, repeat a position, change contig, name a contig the BAM lacks
// ("chrZ"), leap far ahead or lie past the contig's end.
inline std::vector<Snp> randomSnps(Rng& rng, const Alignments& alignments, int count) {
  std::vector<Snp> snps;
  std::size_t contig = 0;
  std::int64_t position = 1;
  auto landmark = [&](std::size_t c) {
    for (int attempt = 0; attempt < 20; ++attempt) {
      const auto i = static_cast<std::size_t>(
          uniform(rng, 0, static_cast<std::int64_t>(alignments.landmarks.size()) - 1));
      if (alignments.landmarkContig[i] == c) return alignments.landmarks[i];
    }
    return uniform(rng, 1, alignments.contigs[c].length);
  };
  std::vector<std::vector<std::int64_t>> sorted(alignments.contigs.size());
  for (std::size_t i = 0; i < alignments.landmarks.size(); ++i)
    sorted[alignments.landmarkContig[i]].push_back(alignments.landmarks[i]);
  for (auto& marks : sorted) std::sort(marks.begin(), marks.end());
  for (int i = 0; i < count; ++i) {
    const std::int64_t move = uniform(rng, 0, 99);
    const std::int64_t length = alignments.contigs[contig].length;
    if (move < 50) {
      position += uniform(rng, 0, 40);
    } else if (move < 65) {
      // On to the next place where a read starts or ends.
      const std::vector<std::int64_t>& marks = sorted[contig];
      const auto next = std::upper_bound(marks.begin(), marks.end(), position);
      position = next != marks.end() ? *next : position + uniform(rng, 1, 300);
    } else if (move < 72) {
      position += uniform(rng, 1000, 20000);
    } else if (move < 78) {
      position = std::max<std::int64_t>(1, position - uniform(rng, 1, 3000));
    } else if (move < 82) {
      position = landmark(contig);
    } else if (move < 88) {
      contig = static_cast<std::size_t>(
          uniform(rng, 0, static_cast<std::int64_t>(alignments.contigs.size()) - 1));
      position = landmark(contig);
    } else if (move < 91) {
      snps.push_back({"chrZ", uniform(rng, 1, 5000)});
      continue;
    } else if (move < 93) {
      position = 16384 * uniform(rng, 0, length / 16384) + uniform(rng, 0, 1);
    } else if (move < 95) {
      snps.push_back({alignments.contigs[contig].name,
                      chance(rng, 0.5) ? length + uniform(rng, 0, 2000) : 600000000});
      continue;
    } else if (move < 97) {
      position = 1;
    }
    // The rest repeats the last position.
    position = std::max<std::int64_t>(position, 1);
    snps.push_back({alignments.contigs[contig].name, position});
  }
  return snps;
}

}  // namespace randomcase
