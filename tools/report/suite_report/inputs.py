"""The files of one run, found under one prefix per directory, read into plain
columns. Every parse error names the file and the line."""

import functools
import glob
import os
import re
import warnings

import numpy as np


class ReportError(Exception):
    """A data or file problem: the message is printed and the exit status is 1."""


def fail(path, line, text):
    if line is None:
        raise ReportError(f"{path}: {text}")
    raise ReportError(f"{path}: line {line}: {text}")


# File names under a prefix X: X + suffix.
SUFFIXES = {
    "summary": "_summary.tsv",
    "cells": "_cells.tsv",
    "snps": "_snps.tsv",
    "barcodes": "_barcodes.tsv",
    "snp_annot": "_snpAnnot.txt",
    "gt_mtx": "_gtMtx.mtx",
    "anchorpick": "_anchorpick.txt",
    "pairs": "_pairs.tsv",
    "gapfill": "_gapfill.txt",
    "gapfill_table": "_gapfill.tsv",
    "haplotypes": "_haplotypes.tsv",
    "crossovers": "_crossovers.tsv",
    "segments": "_segments.tsv",
    "gamete_cells": "_gamete_cells.tsv",
    "map": "_map.tsv",
    "interference": "_interference.tsv",
    "distortion": "_distortion.tsv",
}


def findPrefix(arg):
    """The prefix path of one run: DIR holding exactly one `*_summary.tsv` or
    `*_gtMtx.mtx`, or a prefix path itself (DIR/NAME with DIR/NAME_summary.tsv)."""
    if os.path.isdir(arg):
        found = set()
        for suffix in ("_summary.tsv", "_gtMtx.mtx"):
            for path in glob.glob(os.path.join(glob.escape(arg), "*" + suffix)):
                if os.path.isfile(path):
                    found.add(path[: -len(suffix)])
        if not found:
            raise ReportError(f"{arg}: holds no *_summary.tsv or *_gtMtx.mtx, so no run to report")
        if len(found) > 1:
            names = ", ".join(sorted(os.path.basename(p) + "_..." for p in found))
            raise ReportError(f"{arg}: holds the files of several runs ({names}); give one directory per run")
        return found.pop()
    for suffix in ("_summary.tsv", "_gtMtx.mtx"):
        if os.path.isfile(arg + suffix):
            return arg
    raise ReportError(f"{arg}: no such directory, and no {arg}_summary.tsv or {arg}_gtMtx.mtx")


class Table:
    """Columns of a tab-separated file with a header line: `text` gives a
    column as an array of texts, `ints` and `floats` as numbers."""

    def __init__(self, path, names, values, firstLine=2):
        self.path = path
        self.firstLine = firstLine  # the file's line number of the first row
        self.names = names
        self.values = values  # rows x names, texts or numbers
        self.rows = values.shape[0]
        self.converted = {}  # (name, type) -> the column as numbers

    def has(self, name):
        return name in self.names

    def text(self, name):
        return self.values[:, self.names.index(name)]

    def _numbers(self, name, dtype, what):
        key = (name, dtype)
        if key not in self.converted:
            self.converted[key] = self._convert(name, dtype, what)
        return self.converted[key]

    def _convert(self, name, dtype, what):
        values = self.text(name)
        if values.dtype.kind == "f":  # a table read as numbers
            if dtype is float:
                return values
            bad = np.flatnonzero(~np.isfinite(values) | (values != np.round(values)))
            if bad.size:
                fail(self.path, int(bad[0]) + self.firstLine, f"{name} '{values[bad[0]]:g}' is not a whole number")
            return values.astype(np.int64)
        try:
            return values.astype(dtype)
        except (ValueError, OverflowError):
            for i, v in enumerate(values):
                try:
                    number = float(v) if dtype is float else int(v, 10)
                except ValueError:
                    fail(self.path, i + self.firstLine, f"{name} '{v}' is not {what}")
                if dtype is not float and not -(2**63) <= number < 2**63:
                    fail(self.path, i + self.firstLine, f"{name} '{v}' is beyond the largest whole number, {2**63 - 1}")
            raise

    def ints(self, name):
        return self._numbers(name, np.int64, "a whole number")

    def positions(self, name):
        """A column of positions along a chromosome: whole numbers, none negative."""
        values = self.ints(name)
        bad = np.flatnonzero(values < 0)
        if bad.size:
            line = int(bad[0]) + self.firstLine
            fail(self.path, line, f"{name} '{values[bad[0]]}' is not a position (it is negative)")
        return values

    def floats(self, name):
        return self._numbers(name, float, "a number")


