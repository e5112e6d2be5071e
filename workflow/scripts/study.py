"""The study over its samples: a summary page and its table, and with haplomap two more tables.

--page: one HTML page with a line per sample (its cells, SNPs and calls over
its chromosomes, with haplomap its phased SNPs, gametes, doublets and
crossovers per gamete, with haplostats its map length and interference) and
links to each sample's report and chromosome table; --samples: the same
lines as a table. --cells: one line per sample and cell, from the sample's
<prefix>_gamete_cells.tsv and _crossovers.tsv. --crossovers: every sample's
_crossovers.tsv under a sample column. Paths follow the workflow's layout:
haplomap's and haplostats' files of a sample are RESULTS/<sample>/<sample>_*,
its table over the chromosomes RESULTS/<sample>/<sample>.chromosomes.tsv.
"""

import argparse
import html
import os
import sys
import urllib.parse

from suite_files import FileError, readTable, writeReplacing

STATUSES = ["single", "doublet", "sparse"]


def refuse(path, line, what):
    sys.exit(f"study: {FileError(path, line, what)}")


def read_table(path, needed):
    """The header and lines of a tab-separated table, each line as a dict."""
    try:
        return readTable(path, needed)
    except FileError as e:
        sys.exit(f"study: {e}")
    except (OSError, UnicodeDecodeError) as e:
        sys.exit(f"study: {path}: {e}")


def whole_number(path, row, column):
    value = row[column]
    if not value.isdigit():
        refuse(path, row["line"], f"{column} {value!r} is not a whole number")
    return int(value)


def genome_prefix(results, sample):
    """haplomap's and haplostats' prefix of the sample's whole genome."""
    return os.path.join(results, sample, sample)


def sample_cells(results, sample, chromosomes):
    """Each cell of the sample (by matrix column, in column order): haplomap's call over the
    whole genome, and its crossovers per chromosome where it is a single gamete."""
    cells = {}
    path = genome_prefix(results, sample) + "_gamete_cells.tsv"
    _, rows = read_table(path, ["column", "barcode", "snps_observed", "status"])
    for row in rows:
        column = whole_number(path, row, "column")
        if row["status"] not in STATUSES:
            refuse(path, row["line"], f"status {row['status']!r} is not one of "
                   + ", ".join(STATUSES))
        # The call holds on every chromosome.
        cells[column] = {"barcode": row["barcode"],
                         "snps_observed": whole_number(path, row, "snps_observed"),
                         "crossovers": ({c: 0 for c in chromosomes}
                                        if row["status"] == "single" else {}),
                         **{s: len(chromosomes) if s == row["status"] else 0 for s in STATUSES}}
    path = genome_prefix(results, sample) + "_crossovers.tsv"
    _, rows = read_table(path, ["column", "barcode", "CHROM"])
    for row in rows:
        cell = cells.get(whole_number(path, row, "column"))
        if cell is None or cell["barcode"] != row["barcode"] or row["CHROM"] not in chromosomes:
            refuse(path, row["line"], f"column {row['column']}, barcode {row['barcode']!r} on "
                   f"{row['CHROM']!r} is not a cell of the gamete table on a chromosome of the"
                   " study")
        if row["CHROM"] in cell["crossovers"]:
            cell["crossovers"][row["CHROM"]] += 1
    return dict(sorted(cells.items()))


def cells_table(samples, chromosomes, cells_of):
    columns = ["sample", "column", "barcode", "snps_observed", *STATUSES, "crossovers"]
    columns += [f"crossovers_{c}" for c in chromosomes]
    lines = ["\t".join(columns)]
    for sample in samples:
        for column, cell in cells_of[sample].items():
            per = [str(cell["crossovers"].get(c, ".")) for c in chromosomes]
            lines.append("\t".join([sample, str(column), cell["barcode"],
                                    str(cell["snps_observed"]),
                                    *(str(cell[s]) for s in STATUSES),
                                    str(sum(cell["crossovers"].values())), *per]))
    return "\n".join(lines) + "\n"


def crossovers_table(results, samples):
    header, lines = None, []
    for sample in samples:
        for path in [genome_prefix(results, sample) + "_crossovers.tsv"]:
            own, rows = read_table(path, ["barcode", "CHROM", "start", "end"])
            if header is None:
                header = own
                lines.append("\t".join(["sample", *header]))
            elif own != header:
                refuse(path, 1, "the header differs from that of the first crossover table")
            lines += ["\t".join([sample, *(row[c] for c in header)]) for row in rows]
    return "\n".join(lines) + "\n"


