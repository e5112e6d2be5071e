"""The haplotype sections: the gamete picture of each chromosome, crossovers
per gamete and the recombination landscape, from haplomap's tables."""

import numpy as np

from . import figures_haplotypes as figures
from .style import Z95
from .inputs import fail, tableBlocks
from .sections import MAX_LISTED_CROSSOVERS, Section, chromLabel, missingLine, number, table

SEGMENT_COLUMNS = ["column", "CHROM", "start", "end", "haplotype", "snps"]
CROSSOVER_COLUMNS = ["column", "barcode", "CHROM", "start", "end", "hap_before", "hap_after", "support"]


class Chromosome:
    """One chromosome's haplotype stretches and crossovers, as columns."""

    def __init__(self, label, run, chrom):
        self.label = label
        self.run = run  # the run whose tables hold it, and its name there
        self.chrom = chrom
        self.segParts = []  # blocks of (column, start, end, haplotype)
        self.xoParts = []  # blocks of (column, barcode, start, end, hap_before, hap_after, support)
        self.length = 0

    def finish(self):
        def joined(parts, kinds):
            if not parts:
                return [np.zeros(0, dtype=k) for k in kinds]
            return [np.concatenate(c) for c in zip(*parts)]

        self.seg = dict(zip(("column", "start", "end", "hap"), joined(self.segParts, [np.int64] * 4)))
        names = ("column", "barcode", "start", "end", "before", "after", "support")
        self.xo = dict(zip(names, joined(self.xoParts, [np.int64, str, np.int64, np.int64, np.int64, np.int64, str])))
        del self.segParts, self.xoParts
        return self

    @property
    def hasData(self):
        return self.seg["column"].size > 0 or self.xo["column"].size > 0


def checkHaplotypes(table, *names):
    """Haplotypes are 0 or 1, and a stretch does not end before it starts."""
    for name in names:
        bad = np.flatnonzero((table.ints(name) != 0) & (table.ints(name) != 1))
        if bad.size:
            fail(table.path, int(bad[0]) + table.firstLine, f"{name} '{table.text(name)[bad[0]]}' is neither 0 nor 1")
    bad = np.flatnonzero(table.positions("end") < table.positions("start"))
    if bad.size:
        fail(table.path, int(bad[0]) + table.firstLine, "end lies before start")


def groups(names):
    """(name, row selection) of each name, in the order the names first appear."""
    unique, first, inverse = np.unique(names, return_index=True, return_inverse=True)
    for i in np.argsort(first, kind="stable"):
        yield str(unique[i]), inverse == i


def collectChromosomes(runs):
    """Every chromosome of every run, its tables read block by block into
    columns (about 40 bytes a stretch or crossover, whatever the SNPs)."""
    chroms = {}
    for r in runs:
        keys = {}

        def chromosome(chrom):
            keys.setdefault(chrom, (r.name or r.arg, chrom))
            if keys[chrom] not in chroms:
                chroms[keys[chrom]] = Chromosome(chromLabel(r, chrom), r, chrom)
            return chroms[keys[chrom]]

        if r.paths["segments"] is not None:
            for t in tableBlocks(r.paths["segments"], SEGMENT_COLUMNS):
                checkHaplotypes(t, "haplotype")
                cols = (t.ints("column"), t.positions("start"), t.positions("end"), t.ints("haplotype"))
                for chrom, sel in groups(t.text("CHROM")):
                    chromosome(chrom).segParts.append(tuple(c[sel] for c in cols))
        if r.paths["crossovers"] is not None:
            for t in tableBlocks(r.paths["crossovers"], CROSSOVER_COLUMNS):
                checkHaplotypes(t, "hap_before", "hap_after")
                cols = (t.ints("column"), t.text("barcode"), t.positions("start"), t.positions("end"),
                        t.ints("hap_before"), t.ints("hap_after"), t.text("support"))
                for chrom, sel in groups(t.text("CHROM")):
                    chromosome(chrom).xoParts.append(tuple(c[sel] for c in cols))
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
        c.finish()
        ends = [int(v.max()) for v in (c.seg["end"], c.xo["end"]) if v.size]
        c.length = max([c.length, 1] + ends)
    return list(chroms.values())