def readHeader(path, required):
    try:
        with open(path, "rb") as f:
            header = f.readline()
    except OSError as e:
        fail(path, None, f"cannot open: {e.strerror}")
    if header == b"":
        fail(path, 1, "empty file; expected the header " + "\t".join(required))
    try:
        names = header.decode("utf-8").rstrip("\r\n").split("\t")
    except UnicodeDecodeError:
        fail(path, 1, "the header is not text (UTF-8)")
    missing = [c for c in required if c not in names]
    if missing:
        fail(path, 1, "the header lacks the column(s) " + ", ".join(missing))
    return names


def readLines(path, names, wanted):
    """The careful reader, line by line: it names the first bad line."""
    idx = [names.index(c) for c in wanted]
    cols = [[] for _ in wanted]
    with open(path, "r", encoding="utf-8", newline="") as f:
        try:
            f.readline()
            for lineno, line in enumerate(f, 2):
                fields = line.rstrip("\r\n").split("\t")
                if len(fields) != len(names):
                    if fields == [""]:
                        fail(path, lineno, "empty line")
                    fail(path, lineno, f"{len(fields)} fields where the header has {len(names)}")
                for col, i in zip(cols, idx):
                    col.append(fields[i])
        except UnicodeDecodeError:
            fail(path, None, "is not text (UTF-8)")
    return np.array(cols, dtype=str).T.reshape(-1, len(wanted))


def fieldsAgree(path, width):
    """Whether every line after the header has `width` tab-separated fields
    (numpy's reader would take a line with more fields than it uses)."""
    with open(path, "rb") as f:
        f.readline()
        data = f.read()
    if not data:
        return True
    raw = np.frombuffer(data, dtype=np.uint8)
    ends = np.flatnonzero(raw == ord("\n"))
    if not data.endswith(b"\n"):
        ends = np.append(ends, len(data))
    tabs = np.flatnonzero(raw == ord("\t"))
    perLine = np.diff(np.concatenate(([0], np.searchsorted(tabs, ends))))
    return bool(np.all(perLine == width - 1))


def bulk(path, names, wanted, dtype):
    """numpy's reader over the whole file (fast on millions of lines); None
    when it refuses a line, so that the careful reader can name it."""
    whole = list(wanted) == names  # numpy's reader then checks the fields of every line itself
    if not whole and not fieldsAgree(path, len(names)):
        return None
    idx = None if whole else [names.index(c) for c in wanted]
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")  # "input contained no data" for a header alone
        try:
            values = np.loadtxt(
                path,
                dtype=dtype,
                delimiter="\t",
                skiprows=1,
                usecols=idx,
                comments=None,
                ndmin=2,
                encoding="utf-8",
            )
        except (ValueError, UnicodeDecodeError):
            return None
    if whole:
        # numpy's reader skips empty lines and cannot tell a table of one line
        # from one with fewer columns: both show in the shape
        with open(path, "rb") as f:
            f.readline()
            data = f.read()
        lines = data.count(b"\n") + (1 if data and not data.endswith(b"\n") else 0)
        if values.shape != (lines, len(names)) and not (lines == 0 and values.size == 0):
            return None
    return values.reshape(-1, len(wanted))


def readTable(path, required, optional=()):
    """Reads the header and the named columns; other columns are ignored."""
    names = readHeader(path, required)
    wanted = [c for c in list(required) + list(optional) if c in names]
    values = bulk(path, names, wanted, str)
    if values is None:
        values = readLines(path, names, wanted)
    return Table(path, wanted, values)


CHUNK_BYTES = 16 << 20  # how much of a streamed table is parsed at once


