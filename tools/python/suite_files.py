"""Files of the suite's Python tools, by one set of rules: every output is
written whole under a temporary created exclusively beside it and renamed into
place, and a MatrixMarket file's size line is read as the programs write it.
The report, haplostats and the workflow's scripts each carry a copy of this
file from tools/python/; it is the only place these rules are written."""

import os
import tempfile


class FileError(Exception):
    """A file that is not what it should be: its path, the line (or None) and
    what is wrong there."""

    def __init__(self, path, line, what):
        super().__init__(f"{path}: line {line}: {what}" if line else f"{path}: {what}")
        self.path, self.line, self.what = path, line, what


def writeReplacing(path, data):
    """Writes `data` (bytes, or text as UTF-8) to `path`. A failure leaves
    whatever was at `path` as it was and removes the temporary; no existing
    file or link under any name is ever opened for writing, and a link at
    `path` is replaced, not written through."""
    if isinstance(data, str):
        data = data.encode("utf-8")
    directory = os.path.dirname(os.path.abspath(path))
    # mkstemp opens with O_CREAT | O_EXCL (and O_NOFOLLOW), trying names until
    # one is new, so a file or link planted beside the output is never used.
    fd, temporary = tempfile.mkstemp(prefix=os.path.basename(path) + ".tmp.", dir=directory)
    try:
        try:
            # A new file gets what the umask allows, as the file itself would.
            mask = os.umask(0)
            os.umask(mask)
            os.fchmod(fd, 0o666 & ~mask)
            view = memoryview(data)
            while view:
                view = view[os.write(fd, view):]
            os.fsync(fd)
        finally:
            os.close(fd)
        os.replace(temporary, path)
    except BaseException:
        try:
            os.unlink(temporary)
        except OSError:
            pass
        raise


def readMtxSize(path):
    """(rows, columns, entries) from the size line of a MatrixMarket
    coordinate file: the banner first, then any '%' comment lines, then three
    whole numbers. A blank size line is that of a run that did not finish."""
    with open(path, "rb") as f:
        for number, line in enumerate(f, 1):
            if number == 1:
                if not line.startswith(b"%%MatrixMarket matrix coordinate"):
                    raise FileError(path, 1, "not a MatrixMarket file (the banner is missing)")
                continue
            if line.startswith(b"%"):
                continue
            fields = line.split()
            if not fields:
                raise FileError(path, number, "the size line is blank: the run that wrote the "
                                "file did not finish")
            if len(fields) != 3:
                raise FileError(path, number, "expected the size line 'rows columns entries'")
            if not all(f.isdigit() for f in fields):
                raise FileError(path, number,
                                "the size line holds a field that is not a whole number")
            return tuple(int(f) for f in fields)
    raise FileError(path, None, "ends before its size line")


def readTable(path, needed=()):
    """The header and the lines of a tab-separated table with a header line,
    each line a dict of its fields with its line number under "line". A
    column of `needed` missing from the header, or a line of another field
    count, raises FileError."""
    with open(path, encoding="utf-8") as f:
        header = f.readline().rstrip("\n").split("\t")
        missing = [c for c in needed if c not in header]
        if missing:
            raise FileError(path, 1, "the header lacks " + ", ".join(missing))
        rows = []
        for number, line in enumerate(f, 2):
            fields = line.rstrip("\n").split("\t")
            if len(fields) != len(header):
                raise FileError(path, number, f"{len(fields)} fields, the header has {len(header)}")
            rows.append(dict(zip(header, fields), line=number))
    return header, rows
