"""The workflow's haplostats job on hand-made haplomap tables, a table of cases.

A sample whose single gametes have no crossover (or that has no single
gamete) gives haplostats nothing to analyse: the job must succeed, leave the
five tables empty, put haplostats' hint into _haplostats.txt and print it on
standard error. A malformed table must fail the job and leave no
_haplostats.txt, so that Snakemake reruns it.
"""

import argparse
import os
import subprocess
import sys
import tempfile

TABLES = ["_map.tsv", "_map.map", "_interference.tsv", "_distortion.tsv", "_crossovers.bed"]
HAPLOTYPES = ("CHROM\tPOS\tREF\tALT\thap0\thap1\tstatus\n"
              + "".join(f"chr1\t{p}\tA\tC\tA\tC\tphased\n" for p in (100, 200, 300, 400)))
CELLS_HEADER = "column\tbarcode\tsnps_observed\tdiscordance\tcrossovers\tstatus\n"
SEGMENTS_HEADER = "column\tCHROM\tstart\tend\thaplotype\tsnps\n"
CROSSOVERS_HEADER = "column\tbarcode\tCHROM\tstart\tend\thap_before\thap_after\tsupport\n"

# (what, gamete cells, segments, whether the job succeeds, a text its hint or message holds)
CASES = [
    ("single gametes without a crossover",
     ["1\tAAA-1\t4\t0.0\t0\tsingle", "2\tCCC-1\t4\t0.0\t0\tsingle"],
     ["1\tchr1\t100\t400\t0\t4", "2\tchr1\t100\t400\t1\t4"],
     True, "hint: no crossover of a single gamete"),
    ("no single gamete",
     ["1\tAAA-1\t4\t0.3\t0\tdoublet", "2\tCCC-1\t1\t0.0\t0\tsparse"], [],
     True, "hint: no single gamete placed on a chromosome"),
    ("a segment on haplotype 2",
     ["1\tAAA-1\t4\t0.0\t0\tsingle"], ["1\tchr1\t100\t400\t2\t4"],
     False, "haplotype '2' is not 0 or 1"),
]


def read(path):
    with open(path) as f:
        return f.read()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--source", required=True)
    parser.add_argument("--haplostats", required=True)
    args = parser.parse_args()
    script = os.path.join(os.path.abspath(args.source), "workflow", "scripts", "haplostats_job.py")
    failed = []
    with tempfile.TemporaryDirectory() as tmp:
        for n, (what, cells, segments, succeeds, text) in enumerate(CASES):
            prefix = os.path.join(tmp, f"case {n}", "S1")
            os.makedirs(os.path.dirname(prefix))
            for suffix, content in [("_haplotypes.tsv", HAPLOTYPES),
                                    ("_gamete_cells.tsv", CELLS_HEADER + "".join(
                                        c + "\n" for c in cells)),
                                    ("_segments.tsv", SEGMENTS_HEADER + "".join(
                                        s + "\n" for s in segments)),
                                    ("_crossovers.tsv", CROSSOVERS_HEADER)]:
                with open(prefix + suffix, "w") as f:
                    f.write(content)
            log = prefix + "_haplostats.log"
            r = subprocess.run(["/usr/bin/python3", script, "--program",
                                os.path.abspath(args.haplostats), "--prefix", prefix,
                                "--log", log, "--", "--permutations", "10"],
                               capture_output=True, text=True)
            summary = prefix + "_haplostats.txt"
            if succeeds:
                ok = (r.returncode == 0 and read(summary).startswith(text)
                      and f"haplostats: {prefix}: no map" in r.stderr and text in r.stderr
                      and all(os.path.getsize(prefix + s) == 0 for s in TABLES)
                      and text in read(log))
            else:
                ok = (r.returncode != 0 and text in r.stderr and not os.path.exists(summary)
                      and not any(os.path.exists(prefix + s) for s in TABLES))
            if not ok:
                files = sorted(os.listdir(os.path.dirname(prefix)))
                failed.append(f"{what}: exit {r.returncode}, stderr {r.stderr!r}, files {files}")
    if failed:
        print("FAILED:\n" + "\n".join(failed), file=sys.stderr)
        sys.exit(1)
    print(f"haplostats_job.py: {len(CASES)} cases")


if __name__ == "__main__":
    main()
