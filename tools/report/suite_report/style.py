"""The one style of the report's figures: matplotlib's settings, the
colours and sizes, and the helpers every figure uses for its axes."""

import matplotlib

matplotlib.use("Agg")
import numpy as np  # noqa: E402
from matplotlib import ticker  # noqa: E402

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
Z95 = 1.959964  # the normal quantile of a two-sided 95 % interval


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

def logBins(values, count=40):
    """Bin edges evenly spaced on a log scale over positive values (at least
    a factor of 10 wide, so that one value alone gets readable ticks)."""
    low, high = float(values.min()), float(values.max())
    centre = np.sqrt(low * high)
    low, high = min(low, centre / np.sqrt(10)), max(high * 1.0001, centre * np.sqrt(10))
    return np.logspace(np.log10(low), np.log10(high), count)

def rgb(colour):
    return np.array(matplotlib.colors.to_rgb(colour))
