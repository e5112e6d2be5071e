"""The figures of snptally's run and of the template pipeline (anchorpick,
gapfill). Each drawing function takes the data it shows (made by the
sections, which also put that data into the page) and returns a matplotlib
figure; nothing here reads files. The haplotype figures are in
figures_haplotypes.py, the study analyses' in figures_analyses.py."""

import matplotlib
import matplotlib.pyplot as plt
import numpy as np
from matplotlib import ticker

from .style import COLOURS, LINE, WIDTH, legendOutside, logAxis


def barsByFate(title_counts):
    """Horizontal bars, one panel per (title, [(fate, count)...])."""
    n = len(title_counts)
    heights = [max(1.2, 0.32 * len(c) + 0.7) for _, c in title_counts]
    fig, axes = plt.subplots(n, 1, figsize=(WIDTH * 0.8, sum(heights)), gridspec_kw={"height_ratios": heights})
    axes = np.atleast_1d(axes)
    for ax, (title, counts) in zip(axes, title_counts):
        names = [c[0] for c in counts][::-1]
        values = [c[1] for c in counts][::-1]
        colours = [COLOURS["observed"] if c[2] else "#a0aec0" for c in counts][::-1]
        ax.barh(names, values, color=colours)
        top = max(values) if values and max(values) > 0 else 1
        for y, v in enumerate(values):
            ax.text(v + top * 0.01, y, f"{v:,}", va="center", fontsize=8)
        ax.set_xlim(0, top * 1.15)
        ax.set_title(title)
    fig.tight_layout()
    return fig

def cellQuality(cells):
    """Reads counted and SNPs called per cell, each sorted high to low, with
    doublets, sparse cells and cells without calls marked."""
    fig, axes = plt.subplots(1, 2, figsize=(WIDTH, 3.6))
    for ax, key, label in ((axes[0], "reads", "read–SNP pairs counted"), (axes[1], "snps", "SNPs called")):
        values = np.asarray(cells[key], dtype=float)
        order = np.argsort(-values, kind="stable")
        ranks = np.arange(1, len(values) + 1)
        logScale = len(values) > 0 and values.max() > 0
        shown = np.maximum(values[order], 0.8) if logScale else values[order]  # zeros stay visible on a log scale
        ax.plot(ranks, shown, color=LINE, lw=1.2, zorder=1)
        status = np.asarray(cells["flag"])[order]
        for flag in ("doublet", "sparse", "no calls"):
            sel = status == flag
            if sel.any():
                ax.scatter(ranks[sel], shown[sel], s=12, color=COLOURS[flag], label=f"{flag} ({sel.sum()})", zorder=2)
        if logScale:
            logAxis(ax, "y")
        else:
            ax.set_ylim(-0.05, 1)
        ax.set_xlabel("cells, sorted")
        ax.xaxis.set_major_locator(ticker.MaxNLocator(integer=True))
        ax.set_ylabel(label)
        if any(status != "single"):
            ax.legend(loc="upper right")  # cells are sorted high to low: the upper right is empty
    fig.tight_layout()
    return fig

