"""Transmission distortion: single gametes on each donor haplotype at window
centres, a two-sided binomial test against 1:1, and a genome-wide correction
by permutation (each gamete's labels flipped per chromosome at random; the
smallest p over all windows of every chromosome is the statistic)."""

import numpy as np
from scipy.stats import binom

from .genmap import windowEdges


def haplotypesAtCentres(chromosome, centres):
    """Gametes x centres: +1 haplotype 1, -1 haplotype 0, 0 where no segment holds the centre."""
    signs = np.zeros((len(chromosome.gametes), len(centres)), dtype=np.int8)
    for row, column in enumerate(chromosome.gametes):
        for start, end, haplotype in chromosome.segments.get(column, []):
            inside = (centres >= start) & (centres <= end)
            signs[row, inside] = 1 if haplotype == 1 else -1
    return signs


def twoSided(hap0, total):
    """Two-sided binomial p of hap0 of total against one half (symmetric, so twice the smaller tail)."""
    fewer = np.minimum(hap0, total - hap0)
    return np.minimum(1.0, 2 * binom.cdf(fewer, total, 0.5))


def distortion(chromosomes, width, permutations, seed):
    """Rows (CHROM, start, end, hap0, hap1, p, p_adjusted) and the windows at p_adjusted < 0.05."""
    rng = np.random.default_rng(seed)
    windows = []
    smallest = np.ones(permutations)
    for chromosome in chromosomes:
        if not chromosome.gametes:
            continue
        edges = windowEdges(chromosome, width)
        centres = (edges[:-1] + edges[1:]) // 2 + 1  # 1-based POS
        signs = haplotypesAtCentres(chromosome, centres).astype(float)
        total = np.abs(signs).sum(axis=0)
        hap1 = (signs > 0).sum(axis=0)
        hap0 = total - hap1
        p = twoSided(hap0, total)
        for k in range(len(centres)):
            windows.append([chromosome.name, int(edges[k]), int(edges[k + 1]), int(hap0[k]), int(hap1[k]), p[k]])
        # Flipping gamete g turns its +1 into -1: hap1 - hap0 under the flips is flips @ signs.
        for chunk in range(0, permutations, 250):
            n = min(250, permutations - chunk)
            flips = rng.choice(np.array([-1.0, 1.0]), size=(n, len(chromosome.gametes)))
            difference = flips @ signs
            permuted = twoSided((total - difference) / 2, total)
            smallest[chunk:chunk + n] = np.minimum(smallest[chunk:chunk + n], permuted.min(axis=1))
    ordered = np.sort(smallest)
    for w in windows:
        exceeding = np.searchsorted(ordered, w[5] * (1 + 1e-9), side="right")
        w.append((1 + exceeding) / (1 + permutations))
    return windows


def distortionTable(windows):
    lines = ["CHROM\tstart\tend\thap0\thap1\tp\tp_adjusted"]
    for name, start, end, hap0, hap1, p, adjusted in windows:
        lines.append(f"{name}\t{start}\t{end}\t{hap0}\t{hap1}\t{p:.4g}\t{adjusted:.4g}")
    return "\n".join(lines) + "\n"
