"""One sample's results as a table over its chromosomes.

One line per chromosome: the matrix size (SNP rows, cells, calls) from
<prefix>_gtMtx.mtx, snptally's counters from <prefix>_summary.tsv when it is
there, and haplomap's phased SNPs, crossovers (of all gametes) and its cells
by status (single gametes, doublets, sparse cells) when its tables are there.
A column missing for every chromosome is left out.
"""

import argparse
import os
import sys

from replacing import write_replacing

SUMMARY_KEYS = [
    "variants_processed",
    "variants_written",
    "cells_with_calls",
    "reads_counted",
]

HAPLOMAP_COLUMNS = ["snps_phased", "crossovers", "single_gametes", "doublets", "sparse_cells"]


def refuse(path, line, what):
    sys.exit(f"chromosome_table: {path}:{line}: {what}")


def matrix_size(path):
    with open(path) as f:
        f.readline()
        size = f.readline().split()
    if len(size) != 3 or not all(x.isdigit() for x in size):
        refuse(path, 2, "not a MatrixMarket size line (rows columns entries)")
    return {"snps": size[0], "cells": size[1], "calls": size[2]}


def summary_values(path):
    values = {}
    if not os.path.exists(path):
        return values
    with open(path) as f:
        for line in f:
            name, _, value = line.rstrip("\n").partition("\t")
            if name in SUMMARY_KEYS:
                values[name] = value
    return values


def table_rows(path, needed=()):
    """The lines of a tab-separated table with a header, as dicts; none when absent."""
    if not os.path.exists(path):
        return None
    with open(path) as f:
        header = f.readline().rstrip("\n").split("\t")
        missing = [c for c in needed if c not in header]
        if missing:
            refuse(path, 1, "the header lacks " + ", ".join(missing))
        rows = []
        for number, line in enumerate(f, 2):
            fields = line.rstrip("\n").split("\t")
            if len(fields) != len(header):
                refuse(path, number, f"{len(fields)} fields, the header has {len(header)}")
            rows.append(dict(zip(header, fields)))
        return rows


def haplomap_values(prefix):
    values = {}
    haplotypes = table_rows(prefix + "_haplotypes.tsv", ["status"])
    if haplotypes is not None:
        values["snps_phased"] = str(sum(1 for r in haplotypes if r.get("status") == "phased"))
    crossovers = table_rows(prefix + "_crossovers.tsv")
    if crossovers is not None:
        values["crossovers"] = str(len(crossovers))
    gametes = table_rows(prefix + "_gamete_cells.tsv", ["status"])
    if gametes is not None:
        for status, column in [("single", "single_gametes"), ("doublet", "doublets"),
                               ("sparse", "sparse_cells")]:
            values[column] = str(sum(1 for r in gametes if r.get("status") == status))
    return values


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--out", required=True)
    parser.add_argument("--chromosomes", nargs="+", required=True)
    parser.add_argument("--prefixes", nargs="+", required=True)
    args = parser.parse_args()
    if len(args.chromosomes) != len(args.prefixes):
        sys.exit("chromosome_table: one prefix per chromosome")

    lines = []
    for chrom, prefix in zip(args.chromosomes, args.prefixes):
        values = {"chromosome": chrom}
        values.update(matrix_size(prefix + "_gtMtx.mtx"))
        values.update(summary_values(prefix + "_summary.tsv"))
        values.update(haplomap_values(prefix))
        lines.append(values)
    columns = ["chromosome", "snps", "cells", "calls"]
    columns += [k for k in SUMMARY_KEYS + HAPLOMAP_COLUMNS
                if any(k in v for v in lines)]
    text = "\t".join(columns) + "\n"
    text += "".join("\t".join(values.get(c, ".") for c in columns) + "\n" for values in lines)
    write_replacing(args.out, text)


if __name__ == "__main__":
    main()
