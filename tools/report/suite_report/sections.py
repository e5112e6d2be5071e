"""The report's sections before the haplotypes (haplotypes.py), in page order,
and what all sections share. Each builder takes the runs (one per directory,
in command-line order) and returns a Section: its figures with their
captions, its tables, a line for every input it lacks, and the data its
figures are drawn from (written into the page as JSON)."""

import html
import os

import numpy as np

from . import figures
from .inputs import fail, numericChunks, summaryCount

# What anchorpick compares against by default; its standard output does not
# repeat its settings, so the limits drawn are these.
MIN_SHARED = 1000
MAX_DISSIM = 0.0099
GAPFILL_BINS = 200
MAX_LISTED_CROSSOVERS = 100000


class Section:
    def __init__(self, key, title):
        self.key = key
        self.title = title
        self.items = []  # ("figure", name, png, svg, caption) | ("html", text) | ("missing", text)
        self.data = {}

    def figure(self, name, fig, caption):
        """Adds the figure as its PNG and SVG, drawn now so that no figure is
        held open until the page is written."""
        png, svg = figures.render(fig)
        self.items.append(("figure", name, png, svg, caption))

    def html(self, text):
        self.items.append(("html", text))

    def missing(self, text):
        self.items.append(("missing", text))


def esc(value):
    return html.escape(str(value))


def table(header, rows, cls=""):
    head = "".join(f"<th>{esc(h)}</th>" for h in header)
    body = "".join("<tr>" + "".join(f"<td>{esc(v)}</td>" for v in row) + "</tr>" for row in rows)
    return f'<table class="{cls}"><thead><tr>{head}</tr></thead><tbody>{body}</tbody></table>'


def number(v):
    return f"{v:,}" if isinstance(v, (int, np.integer)) else str(v)


def missingLine(section, runs, key, what):
    """One plain line naming the runs that lack a file; True when all lack it."""
    lacking = [r for r in runs if r.paths[key] is None]
    if lacking:
        names = ", ".join(r.shown(key) for r in lacking)
        where = ", ".join(sorted({r.arg for r in lacking}))
        section.missing(f"{what}: not available, no {names} in {where}.")
    return len(lacking) == len(runs)


# --- run summary ---

INPUTS = ["bam", "vcf", "barcodes", "out_prefix", "regions"]
SETTINGS = [
    "barcode_tag",
    "min_mapq",
    "min_baseq",
    "min_total_reads",
    "max_total_reads",
    "min_reads_per_cell",
    "max_alt_frac_ref",
    "min_alt_frac_alt",
    "min_cells_per_snp",
]
READ_FATES = [
    ("reads_no_barcode_tag", "no barcode tag"),
    ("reads_barcode_not_listed", "barcode not listed"),
    ("reads_unmapped", "unmapped"),
    ("reads_duplicate", "duplicate"),
    ("reads_low_mapq", "low mapping quality"),
    ("reads_no_base_at_snp", "no base at the SNP"),
    ("reads_low_baseq", "low base quality"),
    ("reads_counted", "counted"),
]
VARIANT_FATES = [
    ("variants_no_usable_alt", "no usable ALT"),
    ("variants_contig_absent", "contig not in the BAM"),
    ("variants_depth_outside_window", "depth outside the window"),
    ("variants_no_cell_called", "no cell called"),
    ("variants_too_few_cells", "too few cells called"),
    ("variants_written", "written"),
]


NO_LIMIT = str(2**63 - 1)  # what snptally writes for a bound that is not set


def setting(value):
    return "no limit" if value == NO_LIMIT else value


