"""Figures drawn to their PNG and SVG bytes, each in a forked process while
the next figure is made."""

import io
import os
import struct
import tempfile
import traceback

import matplotlib.pyplot as plt
import numpy as np
import PIL.Image

from .style import DPI


def render(fig):
    """The figure's PNG and SVG bytes (without the dates and versions that
    would make the same input give other bytes); the figure is closed. The
    PNG holds a palette of at most 256 colours (the figures have few, plus the
    shades of their edges), which is several times faster to compress and
    smaller than full colour."""
    fig.set_dpi(DPI)
    fig.canvas.draw()
    pixels = PIL.Image.fromarray(np.asarray(fig.canvas.buffer_rgba())).convert("RGB")
    png = io.BytesIO()
    pixels.quantize(256, method=PIL.Image.Quantize.FASTOCTREE).save(png, format="png", dpi=(DPI, DPI))
    svg = io.BytesIO()
    fig.savefig(svg, format="svg", dpi=DPI, metadata={"Date": None})
    plt.close(fig)
    return png.getvalue(), svg.getvalue()


RENDER_JOBS = max(1, min(8, (os.cpu_count() or 1) - 1))  # figures drawn at once, each in its own process


class Rendering:
    """A figure being drawn to PNG and SVG in a child process forked with the
    figure made, so that figures are drawn side by side while the next are
    made; `result()` gives the two files' bytes. Without fork it draws at once."""

    running = []

    def __init__(self, fig):
        self.blobs = None
        if not hasattr(os, "fork") or RENDER_JOBS == 1:
            self.blobs = render(fig)
            return
        while len(Rendering.running) >= RENDER_JOBS:
            Rendering.running[0].result()
        self.file = tempfile.TemporaryFile()
        pid = os.fork()
        if pid == 0:  # the child: draw, hand the bytes over, leave without clean-up
            status = 1
            try:
                png, svg = render(fig)
                self.file.write(struct.pack("<QQ", len(png), len(svg)) + png + svg)
                self.file.flush()
                status = 0
            except BaseException:
                traceback.print_exc()
            finally:
                os._exit(status)
        plt.close(fig)
        self.pid = pid
        Rendering.running.append(self)

    def result(self):
        if self.blobs is None:
            _, status = os.waitpid(self.pid, 0)
            Rendering.running.remove(self)
            self.file.seek(0)
            data = self.file.read()
            self.file.close()
            if status != 0 or len(data) < 16:
                raise RuntimeError("drawing a figure failed (its error is printed above)")
            npng, nsvg = struct.unpack("<QQ", data[:16])
            self.blobs = (data[16 : 16 + npng], data[16 + npng : 16 + npng + nsvg])
        return self.blobs
