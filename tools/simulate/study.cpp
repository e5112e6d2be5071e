#include "study.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <unordered_set>

#include "random.hpp"

namespace sim {

namespace {

constexpr char kBases[] = "ACGT";

// Stream numbers: each part of the study has its own stream, so that changing
// one option (say the SNP count) leaves the others' draws alone.
enum Stream : std::uint64_t {
  sReference = 1,
  sSnps,
  sBarcodes,
  sDoublets,
  sGametes,
  sCoverage,
  sPhase,
  sGeneticMap,
  sDistortion,
  sDonor,
  sIndelRecords,
  sAneuploid,
  sPoolDonors,
  sPoolGenotypes
};

std::string makeReference(Rng& rng, std::int64_t length) {
  std::string reference(static_cast<std::size_t>(length), 'N');
  std::uint64_t word = 0;
  for (std::int64_t i = 0; i < length; ++i) {
    if (i % 32 == 0) word = rng.next();
    reference[static_cast<std::size_t>(i)] = kBases[word & 3];
    word >>= 2;
  }
  return reference;
}

// Selection sampling: every position is kept with the probability that leaves
// exactly `count` positions, which come out sorted.
std::vector<Snp> makeSnps(Rng& rng, const std::string& reference, std::int64_t count) {
  std::vector<Snp> snps;
  snps.reserve(static_cast<std::size_t>(count));
  const auto length = static_cast<std::int64_t>(reference.size());
  for (std::int64_t pos = 1; pos <= length && static_cast<std::int64_t>(snps.size()) < count;
       ++pos) {
    const auto needed = static_cast<double>(count - static_cast<std::int64_t>(snps.size()));
    if (rng.uniform() * static_cast<double>(length - pos + 1) >= needed) continue;
    Snp snp;
    snp.pos = pos;
    snp.ref = reference[static_cast<std::size_t>(pos - 1)];
    const char* at = std::find(kBases, kBases + 4, snp.ref);
    snp.alt = kBases[(static_cast<std::uint64_t>(at - kBases) + 1 + rng.below(3)) % 4];
    snps.push_back(snp);
  }
  return snps;
}

// Distinct 10x-style barcodes: 16 bases and "-1".
std::vector<std::string> makeBarcodes(Rng& rng, std::int64_t count) {
  std::vector<std::string> barcodes;
  std::unordered_set<std::string> seen;
  while (static_cast<std::int64_t>(barcodes.size()) < count) {
    std::string barcode(16, 'N');
    for (char& c : barcode) c = kBases[rng.below(4)];
    barcode += "-1";
    if (seen.insert(barcode).second) barcodes.push_back(barcode);
  }
  return barcodes;
}

// Crossovers are drawn chromosome by chromosome, each with the given mean:
// uniform positions and a Poisson count, or through the chromosome's map.
// At a distorted stretch the gamete's labels are then swapped along the whole
// chromosome when the haplotype drawn for the stretch's centre says so, which
// leaves its crossovers as they are.
Gamete makeGamete(Rng& rng, Rng& distortionRng, const Study& study, const Options& options) {
  Gamete gamete;
  for (std::size_t c = 0; c < study.chromosomes.size(); ++c) {
    const Chromosome& chromosome = study.chromosomes[c];
    Inheritance inheritance;
    inheritance.startHaplotype = static_cast<int>(rng.below(2));
    if (study.maps.empty()) {
      const std::int64_t n = poisson(rng, options.crossovers);
      for (std::int64_t i = 0; i < n; ++i)
        inheritance.crossovers.push_back(
            2 + static_cast<std::int64_t>(
                    rng.below(static_cast<std::uint64_t>(chromosome.length - 1))));
      std::sort(inheritance.crossovers.begin(), inheritance.crossovers.end());
    } else {
      inheritance.crossovers = drawCrossovers(rng, study.maps[c], options.interference);
    }
    if (study.distortion.chromosome == static_cast<std::int64_t>(c)) {
      const std::int64_t centre = (study.distortion.start + study.distortion.end) / 2;
      const int wanted = distortionRng.chance(options.distortionShare) ? 0 : 1;
      if (haplotypeAt(inheritance, centre) != wanted) inheritance.startHaplotype ^= 1;
    }
    gamete.chromosomes.push_back(std::move(inheritance));
  }
  return gamete;
}

}  // namespace

int haplotypeAt(const Inheritance& inheritance, std::int64_t pos) {
  const auto& crossovers = inheritance.crossovers;
  const auto switches =
      std::upper_bound(crossovers.begin(), crossovers.end(), pos) - crossovers.begin();
  return inheritance.startHaplotype ^ static_cast<int>(switches & 1);
}

std::int64_t chromosomeLength(const Options& options, std::int64_t index) {
  return options.chromLength / options.chromosomes +
         (index < options.chromLength % options.chromosomes);
}

std::int64_t chromosomeSnps(const Options& options, std::int64_t index) {
  return options.snps / options.chromosomes + (index < options.snps % options.chromosomes);
}

const char* kindName(CellKind kind) {
  switch (kind) {
    case CellKind::single:
      return "single";
    case CellKind::doublet:
      return "doublet";
    default:
      return "decoy";
  }
}

Study makeStudy(const Options& options) {
  Study study;
  // One stream each for the references, the SNPs and the phases, drawn
  // chromosome after chromosome, so that one chromosome draws what it
  // always did.
  Rng referenceRng(streamSeed(options.seed, {sReference}));
  Rng snpRng(streamSeed(options.seed, {sSnps}));
  Rng phaseRng(streamSeed(options.seed, {sPhase}));
  for (std::int64_t c = 0; c < options.chromosomes; ++c) {
    Chromosome chromosome;
    chromosome.name = "chr" + std::to_string(c + 1);
    chromosome.length = chromosomeLength(options, c);
    chromosome.reference = makeReference(referenceRng, chromosome.length);
    chromosome.snps = makeSnps(snpRng, chromosome.reference, chromosomeSnps(options, c));
    if (options.randomPhase)
      for (Snp& snp : chromosome.snps) snp.altHaplotype = static_cast<int>(phaseRng.below(2));
    study.chromosomes.push_back(std::move(chromosome));
  }
  // Donor genotypes and VCF indels come last, from streams of their own, so
  // that they change nothing else.
  if (options.nonHet > 0) {
    Rng donorRng(streamSeed(options.seed, {sDonor}));
    for (Chromosome& chromosome : study.chromosomes)
      for (Snp& snp : chromosome.snps)
        if (donorRng.chance(options.nonHet))
          snp.donor = donorRng.chance(0.5) ? Donor::homRef : Donor::homAlt;
  }
  // Other donors of the pool: at each panel SNP het with chance 1/2 (ALT on
  // a random haplotype), else hom-REF or hom-ALT alike.
  if (options.donors > 1) {
    Rng poolRng(streamSeed(options.seed, {sPoolGenotypes}));
    for (Chromosome& chromosome : study.chromosomes)
      for (Snp& snp : chromosome.snps)
        for (std::int64_t d = 1; d < options.donors; ++d) {
          DonorGenotype g;
          g.altHaplotype = static_cast<int>(poolRng.below(2));
          if (poolRng.chance(0.5)) g.donor = poolRng.chance(0.5) ? Donor::homRef : Donor::homAlt;
          snp.otherDonors.push_back(g);
        }
  }
  if (options.vcfIndels > 0) {
    Rng indelRng(streamSeed(options.seed, {sIndelRecords}));
    for (std::int64_t c = 0; c < options.chromosomes; ++c) {
      Chromosome& chromosome = study.chromosomes[static_cast<std::size_t>(c)];
      const std::int64_t count =
          options.vcfIndels / options.chromosomes + (c < options.vcfIndels % options.chromosomes);
      std::unordered_set<std::int64_t> taken;
      for (const Snp& snp : chromosome.snps) taken.insert(snp.pos);
      for (std::int64_t i = 0; i < count; ++i) {
        // Room for a 3-base deletion before the chromosome's end.
        const auto pos = 1 + static_cast<std::int64_t>(
                                 indelRng.below(static_cast<std::uint64_t>(chromosome.length - 3)));
        if (!taken.insert(pos).second) continue;
        IndelRecord record;
        record.pos = pos;
        const auto length = static_cast<std::size_t>(1 + indelRng.below(3));
        const std::string& reference = chromosome.reference;
        record.ref = reference.substr(static_cast<std::size_t>(pos - 1), 1);
        if (indelRng.chance(0.5)) {
          record.ref = reference.substr(static_cast<std::size_t>(pos - 1), length + 1);
          record.alt = record.ref.substr(0, 1);
        } else {
          record.alt = record.ref;
          for (std::size_t k = 0; k < length; ++k) record.alt += kBases[indelRng.below(4)];
        }
        chromosome.indels.push_back(std::move(record));
      }
      std::sort(chromosome.indels.begin(), chromosome.indels.end(),
                [](const IndelRecord& a, const IndelRecord& b) { return a.pos < b.pos; });
    }
  }
  if (usesGeneticMap(options)) {
    Rng mapRng(streamSeed(options.seed, {sGeneticMap}));
    for (const Chromosome& chromosome : study.chromosomes)
      study.maps.push_back(makeGeneticMap(mapRng, chromosome.length, options));
  }
  study.distortion = distortionStretch(options);

  const std::int64_t decoyCount = options.decoyRate > 0 ? options.decoys : 0;
  Rng barcodeRng(streamSeed(options.seed, {sBarcodes}));
  std::vector<std::string> barcodes = makeBarcodes(barcodeRng, options.cells + decoyCount);

  // The doublets: a random choice of round(cells * share) of the listed cells.
  std::vector<std::int64_t> order(static_cast<std::size_t>(options.cells));
  std::iota(order.begin(), order.end(), 0);
  const auto doubletCount = std::min<std::int64_t>(
      options.cells, std::llround(static_cast<double>(options.cells) * options.doublets));
  std::vector<bool> isDoublet(order.size(), false);
  Rng doubletRng(streamSeed(options.seed, {sDoublets}));
  for (std::int64_t i = 0; i < doubletCount; ++i) {
    const auto j = i + static_cast<std::int64_t>(
                           doubletRng.below(static_cast<std::uint64_t>(options.cells - i)));
    std::swap(order[static_cast<std::size_t>(i)], order[static_cast<std::size_t>(j)]);
    isDoublet[static_cast<std::size_t>(order[static_cast<std::size_t>(i)])] = true;
  }

  Rng gameteRng(streamSeed(options.seed, {sGametes}));
  Rng coverageRng(streamSeed(options.seed, {sCoverage}));
  Rng distortionRng(streamSeed(options.seed, {sDistortion}));
  const double sigma = options.coverageSpread;
  double cellDepth = 0;  // summed coverage of all listed gametes
  for (std::int64_t i = 0; i < options.cells; ++i) {
    Cell cell;
    cell.barcode = barcodes[static_cast<std::size_t>(i)];
    cell.kind = isDoublet[static_cast<std::size_t>(i)] ? CellKind::doublet : CellKind::single;
    const int gametes = cell.kind == CellKind::doublet ? 2 : 1;
    for (int g = 0; g < gametes; ++g)
      cell.gametes.push_back(makeGamete(gameteRng, distortionRng, study, options));
    // A mean-preserving log-normal factor; sigma 0 gives every cell the same depth.
    cell.coverage = options.coverage;
    if (sigma > 0) cell.coverage *= std::exp(sigma * normal(coverageRng) - sigma * sigma / 2);
    cellDepth += cell.coverage * gametes;
    study.cells.push_back(std::move(cell));
  }

  // Each listed cell's donor, drawn uniformly; decoys are the first donor's.
  if (options.donors > 1) {
    Rng donorOfCellRng(streamSeed(options.seed, {sPoolDonors}));
    for (Cell& cell : study.cells)
      cell.donor =
          static_cast<int>(donorOfCellRng.below(static_cast<std::uint64_t>(options.donors)));
  }

  // Aneuploid gametes: a random chromosome of a single cell gained or lost.
  if (options.aneuploid > 0) {
    Rng aneuploidRng(streamSeed(options.seed, {sAneuploid}));
    for (Cell& cell : study.cells) {
      if (cell.kind != CellKind::single || !aneuploidRng.chance(options.aneuploid)) continue;
      const auto c = aneuploidRng.below(static_cast<std::uint64_t>(options.chromosomes));
      cell.gametes[0].chromosomes[c].copies = aneuploidRng.chance(0.5) ? 2 : 0;
    }
  }

  // Decoys share out the requested part of all reads.
  for (std::int64_t i = 0; i < decoyCount; ++i) {
    Cell decoy;
    decoy.barcode = barcodes[static_cast<std::size_t>(options.cells + i)];
    decoy.kind = CellKind::decoy;
    decoy.gametes.push_back(makeGamete(gameteRng, distortionRng, study, options));
    decoy.coverage =
        options.decoyRate / (1 - options.decoyRate) * cellDepth / static_cast<double>(decoyCount);
    study.decoys.push_back(std::move(decoy));
  }
  return study;
}

}  // namespace sim