def runSummary(runs):
    s = Section("summary", "Run summary")
    rows = [[r.arg, r.name or "(empty prefix)"] + [r.mtxSize[0] if r.mtxSize else "–"] for r in runs]
    s.html(table(["directory", "prefix", "SNP rows in the genotype matrix"], rows))
    if missingLine(s, runs, "summary", "Inputs, settings, reads and variants by fate"):
        return s
    have = [r for r in runs if r.summary is not None]
    names = [r.name or r.arg for r in have]
    inputs = "<h3>Inputs</h3>" + table(["", *names], [[k] + [r.summary.get(k, "–") for r in have] for k in INPUTS])
    settings = "<h3>Settings</h3>" + table(
        ["", *names], [[k] + [setting(r.summary.get(k, "–")) for r in have] for k in SETTINGS], "narrow"
    )
    counts = {}
    for key in ["cells_listed", "cells_with_calls", "variants_processed"] + [k for k, _ in READ_FATES + VARIANT_FATES]:
        values = [summaryCount(r.summary, r.paths["summary"], key) for r in have]
        counts[key] = values
    tallies = "<h3>Counts</h3>" + table(
        ["", *names], [[k] + ["–" if v is None else number(v) for v in counts[k]] for k in counts], "narrow"
    )
    s.html(f'<div class="columns"><div>{settings}</div><div>{tallies}</div></div>{inputs}')
    total = {k: sum(v for v in counts[k] if v is not None) for k in counts}
    reads = [(label, total[k], k == "reads_counted") for k, label in READ_FATES]
    variants = [(label, total[k], k == "variants_written") for k, label in VARIANT_FATES]
    s.data = {"reads": {k: total[k] for k, _ in READ_FATES}, "variants": {k: total[k] for k, _ in VARIANT_FATES}}
    s.data["variants_processed"] = total["variants_processed"]
    fig = figures.barsByFate(
        [
            (f"read–SNP pairs by fate ({sum(v for _, v, _ in reads):,}; each dropped by its first filter)", reads),
            (f"variants by fate ({total['variants_processed']:,} processed)", variants),
        ]
    )
    s.figure(
        "summary",
        fig,
        "A good run counts most read–SNP pairs and writes most variants; many reads with an unlisted barcode "
        "mean the barcode list does not fit the BAM, many variants outside the depth window a wrong window.",
    )
    return s


# --- per-cell quality ---


def gameteStatus(runs):
    """Per cell column: 'doublet' or 'sparse' when any run's haplotype caller said so."""
    status = {}
    for r in runs:
        if r.gameteCells is None:
            continue
        for col, st in zip(r.gameteCells.ints("column"), r.gameteCells.text("status")):
            old = status.get(int(col), "single")
            if st == "doublet" or (st == "sparse" and old != "doublet"):
                status[int(col)] = st
            else:
                status.setdefault(int(col), old)
    return status


def cellQuality(runs):
    s = Section("cells", "Per-cell quality")
    if missingLine(s, runs, "cells", "Reads and SNPs per cell"):
        return s
    per = {}
    barcode = {}
    for r in runs:
        if r.cells is None:
            continue
        cols = r.cells.ints("column")
        reads = r.cells.ints("reads_counted")
        snps = r.cells.ints("snps_called")
        for c, b, n, k in zip(cols, r.cells.text("barcode"), reads, snps):
            acc = per.setdefault(int(c), [0, 0])
            acc[0] += int(n)
            acc[1] += int(k)
            barcode.setdefault(int(c), b)
    if not per:
        s.missing("Reads and SNPs per cell: the cell tables hold no cells.")
        return s
    status = gameteStatus(runs)
    haveStatus = any(r.gameteCells is not None for r in runs)
    if not haveStatus:
        missingLine(s, runs, "gamete_cells", "Doublet and sparse flags")
    columns = sorted(per)
    flags = []
    for c in columns:
        if per[c][1] == 0:
            flags.append("no calls")
        else:
            flags.append(status.get(c, "single"))
    data = {
        "column": columns,
        "barcode": [barcode[c] for c in columns],
        "reads": [per[c][0] for c in columns],
        "snps": [per[c][1] for c in columns],
        "flag": flags,
    }
    s.data = data
    s.figure(
        "cells",
        figures.cellQuality(data),
        "A good run has a flat top with a short tail: most cells near the median, few cells without calls, "
        "and doublets and sparse cells a small share.",
    )
    n = len(columns)
    flagged = {f: [c for c, g in zip(columns, flags) if g == f] for f in ("no calls", "doublet", "sparse")}
    rows = [
        ["cells listed", number(n)],
        ["median read–SNP pairs counted per cell", number(int(np.median(data["reads"])))],
        ["median SNPs called per cell", number(int(np.median(data["snps"])))],
    ]
    for f, cs in flagged.items():
        if f != "no calls" and not haveStatus:
            continue
        shown = ", ".join(f"{barcode[c]} ({c})" for c in cs[:12]) + (" …" if len(cs) > 12 else "")
        rows.append([f"cells {f if f == 'no calls' else 'flagged ' + f}", f"{len(cs):,}" + (f": {shown}" if cs else "")])
    s.html(table(["", "cells (barcode, column)"], rows, "narrow"))
    return s


