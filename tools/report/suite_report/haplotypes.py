"""The haplotype sections: the gamete picture of each chromosome, crossovers
per gamete and the recombination landscape, from haplomap's tables."""

import numpy as np

from . import figures
from .inputs import fail
from .sections import MAX_LISTED_CROSSOVERS, Section, chromLabel, missingLine, number, table

class Chromosome:
    def __init__(self, label):
        self.label = label
        self.seg = []  # (column, start, end, haplotype)
        self.xo = []  # (column, barcode, start, end, hap_before, hap_after, support)
        self.length = 0


def checkHaplotypes(table, *names):
    """Haplotypes are 0 or 1, and a stretch does not end before it starts."""
    for name in names:
        bad = np.flatnonzero((table.ints(name) != 0) & (table.ints(name) != 1))
        if bad.size:
            fail(table.path, int(bad[0]) + 2, f"{name} '{table.text(name)[bad[0]]}' is neither 0 nor 1")
    bad = np.flatnonzero(table.positions("end") < table.positions("start"))
    if bad.size:
        fail(table.path, int(bad[0]) + 2, "end lies before start")


def collectChromosomes(runs):
    chroms = {}
    for r in runs:
        keys = {}
        if r.segments is not None:
            t = r.segments
            checkHaplotypes(t, "haplotype")
            for c, chrom, a, b, h in zip(
                t.ints("column"), t.text("CHROM"), t.positions("start"), t.positions("end"), t.ints("haplotype")
            ):
                keys.setdefault(chrom, (r.name or r.arg, chrom))
                chroms.setdefault(keys[chrom], Chromosome(chromLabel(r, chrom))).seg.append((int(c), int(a), int(b), int(h)))
        if r.crossovers is not None:
            t = r.crossovers
            checkHaplotypes(t, "hap_before", "hap_after")
            for row in zip(
                t.ints("column"),
                t.text("barcode"),
                t.text("CHROM"),
                t.positions("start"),
                t.positions("end"),
                t.ints("hap_before"),
                t.ints("hap_after"),
                t.text("support"),
            ):
                chrom = row[2]
                keys.setdefault(chrom, (r.name or r.arg, chrom))
                ch = chroms.setdefault(keys[chrom], Chromosome(chromLabel(r, chrom)))
                ch.xo.append((int(row[0]), row[1], int(row[3]), int(row[4]), int(row[5]), int(row[6]), row[7]))
        if r.haplotypes is not None:
            t = r.haplotypes
            ch_names = np.asarray(t.text("CHROM"))
            pos = t.positions("POS")
            for chrom, key in keys.items():
                sel = ch_names == chrom
                if sel.any():
                    chroms[key].length = max(chroms[key].length, int(pos[sel].max()))
    # The same chromosome name from two directories keeps both, told apart by directory.
    labels = [c.label for c in chroms.values()]
    for key, c in chroms.items():
        if labels.count(c.label) > 1:
            c.label = f"{key[0]} {c.label}"
    for c in chroms.values():
        ends = [s[2] for s in c.seg] + [x[3] for x in c.xo]
        c.length = max([c.length, 1] + ends)
    return list(chroms.values())


def pixelOf(positions, length, width):
    """The pixel column, of `width` over positions 0 to `length`, of each position."""
    if (length + 1) * width < 2**62:  # exact in whole numbers
        return (positions * width) // (length + 1)
    return np.floor(positions.astype(float) / (length + 1) * width).astype(np.int64)


