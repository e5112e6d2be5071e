"""Every file the report writes goes through writeReplacing: the bytes go to a
temporary created exclusively under a unique name beside the file, and only a
complete, flushed and closed copy is renamed onto the final name."""

import os
import tempfile


def writeReplacing(path, data):
    """Writes `data` (bytes) to `path`. A failure leaves whatever was at `path`
    as it was and removes the temporary; no existing file or link under any
    name is ever opened for writing."""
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
                view = view[os.write(fd, view) :]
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
