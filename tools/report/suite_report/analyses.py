"""The study analyses written beside haplomap's tables under the same prefix:
the genetic map (Q_map.tsv), crossover interference (Q_interference.tsv) and
transmission distortion (Q_distortion.tsv). Each section is on the page only
when some run holds its table."""

import numpy as np

from . import figures_analyses as figures
from .style import Z95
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


SIMULATED_GAMETES = 20000  # gametes simulated per chromosome for the model's curve
DISTANCE_BINS = 40


def mapOf(run, chrom):
    """(0-based positions, cM there) of a chromosome's map, linear between
    them: the windows of X_map.tsv, else every phased SNP of X_map.map; None
    without either."""
    if run.map is not None:
        t = run.map
        sel = np.asarray(t.text("CHROM")) == chrom
        if not sel.any():
            return None
        order = np.argsort(t.positions("start")[sel], kind="stable")
        start, end = t.positions("start")[sel][order], t.positions("end")[sel][order]
        cM, cum = t.floats("cM")[sel][order], t.floats("cum_cM")[sel][order]
        return np.concatenate((start[:1], end)).astype(float), np.concatenate(([cum[0] - cM[0]], cum))
    if run.plinkMap is not None:
        t = run.plinkMap
        sel = np.asarray(t.text("CHROM")) == chrom
        if not sel.any():
            return None
        order = np.argsort(t.positions("POS")[sel], kind="stable")
        return (t.positions("POS")[sel][order] - 1).astype(float), t.floats("cM")[sel][order]
    return None


def observedDistances(ch, edges, cM):
    """The distances in cM between successive crossovers of each single
    gamete placed on the chromosome (one with a stretch on it), each crossover
    at the middle of its interval on the map, as haplostats measures them;
    and the number of such gametes."""
    placed = np.unique(ch.seg["column"])
    cells = ch.run.gameteCells
    if cells is not None:
        single = cells.ints("column")[np.asarray(cells.text("status")) == "single"]
        placed = placed[np.isin(placed, single)]
    xo = ch.xo
    keep = np.isin(xo["column"], placed)
    column = xo["column"][keep]
    middle = (xo["start"][keep] - 1) / 2 + xo["end"][keep] / 2  # of the interval [start - 1, end)
    g = np.clip(np.interp(middle, edges, cM), cM[0], cM[-1])
    order = np.lexsort((g, column))
    column, g = column[order], g[order]
    same = column[1:] == column[:-1]
    return np.diff(g)[same], int(placed.size)


def simulatedDistances(length, nu, gametes, rng):
    """Distances (Morgans) between successive crossovers that lie inside
    [0, length] for `gametes` gametes of the stationary renewal process with
    Gamma(nu, rate nu) gaps that haplostats fits: the first crossover at the
    equilibrium forward time (a uniform share of a length-biased gap,
    Gamma(nu + 1, rate nu)), those after it one gap apart."""
    position = rng.uniform(size=gametes) * rng.gamma(nu + 1, 1 / nu, size=gametes)
    points = [position]
    while position.min() <= length:
        position = position + rng.gamma(nu, 1 / nu, size=gametes)
        points.append(position)
    points = np.stack(points, axis=1)
    gaps = np.diff(points, axis=1)
    return gaps[points[:, 1:] <= length]


def distanceFigureData(chroms, runs):
    """The observed distances of every chromosome with a map, and the counts
    the fitted model and the model without interference (nu = 1) expect in
    each bin for the same gametes and genetic lengths; None without any
    chromosome to place."""
    fitted = {}  # run -> {CHROM: nu}
    for r in runs:
        if r.interference is not None:
            nu = estimates(r.interference, "nu")
            fitted[id(r)] = {c: v for c, v in zip(r.interference.text("CHROM"), nu) if np.isfinite(v)}
    rows = []
    for ch in chroms:
        m = mapOf(ch.run, ch.chrom)
        nus = fitted.get(id(ch.run), {})
        nu = nus.get("all", nus.get(ch.chrom))  # the pooled fit of its run, else its own
        if m is None or nu is None or not ch.hasData:
            continue
        distances, gametes = observedDistances(ch, *m)
        rows.append((ch.label, (m[1][-1] - m[1][0]) / 100, nu, gametes, distances))
    if not rows:
        return None
    rng = np.random.default_rng(1)
    simulated = [(simulatedDistances(L, nu, SIMULATED_GAMETES, rng), simulatedDistances(L, 1.0, SIMULATED_GAMETES, rng))
                 for _, L, nu, _, _ in rows]
    observed = np.concatenate([d for *_, d in rows])
    top = max([float(observed.max()) if observed.size else 0.0] + [100 * L for _, L, *_ in rows])
    edges = np.linspace(0, max(top, 1e-9), DISTANCE_BINS + 1)
    model = np.zeros(DISTANCE_BINS)
    poisson = np.zeros(DISTANCE_BINS)
    for (_, _, _, gametes, _), (fit, free) in zip(rows, simulated):
        model += np.histogram(100 * fit, bins=edges)[0] * gametes / SIMULATED_GAMETES
        poisson += np.histogram(100 * free, bins=edges)[0] * gametes / SIMULATED_GAMETES
    listed = observed.size <= 100000
    return {
        "edges": edges.tolist(),
        "counts": np.histogram(observed, bins=edges)[0].tolist(),
        "model": model.tolist(),
        "no_interference": poisson.tolist(),
        "distances": {label: d.tolist() for label, *_, d in rows} if listed else None,
        "chromosomes": [{"label": label, "morgans": L, "nu": nu, "gametes": gametes, "distances": int(d.size)}
                        for label, L, nu, gametes, d in rows],
    }