def picture(ch):
    """The gamete picture of one chromosome at screen resolution: pixel rows of
    whole gametes, each pixel the share of haplotype 1 over the phased stretches
    it holds (NaN where none), and every crossover with its gamete's row."""
    # Rows ordered by the haplotype a gamete starts on, then by its first
    # crossover, so that alike gametes lie together (also when rows merge).
    first = {}
    for c, start, _, h in sorted(ch.seg, key=lambda s: s[1]):
        first.setdefault(c, [h, float("inf")])
    for c, _, start, end, before, _, _ in sorted(ch.xo, key=lambda x: x[2]):
        f = first.setdefault(c, [before, float("inf")])
        f[1] = min(f[1], (start + end) / 2)
    gametes = sorted(first, key=lambda c: (first[c][0], first[c][1], c))
    index = {c: i for i, c in enumerate(gametes)}
    n = len(gametes)
    rows = min(n, figures.PICTURE_ROWS)
    per_row = -(-n // rows) if rows else 1
    rows = -(-n // per_row) if n else 0
    width = figures.PICTURE_WIDTH
    cover = np.zeros((rows, width + 1))
    hap1 = np.zeros((rows, width + 1))
    if ch.seg:
        seg = np.asarray(ch.seg, dtype=np.int64)
        r = np.array([index[c] for c in seg[:, 0]]) // per_row
        x0 = np.clip(pixelOf(seg[:, 1], ch.length, width), 0, width - 1)
        x1 = np.clip(pixelOf(seg[:, 2], ch.length, width), 0, width - 1) + 1
        # difference arrays: +1 at a stretch's first pixel, -1 after its last
        np.add.at(cover, (r, x0), 1)
        np.add.at(cover, (r, x1), -1)
        np.add.at(hap1, (r, x0), seg[:, 3])
        np.add.at(hap1, (r, x1), -seg[:, 3])
        cover = np.cumsum(cover, axis=1)[:, :width]
        hap1 = np.cumsum(hap1, axis=1)[:, :width]
    else:
        cover = cover[:, :width]
        hap1 = hap1[:, :width]
    with np.errstate(invalid="ignore", divide="ignore"):
        raster = np.where(cover > 0, hap1 / np.maximum(cover, 1), np.nan)
    xo = sorted(ch.xo, key=lambda x: (index[x[0]], x[2]))
    return {
        "title": ch.label,
        "gametes": n,
        "length": ch.length,
        "per_row": per_row,
        "span": rows * per_row,  # gamete rows the raster covers (the last pixel row may be part empty)
        "raster": raster,
        "crossover_x": [(x[2] + x[3]) / 2 for x in xo],
        "crossover_row": [index[x[0]] for x in xo],
        "columns": gametes,
        "crossovers": [list(x) for x in xo],
    }


def runs_of(row):
    """Run-length form of one picture row: [[value, pixels], ...], value null for no data."""
    out = []
    for v in row:
        v = None if np.isnan(v) else round(float(v), 3)
        if out and out[-1][0] == v:
            out[-1][1] += 1
        else:
            out.append([v, 1])
    return out


def niceBin(length):
    """A round bin width (1, 2 or 5 times a power of ten) giving 40 to 100 bins
    along the chromosome, whatever its length."""
    raw = length / 40
    if raw < 1:
        return 1.0
    power = 10.0 ** np.floor(np.log10(raw))
    return float(next((step * power for step in (5, 2, 1) if step * power <= raw), power))


def meanPerGamete(p):
    """(label, mean crossovers per gamete, half-width of its 95 % interval) of one picture."""
    per = {c: 0 for c in p["columns"]}
    for x in p["crossovers"]:
        per[x[0]] = per.get(x[0], 0) + 1
    values = np.array(list(per.values()), dtype=float)
    if values.size == 0:
        return (p["title"], 0.0, 0.0)
    half = figures.Z95 * values.std(ddof=1) / np.sqrt(values.size) if values.size > 1 else 0.0
    return (p["title"], float(values.mean()), float(half))


def intervalSection(chroms):
    """The widths of the crossover intervals, pooled and per chromosome."""
    s = Section("intervals", "Crossover intervals")
    widths = []
    rows = []
    medians = []
    for ch in chroms:
        w = np.array([x[3] - x[2] for x in ch.xo], dtype=float)
        widths.append(w)
        if w.size:
            medians.append((ch.label, float(np.median(w))))
            q = np.percentile(w, [25, 50, 75])
            rows.append([ch.label, number(w.size)] + [number(int(round(v))) for v in q] + [number(int(w.max()))])
        else:
            rows.append([ch.label, "0", "–", "–", "–", "–"])
    pooled = np.concatenate(widths) if widths else np.zeros(0)
    s.data = {"widths": {ch.label: w.tolist() for ch, w in zip(chroms, widths)} if pooled.size <= 100000 else None,
              "median": {label: m for label, m in medians}}
    if pooled.size == 0:
        s.missing("Crossover intervals: not available, no crossovers were called.")
        return s
    s.html(table(["chromosome", "crossovers", "width, lower quartile (bp)", "median", "upper quartile", "widest"],
                 rows))
    s.figure(
        "intervals",
        figures.intervalWidths(pooled, medians),
        "Each crossover lies between the last SNP on one haplotype and the first on the other; the interval's "
        "width is how finely it is placed. Narrow intervals need dense reads; a mode of very wide intervals "
        "means sparse gametes or a stretch without phased SNPs.",
    )
    return s


def haplotypeSections(runs):
    hap = Section("haplotypes", "Haplotypes")
    counts = Section("crossovers", "Crossovers per gamete")
    land = Section("landscape", "Recombination landscape")
    missingLine(hap, runs, "segments", "The gamete picture")
    missingLine(hap, runs, "crossovers", "Crossovers")
    statusRows = []
    for r in runs:
        if r.haplotypes is not None:
            st = r.haplotypes.text("status")
            kinds = ["phased", "unseen", "filtered_not_het", "filtered_error_prone", "filtered_doublet_only"]
            statusRows.append([r.name or r.arg] + [number(int((st == k).sum())) for k in kinds] + [number(len(st))])
        else:
            statusRows.append([r.name or r.arg] + ["–"] * 6)
    if any(r.haplotypes is not None for r in runs):
        hap.html(
            "<h3>SNPs by phasing status</h3>"
            + table(["run", "phased", "unseen", "not het", "error prone", "doublet only", "all"], statusRows)
        )
    else:
        missingLine(hap, runs, "haplotypes", "SNPs by phasing status")
    gc = [r for r in runs if r.gameteCells is not None]
    if gc:
        rows = []
        for r in gc:
            st = r.gameteCells.text("status")
            rows.append([r.name or r.arg] + [number(int((st == k).sum())) for k in ("single", "doublet", "sparse")])
        hap.html("<h3>Cells by haplotype status</h3>" + table(["run", "single", "doublet", "sparse"], rows))
    else:
        missingLine(hap, runs, "gamete_cells", "Cells by haplotype status")

    chroms = collectChromosomes(runs)
    chroms = [c for c in chroms if c.seg or c.xo]
    if not chroms:
        intervals = Section("intervals", "Crossover intervals")
        for s in (counts, intervals, land):
            s.missing(f"{s.title}: not available, no crossovers or haplotype stretches were found.")
        return [hap, counts, intervals, land]

    pictures = []
    names = set()
    for ch in chroms:
        p = picture(ch)
        pictures.append(p)
        name = "haplotypes_" + "".join(ch_ if ch_.isalnum() else "_" for ch_ in ch.label)
        while name in names:  # two labels that differ only in their punctuation
            name += "_"
        names.add(name)
        hap.figure(
            name,
            figures.gametePicture(p),
            f"{ch.label}: in a good run each row is long single-colour stretches with a few black crossover bars "
            "(about one or two per gamete), and the two colours are about equally common along the chromosome.",
        )
    # every crossover goes into the page's data unless there are so many that
    # the page would grow past a few MB (the figures still draw them all)
    listed = sum(len(p["crossovers"]) for p in pictures) <= MAX_LISTED_CROSSOVERS
    hap.data = {
        "crossovers_listed": listed,
        "chromosomes": [
            {
                "label": p["title"],
                "length": p["length"],
                "gametes": p["gametes"],
                "per_row": p["per_row"],
                "columns": p["columns"],
                "crossovers": p["crossovers"] if listed else None,
                "crossover_count": len(p["crossovers"]),
                "picture_width": figures.PICTURE_WIDTH,
                # the picture rows themselves, while they are few enough to read
                "picture": [runs_of(row) for row in p["raster"]] if p["gametes"] <= 200 else None,
            }
            for p in pictures
        ]
    }

    # crossovers per gamete, over every gamete of the picture and every single
    # gamete the cell tables name
    gametes = set()
    for p in pictures:
        gametes.update(p["columns"])
    for r in runs:
        if r.gameteCells is not None:
            for c, st in zip(r.gameteCells.ints("column"), r.gameteCells.text("status")):
                if st == "single":
                    gametes.add(int(c))
    per = {c: 0 for c in gametes}
    for ch in chroms:
        for x in ch.xo:
            per[x[0]] = per.get(x[0], 0) + 1
    cols = sorted(per)
    perChrom = [meanPerGamete(p) for p in pictures]
    counts.data = {
        "per_gamete": {str(c): per[c] for c in cols},
        "mean_per_chromosome": {name: mean for name, mean, _ in perChrom},
        "mean_per_chromosome_95": {name: half for name, _, half in perChrom},
    }
    counts.figure(
        "crossovers",
        figures.crossoverCounts([per[c] for c in cols], perChrom),
        "A good run gives about one crossover per chromosome per gamete (at least one on most chromosomes); "
        "a long right tail means noisy calls or doublets.",
    )

    intervals = intervalSection(chroms)
    panels = []
    w = niceBin(max(p["length"] for p in pictures))  # one width for every chromosome
    for p in pictures:
        edges = np.arange(0, p["length"] + w, w)
        if len(edges) > 1:  # the last bin ends with the chromosome
            edges[-1] = max(p["length"], edges[-2] + 1)
        mids = np.array(p["crossover_x"], dtype=float)
        n = np.histogram(mids, bins=edges)[0] if len(mids) else np.zeros(len(edges) - 1, dtype=int)
        scale = (np.diff(edges) / 1e6) * max(p["gametes"], 1)
        low, high = figures.poissonBand(n)
        panels.append(
            {
                "title": p["title"],
                "edges": edges.tolist(),
                "bin": w,
                "counts": n.tolist(),
                "rate": (n / scale).tolist(),
                "low": (low / scale).tolist(),
                "high": (high / scale).tolist(),
                "unit": "crossovers per Mb\nper gamete",
                "crossovers": int(len(mids)),
                "gametes": p["gametes"],
            }
        )
    land.data = {"panels": [{k: v for k, v in pp.items() if k != "unit"} for pp in panels]}
    land.figure(
        "landscape",
        figures.landscape(panels),
        "A good run shows a smooth landscape (often higher towards the chromosome ends); a spike in one bin "
        "points at a misplaced or error-prone SNP rather than a hot spot. The light band is each bin's 95 % "
        "interval from its count of crossovers.",
    )
    return [hap, counts, intervals, land]
