"""The files of one run, found under one prefix per directory, read into plain
columns. Every parse error names the file and the line."""

import functools
import glob
import os
import re
import warnings

import numpy as np
import suite_files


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
    "plink_map": "_map.map",
}


def prefixesIn(directory):
    """The prefix paths of the runs whose files lie directly in `directory`."""
    found = set()
    for suffix in ("_summary.tsv", "_gtMtx.mtx"):
        for path in glob.glob(os.path.join(glob.escape(directory), "*" + suffix)):
            if os.path.isfile(path):
                found.add(path[: -len(suffix)])
    return sorted(found)


def findPrefix(arg):
    """The prefix path of one run: DIR holding exactly one `*_summary.tsv` or
    `*_gtMtx.mtx`, or a prefix path itself (DIR/NAME with DIR/NAME_summary.tsv)."""
    if os.path.isdir(arg):
        found = prefixesIn(arg)
        if not found:
            raise ReportError(f"{arg}: holds no *_summary.tsv or *_gtMtx.mtx, so no run to report")
        if len(found) > 1:
            names = ", ".join(os.path.basename(p) + "_..." for p in found)
            raise ReportError(f"{arg}: holds the files of several runs ({names}); give one directory per run")
        return found[0]
    for suffix in ("_summary.tsv", "_gtMtx.mtx"):
        if os.path.isfile(arg + suffix):
            return arg
    raise ReportError(f"{arg}: no such directory, and no {arg}_summary.tsv or {arg}_gtMtx.mtx")


def expandRuns(args):
    """The runs the arguments name, one page for all: a directory of one run
    is that run; a directory of several runs' files (results/sample1_...,
    results/sample2_...) gives each of them; a directory with none of its own
    gives the runs below it (a workflow's results/SAMPLE/CHROM/), in name
    order, links not followed."""
    runs = []
    for arg in args:
        if not os.path.isdir(arg):
            runs.append(arg)
            continue
        here = prefixesIn(arg)
        if len(here) == 1:
            runs.append(arg)
            continue
        if here:
            runs.extend(here)
            continue
        below = []
        for directory, subdirectories, _ in os.walk(arg):
            subdirectories.sort()
            below.extend(prefixesIn(directory))
        if not below:
            raise ReportError(f"{arg}: holds no *_summary.tsv or *_gtMtx.mtx, nor does any folder below it, so no run to report")
        runs.extend(below)
    return runs


