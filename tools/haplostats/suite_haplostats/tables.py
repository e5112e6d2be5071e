"""haplomap's tables of one prefix, read by their headers."""

import os
import tempfile
from dataclasses import dataclass, field

import numpy as np


class DataError(Exception):
    """A file that cannot be read or analysed; main prints it and exits 1."""


def readTable(path, columns):
    """Rows of a tab-separated table with a header line, as lists of the named columns' texts."""
    try:
        with open(path, encoding="utf-8") as f:
            header = f.readline().rstrip("\n").split("\t")
            missing = [c for c in columns if c not in header]
            if missing:
                raise DataError(f"{path}: line 1: no column {', '.join(missing)}")
            at = [header.index(c) for c in columns]
            rows = []
            for number, line in enumerate(f, start=2):
                line = line.rstrip("\n")
                if not line:
                    continue
                fields = line.split("\t")
                if len(fields) != len(header):
                    raise DataError(f"{path}: line {number}: {len(fields)} fields, the header has {len(header)}")
                rows.append((number, [fields[i] for i in at]))
            return rows
    except OSError as e:
        raise DataError(f"cannot read {path}: {e.strerror}") from None


def integer(path, number, text):
    try:
        return int(text)
    except ValueError:
        raise DataError(f"{path}: line {number}: '{text[:80]}' is not a whole number") from None


@dataclass
class Chromosome:
    name: str
    phased: np.ndarray  # POS of the phased SNPs, increasing
    gametes: list = field(default_factory=list)  # columns of single gametes placed on it
    crossovers: list = field(default_factory=list)  # (column, start, end, barcode)
    segments: dict = field(default_factory=dict)  # column -> [(start, end, haplotype)]

    @property
    def first(self):
        return int(self.phased[0])

    @property
    def last(self):
        return int(self.phased[-1])


@dataclass
class Study:
    chromosomes: list  # in the haplotypes table's order, only those with phased SNPs
    singles: int  # single gametes in the cells table
    density: dict  # column -> share of the SNP table's rows the single gamete has reads at
    crossovers: list  # (CHROM, start, end, barcode) in the crossovers table's order


def readStudy(prefix):
    """The phased SNPs, single gametes, their segments and crossovers of prefix Q."""
    path = prefix + "_haplotypes.tsv"
    positions = {}
    table = readTable(path, ["CHROM", "POS", "status"])
    for number, (chrom, pos, status) in table:
        if status == "phased":
            positions.setdefault(chrom, []).append(integer(path, number, pos))
    chromosomes = {}
    for name, pos in positions.items():
        phased = np.array(sorted(pos), dtype=np.int64)
        chromosomes[name] = Chromosome(name, phased)

    path = prefix + "_gamete_cells.tsv"
    single = set()
    density = {}
    for number, (column, observed, status) in readTable(path, ["column", "snps_observed", "status"]):
        if status == "single":
            single.add(integer(path, number, column))
            density[integer(path, number, column)] = integer(path, number, observed) / max(len(table), 1)

    path = prefix + "_segments.tsv"
    placed = {name: set() for name in chromosomes}
    for number, (column, chrom, start, end, haplotype) in readTable(
            path, ["column", "CHROM", "start", "end", "haplotype"]):
        column = integer(path, number, column)
        if column not in single or chrom not in chromosomes:
            continue
        if haplotype not in ("0", "1"):
            raise DataError(f"{path}: line {number}: haplotype '{haplotype[:80]}' is not 0 or 1")
        run = (integer(path, number, start), integer(path, number, end), int(haplotype))
        chromosomes[chrom].segments.setdefault(column, []).append(run)
        placed[chrom].add(column)
    for name, chromosome in chromosomes.items():
        chromosome.gametes = sorted(placed[name])
        for runs in chromosome.segments.values():
            runs.sort()

    path = prefix + "_crossovers.tsv"
    crossovers = []
    for number, (column, barcode, chrom, start, end) in readTable(
            path, ["column", "barcode", "CHROM", "start", "end"]):
        column = integer(path, number, column)
        start, end = integer(path, number, start), integer(path, number, end)
        if start >= end:
            raise DataError(f"{path}: line {number}: start {start} is not before end {end}")
        crossovers.append((chrom, start, end, barcode))
        if column in single and chrom in chromosomes:
            chromosomes[chrom].crossovers.append((column, start, end, barcode))
    return Study(list(chromosomes.values()), len(single), density, crossovers)


def writeReplacing(path, text):
    """Writes text to an exclusively created temporary beside path, then renames it over path."""
    directory = os.path.dirname(path) or "."
    fd, temporary = tempfile.mkstemp(prefix="." + os.path.basename(path) + ".", suffix=".tmp", dir=directory)
    try:
        with os.fdopen(fd, "w", encoding="utf-8") as f:
            f.write(text)
        os.replace(temporary, path)
    except BaseException:
        try:
            os.unlink(temporary)
        except OSError:
            pass
        raise
