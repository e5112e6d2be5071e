"""Options, then the run: read every directory, build the sections, write the page."""

import argparse
import os
import sys
import time

USAGE_EPILOG = """Each DIR holds one run's files under one prefix X (found from X_summary.tsv or
X_gtMtx.mtx there; a prefix path itself is taken too): snptally's X_summary.tsv,
X_cells.tsv, X_snps.tsv (or X_snpAnnot.txt), X_gtMtx.mtx; anchorpick's standard
output X_anchorpick.txt and X_pairs.tsv; gapfill's X_gapfill.txt and
X_gapfill.tsv; haplomap's X_haplotypes.tsv, X_crossovers.tsv, X_segments.tsv and
X_gamete_cells.tsv (the gametes are drawn from the segments; X_gametes.mtx is
not needed); the study analyses' X_map.tsv, X_interference.tsv and
X_distortion.tsv. Several DIRs (one per chromosome of one sample) make one
page. A section whose files are missing says so; the template pipeline's
sections (anchorpick, gapfill) and the analyses' appear only when their files
are there. The figures are written beside the page as STEM_NAME.png (200 dpi)
and STEM_NAME.svg."""


def parseArgs(argv, version):
    parser = argparse.ArgumentParser(
        prog="snptally-report",
        description="One self-contained HTML page of a run of the snptally suite, with its figures as PNG and SVG.",
        epilog=USAGE_EPILOG,
        formatter_class=argparse.RawDescriptionHelpFormatter,
    )
    parser.add_argument("dirs", nargs="+", metavar="DIR", help="directory of one run (one prefix)")
    parser.add_argument("--out", required=True, metavar="FILE", help="the HTML page to write (e.g. report.html)")
    parser.add_argument("--title", metavar="TEXT",
                        help="the page's title (default: the sample's name, then 'snptally suite report')")
    parser.add_argument("--quiet", action="store_true", help="do not print the files written")
    parser.add_argument("--version", action="version", version=f"snptally-report {version}")
    return parser.parse_args(argv)


def namesAnInput(out, runs):
    """The input file that `out` is (by name or through a link), or None."""
    for run in runs:
        for path in run.inputs():
            if os.path.abspath(out) == os.path.abspath(path):
                return path
            try:
                if os.path.samefile(out, path):
                    return path
            except OSError:  # out does not exist yet
                pass
    return None


def ranAny(runs, *keys):
    """Whether any run holds one of the files named by `keys`."""
    return any(r.paths[k] is not None for r in runs for k in keys)


def sampleName(runs):
    """The sample the runs share: the one prefix's name, or what the names
    have in common up to a separator (S1 of S1.chr1 and S1.chr2); None when
    they share nothing."""
    names = [os.path.basename(r.prefix) for r in runs]
    common = os.path.commonprefix(names)
    if len(set(names)) > 1:
        cut = max(common.rfind(c) for c in "._-")
        common = common[:cut] if cut > 0 else ""
    return common or None


def main(argv, version):
    args = parseArgs(argv, version)  # exits with status 2 on a usage error
    from .inputs import ReportError, Run, loadRun, snpsWritten

    out = args.out
    if os.path.isdir(out):
        print(f"snptally-report: --out {out} is a directory; name the HTML file to write", file=sys.stderr)
        return 2
    parent = os.path.dirname(os.path.abspath(out))
    if not os.path.isdir(parent):
        print(f"snptally-report: --out {out}: the directory {parent} does not exist", file=sys.stderr)
        return 2
    start = time.monotonic()
    try:
        runs = [Run(d) for d in args.dirs]
        clash = namesAnInput(out, runs)
        if clash is not None:
            print(f"snptally-report: --out {out} names the input {clash}; the page would replace it", file=sys.stderr)
            return 2
        runs = [loadRun(r) for r in runs]
        prefixes = [r.prefix for r in runs]
        for p in prefixes:
            if prefixes.count(p) > 1:
                raise ReportError(f"{p}: the same run is given twice")
        from . import analyses, gametes, haplotypes, page, sections

        written = [snpsWritten(r) for r in runs]
        nothing = all(w == 0 for w in written)
        built = [sections.runSummary(runs), sections.cellQuality(runs)]
        # The template pipeline's sections only where it ran.
        if ranAny(runs, "anchorpick", "pairs"):
            built.append(sections.anchorpickPairs(runs))
        if ranAny(runs, "gapfill", "gapfill_table"):
            built.append(sections.gapfillSection(runs))
        hap, counts, intervals, land = haplotypes.haplotypeSections(runs)
        built += [hap, gametes.phasingSection(runs), gametes.discordanceSection(runs), counts, intervals, land]
        built += analyses.analysisSections(runs)
        sample = sampleName(runs)
        title = args.title if args.title is not None else (f"{sample}: " if sample else "") + "snptally suite report"
        files = page.write(out, runs, built, nothing, version, title, sample)
    except ReportError as e:
        print(f"snptally-report: {e}", file=sys.stderr)
        return 1
    except OSError as e:
        print(f"snptally-report: {e.filename or ''}: {e.strerror}", file=sys.stderr)
        return 1
    if not args.quiet:
        size = os.path.getsize(out)
        print(f"snptally-report: wrote {out} ({size / 1e6:.1f} MB) and {len(files)} figure files in "
              f"{time.monotonic() - start:.1f} s", flush=True)
        if nothing:
            print("snptally-report: nothing was called in these runs", flush=True)
    return 0