class Fields:
    """Where every field of a block of whole lines lies: the block's bytes and,
    per line and column, the offsets of the field's first byte and of the byte
    after it, found with numpy rather than line by line."""

    def __init__(self, data, names, wanted):
        raw = np.frombuffer(data, dtype=np.uint8)
        ends = np.flatnonzero(raw == ord("\n"))
        if data and not data.endswith(b"\n"):
            ends = np.append(ends, len(data))
        starts = np.concatenate(([0], ends[:-1] + 1)) if ends.size else ends
        cr = (ends > starts) & (raw[np.maximum(ends - 1, 0)] == ord("\r")) if ends.size else ends.astype(bool)
        lineEnds = ends - cr
        tabs = np.flatnonzero(raw == ord("\t"))
        width = len(names)
        # Every line holds width - 1 tabs exactly when there are that many in
        # all and each line's share of them, in order, lies within the line.
        self.ok = tabs.size == ends.size * (width - 1) and bool(np.all(lineEnds > starts))
        if self.ok and width > 1:
            tabs = tabs.reshape(-1, width - 1)
            self.ok = bool(np.all(tabs[:, 0] > starts - 1) and np.all(tabs[:, -1] < ends))
        if not self.ok:
            return
        offset = np.int32 if len(data) < 2**31 else np.int64
        tabs = tabs.astype(offset) if width > 1 else np.zeros((ends.size, 0), dtype=offset)
        columns = [names.index(c) for c in wanted]
        self.raw = raw
        self.first = np.stack([starts.astype(offset) if c == 0 else tabs[:, c - 1] + 1 for c in columns], axis=1)
        self.after = np.stack([lineEnds.astype(offset) if c == width - 1 else tabs[:, c] for c in columns], axis=1)
        self.rows = ends.size

    def matrix(self, column, pad=0):
        """The column's fields as a rows x longest matrix of bytes, padded with `pad`."""
        first, after = self.first[:, column].astype(np.int64), self.after[:, column]
        lengths = after - first
        longest = max(int(lengths.max()) if lengths.size else 0, 1)
        offsets = np.arange(longest)
        inside = offsets[None, :] < lengths[:, None]
        out = np.full((self.rows, longest), pad, dtype=np.uint8)
        out[inside] = self.raw[(first[:, None] + offsets[None, :])[inside]]
        return out, lengths

    def text(self, column):
        """The column as an array of texts."""
        m, _ = self.matrix(column)
        values = m.view(f"S{m.shape[1]}").ravel()
        try:
            return values.astype(str)
        except UnicodeDecodeError:  # not all ASCII; the block is UTF-8, checked when read
            return np.char.decode(values, "utf-8")

    def numbers(self, column, dtype):
        """The column as numbers, or None when a field is not plainly one (the
        careful conversion then names it). Fields written as [-]digits[.digits]
        are read digit by digit across all rows at once; others by numpy's
        text parser."""
        first = self.first[:, column].astype(np.int64)
        lengths = self.after[:, column] - first
        if self.rows and lengths.min() == 0:
            return None  # an empty field
        plain = plainNumbers(self.raw, first, lengths, dtype is not float)
        if plain is not None or (dtype is not float and self.rows and lengths.max() > 18):
            return plain  # a whole number that may not fit is left to the careful conversion
        m, _ = self.matrix(column, pad=ord(" "))
        buf = np.concatenate((m, np.full((self.rows, 1), ord(" "), dtype=np.uint8)), axis=1).tobytes()
        with warnings.catch_warnings():
            warnings.simplefilter("error")  # numpy's parser warns where it stops early
            try:
                values = np.fromstring(buf, dtype=np.float64 if dtype is float else np.int64, sep=" ")
            except (ValueError, DeprecationWarning):
                return None
        return values if values.size == self.rows else None


def plainNumbers(raw, first, lengths, whole):
    """The numbers of the fields raw[first:first + lengths], when each is
    written as [-]digits[.digits] (without the fraction when `whole`) with at
    most 15 digits, else None. Exact: a decimal of at most 15 digits is its
    digits over a power of ten, both exact in floating point, and one division
    rounds as a parser does."""
    n = first.size
    if n == 0:
        return np.zeros(0, dtype=np.int64 if whole else float)
    longest = int(lengths.max())
    if longest > 17:
        return None
    negative = raw[first] == ord("-")
    mantissa = np.zeros(n, dtype=np.int64)
    digits = np.zeros(n, dtype=np.int64)
    fraction = np.zeros(n, dtype=np.int64)  # digits after the point
    point = np.zeros(n, dtype=bool)
    last = raw.size - 1
    for j in range(longest):
        inside = j < lengths
        byte = raw[np.minimum(first + j, last)]
        isDigit = inside & (byte >= ord("0")) & (byte <= ord("9"))
        isPoint = inside & (byte == ord("."))
        if not np.all(isDigit | isPoint | ~inside | (negative if j == 0 else False)):
            return None
        if isPoint.any():
            if whole or np.any(isPoint & point):
                return None
            point |= isPoint
        mantissa = np.where(isDigit, mantissa * 10 + (byte.astype(np.int64) - ord("0")), mantissa)
        digits += isDigit
        fraction += isDigit & point
    if digits.min() == 0 or digits.max() > 15:
        return None
    if whole:
        return np.where(negative, -mantissa, mantissa)
    values = mantissa / 10.0 ** fraction
    return np.where(negative, -values, values)