def chromosome_sums(results, sample):
    path = os.path.join(results, sample, f"{sample}.chromosomes.tsv")
    header, rows = read_table(path, ["chromosome", "snps", "cells", "calls"])
    sums = {c: sum(whole_number(path, r, c) for r in rows)
            for c in ["snps", "calls", "snps_phased"] if c in header}
    sums["cells"] = max((whole_number(path, r, "cells") for r in rows), default=0)
    if "map_cM" in header:
        # The genome's length over the chromosomes that have a map.
        mapped = [r for r in rows if r["map_cM"] != "."]
        sums["map_cM"] = f"{sum(float(r['map_cM']) for r in mapped):.2f}" if mapped else "."
        sums["mapped"] = len(mapped)
    return sums


def stats_prefixes(results, sample, chromosomes):
    """haplostats' prefixes of the sample: one over its whole genome."""
    return [genome_prefix(results, sample)]


def sample_stats(results, sample, chromosomes):
    """The pooled interference fit (the 'all' row) where one haplostats run covers the whole
    sample, and the hints of the runs that found nothing to analyse, as (prefix, hint)."""
    prefixes = stats_prefixes(results, sample, chromosomes)
    hints = []
    for prefix in prefixes:
        with open(prefix + "_haplostats.txt", encoding="utf-8") as f:
            text = f.read()
        if text.startswith("hint:"):
            hints.append((prefix, text.strip()))
    pooled = {"nu": ".", "nu_low": ".", "nu_high": "."}
    if len(prefixes) == 1 and not hints:
        path = prefixes[0] + "_interference.tsv"
        _, rows = read_table(path, ["CHROM", "nu", "low", "high"])
        for row in rows:
            if row["CHROM"] == "all":
                pooled = {"nu": row["nu"], "nu_low": row["low"], "nu_high": row["high"]}
    return pooled, hints


def link(href, text):
    return (f'<a href="{html.escape(urllib.parse.quote(href))}">{html.escape(text)}</a>')


# The sample lines' columns: (name in the table, heading on the page).
COLUMNS = [("sample", "sample"), ("cells", "cells"), ("snps", "SNPs"), ("calls", "calls")]
HAPLOMAP_COLUMNS = [("snps_phased", "SNPs phased"), ("gametes", "gametes"),
                    ("doublets", "doublets"), ("crossovers", "crossovers of gametes"),
                    ("crossovers_per_gamete", "crossovers per gamete")]
HAPLOSTATS_COLUMNS = [("map_chromosomes", "chromosomes mapped"), ("map_cM", "map (cM)"),
                      ("nu", "interference ν"), ("nu_low", "ν low"),
                      ("nu_high", "ν high")]


def sample_lines(results, samples, chromosomes, cells_of, stats):
    """The columns and one dict a sample of the page's table, and the haplostats hints."""
    columns = COLUMNS + (HAPLOMAP_COLUMNS if cells_of else []) + (
        HAPLOSTATS_COLUMNS if stats else [])
    lines, hints = [], []
    for sample in samples:
        sums = chromosome_sums(results, sample)
        line = {"sample": sample, "cells": sums["cells"], "snps": sums["snps"],
                "calls": sums["calls"]}
        if cells_of:
            # A gamete is single on every chromosome; a doublet on any.
            own = cells_of[sample].values()
            gametes = [c for c in own if c["single"] == len(chromosomes)]
            crossovers = sum(sum(c["crossovers"].values()) for c in gametes)
            line.update(snps_phased=sums.get("snps_phased", "."), gametes=len(gametes),
                        doublets=sum(1 for c in own if c["doublet"]), crossovers=crossovers,
                        crossovers_per_gamete=(f"{crossovers / len(gametes):.2f}" if gametes
                                               else "none"))
        if stats:
            pooled, own_hints = sample_stats(results, sample, chromosomes)
            line.update(map_chromosomes=f"{sums.get('mapped', 0)} of {len(chromosomes)}",
                        map_cM=sums.get("map_cM", "."), **pooled)
            hints += [(sample, prefix, hint) for prefix, hint in own_hints]
        lines.append(line)
    return columns, lines, hints