def parseChunk(path, data, names, idx, firstLine):
    """The named columns of `data` (whole lines) as numbers, rows x columns;
    a line with the wrong fields or a field that is not a number fails naming it."""
    raw = np.frombuffer(data, dtype=np.uint8)
    ends = np.flatnonzero(raw == ord("\n"))
    if not data.endswith(b"\n"):
        ends = np.append(ends, len(data))
    tabs = np.flatnonzero(raw == ord("\t"))
    perLine = np.diff(np.concatenate(([0], np.searchsorted(tabs, ends))))
    starts = np.concatenate(([0], ends[:-1] + 1))
    nonEmpty = (ends - starts) > np.where(raw[np.maximum(ends - 1, 0)] == ord("\r"), 1, 0)
    if np.all(perLine == len(names) - 1) and np.all(nonEmpty):
        with warnings.catch_warnings():
            # numpy's reader stops at the first field that is not a number, with a warning
            warnings.simplefilter("error")
            try:
                values = np.fromstring(data, dtype=float, sep=" ")  # any white space separates
            except (ValueError, DeprecationWarning):
                values = None
        if values is not None and values.size == len(ends) * len(names):
            return values.reshape(-1, len(names))[:, idx]
    for lineno, line in enumerate(data[:-1].split(b"\n") if data.endswith(b"\n") else data.split(b"\n"), firstLine):
        try:
            fields = line.decode("utf-8").rstrip("\r").split("\t")
        except UnicodeDecodeError:
            fail(path, lineno, "is not text (UTF-8)")
        if len(fields) != len(names):
            if fields == [""]:
                fail(path, lineno, "empty line")
            fail(path, lineno, f"{len(fields)} fields where the header has {len(names)}")
        for i in idx:
            try:
                float(fields[i])
            except ValueError:
                fail(path, lineno, f"{names[i]} '{fields[i]}' is not a number")
    fail(path, firstLine, "cannot be read as numbers")


def numericChunks(path, required):
    """A table whose named columns are all numbers, as Tables of consecutive
    rows read in file order, so that a table of millions of lines is never
    held whole."""
    names = readHeader(path, required)
    idx = [names.index(c) for c in required]
    with open(path, "rb") as f:
        f.readline()
        firstLine = 2
        while True:
            data = f.read(CHUNK_BYTES)
            if not data:
                return
            data += f.readline()  # to the end of the chunk's last line
            values = parseChunk(path, data, names, idx, firstLine)
            yield Table(path, list(required), values, firstLine)
            firstLine += values.shape[0]


def readSummary(path):
    """snptally's `name<TAB>value` lines, in file order."""
    values = {}
    with open(path, "r", encoding="utf-8", errors="replace") as f:
        for lineno, line in enumerate(f, 1):
            line = line.rstrip("\r\n")
            parts = line.split("\t")
            if len(parts) != 2 or not parts[0]:
                fail(path, lineno, "expected 'name<TAB>value'")
            values[parts[0]] = parts[1]
    return values


def summaryCount(summary, path, name):
    """A counter of the summary as an integer, or None when absent."""
    if name not in summary:
        return None
    try:
        return int(summary[name], 10)
    except ValueError:
        fail(path, None, f"{name} '{summary[name]}' is not a whole number")


def readMtxSize(path):
    """(rows, columns, entries) from a MatrixMarket file's size line."""
    with open(path, "r", encoding="utf-8", errors="replace") as f:
        for lineno, line in enumerate(f, 1):
            if line.startswith("%"):
                continue
            fields = line.split()
            if len(fields) < 3:
                fail(path, lineno, "expected the size line 'rows columns entries'")
            try:
                return tuple(int(v, 10) for v in fields[:3])
            except ValueError:
                fail(path, lineno, "the size line holds a field that is not a whole number")
    fail(path, None, "ends before its size line")


PAIR = re.compile(
    r"\(cell1: (\d+), cell2: (\d+), coexistSnps: (\d+), dissimilarity: ([-+0-9.eE]+|nan|inf)\)"
)
SELECTED = re.compile(r"^(selected|template) cell: (\d+) nSnps: (\d+)$")


