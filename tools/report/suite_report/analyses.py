"""The study analyses written beside haplomap's tables under the same prefix:
the genetic map (Q_map.tsv), crossover interference (Q_interference.tsv) and
transmission distortion (Q_distortion.tsv). Each section is on the page only
when some run holds its table."""

import numpy as np

from . import figures
from .inputs import fail
from .sections import Section, chromLabel, number, table

SIGNIFICANCE = 0.05  # the genome-wide level a distorted window is marked at


def checkWindows(t):
    """Windows are 0-based half-open and not empty."""
    start, end = t.positions("start"), t.positions("end")
    bad = np.flatnonzero(end <= start)
    if bad.size:
        fail(t.path, int(bad[0]) + 2, "end is not after start")
    return start, end


def estimates(t, name):
    """A column of estimates, at least 0 ('inf' for an unbounded one), where
    'n/a' (no estimate) becomes NaN."""
    text = np.asarray(t.text(name))
    out = np.full(len(text), np.nan)
    for i, v in enumerate(text):
        if v == "n/a":
            continue
        try:
            out[i] = float(v)
        except ValueError:
            fail(t.path, i + 2, f"{name} '{v}' is not a number")
        if np.isnan(out[i]) or out[i] < 0:
            fail(t.path, i + 2, f"{name} '{v}' is not a number of at least 0")
    return out


def jsonNumber(v):
    """None for no estimate, the text 'inf' for an unbounded one (JSON has neither)."""
    if np.isnan(v):
        return None
    return "inf" if np.isinf(v) else float(v)


def byChromosome(runs, key):
    """(run, chromosome, row selection) for each chromosome of each run's table, in file order."""
    for r in runs:
        t = getattr(r, key)
        if t is None:
            continue
        names = np.asarray(t.text("CHROM"))
        for chrom in dict.fromkeys(names.tolist()):
            yield r, t, chrom, names == chrom


def mapSection(runs):
    s = Section("map", "Genetic map")
    panels = []
    rows = []
    for r, t, chrom, sel in byChromosome(runs, "map"):
        start, end = checkWindows(t)
        values = {k: t.floats(k)[sel] for k in ("cM", "cum_cM", "cM_per_Mb", "low", "high")}
        order = np.argsort(start[sel], kind="stable")
        st, en = start[sel][order], end[sel][order]
        label = chromLabel(r, chrom)
        panel = {
            "title": label,
            "edges": np.concatenate((st[:1], en)).tolist() if st.size else [],
            "starts": st.tolist(),
            "ends": en.tolist(),
            **{k: v[order].tolist() for k, v in values.items()},
        }
        panels.append(panel)
        length = float(en.max() - st.min()) if st.size else 0.0
        total = float(values["cum_cM"][order][-1]) if st.size else 0.0
        rows.append([label, number(int(st.size)), f"{total:.1f}", f"{length / 1e6:.2f}",
                     f"{total / (length / 1e6):.2f}" if length else "–"])
    s.data = {"chromosomes": panels}
    s.html(table(["chromosome", "windows", "length (cM)", "span (Mb)", "mean cM/Mb"], rows))
    s.figure(
        "map",
        figures.geneticMap(panels),
        "cM/Mb in each window with its 95 % band. A good map is smooth at the scale of a few windows, with "
        "bands that do not all reach 0; a band as wide as the rate means too few crossovers per window.",
    )
    s.figure(
        "marey",
        figures.marey(panels),
        "Marey map: the genetic position (cum_cM) against the physical one. A good map rises steadily; "
        "flat stretches are cold regions (often a centromere), steep ones hot.",
    )
    return s


