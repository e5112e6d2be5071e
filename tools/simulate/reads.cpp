#include "reads.hpp"

#include <algorithm>

#include "random.hpp"

namespace sim {

namespace {

constexpr char kBases[] = "ACGT";
constexpr std::uint64_t kChunkStream = 101;

constexpr std::uint32_t kMatch = 0;  // BAM cigar op codes
constexpr std::uint32_t kInsertion = 1;
constexpr std::uint32_t kDeletion = 2;
constexpr std::uint32_t kSoftClip = 4;

// Possible read starts: 0 .. length - readLength - kMaxDeletion.
std::int64_t startCount(std::int64_t length, const Options& options) {
  return length - options.readLength - kMaxDeletion + 1;
}

char otherBase(Rng& rng, char base) {
  const char* at = std::find(kBases, kBases + 4, base);
  return kBases[(static_cast<std::uint64_t>(at - kBases) + 1 + rng.below(3)) % 4];
}

char randomBase(Rng& rng) {
  return kBases[rng.below(4)];
}

// Base qualities: most bases high (binned like modern instruments), some
// spread over 8..18 so that they fall on both sides of the limit 13.
char baseQuality(Rng& rng, double lowRate) {
  if (rng.chance(lowRate)) return static_cast<char>(8 + rng.below(11));
  const double u = rng.uniform();
  return static_cast<char>(u < 0.75 ? 37 : u < 0.9 ? 30 : 25);
}

std::uint32_t cigarOp(std::int64_t length, std::uint32_t op) {
  return static_cast<std::uint32_t>(length) << 4 | op;
}

// The read's shape: clip, then aligned bases split by at most one indel.
struct ReadShape {
  std::int64_t clip = 0;
  bool clipLeft = false;
  std::uint32_t indel = kMatch;  // kInsertion, kDeletion, or kMatch for none
  std::int64_t indelLength = 0;
  std::int64_t before = 0;   // aligned bases before the indel
  std::int64_t aligned = 0;  // aligned (M) bases in all
  bool indelAtSnp = false;
};

// First SNP at or after the 1-based position.
std::size_t firstSnpFrom(const std::vector<Snp>& snps, std::int64_t pos) {
  return static_cast<std::size_t>(
      std::lower_bound(snps.begin(), snps.end(), pos,
                       [](const Snp& snp, std::int64_t p) { return snp.pos < p; }) -
      snps.begin());
}

ReadShape drawShape(Rng& rng, std::int64_t pos, const Chromosome& chromosome,
                    const Options& options) {
  ReadShape shape;
  const std::int64_t length = options.readLength;
  if (rng.chance(options.clipRate)) {
    shape.clip = 1 + static_cast<std::int64_t>(rng.below(static_cast<std::uint64_t>(
                         std::max<std::int64_t>(1, std::min<std::int64_t>(20, length / 4)))));
    shape.clipLeft = rng.chance(0.5);
  }
  const std::int64_t queryAligned = length - shape.clip;
  shape.aligned = queryAligned;
  if (!rng.chance(options.indelRate)) return shape;
  const bool deletion = rng.chance(0.5);
  const auto indelLength = 1 + static_cast<std::int64_t>(rng.below(3));
  const std::int64_t aligned = deletion ? queryAligned : queryAligned - indelLength;
  if (aligned < 16) return shape;  // too short to hold an indel away from its ends
  shape.indel = deletion ? kDeletion : kInsertion;
  shape.indelLength = indelLength;
  shape.aligned = aligned;
  // Some indels are put on a SNP: a deletion covering it, or an insertion
  // right before its base; the others anywhere at least 5 bases inside.
  if (rng.chance(0.3)) {
    const std::int64_t low = pos + 1 + 5 + kMaxDeletion;  // 1-based, keeps `before` >= 5
    const std::int64_t high = pos + 1 + aligned - 6;
    const std::size_t first = firstSnpFrom(chromosome.snps, low);
    const std::size_t last = firstSnpFrom(chromosome.snps, high + 1);
    if (first < last) {
      const std::int64_t snp0 =
          chromosome.snps[first + rng.below(last - first)].pos - 1;  // 0-based SNP base
      shape.before = snp0 - pos;
      if (deletion)
        shape.before -=
            static_cast<std::int64_t>(rng.below(static_cast<std::uint64_t>(indelLength)));
      shape.indelAtSnp = true;
      return shape;
    }
  }
  shape.before = 5 + static_cast<std::int64_t>(rng.below(static_cast<std::uint64_t>(aligned - 9)));
  return shape;
}

// The molecule a read comes from: a chromosome copy of a gamete of a donor;
// `flip` 1 stands for the other homolog of a gained chromosome.
struct Molecule {
  const Inheritance* inheritance = nullptr;
  int flip = 0;
  int donor = 0;
};

// Appends the molecule's bases of reference positions [from, to) (0-based).
void appendAligned(std::string& bases, std::int64_t from, std::int64_t to,
                   const Chromosome& chromosome, const Molecule& molecule) {
  const std::vector<Snp>& snps = chromosome.snps;
  std::size_t snp = firstSnpFrom(snps, from + 1);
  for (std::int64_t p = from; p < to; ++p) {
    char base = chromosome.reference[static_cast<std::size_t>(p)];
    if (snp < snps.size() && snps[snp].pos == p + 1) {
      base =
          snps[snp].base(haplotypeAt(*molecule.inheritance, p + 1) ^ molecule.flip, molecule.donor);
      ++snp;
    }
    bases.push_back(base);
  }
}

}  // namespace

std::vector<Source> makeSources(const Study& study) {
  std::vector<Source> sources;
  for (const auto* cells : {&study.cells, &study.decoys})
    for (const Cell& cell : *cells)
      for (const Gamete& gamete : cell.gametes)
        sources.push_back(Source{&cell, &gamete, cell.coverage});
  return sources;
}

std::int64_t chunkCount(const Chromosome& chromosome, const Options& options) {
  return (startCount(chromosome.length, options) + kChunkLength - 1) / kChunkLength;
}

std::vector<ReadStart> chunkStarts(const std::vector<Source>& sources, const Chromosome& chromosome,
                                   std::size_t index, const Options& options, std::int64_t chunk,
                                   std::int64_t stream) {
  const std::int64_t possible = startCount(chromosome.length, options);
  // Reads per base of coverage, spread over the possible starts.
  const double perStart = static_cast<double>(chromosome.length) /
                          static_cast<double>(options.readLength) / static_cast<double>(possible);
  const std::int64_t begin = chunk * kChunkLength;
  const std::int64_t end = std::min(begin + kChunkLength, possible);
  Rng rng(streamSeed(options.seed, {kChunkStream, static_cast<std::uint64_t>(stream)}));
  std::vector<ReadStart> starts;
  for (std::size_t s = 0; s < sources.size(); ++s) {
    const int copies = sources[s].gamete->chromosomes[index].copies;
    const double startsPerBase = sources[s].coverage * perStart * (copies == 1 ? 1.0 : copies);
    const std::int64_t n = poisson(rng, startsPerBase * static_cast<double>(end - begin));
    for (std::int64_t k = 0; k < n; ++k) {
      ReadStart start;
      start.pos =
          begin + static_cast<std::int64_t>(rng.below(static_cast<std::uint64_t>(end - begin)));
      start.source = static_cast<std::uint32_t>(s);
      start.serial = static_cast<std::uint32_t>(k);
      start.seed = rng.next();
      starts.push_back(start);
    }
  }
  std::sort(starts.begin(), starts.end(), [](const ReadStart& a, const ReadStart& b) {
    if (a.pos != b.pos) return a.pos < b.pos;
    if (a.source != b.source) return a.source < b.source;
    return a.serial < b.serial;
  });
  return starts;
}

int makeReads(const ReadStart& start, const std::vector<Source>& sources, const Study& study,
              std::int32_t chromosomeIndex, const Options& options, SimRead out[2],
              ReadCounts& counts) {
  Rng rng(start.seed);
  const Source& source = sources[start.source];
  const bool decoy = source.cell->kind == CellKind::decoy;
  const Chromosome& chromosome = study.chromosomes[static_cast<std::size_t>(chromosomeIndex)];
  const Source* origin = &source;
  // An ambient read keeps its cell's barcode and shows a random listed
  // gamete (listed cells' sources come before the decoys').
  bool ambient = false;
  if (options.ambient > 0 && !decoy && rng.chance(options.ambient)) {
    const auto listed = static_cast<std::uint64_t>(
        std::partition_point(sources.begin(), sources.end(),
                             [](const Source& s) { return s.cell->kind != CellKind::decoy; }) -
        sources.begin());
    origin = &sources[rng.below(listed)];
    ambient = true;
  }
  Molecule molecule;
  molecule.inheritance = &origin->gamete->chromosomes[static_cast<std::size_t>(chromosomeIndex)];
  molecule.donor = origin->cell->donor;
  // A gained chromosome's reads come from either homolog.
  if (molecule.inheritance->copies == 2 && rng.chance(0.5)) molecule.flip = 1;

  SimRead read;
  read.tid = chromosomeIndex;
  read.pos = start.pos;
  read.flag = rng.chance(0.5) ? 0x10 : 0;
  read.mapq = rng.chance(options.lowMapqRate) ? static_cast<std::uint8_t>(rng.below(20)) : 60;
  if (decoy || !rng.chance(options.noCbRate)) read.barcode = source.cell->barcode;

  const ReadShape shape = drawShape(rng, start.pos, chromosome, options);
  // The molecule's true bases, before sequencing errors.
  std::string bases;
  bases.reserve(static_cast<std::size_t>(options.readLength));
  if (shape.clip && shape.clipLeft) {
    for (std::int64_t i = 0; i < shape.clip; ++i) bases.push_back(randomBase(rng));
    read.cigar.push_back(cigarOp(shape.clip, kSoftClip));
  }
  if (shape.indel == kMatch) {
    appendAligned(bases, start.pos, start.pos + shape.aligned, chromosome, molecule);
    read.cigar.push_back(cigarOp(shape.aligned, kMatch));
  } else {
    const std::int64_t split = start.pos + shape.before;
    appendAligned(bases, start.pos, split, chromosome, molecule);
    read.cigar.push_back(cigarOp(shape.before, kMatch));
    read.cigar.push_back(cigarOp(shape.indelLength, shape.indel));
    std::int64_t resume = split;
    if (shape.indel == kInsertion) {
      for (std::int64_t i = 0; i < shape.indelLength; ++i) bases.push_back(randomBase(rng));
    } else {
      resume += shape.indelLength;
    }
    const std::int64_t after = shape.aligned - shape.before;
    appendAligned(bases, resume, resume + after, chromosome, molecule);
    read.cigar.push_back(cigarOp(after, kMatch));
  }
  if (shape.clip && !shape.clipLeft) {
    for (std::int64_t i = 0; i < shape.clip; ++i) bases.push_back(randomBase(rng));
    read.cigar.push_back(cigarOp(shape.clip, kSoftClip));
  }

  const int copies = rng.chance(options.dupRate) ? 2 : 1;
  for (int c = 0; c < copies; ++c) {
    SimRead& copy = out[c];
    copy = read;
    if (c == 1) copy.flag |= 0x400;
    copy.seq = bases;
    copy.qual.resize(bases.size());
    for (std::size_t i = 0; i < bases.size(); ++i) {
      if (rng.chance(options.errorRate)) copy.seq[i] = otherBase(rng, bases[i]);
      copy.qual[i] = baseQuality(rng, options.lowBaseqRate);
    }
    ++counts.reads;
    counts.duplicates += c;
    counts.lowMapq += read.mapq < 20;
    counts.noBarcode += read.barcode.empty();
    counts.decoy += decoy;
    counts.softClipped += shape.clip > 0;
    counts.insertions += shape.indel == kInsertion;
    counts.deletions += shape.indel == kDeletion;
    counts.indelsAtSnp += shape.indelAtSnp;
    counts.ambient += ambient;
  }
  return copies;
}

}  // namespace sim