def readProgramOutput(path):
    """anchorpick's or gapfill's standard output: the size lines, the last pair
    list, the last template line, and whether a vector line was printed."""
    out = {"nsnps": None, "ncells": None, "totalEntries": None, "pairs": [], "template": None}
    with open(path, "r", encoding="utf-8", errors="replace") as f:
        for lineno, line in enumerate(f, 1):
            line = line.rstrip("\r\n")
            for key in ("nsnps", "ncells", "totalEntries"):
                if line.startswith(key + " "):
                    try:
                        out[key] = int(line[len(key) + 1 :], 10)
                    except ValueError:
                        fail(path, lineno, f"'{line}' does not end in a whole number")
            if line.startswith("@[("):
                pairs = []
                for m in PAIR.finditer(line):
                    c1, c2, shared, agree = int(m[1]), int(m[2]), int(m[3]), float(m[4])
                    if shared > 0:
                        pairs.append({"cell1": c1, "cell2": c2, "shared": shared, "agreement": agree})
                out["pairs"] = pairs
            m = SELECTED.match(line)
            if m:
                out["template"] = {"how": m[1], "cell": int(m[2]), "snps": int(m[3])}
    return out


class Run:
    """The files found under one prefix; absent files are None."""

    def __init__(self, arg):
        self.arg = arg
        self.prefix = findPrefix(arg)
        self.name = os.path.basename(self.prefix) or os.path.basename(os.path.normpath(arg))
        self.paths = {}
        for key, suffix in SUFFIXES.items():
            path = self.prefix + suffix
            self.paths[key] = path if os.path.isfile(path) else None

    def shown(self, key):
        """The file name a missing-input line names."""
        return os.path.basename(self.prefix + SUFFIXES[key])

    # snptally's SNP table (a line per SNP of the study) is only needed to
    # place gapfill's rows, so it is read when first asked for, and once.
    @functools.cached_property
    def snps(self):
        return readTable(self.paths["snps"], ["CHROM", "POS"]) if self.paths["snps"] else None

    @functools.cached_property
    def snpAnnot(self):
        p = self.paths
        return readTable(p["snp_annot"], ["POS"]) if p["snp_annot"] and not p["snps"] else None

    def inputs(self):
        """The run's files that exist."""
        return [path for path in self.paths.values() if path is not None]


def loadRun(run):
    """Reads every file of one run (a Run) that the report uses, but the SNP table."""
    p = run.paths
    run.summary = readSummary(p["summary"]) if p["summary"] else None
    run.cells = (
        readTable(p["cells"], ["column", "barcode", "reads_counted", "snps_called"], ["ref_calls", "alt_calls"])
        if p["cells"]
        else None
    )
    run.mtxSize = readMtxSize(p["gt_mtx"]) if p["gt_mtx"] else None
    run.anchorpick = readProgramOutput(p["anchorpick"]) if p["anchorpick"] else None
    run.gapfill = readProgramOutput(p["gapfill"]) if p["gapfill"] else None
    run.gapfillTable = (
        readTable(p["gapfill_table"], ["snp", "genotype", "status"], ["CHROM", "POS"]) if p["gapfill_table"] else None
    )
    run.haplotypes = readTable(p["haplotypes"], ["CHROM", "POS", "status"], ["confidence"]) if p["haplotypes"] else None
    run.crossovers = (
        readTable(p["crossovers"], ["column", "barcode", "CHROM", "start", "end", "hap_before", "hap_after", "support"])
        if p["crossovers"]
        else None
    )
    run.segments = (
        readTable(p["segments"], ["column", "CHROM", "start", "end", "haplotype", "snps"]) if p["segments"] else None
    )
    run.gameteCells = (
        readTable(p["gamete_cells"], ["column", "barcode", "snps_observed", "discordance", "crossovers", "status"])
        if p["gamete_cells"]
        else None
    )
    run.map = (
        readTable(p["map"], ["CHROM", "start", "end", "cM", "cum_cM", "cM_per_Mb", "low", "high"]) if p["map"] else None
    )
    run.interference = (
        readTable(p["interference"], ["CHROM", "gametes", "distances", "nu", "low", "high"])
        if p["interference"]
        else None
    )
    run.distortion = (
        readTable(p["distortion"], ["CHROM", "start", "end", "hap0", "hap1", "p", "p_adjusted"])
        if p["distortion"]
        else None
    )
    return run


def snpsWritten(run):
    """SNPs snptally wrote for this run, or None when no file tells."""
    if run.summary is not None:
        n = summaryCount(run.summary, run.paths["summary"], "variants_written")
        if n is not None:
            return n
    if run.mtxSize is not None:
        return run.mtxSize[0] if run.mtxSize[2] > 0 else 0
    if run.snps is not None:
        return run.snps.rows
    return None
