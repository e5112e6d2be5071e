"""The study over its samples: a summary page and, with haplomap, two tables.

--page: one HTML page with a line per sample (its cells, SNPs and calls over
its chromosomes, with haplomap its phased SNPs, gametes, doublets and
crossovers per gamete) and links to each sample's report and chromosome
table. --cells: one line per sample and cell, from each chromosome's
<prefix>_gamete_cells.tsv. --crossovers: every sample's crossovers, each
chromosome's <prefix>_crossovers.tsv under a sample column. Paths follow the
workflow's layout, RESULTS/<sample>/<chromosome>/<sample>.<chromosome>_*.
"""

import argparse
import html
import os
import sys
import urllib.parse

from replacing import write_replacing

STATUSES = ["single", "doublet", "sparse"]


def refuse(path, line, what):
    sys.exit(f"study: {path}:{line}: {what}")


def read_table(path, needed):
    """The header and lines of a tab-separated table, each line as a dict."""
    try:
        with open(path, encoding="utf-8") as f:
            header = f.readline().rstrip("\n").split("\t")
            missing = [c for c in needed if c not in header]
            if missing:
                refuse(path, 1, "the header lacks " + ", ".join(missing))
            rows = []
            for number, line in enumerate(f, 2):
                fields = line.rstrip("\n").split("\t")
                if len(fields) != len(header):
                    refuse(path, number, f"{len(fields)} fields, the header has {len(header)}")
                rows.append(dict(zip(header, fields), line=number))
            return header, rows
    except (OSError, UnicodeDecodeError) as e:
        sys.exit(f"study: {path}: {e}")


def whole_number(path, row, column):
    value = row[column]
    if not value.isdigit():
        refuse(path, row["line"], f"{column} {value!r} is not a whole number")
    return int(value)


def sample_prefix(results, sample, chrom):
    return os.path.join(results, sample, chrom, f"{sample}.{chrom}")


def sample_cells(results, sample, chromosomes):
    """Each cell of the sample (by matrix column, in column order) over its chromosomes."""
    cells = {}
    for chrom in chromosomes:
        path = sample_prefix(results, sample, chrom) + "_gamete_cells.tsv"
        _, rows = read_table(path, ["column", "barcode", "snps_observed", "crossovers", "status"])
        for row in rows:
            column = whole_number(path, row, "column")
            if row["status"] not in STATUSES:
                refuse(path, row["line"], f"status {row['status']!r} is not one of "
                       + ", ".join(STATUSES))
            cell = cells.setdefault(column, {"barcode": row["barcode"], "snps_observed": 0,
                                             "crossovers": {}, **{s: 0 for s in STATUSES}})
            if cell["barcode"] != row["barcode"]:
                refuse(path, row["line"], f"column {column} has barcode {row['barcode']!r}, "
                       f"another chromosome's table {cell['barcode']!r}")
            cell["snps_observed"] += whole_number(path, row, "snps_observed")
            cell[row["status"]] += 1
            # Only a single gamete's switches are crossovers.
            if row["status"] == "single":
                cell["crossovers"][chrom] = whole_number(path, row, "crossovers")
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


def crossovers_table(results, samples, chromosomes):
    header, lines = None, []
    for sample in samples:
        for chrom in chromosomes:
            path = sample_prefix(results, sample, chrom) + "_crossovers.tsv"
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
    return sums


def link(href, text):
    return (f'<a href="{html.escape(urllib.parse.quote(href))}">{html.escape(text)}</a>')


def page_text(results, page, samples, chromosomes, cells_of, reports, tables):
    here = os.path.dirname(os.path.abspath(page))

    def relative(path):
        return os.path.relpath(os.path.abspath(path), here)

    head = ["sample", "cells", "SNPs", "calls"]
    if cells_of:
        head += ["SNPs phased", "gametes", "doublets", "crossovers per gamete"]
    head += ["chromosome table"] + (["report"] if reports else [])
    rows = []
    for sample in samples:
        sums = chromosome_sums(results, sample)
        cells = [sample, sums["cells"], sums["snps"], sums["calls"]]
        if cells_of:
            # A gamete is single on every chromosome; a doublet on any.
            own = cells_of[sample].values()
            gametes = [c for c in own if c["single"] == len(chromosomes)]
            mean = (f"{sum(sum(c['crossovers'].values()) for c in gametes) / len(gametes):.2f}"
                    if gametes else "none")
            cells += [sums.get("snps_phased", "."), len(gametes),
                      sum(1 for c in own if c["doublet"]), mean]
        cells = [f"<td>{html.escape(str(cells[0]))}</td>"] + [
            f'<td class="n">{html.escape(str(c))}</td>' for c in cells[1:]]
        table = os.path.join(results, sample, f"{sample}.chromosomes.tsv")
        cells.append(f"<td>{link(relative(table), os.path.basename(table))}</td>")
        if reports:
            page_of = os.path.join(results, sample, "report.html")
            cells.append(f"<td>{link(relative(page_of), 'report')}</td>")
        rows.append("<tr>" + "".join(cells) + "</tr>")
    listed = ", ".join(html.escape(c) for c in chromosomes)
    title = f"Study summary: {len(samples)} sample{'s' if len(samples) != 1 else ''}"
    files = "".join(f"<li>{link(relative(path), what)}</li>" for what, path in tables)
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
{f"<ul>{files}</ul>" if files else ""}
</body>
</html>
"""


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--results", required=True)
    parser.add_argument("--page", required=True)
    parser.add_argument("--samples", nargs="+", required=True)
    parser.add_argument("--chromosomes", nargs="+", required=True)
    parser.add_argument("--cells")
    parser.add_argument("--crossovers")
    parser.add_argument("--reports", action="store_true", help="link each sample's report.html")
    args = parser.parse_args()
    if (args.cells is None) != (args.crossovers is None):
        parser.error("--cells and --crossovers go together")

    cells_of = {}
    tables = []
    if args.cells:
        cells_of = {s: sample_cells(args.results, s, args.chromosomes) for s in args.samples}
        cells = cells_table(args.samples, args.chromosomes, cells_of)
        crossovers = crossovers_table(args.results, args.samples, args.chromosomes)
        tables = [("every sample's cells", args.cells),
                  ("every sample's crossovers", args.crossovers)]
    page = page_text(args.results, args.page, args.samples, args.chromosomes, cells_of,
                     args.reports, tables)
    # The page last, so that its links point at tables already in place.
    if args.cells:
        write_replacing(args.cells, cells)
        write_replacing(args.crossovers, crossovers)
    write_replacing(args.page, page)


if __name__ == "__main__":
    main()
