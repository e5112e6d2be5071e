"""The installed workflow, run from a study directory of its own.

`cmake --install` of the build into a temporary prefix must put the
Snakefile, its schema, scripts, example config and Slurm profile under
PREFIX/share/snptally_suite/workflow. The installed example config, copied
into a study directory elsewhere (with empty stand-ins for the data it
names), must pass the schema, and a dry run through the installed profile
must list the default jobs with the installed programs and scripts in their
commands. Exits 77 (skipped) when snakemake is not installed.
"""

import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile

WORKFLOW_FILES = ["Snakefile", "config.yaml", "profiles/slurm/config.yaml",
                  "schemas/config.schema.yaml", "scripts/chromosome_table.py",
                  "scripts/haplostats_job.py", "scripts/suite_files.py", "scripts/report_job.py",
                  "scripts/study.py"]
DATA = ["data/S1/possorted_genome_bam.bam", "data/S1/possorted_genome_bam.bam.bai",
        "data/S1/filtered_barcodes.tsv.gz", "data/S2/possorted_genome_bam.bam",
        "data/S2/possorted_genome_bam.bam.bai", "data/S2/filtered_barcodes.tsv.gz",
        "data/snps.vcf.gz"]


def fail(message):
    print("FAILED: " + message, file=sys.stderr)
    sys.exit(1)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cmake", required=True)
    parser.add_argument("--build", required=True)
    parser.add_argument("--fixtures", required=True, help="the report's test fixtures")
    args = parser.parse_args()
    if shutil.which("snakemake") is None:
        print("snakemake is not installed (Debian package snakemake): skipping the install test")
        sys.exit(77)
    with tempfile.TemporaryDirectory() as tmp:
        prefix = os.path.join(tmp, "prefix")
        r = subprocess.run([args.cmake, "--install", args.build, "--prefix", prefix],
                           capture_output=True, text=True)
        if r.returncode != 0:
            fail("cmake --install: " + r.stdout[-2000:] + r.stderr[-2000:])
        share = os.path.join(prefix, "share", "snptally_suite", "workflow")
        installed = sorted(os.path.relpath(os.path.join(root, name), share)
                           for root, _, names in os.walk(share) for name in names)
        if installed != sorted(WORKFLOW_FILES):
            fail(f"installed under {share}: {installed}, expected {sorted(WORKFLOW_FILES)}")

        study = os.path.join(tmp, "study")
        for path in DATA:
            os.makedirs(os.path.dirname(os.path.join(study, path)), exist_ok=True)
            open(os.path.join(study, path), "w").close()
        shutil.copy(os.path.join(share, "config.yaml"), study)
        bin_dir = os.path.join(prefix, "bin")
        r = subprocess.run(["snakemake", "-s", os.path.join(share, "Snakefile"),
                            "--configfile", "config.yaml", "--config", f"bin={bin_dir}",
                            "--profile", os.path.join(share, "profiles", "slurm"), "-n"],
                           cwd=study, capture_output=True, text=True)
        if r.returncode != 0:
            fail("the installed workflow's dry run:\n" + r.stdout[-3000:] + r.stderr[-3000:])
        listed = {m.group(1): int(m.group(2))
                  for m in re.finditer(r"^(\w+)\s+(\d+)(?:\s+\d+\s+\d+)?\s*$", r.stdout, re.M)
                  if m.group(1) != "total"}
        expected = {"snptally": 6, "haplomap": 2, "haplostats": 2, "chromosome_table": 2, "report": 2,
                    "study": 1, "all": 1}
        if listed != expected:
            fail(f"the installed workflow lists {listed}, expected {expected}")
        for wanted in [f"{bin_dir}/snptally --bam", f"{bin_dir}/haplomap --in-prefix",
                       f"{share}/scripts/report_job.py --program {bin_dir}/snptally-report",
                       f"{share}/scripts/study.py", f"{share}/scripts/chromosome_table.py",
                       f"{share}/scripts/haplostats_job.py --program {bin_dir}/haplostats"]:
            if wanted not in r.stdout:
                fail(f"the dry run's commands lack {wanted!r}:\n{r.stdout[-3000:]}")
        if os.path.exists(os.path.join(study, "results")):
            fail("the dry run made results")

        # The installed report and haplostats find their modules (and the
        # one module of file rules) from their own place, run from elsewhere.
        run = os.path.join(study, "S1")
        shutil.copytree(os.path.join(args.fixtures, "two_gametes"), run)
        for command, output in [
                ([os.path.join(bin_dir, "snptally-report"), "S1", "--out", "page.html"], "page.html"),
                ([os.path.join(bin_dir, "haplostats"), "S1/S1.chr1"], "S1/S1.chr1_map.tsv")]:
            r = subprocess.run(command, cwd=study, capture_output=True, text=True)
            if r.returncode != 0 or not os.path.isfile(os.path.join(study, output)):
                fail(f"the installed {os.path.basename(command[0])}: {r.stdout[-2000:]}{r.stderr[-2000:]}")
    print("installed under share/snptally_suite/workflow; the installed example config and"
          " profile dry-run from a study directory with the installed programs and scripts;"
          " the installed report and haplostats run from there")


if __name__ == "__main__":
    main()