class Table:
    """Columns of a tab-separated file with a header line: `text` gives a
    column as an array of texts, `ints` and `floats` as numbers. The columns
    come from a block's Fields (the fast path), else from the careful reader's
    texts (rows x names)."""

    def __init__(self, path, names, values=None, firstLine=2, fields=None):
        self.path = path
        self.firstLine = firstLine  # the file's line number of the first row
        self.names = names
        self.values = values  # rows x names, texts or numbers, or None with fields
        self.fields = fields  # its columns are the names, in order
        self.rows = fields.rows if fields is not None else values.shape[0]
        self.converted = {}  # (name, type) -> the column as numbers
        self.texts = {}

    def has(self, name):
        return name in self.names

    def text(self, name):
        if self.fields is None:
            return self.values[:, self.names.index(name)]
        if name not in self.texts:
            self.texts[name] = self.fields.text(self.names.index(name))
        return self.texts[name]

    def _numbers(self, name, dtype, what):
        key = (name, dtype)
        if key not in self.converted:
            fast = None
            done = self.converted.get((name, float))
            whole = done is not None and np.all(np.abs(done) < 2**53) and np.all(done == np.round(done))
            if dtype is not float and whole:
                fast = done.astype(np.int64)  # the whole numbers already read as numbers
            elif self.fields is not None:
                fast = self.fields.numbers(self.names.index(name), dtype)
            self.converted[key] = fast if fast is not None else self._convert(name, dtype, what)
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


def readLines(path, names, wanted, header=True):
    """The careful reader, line by line: it names the first bad line."""
    idx = [names.index(c) for c in wanted]
    cols = [[] for _ in wanted]
    with open(path, "r", encoding="utf-8", newline="") as f:
        try:
            if header:
                f.readline()
            for lineno, line in enumerate(f, 2 if header else 1):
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


def blockTable(path, names, wanted, data, firstLine):
    """The Table of one block of whole lines (the lines from `firstLine` on);
    a line with the wrong fields, or text that is not UTF-8, fails naming its
    line, found by the careful reader."""
    fields = Fields(data, names, wanted)
    try:
        data.decode("utf-8")
        text = True
    except UnicodeDecodeError:
        text = False
    if fields.ok and text:
        return Table(path, wanted, firstLine=firstLine, fields=fields)
    values = readLines(path, names, wanted, header=firstLine > 1)  # fails at the first bad line of the file
    return Table(path, wanted, values[firstLine - (2 if firstLine > 1 else 1) :], firstLine)


def readHeaderless(path, names):
    """A tab-separated table without a header line, its columns named `names`."""
    try:
        with open(path, "rb") as f:
            data = f.read()
    except OSError as e:
        fail(path, None, f"cannot open: {e.strerror}")
    return blockTable(path, names, list(names), data, 1)


def readTable(path, required, optional=()):
    """Reads the header and the named columns; other columns are ignored."""
    names = readHeader(path, required)
    wanted = [c for c in list(required) + list(optional) if c in names]
    with open(path, "rb") as f:
        f.readline()
        data = f.read()
    return blockTable(path, names, wanted, data, 2)


CHUNK_BYTES = 16 << 20  # how much of a streamed table is parsed at once


def numericChunks(path, required, used=None):
    """A table whose named columns (those `used`, by default all) are
    numbers, as Tables of consecutive rows read in file order (see
    tableBlocks); each block's numbers are checked as it is read."""
    for t in tableBlocks(path, required):
        for name in used if used is not None else required:
            t.floats(name)
        yield t


def tableBlocks(path, required):
    """The named columns of a table as Tables of consecutive rows, read
    CHUNK_BYTES at a time in file order, so that a long table is folded into
    what its figures need without being held whole."""
    names = readHeader(path, required)
    with open(path, "rb") as f:
        f.readline()
        firstLine = 2
        while True:
            data = f.read(CHUNK_BYTES)
            if not data:
                return
            data += f.readline()  # to the end of the block's last line
            t = blockTable(path, names, list(required), data, firstLine)
            yield t
            if t.fields is None:  # the careful reader's rows run to the end of the file
                return
            firstLine += t.rows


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
    try:
        return suite_files.readMtxSize(path)
    except suite_files.FileError as error:
        raise ReportError(str(error)) from None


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
    """Reads the files of one run (a Run) that several sections use; the SNP
    table, the pair table, the segments and the crossovers are read where needed."""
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
    # haplomap's segments and crossovers are read block by block where the pictures are made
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
    # the map at every phased SNP (PLINK's layout) places crossovers when the windows' map is not there
    plink = p["plink_map"] and not p["map"]
    run.plinkMap = readHeaderless(p["plink_map"], ["CHROM", "id", "cM", "POS"]) if plink else None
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