def samples_table(columns, lines):
    text = "\t".join(name for name, _ in columns) + "\n"
    return text + "".join("\t".join(str(line[name]) for name, _ in columns) + "\n"
                          for line in lines)


def page_text(results, page, chromosomes, columns, lines, hints, reports, tables):
    here = os.path.dirname(os.path.abspath(page))

    def relative(path):
        return os.path.relpath(os.path.abspath(path), here)

    head = [heading for _, heading in columns]
    head += ["chromosome table"] + (["report"] if reports else [])
    rows = []
    for line in lines:
        sample = line["sample"]
        values = [str(line[name]) for name, _ in columns]
        cells = [f"<td>{html.escape(values[0])}</td>"] + [
            f'<td class="n">{html.escape(v)}</td>' for v in values[1:]]
        table = os.path.join(results, sample, f"{sample}.chromosomes.tsv")
        cells.append(f"<td>{link(relative(table), os.path.basename(table))}</td>")
        if reports:
            page_of = os.path.join(results, sample, "report.html")
            cells.append(f"<td>{link(relative(page_of), 'report')}</td>")
        rows.append("<tr>" + "".join(cells) + "</tr>")
    listed = ", ".join(html.escape(c) for c in chromosomes)
    samples = len(lines)
    title = f"Study summary: {samples} sample{'s' if samples != 1 else ''}"
    files = "".join(f"<li>{link(relative(path), what)}</li>" for what, path in tables)
    unmapped = "".join(
        f"<li>{html.escape(sample)}: {link(relative(prefix + '_haplostats.txt'), os.path.basename(prefix))}"
        f": {html.escape(hint)}</li>" for sample, prefix, hint in hints)
    if unmapped:
        unmapped = ("<p>No map, interference or distortion where haplostats found nothing"
                    f" to analyse:</p>\n<ul>{unmapped}</ul>")
    return f"""<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<title>{title}</title>
<style>
body {{ font-family: sans-serif; margin: 2em; }}
table {{ border-collapse: collapse; }}
th, td {{ border: 1px solid #999; padding: 0.3em 0.6em; text-align: left; }}
td.n {{ text-align: right; }}
</style>
</head>
<body>
<h1>{title}</h1>
<p>Chromosomes: {listed}.</p>
<table>
<tr>{"".join(f"<th>{html.escape(h)}</th>" for h in head)}</tr>
{chr(10).join(rows)}
</table>
{unmapped}
{f"<ul>{files}</ul>" if files else ""}
</body>
</html>
"""


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--results", required=True)
    parser.add_argument("--page", required=True)
    parser.add_argument("--table", required=True, help="the page's line per sample as a table")
    parser.add_argument("--samples", nargs="+", required=True)
    parser.add_argument("--chromosomes", nargs="+", required=True)
    parser.add_argument("--cells")
    parser.add_argument("--crossovers")
    parser.add_argument("--stats", action="store_true", help="haplostats ran on every sample")
    parser.add_argument("--reports", action="store_true", help="link each sample's report.html")
    args = parser.parse_args()
    if (args.cells is None) != (args.crossovers is None):
        parser.error("--cells and --crossovers go together")
    if args.stats and args.cells is None:
        parser.error("--stats needs --cells: haplostats reads haplomap's tables")

    cells_of = {}
    tables = [("every sample's line", args.table)]
    if args.cells:
        cells_of = {s: sample_cells(args.results, s, args.chromosomes) for s in args.samples}
        cells = cells_table(args.samples, args.chromosomes, cells_of)
        crossovers = crossovers_table(args.results, args.samples)
        tables += [("every sample's cells", args.cells),
                   ("every sample's crossovers", args.crossovers)]
    columns, lines, hints = sample_lines(args.results, args.samples, args.chromosomes, cells_of,
                                         args.stats)
    page = page_text(args.results, args.page, args.chromosomes, columns, lines, hints,
                     args.reports, tables)
    # The page last, so that its links point at tables already in place.
    writeReplacing(args.table, samples_table(columns, lines))
    if args.cells:
        writeReplacing(args.cells, cells)
        writeReplacing(args.crossovers, crossovers)
    writeReplacing(args.page, page)


if __name__ == "__main__":
    main()
