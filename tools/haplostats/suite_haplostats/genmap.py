"""The genetic map: crossovers of single gametes counted in windows."""

from dataclasses import dataclass

import numpy as np
from scipy.stats import chi2, poisson

CROSSOVERS_PER_WINDOW = 30


@dataclass
class ChromosomeMap:
    name: str
    edges: np.ndarray  # window edges, 0-based; window k is [edges[k], edges[k + 1])
    crossovers: np.ndarray  # crossovers per window (intervals shared by overlap)
    exposure: np.ndarray  # per window, the gametes in which a crossover there could be seen

    @property
    def cM(self):
        return 100.0 * self.crossovers / self.exposure

    @property
    def cumulative(self):
        """cM at every edge, 0 at the first."""
        return np.concatenate([[0.0], np.cumsum(self.cM)])

    def at(self, positions):
        """cM at 0-based positions, linear between the edges."""
        return np.interp(np.asarray(positions, dtype=float), self.edges, self.cumulative)


def span(chromosome):
    """The stretch a gamete's crossovers can be seen in: first to last phased SNP, 0-based half-open."""
    return chromosome.first - 1, chromosome.last


def windowEdges(chromosome, width):
    """Equal windows of about `width` bases over the chromosome's span."""
    begin, end = span(chromosome)
    count = max(1, int(round((end - begin) / width)))
    return np.unique(np.round(np.linspace(begin, end, count + 1)).astype(np.int64))


def dataWidth(chromosomes):
    """A window width that gives about CROSSOVERS_PER_WINDOW crossovers per window."""
    bases = sum(span(c)[1] - span(c)[0] for c in chromosomes if c.gametes)
    crossovers = sum(len(c.crossovers) for c in chromosomes if c.gametes)
    return bases * CROSSOVERS_PER_WINDOW / crossovers


def shareOverWindows(edges, start, end):
    """Each window's share of a crossover in [start, end) (0-based), by overlap."""
    if end <= start:
        share = np.zeros(len(edges) - 1)
        k = min(max(np.searchsorted(edges, start, side="right") - 1, 0), len(share) - 1)
        share[k] = 1
        return share
    overlap = np.clip(np.minimum(edges[1:], end) - np.maximum(edges[:-1], start), 0, None)
    total = overlap.sum()
    if total == 0:  # outside the span: to the nearest window
        share = np.zeros(len(edges) - 1)
        share[0 if end <= edges[0] else -1] = 1
        return share
    return overlap / total


def exposure(chromosome, edges, density, minRun, points=256):
    """Per window, the expected number of placed gametes that would show a crossover there.

    A crossover is seen only with at least minRun informative SNPs of the
    gamete on each side of it before the chromosome's ends (haplomap's
    --min-run); a gamete with reads at a share rho of the SNPs has a Poisson
    number of them, mean rho times the phased SNPs between. Gametes are
    grouped by rho (64 groups on a log scale) and each window is sampled at
    up to `points` SNPs."""
    rho = np.array([density.get(column, 0.0) for column in chromosome.gametes])
    # A gamete without a known density counts as exposed everywhere.
    exposed = np.full(len(edges) - 1, float(np.sum(rho <= 0)))
    rho = rho[rho > 0]
    if len(rho) == 0:
        return exposed
    counts, bounds = np.histogram(np.log(rho), bins=64)
    centres = np.exp((bounds[:-1] + bounds[1:]) / 2)[counts > 0]
    counts = counts[counts > 0]
    n = len(chromosome.phased)
    for k in range(len(edges) - 1):
        first, last = np.searchsorted(chromosome.phased - 1, [edges[k], edges[k + 1]])
        snps = np.unique(np.linspace(first, max(first, last - 1), points).astype(np.int64))
        left = centres[:, None] * snps[None, :]
        right = centres[:, None] * (n - snps)[None, :]
        seen = poisson.sf(minRun - 1, left) * poisson.sf(minRun - 1, right)
        exposed[k] += float(counts @ seen.mean(axis=1))
    return exposed


def makeMap(chromosome, width, density, minRun):
    edges = windowEdges(chromosome, width)
    counts = np.zeros(len(edges) - 1)
    for _, start, end, _ in chromosome.crossovers:
        counts += shareOverWindows(edges, start - 1, end)
    exposed = np.maximum(exposure(chromosome, edges, density, minRun), 1e-9)
    return ChromosomeMap(chromosome.name, edges, counts, exposed)


def poissonBounds(count, level=0.95):
    """Garwood's interval of a Poisson mean from a (possibly fractional) count."""
    alpha = 1 - level
    count = np.asarray(count, dtype=float)
    low = np.where(count > 0, chi2.ppf(alpha / 2, 2 * np.maximum(count, 1e-300)) / 2, 0.0)
    high = chi2.ppf(1 - alpha / 2, 2 * count + 2) / 2
    return low, high


def mapTable(maps):
    lines = ["CHROM\tstart\tend\tcM\tcum_cM\tcM_per_Mb\tlow\thigh"]
    for m in maps:
        megabases = np.diff(m.edges) / 1e6
        low, high = poissonBounds(m.crossovers)
        scale = 100.0 / m.exposure / megabases
        cumulative = m.cumulative
        for k in range(len(m.edges) - 1):
            lines.append(f"{m.name}\t{m.edges[k]}\t{m.edges[k + 1]}\t{m.cM[k]:.4f}\t{cumulative[k + 1]:.4f}\t"
                         f"{m.cM[k] / megabases[k]:.4f}\t{low[k] * scale[k]:.4f}\t{high[k] * scale[k]:.4f}")
    return "\n".join(lines) + "\n"


def plinkMap(maps, chromosomes):
    """The map at every phased SNP in PLINK's .map layout: CHROM, id, cM, POS."""
    lines = []
    for m, chromosome in zip(maps, chromosomes):
        cM = m.at(chromosome.phased - 1)
        for pos, value in zip(chromosome.phased, cM):
            lines.append(f"{m.name}\t{m.name}:{pos}\t{value:.6f}\t{pos}")
    return "\n".join(lines) + ("\n" if lines else "")
