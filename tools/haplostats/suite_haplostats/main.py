"""haplostats Q: the map, interference and distortion of haplomap's prefix Q."""

import argparse
import os
import sys

import numpy as np
from suite_files import writeReplacing

from . import distortion, genmap, interference
from .tables import DataError, readStudy


def say(line):
    sys.stdout.write(line + "\n")
    sys.stdout.flush()


def parseArguments(argv, version):
    parser = argparse.ArgumentParser(
        prog="haplostats",
        description="Genetic map, crossover interference and transmission distortion from haplomap's tables "
                    "Q_haplotypes.tsv, Q_crossovers.tsv, Q_segments.tsv and Q_gamete_cells.tsv; writes "
                    "Q_map.tsv, Q_map.map, Q_interference.tsv, Q_distortion.tsv and Q_crossovers.bed beside them.")
    parser.add_argument("prefix", metavar="Q", help="haplomap's --out-prefix")
    parser.add_argument("--map-window", type=float, metavar="MB",
                        help="map window width in Mb (default: about %d crossovers per window)"
                             % genmap.CROSSOVERS_PER_WINDOW)
    parser.add_argument("--distortion-window", type=float, metavar="MB",
                        help="distortion window width in Mb (default: the map's)")
    parser.add_argument("--min-run", type=int, default=2, metavar="N",
                        help="haplomap's --min-run: informative SNPs a crossover needs on either side "
                             "(default 2); sets how much of a chromosome's ends the map corrects for")
    parser.add_argument("--permutations", type=int, default=1000, metavar="N",
                        help="permutations of the genome-wide correction (default 1000)")
    parser.add_argument("--seed", type=int, default=1, help="seed of the permutations (default 1)")
    parser.add_argument("--version", action="version", version="haplostats " + version)
    args = parser.parse_args(argv)
    for name in ("map_window", "distortion_window"):
        value = getattr(args, name)
        if value is not None and not (0 < value <= 1e4):
            parser.error(f"--{name.replace('_', '-')}: a width above 0 and at most 10000 Mb")
    if not 1 <= args.min_run <= 1000:
        parser.error("--min-run: 1 to 1000")
    if not 1 <= args.permutations <= 1_000_000:
        parser.error("--permutations: 1 to 1000000")
    if args.seed < 0:
        parser.error("--seed: at least 0")
    return args


def run(args):
    study = readStudy(args.prefix)
    chromosomes = [c for c in study.chromosomes if c.gametes]
    if study.singles == 0 or not chromosomes:
        raise DataError(f"hint: no single gamete placed on a chromosome ({study.singles} single in "
                        f"{args.prefix}_gamete_cells.tsv, phased SNPs on {len(study.chromosomes)} chromosomes): "
                        "nothing to analyse")
    crossovers = sum(len(c.crossovers) for c in chromosomes)
    if crossovers == 0:
        raise DataError(f"hint: no crossover of a single gamete in {args.prefix}_crossovers.tsv "
                        f"({study.singles} single gametes): no map, interference or distortion to estimate")

    width = args.map_window * 1e6 if args.map_window else genmap.dataWidth(chromosomes)
    maps = [genmap.makeMap(c, width, study.density, args.min_run) for c in chromosomes]

    samples = [interference.sample(c, m) for c, m in zip(chromosomes, maps)]
    rows = [(c.name, [s]) for c, s in zip(chromosomes, samples)] + [("all", samples)]
    interferenceText, fits = interference.interferenceTable(rows)

    distortionWidth = args.distortion_window * 1e6 if args.distortion_window else width
    windows = distortion.distortion(chromosomes, distortionWidth, args.permutations, args.seed)

    bed = "".join(f"{chrom}\t{start - 1}\t{end}\t{barcode}\n" for chrom, start, end, barcode in study.crossovers)
    outputs = [
        ("_map.tsv", genmap.mapTable(maps)),
        ("_map.map", genmap.plinkMap(maps, chromosomes)),
        ("_interference.tsv", interferenceText),
        ("_distortion.tsv", distortion.distortionTable(windows)),
        ("_crossovers.bed", bed),
    ]
    for suffix, text in outputs:
        writeReplacing(args.prefix + suffix, text)

    windowCount = sum(len(m.edges) - 1 for m in maps)
    gametes = max(len(c.gametes) for c in chromosomes)
    say(f"map: {windowCount} window{'' if windowCount == 1 else 's'} of {np.mean([np.mean(np.diff(m.edges)) for m in maps]) / 1e6:.3g} Mb on "
        f"{len(maps)} chromosome{'' if len(maps) == 1 else 's'}, {crossovers} crossovers of {gametes} single gametes, "
        f"{sum(m.cumulative[-1] for m in maps):.1f} cM")
    pooled = fits.get("all")
    say(f"interference: nu {interference.number(pooled.nu)} ({interference.number(pooled.low)} to "
        f"{interference.number(pooled.high)}) over {sum(len(s.gaps) for s in samples)} distances")
    found = [w for w in windows if w[6] < 0.05]
    say(f"distortion: {len(found)} of {len(windows)} windows at corrected p < 0.05 "
        f"({args.permutations} permutations, seed {args.seed})")
    return 0


def main(argv, version):
    args = parseArguments(argv, version)
    try:
        return run(args)
    except BrokenPipeError:
        # A reader of standard output that went away: the files are written.
        os.dup2(os.open(os.devnull, os.O_WRONLY), sys.stdout.fileno())
        return 1
    except DataError as e:
        sys.stdout.flush()
        message = str(e)
        sys.stderr.write(message + "\n" if message.startswith("hint:") else f"haplostats: {message}\n")
        return 1
