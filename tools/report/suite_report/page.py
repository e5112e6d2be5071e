"""The page: one self-contained HTML file (figures as PNG data URIs, the
style inline, no script) and every figure as PNG and SVG beside it."""

import base64
import datetime
import json
import os

import numpy as np

from .outfile import writeReplacing
from .sections import esc

STYLE = """
body { font-family: sans-serif; margin: 1.5em auto; max-width: 1150px; color: #1a202c; padding: 0 1em; }
h1 { font-size: 1.5em; margin-bottom: 0.2em; }
h2 { font-size: 1.2em; border-bottom: 1px solid #cbd5e0; padding-bottom: 0.2em; margin-top: 2em; }
h3 { font-size: 1em; margin: 1em 0 0.3em; }
table { border-collapse: collapse; margin: 0.4em 0 0.8em; font-size: 0.85em; }
th, td { border: 1px solid #e2e8f0; padding: 0.2em 0.6em; text-align: left; vertical-align: top; }
th { background: #f7fafc; }
td { font-variant-numeric: tabular-nums; overflow-wrap: anywhere; }
figure { margin: 0.8em 0; }
figure img { max-width: 100%; height: auto; }
figcaption { font-size: 0.9em; color: #4a5568; }
.missing { color: #9b2c2c; font-style: italic; margin: 0.3em 0; }
.nothing { font-size: 1.2em; font-weight: bold; color: #9b2c2c; border: 2px solid #9b2c2c; padding: 0.6em; }
nav a { margin-right: 1em; }
.columns { display: flex; flex-wrap: wrap; gap: 2em; }
.meta { color: #4a5568; font-size: 0.85em; }
"""


def jsonDefault(value):
    if isinstance(value, np.integer):
        return int(value)
    if isinstance(value, np.floating):
        return None if np.isnan(value) else float(value)
    if isinstance(value, np.ndarray):
        return value.tolist()
    raise TypeError(f"cannot write {type(value)} as JSON")


def write(out, runs, sections, nothing_called, version, title, sample=None):
    """Writes the page to `out` and the figures beside it; returns their paths."""
    directory = os.path.dirname(os.path.abspath(out))
    stem = os.path.splitext(os.path.basename(out))[0]
    written = []
    body = []
    nav = " ".join(f'<a href="#{s.key}">{esc(s.title)}</a>' for s in sections)
    data = {
        "sample": sample,
        "runs": [{"directory": r.arg, "prefix": r.prefix} for r in runs],
        "nothing_called": nothing_called,
    }
    for s in sections:
        parts = [f'<section id="{s.key}"><h2>{esc(s.title)}</h2>']
        for item in s.items:
            if item[0] == "html":
                parts.append(item[1])
            elif item[0] == "missing":
                parts.append(f'<p class="missing">{esc(item[1])}</p>')
            else:
                _, name, png, svg, caption = item
                for ext, blob in (("png", png), ("svg", svg)):
                    path = os.path.join(directory, f"{stem}_{name}.{ext}")
                    writeReplacing(path, blob)
                    written.append(path)
                uri = "data:image/png;base64," + base64.b64encode(png).decode("ascii")
                parts.append(
                    f'<figure id="figure-{esc(name)}"><img src="{uri}" alt="{esc(caption)}">'
                    f"<figcaption>{esc(caption)} (files: {esc(stem)}_{esc(name)}.png, .svg)</figcaption></figure>"
                )
        parts.append("</section>")
        body.append("\n".join(parts))
        data[s.key] = s.data
    blob = json.dumps(data, default=jsonDefault, separators=(",", ":"), allow_nan=False)
    # No "<" at all, so that neither "</script" nor "<!--" (which makes the
    # parser look for a "-->" to the end of the document) can appear inside
    # the element; "<" occurs only within JSON strings, where \u003c means it.
    blob = blob.replace("<", "\\u003c")
    runsList = "".join(f"<li>{esc(r.arg)}: prefix {esc(r.prefix)}</li>" for r in runs)
    banner = (
        '<p class="nothing" id="nothing-called">Nothing was called: snptally wrote no SNP for any cell '
        "in these runs, so there are no genotypes, pairs, filled gaps or haplotypes to show.</p>"
        if nothing_called
        else ""
    )
    when = datetime.datetime.now().strftime("%Y-%m-%d %H:%M")
    page = f"""<!DOCTYPE html>
<html lang="en"><head><meta charset="utf-8">
<title>{esc(title)}</title>
<style>{STYLE}</style></head>
<body>
<h1>{esc(title)}</h1>
<p class="meta">Made {esc(when)} by snptally-report {esc(version)} from {len(runs)} run(s):</p>
<ul class="meta">{runsList}</ul>
{banner}
<nav>{nav}</nav>
{"".join(body)}
<script type="application/json" id="report-data">{blob}</script>
</body></html>
"""
    writeReplacing(out, page.encode("utf-8"))
    return written
