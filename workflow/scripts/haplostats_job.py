"""One haplostats run of the workflow: its tables, or the hint why there are none.

haplostats ends with status 1 and a line starting "hint:" when a haplomap
run has nothing to analyse (no single gamete placed, no crossover), which a
small sample can well be. That must neither stop the study nor pass
unseen: the job then succeeds, its five tables are left empty (zero bytes,
never a header that would pass for a map of no crossovers), the hint is
the content of <prefix>_haplostats.txt, and it is printed on standard error,
which Snakemake shows. Any other failure (a malformed table, a usage error)
fails the job. On success <prefix>_haplostats.txt holds haplostats' summary
lines.
"""

import argparse
import os
import subprocess
import sys

from suite_files import writeReplacing

TABLES = ["_map.tsv", "_map.map", "_interference.tsv", "_distortion.tsv", "_crossovers.bed"]


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--program", required=True)
    parser.add_argument("--prefix", required=True)
    parser.add_argument("--log", required=True)
    parser.add_argument("options", nargs="*", help="further options of haplostats, after --")
    args = parser.parse_args()

    r = subprocess.run([args.program, *args.options, "--", args.prefix],
                       capture_output=True, text=True)
    writeReplacing(args.log, r.stderr)
    hints = [line for line in r.stderr.splitlines() if line.startswith("hint:")]
    if r.returncode == 0:
        writeReplacing(args.prefix + "_haplostats.txt", r.stdout)
        return
    if r.returncode != 1 or not hints:
        sys.stderr.write(r.stderr)
        sys.exit(f"haplostats_job: {args.program} {args.prefix} ended with status {r.returncode}")
    for suffix in TABLES:
        if os.path.exists(args.prefix + suffix):
            sys.exit(f"haplostats_job: {args.prefix}{suffix} is there although haplostats"
                     " wrote nothing")
        writeReplacing(args.prefix + suffix, "")
    writeReplacing(args.prefix + "_haplostats.txt", "\n".join(hints) + "\n")
    sys.stderr.write(f"haplostats: {args.prefix}: no map, interference or distortion; "
                     + " ".join(hints) + "\n")


if __name__ == "__main__":
    main()