def interferenceSection(runs):
    s = Section("interference", "Crossover interference")
    rows = []
    fits = []
    pooled = sum(1 for r in runs if r.interference is not None and "all" in set(r.interference.text("CHROM")))
    for r in runs:
        t = r.interference
        if t is None:
            continue
        gametes, distances = t.ints("gametes"), t.ints("distances")
        nu, low, high = (estimates(t, k) for k in ("nu", "low", "high"))
        for i, chrom in enumerate(t.text("CHROM")):
            label = ("all" + (f" ({r.name or r.arg})" if pooled > 1 else "")) if chrom == "all" else chromLabel(r, chrom)
            fit = {
                "label": label,
                "gametes": int(gametes[i]),
                "distances": int(distances[i]),
                "nu": jsonNumber(nu[i]),
                "low": jsonNumber(low[i]),
                "high": jsonNumber(high[i]),
                "pooled": chrom == "all",
            }
            fits.append(fit)
            shown = "n/a" if fit["nu"] is None else f"{fit['nu']:.2f}"
            upper = "no bound found" if np.isinf(high[i]) else f"{high[i]:g}"
            bounds = "–" if fit["nu"] is None else f"{low[i]:g} to {upper}"
            rows.append([label, number(fit["gametes"]), number(fit["distances"]), shown, bounds])
    s.data = {"fits": fits}
    s.html(table(["chromosome", "gametes", "distances", "gamma shape ν", "95 % bounds"], rows))
    if not any(f["nu"] is not None for f in fits):
        s.missing("Crossover interference: no chromosome had crossovers to fit a shape to.")
        return s
    s.figure(
        "interference",
        figures.interference(fits),
        "The gamma shape ν of the distances between a gamete's successive crossovers, in genetic distance, "
        "with its 95 % bounds: ν = 1 is no interference, larger ν spaces crossovers more evenly. A good "
        "study has narrow bounds on the pooled fit, and chromosomes that agree within theirs.",
    )
    return s


def wilson(k, n):
    """The 95 % Wilson interval of a share k / n (0 to 1 for n = 0)."""
    k = np.asarray(k, dtype=float)
    n = np.asarray(n, dtype=float)
    z = figures.Z95
    with np.errstate(invalid="ignore", divide="ignore"):
        p = np.where(n > 0, k / n, 0.5)
        centre = (p + z * z / (2 * n)) / (1 + z * z / n)
        half = z * np.sqrt(p * (1 - p) / n + z * z / (4 * n * n)) / (1 + z * z / n)
    low = np.where(n > 0, centre - half, 0.0)
    high = np.where(n > 0, centre + half, 1.0)
    return np.clip(low, 0, 1), np.clip(high, 0, 1)


def distortionSection(runs):
    s = Section("distortion", "Transmission distortion")
    panels = []
    rows = []
    for r, t, chrom, sel in byChromosome(runs, "distortion"):
        start, end = checkWindows(t)
        hap0, hap1 = t.ints("hap0"), t.ints("hap1")
        for name, v in (("hap0", hap0), ("hap1", hap1)):
            bad = np.flatnonzero(v < 0)
            if bad.size:
                fail(t.path, int(bad[0]) + 2, f"{name} '{v[bad[0]]}' is negative")
        adjusted = t.floats("p_adjusted")
        bad = np.flatnonzero(~((adjusted >= 0) & (adjusted <= 1)))
        if bad.size:
            fail(t.path, int(bad[0]) + 2, f"p_adjusted '{t.text('p_adjusted')[bad[0]]}' is not between 0 and 1")
        order = np.argsort(start[sel], kind="stable")
        a, b = hap0[sel][order], hap1[sel][order]
        n = a + b
        low, high = wilson(a, n)
        with np.errstate(invalid="ignore", divide="ignore"):
            share = np.where(n > 0, a / np.maximum(n, 1), np.nan)
        significant = adjusted[sel][order] < SIGNIFICANCE
        label = chromLabel(r, chrom)
        panels.append(
            {
                "title": label,
                "starts": start[sel][order].tolist(),
                "ends": end[sel][order].tolist(),
                "share": [None if np.isnan(v) else float(v) for v in share],
                "low": low.tolist(),
                "high": high.tolist(),
                "significant": significant.tolist(),
                "p_adjusted": adjusted[sel][order].tolist(),
            }
        )
        rows.append([label, number(int(sel.sum())), number(int(significant.sum())),
                     f"{float(adjusted[sel].min()):.3g}" if sel.any() else "–"])
    s.data = {"chromosomes": panels, "level": SIGNIFICANCE}
    s.html(table(["chromosome", "windows", f"windows at corrected p < {SIGNIFICANCE:g}", "smallest corrected p"],
                 rows))
    s.figure(
        "distortion",
        figures.distortion(panels, SIGNIFICANCE),
        "The share of single gametes on donor haplotype 0 in each window, with its 95 % band; red windows "
        f"depart from 1:1 at the genome-wide (corrected) {SIGNIFICANCE:g} level. Which haplotype is called 0 "
        "is arbitrary per chromosome, so only the distance from 0.5 counts. A good study stays near 0.5.",
    )
    return s


def analysisSections(runs):
    """The sections of the analyses some run holds, in page order."""
    built = []
    if any(r.map is not None for r in runs):
        built.append(mapSection(runs))
    if any(r.interference is not None for r in runs):
        built.append(interferenceSection(runs))
    if any(r.distortion is not None for r in runs):
        built.append(distortionSection(runs))
    return built