# --- anchorpick ---


def templatePair(out):
    """(shared, agreement) of the pair the template was taken from, or None."""
    if not out or not out["pairs"]:
        return None
    best = max(out["pairs"], key=lambda p: p["shared"])  # the first of the largest, as anchorpick takes it
    return (best["shared"], best["agreement"])


MAX_PAIR_POINTS = 20000  # pairs drawn one by one and listed in the page's data


class PairSummary:
    """What the pair figure needs of a pair table, gathered while it is read:
    every pair while there are at most MAX_PAIR_POINTS, else a density over
    log co-called SNPs and agreement; the qualifying pairs always."""

    SHARED_EDGES = np.linspace(np.log10(0.8), 8.0, 163)  # log10 of co-called SNPs, 0.05 decades
    AGREEMENT_EDGES = np.linspace(-0.0001, 1.0001, 81)

    def __init__(self):
        self.rows = 0
        self.points = []  # (shared, agreement, qualifies) chunks while few
        self.density = np.zeros((len(self.SHARED_EDGES) - 1, len(self.AGREEMENT_EDGES) - 1), dtype=np.int64)
        self.qualifying = []
        self.low = None
        self.high = None

    def add(self, shared, agreement, qualifies):
        self.rows += len(shared)
        if len(shared):
            low, high = int(shared.min()), int(shared.max())
            self.low = low if self.low is None else min(self.low, low)
            self.high = high if self.high is None else max(self.high, high)
        if self.points is not None:
            self.points.append((shared, agreement, qualifies))
            if self.rows > MAX_PAIR_POINTS:
                self.points = None
        x = np.log10(np.maximum(shared, 0.8))
        self.density += np.histogram2d(x, agreement, bins=(self.SHARED_EDGES, self.AGREEMENT_EDGES))[0].astype(np.int64)
        self.qualifying.append((shared[qualifies], agreement[qualifies]))

    def arrays(self):
        """(shared, agreement, qualifies) of every pair, or None when there were too many."""
        if self.points is None:
            return None
        if not self.points:
            return np.zeros(0, dtype=np.int64), np.zeros(0), np.zeros(0, dtype=bool)
        return tuple(np.concatenate(c) for c in zip(*self.points))

    def qualifyingPairs(self):
        if not self.qualifying:
            return np.zeros(0, dtype=np.int64), np.zeros(0)
        return tuple(np.concatenate(c) for c in zip(*self.qualifying))


def readPairs(path):
    """A PairSummary of anchorpick's pair table, read in chunks."""
    summary = PairSummary()
    for t in numericChunks(path, ["cell1", "cell2", "shared", "agreement", "qualifies"]):
        summary.add(t.ints("shared"), t.floats("agreement"), t.ints("qualifies") != 0)
    return summary


