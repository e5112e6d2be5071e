"""The workflow's report job: one page of a sample over its chromosomes.

The report takes one directory per chromosome, each holding that
chromosome's files under one prefix. snptally's (and the template
pipeline's) files are there per chromosome; haplomap's tables (--haplomap)
cover the sample's whole genome. So each chromosome gets a directory of its
own in a temporary place, removed afterwards: links to its files, and its
part of haplomap's tables, under the chromosome's prefix. The haplotypes,
crossovers and segments are the whole tables' lines of that chromosome. In
_gamete_cells.tsv every cell keeps haplomap's status and discordance, which
are judged over the whole genome, and gets this chromosome's SNPs with reads
(its entries in the chromosome's _totalMtx.mtx) and its crossovers here.
The report runs in that place with the chromosomes' names as its
directories, so its page names each run by the chromosome's prefix.
"""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile

SPLIT = ["_haplotypes.tsv", "_crossovers.tsv", "_segments.tsv"]


def refuse(path, line, what):
    sys.exit(f"report_job: {path}:{line}: {what}")


def read_lines(path):
    with open(path, encoding="utf-8") as f:
        return f.read().splitlines()


def column_of(path, header, name):
    fields = header.split("\t")
    if name not in fields:
        refuse(path, 1, f"the header lacks {name}")
    return fields.index(name)


def lines_of(path, chromosomes):
    """The header and, per chromosome, the table's lines of it."""
    lines = read_lines(path)
    at = column_of(path, lines[0], "CHROM")
    own = {c: [] for c in chromosomes}
    for number, line in enumerate(lines[1:], 2):
        fields = line.split("\t")
        if len(fields) <= at or fields[at] not in own:
            refuse(path, number, "a CHROM that is not one of the configured chromosomes")
        own[fields[at]].append(line)
    return lines[0], own


def observed(matrix):
    """Per matrix column (1-based), the SNPs with reads: its entries of count above 0."""
    counts = {}
    with open(matrix, encoding="utf-8") as f:
        f.readline()
        f.readline()
        for number, line in enumerate(f, 3):
            fields = line.split()
            if len(fields) != 3:
                refuse(matrix, number, "not an entry (row column count)")
            if fields[2] != "0":
                counts[fields[1]] = counts.get(fields[1], 0) + 1
    return counts


def cells_view(path, lines, crossovers, matrix):
    header = lines[0]
    column, snps, count = (column_of(path, header, n) for n in
                           ("column", "snps_observed", "crossovers"))
    per_cell = {}
    at = column_of(path, crossovers[0], "column")
    for line in crossovers[1]:
        cell = line.split("\t")[at]
        per_cell[cell] = per_cell.get(cell, 0) + 1
    seen = observed(matrix)
    out = [header]
    for line in lines[1:]:
        fields = line.split("\t")
        fields[snps] = str(seen.get(fields[column], 0))
        fields[count] = str(per_cell.get(fields[column], 0))
        out.append("\t".join(fields))
    return out


def write_lines(path, lines):
    with open(path, "w", encoding="utf-8") as f:
        f.write("".join(line + "\n" for line in lines))


def stage(place, chromosomes, prefixes, haplomap):
    tables = {}
    if haplomap:
        tables = {s: lines_of(haplomap + s, chromosomes) for s in SPLIT}
        cells = read_lines(haplomap + "_gamete_cells.tsv")
    for chrom, prefix in zip(chromosomes, prefixes):
        folder = os.path.join(place, chrom)
        os.mkdir(folder)
        directory, base = os.path.split(os.path.abspath(prefix))
        for name in sorted(os.listdir(directory)):
            if name.startswith(base + "_"):
                os.symlink(os.path.join(directory, name), os.path.join(folder, name))
        own = os.path.join(folder, base)
        for suffix, (header, parts) in tables.items():
            write_lines(own + suffix, [header] + parts[chrom])
        if haplomap:
            crossovers = (tables["_crossovers.tsv"][0], tables["_crossovers.tsv"][1][chrom])
            write_lines(own + "_gamete_cells.tsv",
                        cells_view(haplomap + "_gamete_cells.tsv", cells, crossovers,
                                   prefix + "_totalMtx.mtx"))


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--program", required=True)
    parser.add_argument("--out", required=True)
    parser.add_argument("--chromosomes", nargs="+", required=True)
    parser.add_argument("--prefixes", nargs="+", required=True)
    parser.add_argument("--haplomap", help="haplomap's prefix of the sample's whole genome")
    args = parser.parse_args()
    if len(args.chromosomes) != len(args.prefixes):
        sys.exit("report_job: one prefix per chromosome")
    program = args.program
    if os.sep in program:
        program = os.path.abspath(program)
    place = tempfile.mkdtemp(prefix="snptally-report.")
    try:
        stage(place, args.chromosomes, args.prefixes,
              os.path.abspath(args.haplomap) if args.haplomap else None)
        r = subprocess.run([program, "--out", os.path.abspath(args.out), "--",
                            *args.chromosomes], cwd=place)
    finally:
        shutil.rmtree(place, ignore_errors=True)
    sys.exit(r.returncode)


if __name__ == "__main__":
    main()
