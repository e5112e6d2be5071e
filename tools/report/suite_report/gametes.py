"""The donor's phase and each gamete's fit to it: the phasing summary from
haplomap's haplotype table, the per-gamete discordance from its cell table."""

import numpy as np

from . import figures
from .sections import Section, chromLabel, missingLine, number, table


def phasedRuns(pos, phased):
    """(first, last) positions of each run of consecutive phased SNPs."""
    edges = np.diff(np.concatenate(([0], phased.astype(np.int8), [0])))
    starts = np.flatnonzero(edges == 1)
    ends = np.flatnonzero(edges == -1) - 1
    return pos[starts], pos[ends]


def expectedSwitches(confidence):
    """Expected phase switches between successive phased SNPs, if each SNP's
    phase is right with its confidence independently of the others."""
    c = np.clip(confidence, 0.0, 1.0)
    if c.size < 2:
        return 0.0, 0
    a, b = c[:-1], c[1:]
    return float(np.sum(a * (1 - b) + (1 - a) * b)), int(c.size - 1)


def n50(lengths):
    """The length L such that runs of at least L hold half the total length."""
    if lengths.size == 0:
        return 0
    ordered = np.sort(lengths)[::-1]
    return int(ordered[np.searchsorted(np.cumsum(ordered), ordered.sum() / 2)])


def phasingSection(runs):
    s = Section("phasing", "Phasing summary")
    if missingLine(s, runs, "haplotypes", "The donor's phase"):
        return s
    rows = []
    blocks = []
    confidences = []
    data = []
    for r in runs:
        t = r.haplotypes
        if t is None:
            continue
        names = np.asarray(t.text("CHROM"))
        pos = t.positions("POS")
        phased = np.asarray(t.text("status")) == "phased"
        conf = t.floats("confidence") if t.has("confidence") else None
        for chrom in dict.fromkeys(names.tolist()):
            sel = names == chrom
            first, last = phasedRuns(pos[sel], phased[sel])
            lengths = (last - first + 1).astype(float)
            blocks.append(lengths)
            label = chromLabel(r, chrom)
            c = conf[sel][phased[sel]] if conf is not None else np.zeros(0)
            confidences.append(c)
            expected, pairs = expectedSwitches(c) if conf is not None else (None, 0)
            span = int(last.max() - first.min()) if first.size else 0
            rows.append(
                [
                    label,
                    number(int(sel.sum())),
                    number(int(phased[sel].sum())),
                    number(int(first.size)),
                    number(n50(lengths)),
                    number(int(lengths.max())) if lengths.size else "–",
                    f"{span / 1e6:.2f}",
                    "–" if expected is None else f"{expected:.2f} over {pairs:,} ({expected / max(pairs, 1):.2g})",
                ]
            )
            data.append(
                {
                    "label": label,
                    "snps": int(sel.sum()),
                    "phased": int(phased[sel].sum()),
                    "runs": int(first.size),
                    "run_n50": n50(lengths),
                    "expected_switches": expected,
                    "successive_pairs": pairs,
                }
            )
    s.data = {"chromosomes": data}
    s.html(
        table(
            [
                "chromosome",
                "SNPs",
                "phased",
                "runs of phased SNPs",
                "run N50 (bp)",
                "longest run (bp)",
                "phased span (Mb)",
                "expected switch errors between successive phased SNPs (rate)",
            ],
            rows,
        )
    )
    s.html(
        '<p class="meta">haplomap phases each chromosome as a whole from the gametes, so a run of phased SNPs '
        "ends only where SNPs are left unphased (unseen or filtered). The switch errors are expected from "
        "haplomap's confidences, assuming independent errors; they are not counted against a truth.</p>"
    )
    s.figure(
        "phasing",
        figures.phasing(np.concatenate(blocks) if blocks else [], np.concatenate(confidences) if confidences else []),
        "A good run phases most SNPs in long runs, nearly all at a confidence close to 1; many short runs "
        "mean many SNPs left unphased between them.",
    )
    return s


def discordanceSection(runs):
    s = Section("discordance", "Per-gamete discordance")
    if missingLine(s, runs, "gamete_cells", "Each gamete's discordance"):
        return s
    # A cell's discordance over several chromosomes, weighted by the SNPs it
    # was seen at on each; its status the worst any chromosome gave.
    per = {}
    rank = {"single": 0, "sparse": 1, "doublet": 2}
    for r in runs:
        t = r.gameteCells
        if t is None:
            continue
        for c, n, d, st in zip(t.ints("column"), t.ints("snps_observed"), t.floats("discordance"), t.text("status")):
            acc = per.setdefault(int(c), [0, 0.0, "single"])
            acc[0] += int(n)
            acc[1] += float(d) * int(n)
            if rank.get(st, 0) > rank[acc[2]]:
                acc[2] = st
    if not per:
        s.missing("Each gamete's discordance: the gamete cell tables hold no cells.")
        return s
    cols = sorted(per)
    cells = {
        "column": cols,
        "snps_observed": [per[c][0] for c in cols],
        "discordance": [round(per[c][1] / per[c][0], 4) if per[c][0] else 0.0 for c in cols],
        "status": [per[c][2] for c in cols],
    }
    s.data = cells
    rows = []
    for st in ("single", "sparse", "doublet"):
        d = np.array([v for v, x in zip(cells["discordance"], cells["status"]) if x == st])
        spread = [f"{np.median(d):.4f}", f"{d.max():.4f}"] if d.size else ["–", "–"]
        rows.append([st, number(int(d.size))] + spread)
    s.html(table(["status", "cells", "median discordance", "highest"], rows))
    s.figure(
        "discordance",
        figures.discordance(cells),
        "Each cell's share of informative SNPs whose reads show the other haplotype than its path (over "
        "several chromosomes weighted by the SNPs it was seen at). A good run has its single gametes near 0 "
        "and its doublets, which carry both haplotypes, near 0.5.",
    )
    return s