def anchorpickPairs(runs):
    s = Section("anchorpick", "Template pairs (anchorpick)")
    panels = []  # as the page's data holds them
    plots = []  # the same with what is drawn
    rows = []
    for r in runs:
        out = r.anchorpick
        if r.paths["pairs"] is not None:
            summary = readPairs(r.paths["pairs"])
            source = r.shown("pairs")
        elif out is not None:
            summary = PairSummary()
            summary.add(
                np.array([p["shared"] for p in out["pairs"]], dtype=np.int64),
                np.array([p["agreement"] for p in out["pairs"]], dtype=float),
                np.ones(len(out["pairs"]), dtype=bool),
            )
            source = r.shown("anchorpick") + " (its qualifying pairs only)"
        else:
            continue
        tp = templatePair(out)
        every = summary.arrays()
        qualShared, qualAgreement = summary.qualifyingPairs()
        panels.append(
            {
                "title": r.name or r.arg,
                "shared": every[0].tolist() if every else [],
                "agreement": every[1].tolist() if every else [],
                "qualifies": every[2].tolist() if every else [],
                "template_pairs": [tp] if tp else [],
                "source": source,
                "compared": int(summary.rows),
                "qualifying": int(len(qualShared)),
            }
        )
        plots.append(dict(panels[-1], every=every, summary=summary, qualified=(qualShared, qualAgreement)))
        t = out["template"] if out else None
        rows.append(
            [
                r.name or r.arg,
                source,
                number(int(summary.rows)),
                number(int(len(qualShared))),
                f"{t['cell']} ({t['snps']:,} SNPs)" if t else "–",
            ]
        )
    missingLine(s, runs, "pairs", "Every compared pair")
    if not panels:
        missingLine(s, runs, "anchorpick", "The template cell")
        return s
    s.html(table(["run", "pairs from", "pairs", "qualifying", "template cell (0-based)"], rows))
    fig = figures.pairPanels(plots, MIN_SHARED, MAX_DISSIM)
    s.data = {"panels": panels, "min_shared": MIN_SHARED, "max_dissim": MAX_DISSIM}
    s.figure(
        "pairs",
        fig,
        "A good run has pairs right of the 1 000-SNP line at the top (identical gametes) or bottom "
        "(complementary), outside the 0.99 and 0.01 lines, and most pairs in between near 0.5.",
    )
    return s


# --- gapfill ---


def positionsOf(run, table):
    """(chromosome, position) per row of a table keyed by 1-based SNP row."""
    rows = table.ints("snp")
    if rows.size and rows.min() < 1:
        fail(table.path, int(np.argmax(rows < 1)) + 2, "snp rows count from 1")
    snps = run.snps if run.snps is not None else run.snpAnnot
    if snps is not None and not (table.has("POS") and table.has("CHROM")) and rows.size and rows.max() > snps.rows:
        fail(
            table.path,
            int(np.argmax(rows > snps.rows)) + 2,
            f"SNP row {rows.max()} is beyond the {snps.rows} SNPs of {os.path.basename(snps.path)}",
        )
    if table.has("POS"):
        pos = table.positions("POS")
    elif snps is not None:
        pos = snps.positions("POS")[rows - 1]
    else:
        pos = None
    if table.has("CHROM"):
        chrom = np.asarray(table.text("CHROM"))
    elif run.snps is not None:
        chrom = np.asarray(run.snps.text("CHROM"))[rows - 1]
    else:
        chrom = np.full(len(rows), ".")
    return chrom, pos, rows


def chromLabel(run, chrom):
    return run.name or run.arg if chrom == "." else chrom


def gapfillSection(runs):
    s = Section("gapfill", "Gap filling (gapfill)")
    panels = []
    rows = []
    for r in runs:
        t = r.gapfillTable
        if t is None:
            continue
        chrom, pos, snp = positionsOf(r, t)
        status = np.asarray(t.text("status"))
        tmpl = r.gapfill["template"] if r.gapfill else None
        for c in dict.fromkeys(chrom.tolist()):
            sel = chrom == c
            x = (pos[sel] if pos is not None else snp[sel]).astype(float)
            top = float(x.max()) if x.size else 1.0
            edges = np.linspace(0, top * 1.0001 + 1, GAPFILL_BINS + 1)
            counts = {
                k: np.histogram(x[status[sel] == k], bins=edges)[0].tolist()
                for k in ("observed", "inferred", "unknown")
            }
            label = chromLabel(r, c)
            panels.append({"title": label, "edges": edges.tolist(), "by_position": pos is not None, **counts})
            rows.append(
                [label, f"{tmpl['cell']}" if tmpl else "–"]
                + [number(int((status[sel] == k).sum())) for k in ("observed", "inferred", "unknown")]
            )
    missingLine(s, runs, "gapfill_table", "The template's completed calls")
    if not panels:
        return s
    s.html(table(["chromosome", "template cell", "observed", "inferred", "unknown"], rows))
    s.data = {"panels": panels}
    s.figure(
        "gapfill",
        figures.gapfillTracks(panels),
        "A good run turns most of the grey (unknown) of the upper track into purple (inferred) in the lower "
        "one, evenly along the chromosome; grey left in a stretch means few cells match the template there.",
    )
    return s
