"""The report's figures. Each drawing function takes the data it shows (made
by sections.py, which also puts that data into the page) and returns a
matplotlib figure; nothing here reads files."""

import io
import math

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402
import numpy as np  # noqa: E402
from matplotlib import ticker  # noqa: E402
from matplotlib.colors import LinearSegmentedColormap  # noqa: E402

# One style for every figure of the page.
matplotlib.rcParams.update(
    {
        "font.size": 9,
        "axes.titlesize": 10,
        "axes.titlelocation": "left",
        "axes.labelsize": 9,
        "legend.fontsize": 8,
        "legend.frameon": False,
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
LINE = "#4a5568"  # curves, and the one colour of a single series
BAND = "#90cdf4"  # 95 % bands and error bars
MARK = "#c53030"  # what stands out: doublets, significant windows
COLOURS = {
    "observed": "#2f855a",
    "inferred": "#805ad5",
    "unknown": "#f6ad55",  # light orange: stands out from both others and the white behind
    "single": HAP0,
    "doublet": MARK,
    "sparse": HAP1,
    "no calls": "#718096",
}
WIDTH = 11.0  # inches: about the width of a page on screen
DPI = 200  # the PNG files' resolution, fit for print
PICTURE_WIDTH = 1000  # pixel columns of the gamete picture
PICTURE_ROWS = 600  # most pixel rows of the gamete picture
Z95 = 1.959964  # the normal quantile of a two-sided 95 % interval


def render(fig):
    """The figure's PNG and SVG bytes (without the dates and versions that
    would make the same input give other bytes); the figure is closed."""
    out = []
    for fmt in ("png", "svg"):
        buf = io.BytesIO()
        fig.savefig(buf, format=fmt, dpi=DPI, metadata={"Software": None} if fmt == "png" else {"Date": None})
        out.append(buf.getvalue())
    plt.close(fig)
    return tuple(out)


def legendOutside(ax, **kw):
    """The legend right of the axes, where it covers no data."""
    handles, labels = ax.get_legend_handles_labels()
    if handles:
        seen = dict(zip(labels, handles))
        ax.legend(seen.values(), seen.keys(), loc="upper left", bbox_to_anchor=(1.01, 1.0), borderaxespad=0, **kw)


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
    more than three and a half decades), after the data are drawn."""
    (ax.set_yscale if axis == "y" else ax.set_xscale)("log")
    ax.autoscale_view(scalex=axis == "x", scaley=axis == "y")  # limits on the log scale (kept when set by hand)
    low, high = ax.get_ylim() if axis == "y" else ax.get_xlim()
    decades = np.log10(max(high, 1e-300) / max(low, 1e-300))
    target = ax.yaxis if axis == "y" else ax.xaxis
    target.set_major_locator(ticker.LogLocator(base=10, subs=(1.0, 2.0, 5.0) if decades <= 3.5 else (1.0,), numticks=40))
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
        f"(blue haplotype 0, orange haplotype 1, black bars crossovers)"
    )
    fig.tight_layout()
    return fig


def poissonCdf(k, mean):
    """P(X <= k) for X Poisson with the given mean (k >= 0)."""
    terms = np.exp(np.arange(k + 1) * np.log(mean) - mean - np.array([math.lgamma(i + 1) for i in range(k + 1)]))
    return float(terms.sum())


def poissonBound(k, target):
    """The mean whose P(X <= k) is `target`, by bisection (the CDF falls as the mean grows)."""
    low, high = 0.0, k + 20.0 + 10.0 * np.sqrt(k + 1)
    for _ in range(60):
        mid = (low + high) / 2
        if poissonCdf(k, mid) > target:
            low = mid
        else:
            high = mid
    return (low + high) / 2


def poissonBand(n):
    """The exact (Garwood) 95 % bounds of a Poisson mean from each count in n;
    above 200, Wilson and Hilferty's cube-root form, which is then as good."""
    n = np.asarray(n, dtype=np.int64)
    low = np.zeros(n.shape)
    high = np.zeros(n.shape)
    for k in np.unique(n):
        k = int(k)
        if k > 200:
            lo = k * (1 - 1 / (9 * k) - Z95 / (3 * np.sqrt(k))) ** 3
            m = k + 1
            hi = m * (1 - 1 / (9 * m) + Z95 / (3 * np.sqrt(m))) ** 3
        else:
            lo = poissonBound(k - 1, 0.975) if k > 0 else 0.0
            hi = poissonBound(k, 0.025)
        low[n == k] = lo
        high[n == k] = hi
    return low, high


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


def logBins(values, count=40):
    """Bin edges evenly spaced on a log scale over positive values (at least
    a factor of 10 wide, so that one value alone gets readable ticks)."""
    low, high = float(values.min()), float(values.max())
    centre = np.sqrt(low * high)
    low, high = min(low, centre / np.sqrt(10)), max(high * 1.0001, centre * np.sqrt(10))
    return np.logspace(np.log10(low), np.log10(high), count)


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


def geneticMap(panels):
    """cM/Mb in each window of each chromosome with its 95 % band, on one scale."""
    n = len(panels)
    fig, axes = plt.subplots(n, 1, figsize=(WIDTH, 1.9 * n + 0.5), squeeze=False, sharex=True, sharey=True)
    right = max([float(p["edges"][-1]) / 1e6 for p in panels if len(p["edges"])] + [1e-6])
    for ax, p in zip(axes[:, 0], panels):
        starts = np.asarray(p["starts"], dtype=float) / 1e6
        ends = np.asarray(p["ends"], dtype=float) / 1e6
        for i in range(len(starts)):  # windows may leave gaps, so each is its own step
            ax.fill_between([starts[i], ends[i]], p["low"][i], p["high"][i], color=BAND, alpha=0.6, lw=0,
                            label="95 % band" if i == 0 else None, zorder=1)
            ax.plot([starts[i], ends[i]], [p["cM_per_Mb"][i]] * 2, color=HAP0, lw=1.4,
                    label="cM/Mb" if i == 0 else None, zorder=2)
        ax.set_xlim(0, right)
        ax.set_ylim(bottom=0)
        ax.set_ylabel("cM/Mb")
        ax.set_title(f"{p['title']}: {p['cum_cM'][-1] if p['cum_cM'] else 0:.1f} cM in {len(starts):,} windows")
    legendOutside(axes[0, 0])
    axes[-1, 0].set_xlabel("position (Mb)")
    fig.tight_layout()
    return fig


def marey(panels):
    """Genetic position against physical position, one line per chromosome."""
    fig, ax = plt.subplots(figsize=(WIDTH, 3.8))
    for p in panels:
        if not p["starts"]:
            continue
        x = np.concatenate(([p["starts"][0]], p["ends"])) / 1e6
        y = np.concatenate(([p["cum_cM"][0] - p["cM"][0]], p["cum_cM"]))
        ax.plot(x, y, marker="o", ms=2.5, lw=1.2, label=p["title"])
    ax.set_xlim(left=0)
    ax.set_ylim(bottom=0)
    ax.set_xlabel("physical position (Mb)")
    ax.set_ylabel("genetic position (cM)")
    ax.set_title("Marey map")
    legendOutside(ax)
    fig.tight_layout()
    return fig


def interference(fits):
    """Each chromosome's fitted gamma shape with its bounds, the pooled fit
    last, and the line of no interference."""
    shown = [f for f in fits if f["nu"] is not None]
    fig, ax = plt.subplots(figsize=(WIDTH, max(1.6, 0.3 * len(shown) + 1.0)))
    y = np.arange(len(shown))[::-1]
    for yi, f in zip(y, shown):
        high = f["high"] if f["high"] not in (None, "inf") else None
        low = f["low"] if f["low"] is not None else f["nu"]
        colour = MARK if f["pooled"] else HAP0
        right = high if high is not None else max(f["nu"] * 4, 1.0)
        ax.plot([low, right], [yi, yi], color=colour, lw=1.6, ls="-" if high is not None else "--")
        ax.plot([f["nu"]], [yi], "o", color=colour, ms=5)
    ax.axvline(1.0, color=LINE, lw=0.8, ls=":")
    ax.text(1.0, len(shown) - 0.4, " ν = 1: no interference", fontsize=7, va="bottom")
    ax.set_yticks(y)
    ax.set_yticklabels([f["label"] for f in shown])
    ax.set_ylim(-0.7, len(shown) - 0.1)
    ax.set_xlim(left=0)
    ax.set_xlabel("gamma shape ν (95 % bounds; dashed: no upper bound found)")
    ax.set_title("crossover interference")
    fig.tight_layout()
    return fig


def distortion(panels, level):
    """The share of gametes on haplotype 0 along each chromosome with its
    band, and the windows significant at the corrected level marked."""
    n = len(panels)
    fig, axes = plt.subplots(n, 1, figsize=(WIDTH, 1.7 * n + 0.6), squeeze=False, sharex=True, sharey=True)
    right = max([float(p["ends"][-1]) / 1e6 for p in panels if p["ends"]] + [1e-6])
    for ax, p in zip(axes[:, 0], panels):
        mids = (np.asarray(p["starts"], dtype=float) + np.asarray(p["ends"], dtype=float)) / 2e6
        share = np.array([np.nan if v is None else v for v in p["share"]], dtype=float)
        ax.fill_between(mids, p["low"], p["high"], color=BAND, alpha=0.6, lw=0, label="95 % band", zorder=1)
        ax.plot(mids, share, color=HAP0, lw=1.2, marker="o", ms=2.5, label="share on haplotype 0", zorder=2)
        sig = np.asarray(p["significant"], dtype=bool)
        if sig.any():
            ax.scatter(mids[sig], share[sig], s=28, color=MARK, zorder=3,
                       label=f"corrected p < {level:g} ({int(sig.sum())})")
        ax.axhline(0.5, color=LINE, lw=0.8, ls=":")
        ax.set_xlim(0, right)
        ax.set_ylim(0, 1)
        ax.set_ylabel("share on hap 0")
        ax.set_title(p["title"])
        legendOutside(ax)
    axes[-1, 0].set_xlabel("position (Mb)")
    fig.tight_layout()
    return fig
