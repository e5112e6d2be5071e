"""The figures of the study analyses: the genetic map and the Marey map,
interference, and transmission distortion."""

import matplotlib.pyplot as plt
import numpy as np

from .style import BAND, HAP0, LINE, MARK, WIDTH, legendOutside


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

def interferenceDistances(d):
    """The distances between successive crossovers of a gamete as bars, with
    the counts the fitted model and the model without interference expect."""
    fig, ax = plt.subplots(figsize=(WIDTH, 3.2))
    edges = np.asarray(d["edges"], dtype=float)
    counts = np.asarray(d["counts"], dtype=float)
    ax.stairs(counts, edges, fill=True, color=BAND, label=f"observed ({int(counts.sum()):,} distances)")
    mids = (edges[:-1] + edges[1:]) / 2
    nus = sorted({round(c["nu"], 2) for c in d["chromosomes"]})
    shown = ", ".join(f"{v:g}" for v in nus[:4]) + (" …" if len(nus) > 4 else "")
    ax.plot(mids, d["model"], color=MARK, lw=1.6, label=f"fitted gamma renewal (ν = {shown})")
    ax.plot(mids, d["no_interference"], color=LINE, lw=1.0, ls="--", label="no interference (ν = 1)")
    ax.set_xlim(0, edges[-1])
    ax.set_ylim(bottom=0)
    ax.set_xlabel("distance between successive crossovers of a gamete (cM)")
    ax.set_ylabel("distances per bin")
    ax.set_title("inter-crossover distances in genetic distance")
    legendOutside(ax)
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
        starts = np.asarray(p["starts"], dtype=float) / 1e6
        ends = np.asarray(p["ends"], dtype=float) / 1e6
        for key in ("line_low", "line_high"):  # over each window, which its own count of gametes sets
            line = np.array([np.nan if v is None else v for v in p[key]], dtype=float)
            drawn = ~np.isnan(line)
            if drawn.any():
                ax.hlines(line[drawn], starts[drawn], ends[drawn], color=MARK, lw=0.9, ls="--", zorder=2,
                          label=f"corrected {level:g} line (approximate)" if key == "line_low" else None)
        ax.axhline(0.5, color=LINE, lw=0.8, ls=":")
        ax.set_xlim(0, right)
        ax.set_ylim(-0.03, 1.03)
        ax.set_ylabel("share on hap 0")
        ax.set_title(p["title"])
        legendOutside(ax)
    axes[-1, 0].set_xlabel("position (Mb)")
    fig.tight_layout()
    return fig
