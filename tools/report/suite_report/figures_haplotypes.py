"""The figures of haplomap's tables: the gamete picture, crossovers per
gamete, the recombination landscape with its Poisson bands, the phasing
summary, the discordance and the crossover intervals."""

import math

import matplotlib.pyplot as plt
import numpy as np
from matplotlib import ticker

from .style import (BAND, COLOURS, HAP0, HAP1, LINE, MARK, NODATA, WIDTH, Z95, legendOutside, logAxis, logBins,
                    rgb, tickLabel)

PICTURE_WIDTH = 1000  # pixel columns of the gamete picture
PICTURE_ROWS = 600  # most pixel rows of the gamete picture


def gametePicture(picture):
    """One row per gamete (rows merged only beyond PICTURE_ROWS gametes), the
    two haplotypes in two colours, every crossover a black pixel column in its
    row: one image at the picture's own resolution (drawn unscaled into the
    SVG), so its cost does not grow with the gametes or the crossovers."""
    raster = np.asarray(picture["raster"], dtype=float)
    ngametes = picture["gametes"]
    length = (picture["length"] + 1) / 1e6  # pixel x holds positions [x, x + 1) * (length + 1) / width
    height = min(9.0, 1.2 + 0.02 * max(ngametes, 20))
    fig, ax = plt.subplots(figsize=(WIDTH, height))
    share = np.nan_to_num(raster)[:, :, None]
    image = rgb(HAP0) * (1 - share) + rgb(HAP1) * share
    image[np.isnan(raster)] = rgb(NODATA)
    xo = np.asarray(picture["crossover_x"], dtype=float)
    if xo.size and raster.size:
        x = np.clip(np.floor(xo / (picture["length"] + 1) * raster.shape[1]).astype(np.int64), 0, raster.shape[1] - 1)
        image[np.asarray(picture["crossover_row"]) // picture["per_row"], x] = 0.0
    image = np.round(image * 255).astype(np.uint8)  # drawn as bytes, never resampled in floating point
    ax.imshow(image, aspect="auto", interpolation="none", extent=(0, length, picture["span"] - 0.5, -0.5))
    ax.set_xlim(0, length)
    ax.set_ylim(picture["span"] - 0.5, -0.5)
    # about one label per third of an inch of rows, so that a few gametes' labels do not collide
    ax.yaxis.set_major_locator(ticker.MaxNLocator(nbins=max(2, int((height - 0.9) * 3)), integer=True))
    ax.set_xlabel("position (Mb)")
    ax.set_ylabel("gametes" + (f" ({picture['per_row']} per row)" if picture["per_row"] > 1 else ""))
    ax.set_title(
        f"{picture['title']}: {ngametes:,} gametes, {xo.size:,} crossovers "
        f"(blue haplotype 0, orange haplotype 1, black bars crossovers)"
    )
    fig.tight_layout()
    return fig

def poissonBounds(k, target):
    """For each count in k (at least 0), the mean whose P(X <= k) is `target`,
    by bisection on every count at once (the CDF falls as the mean grows)."""
    k = np.asarray(k, dtype=float)
    i = np.arange(int(k.max()) + 1 if k.size else 1, dtype=float)
    logFactorial = np.array([math.lgamma(v + 1) for v in i])
    inside = i[None, :] <= k[:, None]
    low, high = np.zeros(k.shape), k + 20.0 + 10.0 * np.sqrt(k + 1)
    for _ in range(60):
        mid = (low + high) / 2
        terms = np.exp(i[None, :] * np.log(mid)[:, None] - mid[:, None] - logFactorial[None, :])
        above = np.where(inside, terms, 0.0).sum(axis=1) > target
        low, high = np.where(above, mid, low), np.where(above, high, mid)
    return (low + high) / 2

def poissonBand(n):
    """The exact (Garwood) 95 % bounds of a Poisson mean from each count in n;
    above 200, Wilson and Hilferty's cube-root form, which is then as good."""
    n = np.asarray(n, dtype=np.int64)
    ks, where = np.unique(n, return_inverse=True)
    low, high = np.zeros(ks.shape), np.zeros(ks.shape)
    big = ks > 200
    k = ks[big].astype(float)
    low[big] = k * (1 - 1 / (9 * k) - Z95 / (3 * np.sqrt(k))) ** 3
    m = k + 1
    high[big] = m * (1 - 1 / (9 * m) + Z95 / (3 * np.sqrt(m))) ** 3
    small = ~big
    if small.any():
        high[small] = poissonBounds(ks[small], 0.025)
        positive = small & (ks > 0)
        low[positive] = poissonBounds(ks[positive] - 1, 0.975)
    return low[where].reshape(n.shape), high[where].reshape(n.shape)

def crossoverCounts(counts, per_chrom):
    """Histogram of crossovers per gamete over all chromosomes, and the mean
    per gamete on each chromosome with its 95 % interval."""
    fig, axes = plt.subplots(1, 2, figsize=(WIDTH, 3.2), gridspec_kw={"width_ratios": [3, 2]})
    counts = np.asarray(counts, dtype=int)
    top = int(counts.max()) if len(counts) else 0
    axes[0].bar(np.arange(top + 1), np.bincount(counts, minlength=top + 1), color=HAP0, width=0.8)
    axes[0].set_xlabel("crossovers per gamete (all chromosomes)")
    axes[0].set_ylabel("gametes")
    axes[0].yaxis.set_major_locator(ticker.MaxNLocator(integer=True))
    axes[0].xaxis.set_major_locator(ticker.MaxNLocator(integer=True))
    if len(counts):
        half = Z95 * counts.std(ddof=1) / np.sqrt(len(counts)) if len(counts) > 1 else 0.0
        axes[0].set_title(f"{len(counts):,} gametes, mean {counts.mean():.2f} ± {half:.2f} (95 %)")
    names = [c[0] for c in per_chrom]
    means = [c[1] for c in per_chrom]
    halves = [c[2] for c in per_chrom]
    axes[1].bar(names, means, yerr=halves, color=HAP1, ecolor=LINE, capsize=3)
    axes[1].set_ylabel("mean crossovers per gamete")
    axes[1].set_title("per chromosome, with 95 % intervals")
    axes[1].tick_params(axis="x", rotation=45 if len(names) > 4 else 0)
    fig.tight_layout()
    return fig

def landscape(panels):
    """Crossovers per Mb per gamete along each chromosome with the 95 % band of
    each bin's count; one bin width and one scale for every chromosome."""
    n = len(panels)
    fig, axes = plt.subplots(n, 1, figsize=(WIDTH, 1.9 * n + 0.5), squeeze=False, sharex=True, sharey=True)
    right = max([float(p["edges"][-1]) / 1e6 for p in panels if len(p["edges"])] + [1e-6])
    for ax, p in zip(axes[:, 0], panels):
        edges = np.asarray(p["edges"], dtype=float) / 1e6
        rate = np.asarray(p["rate"], dtype=float)
        if len(rate):
            if "low" in p:
                ax.stairs(np.asarray(p["high"], dtype=float), edges, baseline=np.asarray(p["low"], dtype=float),
                          fill=True, color=BAND, alpha=0.6, label="95 % band", zorder=1)
            ax.stairs(rate, edges, color=HAP0, lw=1.2, label="rate", zorder=2)
        ax.set_xlim(0, right)
        ax.set_ylabel(p["unit"])
        ax.set_title(f"{p['title']}: {p['crossovers']:,} crossovers in bins of {p['bin'] / 1e6:g} Mb")
    legendOutside(axes[0, 0])
    axes[-1, 0].set_xlabel("position (Mb)")
    fig.tight_layout()
    return fig

def phasing(blocks, confidence):
    """Lengths of the runs of consecutive phased SNPs, and the share of phased
    SNPs at or above each confidence."""
    fig, axes = plt.subplots(1, 2, figsize=(WIDTH, 3.2))
    lengths = np.asarray(blocks, dtype=float)
    lengths = lengths[lengths > 0]
    if lengths.size:
        axes[0].hist(lengths, bins=logBins(lengths), color=HAP0)
        logAxis(axes[0], "x")
    axes[0].set_xlabel("phased run length (bp, first to last SNP)")
    axes[0].set_ylabel("runs")
    axes[0].yaxis.set_major_locator(ticker.MaxNLocator(integer=True))
    axes[0].set_title("runs of consecutive phased SNPs")
    c = np.sort(np.asarray(confidence, dtype=float))
    if c.size:
        x = np.linspace(0.5, 1.0, 501)
        axes[1].plot(x, 1 - np.searchsorted(c, x, side="left") / c.size, color=LINE)
    axes[1].set_xlim(0.5, 1.0)
    axes[1].set_ylim(0, 1.02)
    axes[1].set_xlabel("confidence of the phase")
    axes[1].set_ylabel("share of phased SNPs at or above")
    axes[1].set_title("confidence of the phase")
    fig.tight_layout()
    return fig

def discordance(cells):
    """Each cell's share of informative SNPs against its path, by the SNPs it
    was seen at, coloured by its status."""
    fig, ax = plt.subplots(figsize=(WIDTH, 3.4))
    snps = np.maximum(np.asarray(cells["snps_observed"], dtype=float), 0.8)
    value = np.asarray(cells["discordance"], dtype=float)
    status = np.asarray(cells["status"])
    for st in ("single", "sparse", "doublet"):
        sel = status == st
        if sel.any():
            ax.scatter(snps[sel], value[sel], s=10, color=COLOURS[st], alpha=0.7, label=f"{st} ({sel.sum():,})",
                       rasterized=bool(sel.sum() > 5000))
    if len(snps):
        ax.set_xlim(snps.min() * 0.8, snps.max() * 1.25)
        logAxis(ax, "x")
    ax.set_ylim(-0.02, max(0.55, float(value.max()) + 0.02) if len(value) else 0.55)
    ax.set_xlabel("SNPs the cell has reads at")
    ax.set_ylabel("discordance with its path")
    ax.set_title("per-gamete discordance (doublets lie near 0.5, good single gametes near 0)")
    legendOutside(ax)
    fig.tight_layout()
    return fig

def intervalWidths(widths, medians):
    """Histogram of the crossover intervals' widths (last SNP before to first
    after), on a log scale, with each chromosome's median."""
    fig, ax = plt.subplots(figsize=(WIDTH, 3.2))
    w = np.asarray(widths, dtype=float)
    w = w[w > 0]
    if w.size:
        ax.hist(w, bins=logBins(w), color=HAP0, label=f"all ({w.size:,})")
        ax.axvline(np.median(w), color=MARK, lw=1.2, label=f"median {tickLabel(np.median(w))} bp")
        logAxis(ax, "x")
    ax.set_xlabel("crossover interval width (bp)")
    ax.set_ylabel("crossovers")
    ax.yaxis.set_major_locator(ticker.MaxNLocator(integer=True))
    shown = ", ".join(f"{n} median {tickLabel(m)} bp" for n, m in medians[:6]) + (" …" if len(medians) > 6 else "")
    ax.set_title("how finely the crossovers are placed: " + shown)
    legendOutside(ax)
    fig.tight_layout()
    return fig