def interferenceSection(runs, chroms):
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
    distances = distanceFigureData(chroms, runs)
    s.data["distance_histogram"] = distances
    if distances is None:
        s.missing("Distances between crossovers: not available, no chromosome has both its map (X_map.tsv or "
                  "X_map.map) and crossovers of single gametes.")
    elif sum(distances["counts"]) == 0:
        s.missing("Distances between crossovers: no single gamete has two crossovers on one chromosome.")
    else:
        s.figure(
            "distances",
            figures.interferenceDistances(distances),
            "The distance in genetic map units between successive crossovers of each single gamete (each "
            "crossover at the middle of its interval), with the counts the fitted gamma renewal process "
            "expects for the same gametes and chromosome lengths (red; simulated, 20 000 gametes per "
            "chromosome, fixed seed), which sees a distance only when both crossovers fall on the chromosome, "
            "and those of the process without interference (ν = 1, grey). With interference short distances "
            "are rare; a good fit follows the bars.",
        )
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
    z = Z95
    with np.errstate(invalid="ignore", divide="ignore"):
        p = np.where(n > 0, k / n, 0.5)
        centre = (p + z * z / (2 * n)) / (1 + z * z / n)
        half = z * np.sqrt(p * (1 - p) / n + z * z / (4 * n * n)) / (1 + z * z / n)
    low = np.where(n > 0, centre - half, 0.0)
    high = np.where(n > 0, centre + half, 1.0)
    return np.clip(low, 0, 1), np.clip(high, 0, 1)


def thresholdP(p, adjusted, level):
    """The raw p at which a window's p_adjusted would be `level`, read off the
    windows' own pairs (the correction is monotone in p): between the windows
    on either side of the level when some lie on each, else through the
    effective number of tests M that fits p_adjusted = 1 - (1 - p)^M (their
    median), else with M the number of windows. Returns (p, how)."""
    p, adjusted = np.asarray(p, dtype=float), np.asarray(adjusted, dtype=float)
    below, above = p[adjusted <= level], p[adjusted > level]
    if below.size and above.size and below.max() < above.min():
        return float(np.sqrt(max(below.max(), 1e-300) * above.min())), "between the windows on either side"
    usable = (p > 0) & (p < 1) & (adjusted > adjusted.min()) & (adjusted < 1)
    if usable.any():
        m = float(np.median(np.log1p(-adjusted[usable]) / np.log1p(-p[usable])))
        how = f"through the effective number of tests ({m:.1f})"
    else:
        m = float(max(p.size, 1))
        how = f"with every window a test ({p.size})"
    return float(-np.expm1(np.log1p(-level) / max(m, 1.0))), how


def shareLines(counts, threshold):
    """For each window's count n of gametes, the share of hap0 beyond which
    the two-sided binomial p (twice the smaller tail) falls to `threshold`:
    halfway between the last count that reaches it and the next; NaN where no
    count does."""
    counts = np.asarray(counts, dtype=np.int64)
    top = int(counts.max()) if counts.size else 0
    logFactorial = np.concatenate(([0.0], np.cumsum(np.log(np.arange(1, top + 1)))))
    low = np.full(counts.shape, np.nan)
    for n in np.unique(counts):
        k = np.arange(n // 2 + 1)
        tail = np.cumsum(np.exp(logFactorial[n] - logFactorial[k] - logFactorial[n - k] - n * np.log(2)))
        reach = np.flatnonzero(np.minimum(1.0, 2 * tail) <= threshold)
        if n > 0 and reach.size:
            low[counts == n] = (reach[-1] + 0.5) / n
    return low, 1 - low


def distortionSection(runs):
    s = Section("distortion", "Transmission distortion")
    panels = []
    rows = []
    every = [(r.distortion.floats("p"), r.distortion.floats("p_adjusted")) for r in runs if r.distortion is not None]
    threshold, how = thresholdP(np.concatenate([e[0] for e in every]), np.concatenate([e[1] for e in every]),
                                SIGNIFICANCE)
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
        lineLow, lineHigh = shareLines(n, threshold)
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
                "line_low": [None if np.isnan(v) else float(v) for v in lineLow],
                "line_high": [None if np.isnan(v) else float(v) for v in lineHigh],
            }
        )
        rows.append([label, number(int(sel.sum())), number(int(significant.sum())),
                     f"{float(adjusted[sel].min()):.3g}" if sel.any() else "–"])
    s.data = {"chromosomes": panels, "level": SIGNIFICANCE, "threshold_p": threshold, "threshold_from": how}
    s.html(table(["chromosome", "windows", f"windows at corrected p < {SIGNIFICANCE:g}", "smallest corrected p"],
                 rows))
    s.figure(
        "distortion",
        figures.distortion(panels, SIGNIFICANCE),
        "The share of single gametes on donor haplotype 0 in each window, with its 95 % band; red windows "
        f"depart from 1:1 at the genome-wide (corrected) {SIGNIFICANCE:g} level. The dashed red lines are, "
        f"approximately, the share beyond which a window's count would be significant at that level: the raw "
        f"p at which p_adjusted is {SIGNIFICANCE:g} ({threshold:.2g}, read off the windows' p and p_adjusted "
        f"{how}), as a share of hap0 by the binomial test at each window's number of gametes. Which "
        "haplotype is called 0 is arbitrary per chromosome, so only the distance from 0.5 counts. A good "
        "study stays near 0.5, inside the lines.",
    )
    return s


def analysisSections(runs, chroms):
    """The sections of the analyses some run holds, in page order; `chroms`
    are haplomap's chromosomes as the haplotype sections read them."""
    built = []
    if any(r.map is not None for r in runs):
        built.append(mapSection(runs))
    if any(r.interference is not None for r in runs):
        built.append(interferenceSection(runs, chroms))
    if any(r.distortion is not None for r in runs):
        built.append(distortionSection(runs))
    return built