def pixelOf(positions, length, width):
    """The pixel column, of `width` over positions 0 to `length`, of each position."""
    if (length + 1) * width < 2**62:  # exact in whole numbers
        return (positions * width) // (length + 1)
    return np.floor(positions.astype(float) / (length + 1) * width).astype(np.int64)


def firstOfEach(columns, values, order):
    """(column, value) of each column's first row in `order`."""
    unique, first = np.unique(columns[order], return_index=True)
    return unique, values[order][first]


def picture(ch):
    """The gamete picture of one chromosome at screen resolution: pixel rows of
    whole gametes, each pixel the share of haplotype 1 over the phased stretches
    it holds (NaN where none), and every crossover with its gamete's row."""
    seg, xo = ch.seg, ch.xo
    # Rows ordered by the haplotype a gamete starts on, then by its first
    # crossover, so that alike gametes lie together (also when rows merge).
    mids = xo["start"] / 2 + xo["end"] / 2  # the sum of two positions may pass the largest whole number
    gametes = np.union1d(seg["column"], xo["column"])
    n = gametes.size
    startHap = np.zeros(n, dtype=np.int64)
    withX, before = firstOfEach(xo["column"], xo["before"], np.argsort(xo["start"], kind="stable"))
    startHap[np.searchsorted(gametes, withX)] = before
    withS, hap = firstOfEach(seg["column"], seg["hap"], np.argsort(seg["start"], kind="stable"))
    startHap[np.searchsorted(gametes, withS)] = hap  # a gamete's first stretch, else its first crossover
    firstMid = np.full(n, np.inf)
    np.minimum.at(firstMid, np.searchsorted(gametes, xo["column"]), mids)
    order = np.lexsort((gametes, firstMid, startHap))
    rank = np.empty(n, dtype=np.int64)
    rank[order] = np.arange(n)
    rows = min(n, figures.PICTURE_ROWS)
    per_row = -(-n // rows) if rows else 1
    rows = -(-n // per_row) if n else 0
    width = figures.PICTURE_WIDTH
    cover = np.zeros((rows, width + 1))
    hap1 = np.zeros((rows, width + 1))
    if seg["column"].size:
        r = rank[np.searchsorted(gametes, seg["column"])] // per_row
        x0 = np.clip(pixelOf(seg["start"], ch.length, width), 0, width - 1)
        x1 = np.clip(pixelOf(seg["end"], ch.length, width), 0, width - 1) + 1
        # difference arrays: +1 at a stretch's first pixel, -1 after its last
        np.add.at(cover, (r, x0), 1)
        np.add.at(cover, (r, x1), -1)
        np.add.at(hap1, (r, x0), seg["hap"])
        np.add.at(hap1, (r, x1), -seg["hap"])
        cover = np.cumsum(cover, axis=1)
        hap1 = np.cumsum(hap1, axis=1)
    cover, hap1 = cover[:, :width], hap1[:, :width]
    with np.errstate(invalid="ignore", divide="ignore"):
        raster = np.where(cover > 0, hap1 / np.maximum(cover, 1), np.nan)
    xoRank = rank[np.searchsorted(gametes, xo["column"])]
    xoOrder = np.lexsort((xo["start"], xoRank))
    return {
        "title": ch.label,
        "gametes": n,
        "length": ch.length,
        "per_row": per_row,
        "span": rows * per_row,  # gamete rows the raster covers (the last pixel row may be part empty)
        "raster": raster,
        "crossover_x": mids[xoOrder],
        "crossover_row": xoRank[xoOrder],
        "columns": gametes[order].tolist(),
        "xo": {k: v[xoOrder] for k, v in xo.items()},
    }


def crossoverList(p):
    """The picture's crossovers as the page's data lists them, in row order."""
    x = p["xo"]
    return [list(row) for row in zip(x["column"].tolist(), x["barcode"].tolist(), x["start"].tolist(),
                                     x["end"].tolist(), x["before"].tolist(), x["after"].tolist(),
                                     x["support"].tolist())]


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
    values = np.bincount(p["crossover_row"], minlength=p["gametes"]).astype(float)
    if values.size == 0:
        return (p["title"], 0.0, 0.0)
    half = Z95 * values.std(ddof=1) / np.sqrt(values.size) if values.size > 1 else 0.0
    return (p["title"], float(values.mean()), float(half))


def intervalSection(chroms):
    """The widths of the crossover intervals, pooled and per chromosome."""
    s = Section("intervals", "Crossover intervals")
    widths = []
    rows = []
    medians = []
    for ch in chroms:
        w = (ch.xo["end"] - ch.xo["start"]).astype(float)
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


# haplomap's SNP statuses (docs/haplomap.md lists them) and their columns.
SNP_STATUSES = [("phased", "phased"), ("unseen", "unseen"), ("hom_ref", "hom REF"), ("hom_alt", "hom ALT"),
                ("not_snv", "not SNV"), ("phase_contradicted", "phase contradicted"),
                ("filtered_not_het", "not het"), ("filtered_error_prone", "error prone"),
                ("filtered_doublet_only", "doublet only")]


def haplotypeSections(runs, chroms):
    """The haplotype sections, from collectChromosomes(runs)."""
    hap = Section("haplotypes", "Haplotypes")
    counts = Section("crossovers", "Crossovers per gamete")
    land = Section("landscape", "Recombination landscape")
    missingLine(hap, runs, "segments", "The gamete picture")
    missingLine(hap, runs, "crossovers", "Crossovers")
    statusRows = []
    for r in runs:
        if r.haplotypes is not None:
            st = r.haplotypes.text("status")
            statusRows.append([r.name or r.arg] + [number(int((st == k).sum())) for k, _ in SNP_STATUSES]
                              + [number(len(st))])
        else:
            statusRows.append([r.name or r.arg] + ["–"] * (len(SNP_STATUSES) + 1))
    if any(r.haplotypes is not None for r in runs):
        hap.html(
            "<h3>SNPs by phasing status</h3>"
            + table(["run"] + [label for _, label in SNP_STATUSES] + ["all"], statusRows)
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

    chroms = [c for c in chroms if c.hasData]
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
    listed = sum(len(p["crossover_x"]) for p in pictures) <= MAX_LISTED_CROSSOVERS
    hap.data = {
        "crossovers_listed": listed,
        "chromosomes": [
            {
                "label": p["title"],
                "length": p["length"],
                "gametes": p["gametes"],
                "per_row": p["per_row"],
                "columns": p["columns"],
                "crossovers": crossoverList(p) if listed else None,
                "crossover_count": len(p["crossover_x"]),
                "picture_width": figures.PICTURE_WIDTH,
                # the picture rows themselves, while they are few enough to read
                "picture": [runs_of(row) for row in p["raster"]] if p["gametes"] <= 200 else None,
            }
            for p in pictures
        ]
    }

    # crossovers per gamete, over every gamete of the picture and every single
    # gamete the cell tables name
    known = [np.asarray(p["columns"], dtype=np.int64) for p in pictures]
    for r in runs:
        if r.gameteCells is not None:
            single = np.asarray(r.gameteCells.text("status")) == "single"
            known.append(r.gameteCells.ints("column")[single])
    xoCols = np.concatenate([ch.xo["column"] for ch in chroms])
    cols = np.union1d(np.concatenate(known), xoCols)
    perGamete = np.bincount(np.searchsorted(cols, xoCols), minlength=cols.size)
    perChrom = [meanPerGamete(p) for p in pictures]
    counts.data = {
        "per_gamete": dict(zip(map(str, cols.tolist()), perGamete.tolist())),
        "mean_per_chromosome": {name: mean for name, mean, _ in perChrom},
        "mean_per_chromosome_95": {name: half for name, _, half in perChrom},
    }
    counts.figure(
        "crossovers",
        figures.crossoverCounts(perGamete, perChrom),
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