def pairPanels(panels, min_shared, max_dissim):
    """Co-called SNPs against agreement of every compared pair, per run."""
    n = len(panels)
    cols = min(n, 3)
    rows = (n + cols - 1) // cols
    fig, axes = plt.subplots(rows, cols, figsize=(WIDTH, 3.4 * rows), squeeze=False)
    for ax in axes.flat[n:]:
        ax.set_visible(False)
    for ax, p in zip(axes.flat, panels):
        summary = p["summary"]
        qualShared, qualAgreement = p["qualified"]
        if p["every"] is None:  # too many pairs to draw one by one: their density
            d = summary.density.astype(float)
            d[d == 0] = np.nan
            ax.pcolormesh(10.0 ** summary.SHARED_EDGES, summary.AGREEMENT_EDGES, d.T, cmap="Greys",
                          norm=matplotlib.colors.LogNorm(), rasterized=True)
        else:
            shared = np.maximum(np.asarray(p["every"][0], dtype=float), 0.8)
            agree = np.asarray(p["every"][1], dtype=float)
            qual = np.asarray(p["every"][2], dtype=bool)
            if (~qual).any():
                ax.scatter(shared[~qual], agree[~qual], s=6, color=LINE, alpha=0.6, label="compared",
                           rasterized=True)
        if len(qualShared):
            ax.scatter(np.maximum(qualShared, 0.8), qualAgreement, s=14, color=COLOURS["doublet"],
                       label=f"qualifies ({len(qualShared):,})")
        for t in p["template_pairs"]:
            ax.scatter([t[0]], [t[1]], s=80, facecolors="none", edgecolors="black", label="pair of the template")
        ax.axvline(min_shared, color="black", lw=0.8, ls="--")
        ax.axhline(1 - max_dissim, color="black", lw=0.8, ls=":")
        ax.axhline(max_dissim, color="black", lw=0.8, ls=":")
        ax.text(min_shared, 1.02, f" {min_shared:,} co-called", fontsize=7, va="bottom")
        top = summary.high if summary.high is not None else min_shared
        bottom = max(summary.low, 0.8) if summary.low is not None else min_shared
        ax.set_xlim(min(min_shared / 2, bottom) * 0.8, max(top, min_shared) * 1.6)
        logAxis(ax, "x")
        ax.set_ylim(-0.05, 1.08)
        ax.text(ax.get_xlim()[0], 1 - max_dissim, " 0.99", fontsize=7, ha="left", va="top")
        ax.text(ax.get_xlim()[0], max_dissim, " 0.01", fontsize=7, ha="left", va="bottom")
        ax.set_xlabel("co-called SNPs")
        ax.set_ylabel("share of equal calls")
        ax.set_title(p["title"])
        handles, labels = ax.get_legend_handles_labels()
        if handles:  # below the axes: the pairs may lie anywhere inside
            seen = dict(zip(labels, handles))
            ax.legend(seen.values(), seen.keys(), loc="upper left", bbox_to_anchor=(0, -0.22), ncol=2)
    fig.tight_layout()
    return fig

def gapfillTracks(panels):
    """The template's calls along each chromosome: before filling (observed or
    not) and after (observed, inferred, unknown), as shares per bin."""
    n = len(panels)
    fig, axes = plt.subplots(2 * n, 1, figsize=(WIDTH, 1.5 * 2 * n + 0.6), squeeze=False)
    for i, p in enumerate(panels):
        # without positions the SNPs are placed by their row in the matrix
        edges = np.asarray(p["edges"], dtype=float) / (1e6 if p["by_position"] else 1)
        mids = (edges[:-1] + edges[1:]) / 2
        obs = np.asarray(p["observed"], dtype=float)
        inf = np.asarray(p["inferred"], dtype=float)
        unk = np.asarray(p["unknown"], dtype=float)
        tot = np.maximum(obs + inf + unk, 1)
        for ax, stages, title in (
            (axes[2 * i, 0], (("observed", obs), ("unknown", inf + unk)), "before"),
            (axes[2 * i + 1, 0], (("observed", obs), ("inferred", inf), ("unknown", unk)), "after"),
        ):
            bottom = np.zeros(len(mids))
            for name, values in stages:
                share = values / tot
                ax.stairs(bottom + share, edges, baseline=bottom, fill=True, color=COLOURS[name], label=name)
                bottom = bottom + share
            ax.set_xlim(0, edges[-1] if len(edges) else 1)
            ax.set_ylim(0, 1)
            ax.set_ylabel("share of SNPs")
            ax.set_title(f"{p['title']}: {title} filling")
            legendOutside(ax)
        axes[2 * i + 1, 0].set_xlabel("position (Mb)" if p["by_position"] else "SNP row (no positions given)")
    fig.tight_layout()
    return fig
