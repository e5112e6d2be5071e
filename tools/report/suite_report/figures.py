"""The report's figures. Each drawing function takes the data it shows (made
by sections.py, which also puts that data into the page) and returns a
matplotlib figure; nothing here reads files."""

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402
import numpy as np  # noqa: E402
from matplotlib import ticker  # noqa: E402
from matplotlib.colors import LinearSegmentedColormap  # noqa: E402

matplotlib.rcParams.update(
    {
        "font.size": 9,
        "axes.titlesize": 10,
        "svg.fonttype": "path",  # glyphs as paths: the SVG needs no font
        "svg.hashsalt": "suite-report",  # the same input gives the same SVG
        "axes.spines.top": False,
        "axes.spines.right": False,
        # Names from the data (contigs, samples, barcodes) may hold "$": every
        # text is drawn as written, never as math.
        "text.parse_math": False,
    }
)

HAP0 = "#2b6cb0"  # donor haplotype 0
HAP1 = "#dd8a1e"  # donor haplotype 1
NODATA = "#e6e6e6"
COLOURS = {
    "observed": "#2f855a",
    "inferred": "#805ad5",
    "unknown": "#cbd5e0",
    "single": "#2b6cb0",
    "doublet": "#c53030",
    "sparse": "#dd8a1e",
    "no calls": "#718096",
}
WIDTH = 11.0  # inches at 100 dpi: about the width of a page on screen
DPI = 100
PICTURE_WIDTH = 1000  # pixel columns of the gamete picture
PICTURE_ROWS = 600  # most pixel rows of the gamete picture


def tickLabel(value, _position=None):
    """A tick value written out: 1, 20, 500, 2,000, 1M rather than a power of ten."""
    if value >= 1e6 and value == round(value):
        m = value / 1e6
        return f"{m:,.0f}M" if m == round(m) else f"{m:g}M"
    if value >= 1:
        return f"{value:,.0f}"
    return f"{value:g}"


def logAxis(ax, axis="y"):
    """A log scale with labelled ticks at 1-2-5 steps (1, 10, 100 only over
    more than three decades), after the data are drawn."""
    (ax.set_yscale if axis == "y" else ax.set_xscale)("log")
    low, high = ax.get_ylim() if axis == "y" else ax.get_xlim()
    decades = np.log10(max(high, 1e-300) / max(low, 1e-300))
    target = ax.yaxis if axis == "y" else ax.xaxis
    target.set_major_locator(ticker.LogLocator(base=10, subs=(1.0, 2.0, 5.0) if decades <= 3 else (1.0,)))
    target.set_major_formatter(ticker.FuncFormatter(tickLabel))
    target.set_minor_formatter(ticker.NullFormatter())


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
        ax.set_title(title, loc="left")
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
        ax.plot(ranks, shown, color="#4a5568", lw=1.2, zorder=1)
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
        ax.set_ylabel(label)
        if any(status != "single"):
            ax.legend(frameon=False, fontsize=8)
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
        shared = np.maximum(np.asarray(p["shared"], dtype=float), 0.8)
        agree = np.asarray(p["agreement"], dtype=float)
        qual = np.asarray(p["qualifies"], dtype=bool)
        if len(shared) > 20000:
            ax.hexbin(shared, agree, xscale="log", gridsize=80, bins="log", cmap="Greys", mincnt=1)
        elif (~qual).any():
            ax.scatter(shared[~qual], agree[~qual], s=6, color="#718096", alpha=0.6, label="compared", rasterized=True)
        if qual.any():
            ax.scatter(shared[qual], agree[qual], s=14, color=COLOURS["doublet"], label=f"qualifies ({qual.sum()})")
        for t in p["template_pairs"]:
            ax.scatter([t[0]], [t[1]], s=80, facecolors="none", edgecolors="black", label="pair of the template")
        ax.axvline(min_shared, color="black", lw=0.8, ls="--")
        ax.axhline(1 - max_dissim, color="black", lw=0.8, ls=":")
        ax.axhline(max_dissim, color="black", lw=0.8, ls=":")
        ax.text(min_shared, 1.02, f" {min_shared:,} co-called", fontsize=7, va="bottom")
        top = shared.max() if len(shared) else min_shared
        ax.set_xlim(min(min_shared / 2, shared.min() if len(shared) else min_shared) * 0.8, max(top, min_shared) * 1.6)
        logAxis(ax, "x")
        ax.set_ylim(-0.05, 1.08)
        ax.text(ax.get_xlim()[0], 1 - max_dissim, " 0.99", fontsize=7, ha="left", va="top")
        ax.text(ax.get_xlim()[0], max_dissim, " 0.01", fontsize=7, ha="left", va="bottom")
        ax.set_xlabel("co-called SNPs")
        ax.set_ylabel("share of equal calls")
        ax.set_title(p["title"], loc="left")
        handles, labels = ax.get_legend_handles_labels()
        if handles:
            seen = dict(zip(labels, handles))
            ax.legend(seen.values(), seen.keys(), frameon=False, fontsize=7, loc="center left")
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
            ax.set_title(f"{p['title']}: {title} filling", loc="left")
            ax.legend(frameon=False, fontsize=7, loc="upper right", ncol=3)
        axes[2 * i + 1, 0].set_xlabel("position (Mb)" if p["by_position"] else "SNP row (no positions given)")
    fig.tight_layout()
    return fig


