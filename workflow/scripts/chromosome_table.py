"""One sample's results as a table over its chromosomes.

One line per chromosome: the matrix size (SNP rows, cells, calls) from
<prefix>_gtMtx.mtx, snptally's counters from <prefix>_summary.tsv when it is
there, and from haplomap's tables of the sample's whole genome (--haplomap, its
prefix) the chromosome's phased SNPs and crossovers (of all gametes) and the
cells by status (single gametes, doublets, sparse cells: over the whole
genome), and from haplostats (--stats, its prefixes) the chromosome's map
length in cM and its fitted interference shape nu with bounds. A column missing for every
chromosome is left out; "." marks a value a chromosome lacks (no map where
haplostats found nothing to analyse).
"""

import argparse
import collections
import os
import sys

from suite_files import FileError, readMtxSize, readTable, writeReplacing

SUMMARY_KEYS = [
    "variants_processed",
    "variants_written",
    "cells_with_calls",
    "reads_counted",
]

HAPLOMAP_COLUMNS = ["snps_phased", "crossovers", "single_gametes", "doublets", "sparse_cells"]
HAPLOSTATS_COLUMNS = ["map_cM", "nu", "nu_low", "nu_high"]


def refuse(path, line, what):
    sys.exit(f"chromosome_table: {FileError(path, line, what)}")


def matrix_size(path):
    try:
        snps, cells, calls = readMtxSize(path)
    except FileError as error:
        sys.exit(f"chromosome_table: {error}")
    return {"snps": str(snps), "cells": str(cells), "calls": str(calls)}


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
    try:
        return readTable(path, needed)[1]
    except FileError as error:
        sys.exit(f"chromosome_table: {error}")


def haplomap_values(prefix, chromosomes):
    """Per chromosome its phased SNPs and crossovers, and the cells by haplomap's status,
    from haplomap's tables of the whole genome; a cell's status is the same on every
    chromosome, so those columns are too."""
    haplotypes = table_rows(prefix + "_haplotypes.tsv", ["CHROM", "status"])
    crossovers = table_rows(prefix + "_crossovers.tsv", ["CHROM"])
    gametes = table_rows(prefix + "_gamete_cells.tsv", ["status"])
    statuses = {column: str(sum(1 for r in gametes if r["status"] == status))
                for status, column in [("single", "single_gametes"), ("doublet", "doublets"),
                                       ("sparse", "sparse_cells")]}
    phased = collections.Counter(r["CHROM"] for r in haplotypes if r["status"] == "phased")
    switches = collections.Counter(r["CHROM"] for r in crossovers)
    return {chrom: {"snps_phased": str(phased[chrom]), "crossovers": str(switches[chrom]),
                    **statuses} for chrom in chromosomes}


def haplostats_values(prefixes):
    """Per chromosome its map length (the last window's cum_cM) and interference fit, over the
    haplostats prefixes; a prefix whose tables are empty (nothing to analyse) adds nothing."""
    values = {}
    for prefix in prefixes:
        if os.path.getsize(prefix + "_map.tsv") == 0:
            continue
        for row in table_rows(prefix + "_map.tsv", ["CHROM", "cum_cM"]):
            values.setdefault(row["CHROM"], {})["map_cM"] = row["cum_cM"]
        for row in table_rows(prefix + "_interference.tsv", ["CHROM", "nu", "low", "high"]):
            values.setdefault(row["CHROM"], {}).update(
                nu=row["nu"], nu_low=row["low"], nu_high=row["high"])
    return values


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--out", required=True)
    parser.add_argument("--chromosomes", nargs="+", required=True)
    parser.add_argument("--prefixes", nargs="+", required=True)
    parser.add_argument("--haplomap", help="haplomap's prefix of the whole genome")
    parser.add_argument("--stats", nargs="+", default=[], help="haplostats' prefixes")
    args = parser.parse_args()
    if len(args.chromosomes) != len(args.prefixes):
        sys.exit("chromosome_table: one prefix per chromosome")

    stats = haplostats_values(args.stats)
    haplomap = haplomap_values(args.haplomap, args.chromosomes) if args.haplomap else {}
    lines = []
    for chrom, prefix in zip(args.chromosomes, args.prefixes):
        values = {"chromosome": chrom}
        values.update(matrix_size(prefix + "_gtMtx.mtx"))
        values.update(summary_values(prefix + "_summary.tsv"))
        values.update(haplomap.get(chrom, {}))
        if args.stats:
            values.update({c: "." for c in HAPLOSTATS_COLUMNS}, **stats.get(chrom, {}))
        lines.append(values)
    columns = ["chromosome", "snps", "cells", "calls"]
    columns += [k for k in SUMMARY_KEYS + HAPLOMAP_COLUMNS + HAPLOSTATS_COLUMNS
                if any(k in v for v in lines)]
    text = "\t".join(columns) + "\n"
    text += "".join("\t".join(values.get(c, ".") for c in columns) + "\n" for values in lines)
    writeReplacing(args.out, text)


if __name__ == "__main__":
    main()
