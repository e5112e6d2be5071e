"""Whole-file outputs: written to a temporary beside the final name, created
exclusively under a unique name (so no file or link already there is
written through), and renamed over the final name only when complete."""

import os
import tempfile


def write_replacing(path, text):
    """Writes text to path through an exclusive temporary; on any failure path is left as it was."""
    directory, name = os.path.split(os.path.abspath(path))
    handle, temporary = tempfile.mkstemp(dir=directory, prefix=name + ".tmp.")
    try:
        with os.fdopen(handle, "w", encoding="utf-8") as f:
            f.write(text)
        os.chmod(temporary, 0o644)
        os.replace(temporary, path)
    except BaseException:
        try:
            os.unlink(temporary)
        except FileNotFoundError:
            pass
        raise