def gametePicture(picture):
    """One row per gamete (rows merged only beyond PICTURE_ROWS gametes), the
    two haplotypes in two colours, every crossover marked."""
    raster = np.asarray(picture["raster"], dtype=float)
    ngametes = picture["gametes"]
    length = (picture["length"] + 1) / 1e6  # pixel x holds positions [x, x + 1) * (length + 1) / width
    height = min(9.0, 1.2 + 0.02 * max(ngametes, 20))
    fig, ax = plt.subplots(figsize=(WIDTH, height))
    cmap = LinearSegmentedColormap.from_list("haplotypes", [HAP0, HAP1])
    cmap.set_bad(NODATA)
    ax.imshow(
        np.ma.masked_invalid(raster),
        cmap=cmap,
        vmin=0,
        vmax=1,
        aspect="auto",
        interpolation="nearest",
        extent=(0, length, picture["span"] - 0.5, -0.5),
    )
    xo = picture["crossover_x"]
    if len(xo):
        ax.scatter(
            np.asarray(xo) / 1e6,
            picture["crossover_row"],
            marker="|",
            s=max(8, 400 / max(ngametes, 1)),
            color="black",
            linewidths=0.8,
        )
    ax.set_xlim(0, length)
    ax.set_ylim(picture["span"] - 0.5, -0.5)
    ax.set_xlabel("position (Mb)")
    ax.set_ylabel("gametes" + (f" ({picture['per_row']} per row)" if picture["per_row"] > 1 else ""))
    ax.set_title(
        f"{picture['title']}: {ngametes:,} gametes, {len(xo):,} crossovers "
        f"(blue haplotype 0, orange haplotype 1, black bars crossovers)",
        loc="left",
    )
    fig.tight_layout()
    return fig


def crossoverCounts(counts, per_chrom):
    """Histogram of crossovers per gamete over all chromosomes, and the mean
    per gamete on each chromosome."""
    fig, axes = plt.subplots(1, 2, figsize=(WIDTH, 3.2), gridspec_kw={"width_ratios": [3, 2]})
    counts = np.asarray(counts, dtype=int)
    top = int(counts.max()) if len(counts) else 0
    axes[0].bar(np.arange(top + 1), np.bincount(counts, minlength=top + 1), color=HAP0, width=0.8)
    axes[0].set_xlabel("crossovers per gamete (all chromosomes)")
    axes[0].set_ylabel("gametes")
    if len(counts):
        axes[0].set_title(f"{len(counts):,} gametes, mean {counts.mean():.2f}", loc="left")
    names = [c[0] for c in per_chrom]
    axes[1].bar(names, [c[1] for c in per_chrom], color=HAP1)
    axes[1].set_ylabel("mean crossovers per gamete")
    axes[1].tick_params(axis="x", rotation=45 if len(names) > 4 else 0)
    fig.tight_layout()
    return fig


def landscape(panels):
    """Crossovers per Mb along each chromosome."""
    n = len(panels)
    fig, axes = plt.subplots(n, 1, figsize=(WIDTH, 1.9 * n + 0.5), squeeze=False)
    for ax, p in zip(axes[:, 0], panels):
        edges = np.asarray(p["edges"], dtype=float) / 1e6
        rate = np.asarray(p["rate"], dtype=float)
        if len(rate):
            ax.stairs(rate, edges, fill=True, color=HAP0, alpha=0.8)
        ax.set_xlim(0, edges[-1] if len(edges) else 1)
        ax.set_ylabel(p["unit"])
        ax.set_title(f"{p['title']}: {p['crossovers']:,} crossovers in bins of {p['bin'] / 1e6:g} Mb", loc="left")
    axes[-1, 0].set_xlabel("position (Mb)")
    fig.tight_layout()
    return fig
