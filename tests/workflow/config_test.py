"""The workflow's config checks: each bad config a row, with the one message it must get.

Every row is a dry run (snakemake -n) in a directory of its own, all at
once; the config is written as JSON, which YAML reads as it is, so that a
quoted "false" or an empty section is exactly what the row says. A sample
named S$(cd;touch pwned) is then run for real (not a dry run), with HOME
pointing into the test's directory: it must be refused before any job runs
and nothing may be created. Exits 77 (skipped) when snakemake is not
installed.
"""

import argparse
import concurrent.futures
import copy
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile

SHADOW = ("a relative path below the directory snakemake runs in, without '..', a leading '/'"
          " or braces: every job writes into a shadow copy of that directory")
SAMPLE_NAME = ("it must be a plain name of letters, digits, '_', '-' and '.' (not first), at most"
               " 100 characters: a sample name becomes directory and file names under results"
               " and logs and the value of a Snakemake wildcard")


def base_config(outside):
    """A sound config; its inputs lie outside the study directory, reached through '..'."""
    return {
        "samples": {"S1": {"bam": "../inputs/S1.bam", "barcodes": "../inputs/S1.tsv"}},
        "vcf": os.path.join(outside, "snps.vcf.gz"),
        "chromosomes": ["chr1", "chr2"],
        "bin": "/nonexistent/my {bin}",
        "snptally": {"extra": ["--tag={CB}"]},
    }


REMOVED = object()


def edit(**changes):
    """A row's config: the base one with top-level keys replaced or REMOVED."""
    def make(config):
        for key, value in changes.items():
            if value is REMOVED:
                config.pop(key)
            else:
                config[key] = value
        return config
    return make


def sample(name, entry=None):
    return edit(samples={name: entry or {"bam": "../inputs/S1.bam",
                                         "barcodes": "../inputs/S1.tsv"}})


# (what, how the base config is changed, the start of the one message).
ROWS = [
    ("no samples", edit(samples=REMOVED),
     "config: 'samples' is missing; it must be the samples, at least one"),
    ("no sample at all", edit(samples={}),
     "config: samples is {}; it must be the samples, at least one"),
    ("a misspelt section", edit(snptaly={"threads": 2}),
     "config: unknown key 'snptaly' (did you mean 'snptally'?); the keys here are"),
    ("a misspelt key of a step", edit(haplomap={"thread": 2}),
     "config: haplomap: unknown key 'thread' (did you mean 'threads'?)"),
    ("a misspelt key of a sample", sample("S1", {"bam": "a.bam", "barcode": "b.tsv"}),
     "config: samples.S1: unknown key 'barcode' (did you mean 'barcodes'?)"),
    ("an empty section", edit(snptally=None),
     "config: snptally is empty; it must be a block of settings"),
    ("run given as a string", edit(haplomap={"run": "false"}),
     "config: haplomap.run is 'false'; it must be true or false, without quotes"),
    ("the template switch as a word", edit(template="yes"),
     "config: template is 'yes'; it must be true or false"),
    ("a hostile sample name", sample("S$(cd;touch pwned)"),
     "config: samples: the name 'S$(cd;touch pwned)' is refused; " + SAMPLE_NAME),
    ("a sample name with braces", sample("S{x}"),
     "config: samples: the name 'S{x}' is refused; " + SAMPLE_NAME),
    ("a sample name with a space", sample("S 2"),
     "config: samples: the name 'S 2' is refused; " + SAMPLE_NAME),
    ("a sample name that hides", sample(".S1"),
     "config: samples: the name '.S1' is refused; " + SAMPLE_NAME),
    ("a sample named as a study file", sample("study.html"),
     "config: samples: the name 'study.html' is refused; it is the name of one of the study's"),
    ("a sample's files not as a block", sample("S1", "S1.bam"),
     "config: samples.S1 is 'S1.bam'; it must be a block of the sample's files"),
    ("no vcf for a sample", edit(vcf=REMOVED),
     "config: samples.S1 has no vcf, and the config none for every sample"),
    ("an input path with braces", sample("S1", {"bam": "S{1}.bam", "barcodes": "b.tsv"}),
     "config: samples.S1.bam is 'S{1}.bam'; it must be a file path, relative to the directory"),
    ("an empty input path", edit(vcf=""),
     "config: vcf is ''; it must be a file path"),
    ("results climbing out", edit(results="../results"),
     "config: results is '../results'; it must be " + SHADOW),
    ("results climbing out further down", edit(results="out/../../results"),
     "config: results is 'out/../../results'; it must be " + SHADOW),
    ("absolute logs", edit(logs="/tmp/logs"),
     "config: logs is '/tmp/logs'; it must be " + SHADOW),
    ("results with braces", edit(results="res{sample}"),
     "config: results is 'res{sample}'; it must be " + SHADOW),
    ("a chromosome with a slash", edit(chromosomes=["chr1", "chr/2"]),
     "config: chromosomes[2] is 'chr/2'; it must be a reference name as a BAM header has it"),
    ("a chromosome twice", edit(chromosomes=["chr1", "chr1"]),
     "config: chromosomes is ['chr1', 'chr1']; it must be a list of the chromosomes"),
    ("extra as a number", edit(snptally={"extra": 30}),
     "config: snptally.extra is 30; it must be a list of options, each item one argument"),
    ("an extra item that is a list", edit(gapfill={"extra": ["--min-shared", [100]]}),
     "config: gapfill.extra[2] is [100]; it must be one argument, a string or a number"),
    ("threads as zero", edit(haplomap={"threads": 0}),
     "config: haplomap.threads is 0; it must be a whole number of threads, at least 1"),
]


def fail(message):
    print("FAILED: " + message, file=sys.stderr)
    sys.exit(1)


def run_row(source, tmp, number, what, change, expected, outside, study=None, more=()):
    study = study or os.path.join(tmp, f"row{number}")
    os.makedirs(study)
    config = change(copy.deepcopy(base_config(outside)))
    with open(os.path.join(study, "config.json"), "w") as f:
        json.dump(config, f)
    r = subprocess.run(["snakemake", "-s", os.path.join(source, "workflow", "Snakefile"),
                        "--configfile", "config.json", "--cores", "1", "-n", *more],
                       cwd=study, capture_output=True, text=True)
    output = r.stdout + r.stderr
    # Snakemake prints the message between the file it came from and its line.
    lines = [line for line in output.splitlines()
             if line.strip() and not line.startswith(("WorkflowError in file", "  File"))]
    faults = []
    if r.returncode != 1:
        faults.append(f"exit {r.returncode}, not 1")
    if len(lines) != 1 or not lines[0].startswith(expected):
        faults.append(f"expected one message beginning\n  {expected}")
    # Snakemake's own words for a name or path it cannot handle must not
    # come before ours.
    for theirs in ["Not all output, log and benchmark files", "supported for shadow",
                   "Traceback", "Building DAG"]:
        if theirs in output:
            faults.append(f"Snakemake's own message ({theirs!r})")
    return what, faults, output


def sound_config_runs(source, tmp, outside):
    """The base config passes the checks; its inputs reached through '..' are fine, and
    braces in bin and extra reach the command as they are."""
    what, faults, output = run_row(source, tmp, "ok", "the sound config", lambda c: c, "", outside,
                                   more=["-p"])
    r = re.search(r"^snptally\s+2\b", output, re.M)
    if (not r or "anchorpick" in output or "This was a dry-run" not in output
            or "'/nonexistent/my {bin}/snptally' --bam" not in output
            or "--sparse '--tag={CB}' >" not in output):
        fail("the sound config's dry run does not list 2 snptally jobs and no anchorpick:\n"
             + output[-3000:])


def hostile_name_for_real(source, tmp, outside):
    study = os.path.join(tmp, "hostile")
    home = os.path.join(tmp, "home")
    os.makedirs(study)
    os.makedirs(home)
    config = sample("S$(cd;touch pwned)")(base_config(outside))
    config["bin"] = ""
    with open(os.path.join(study, "config.json"), "w") as f:
        json.dump(config, f)
    r = subprocess.run(["snakemake", "-s", os.path.join(source, "workflow", "Snakefile"),
                        "--configfile", "config.json", "--cores", "1"],
                       cwd=study, capture_output=True, text=True, env=dict(os.environ, HOME=home))
    made = [os.path.join(root, name) for top in [home, study]
            for root, _, names in os.walk(top) for name in names
            if name == "pwned" or "results" in root or "logs" in root]
    if r.returncode != 1 or "the name 'S$(cd;touch pwned)' is refused" not in r.stderr or made:
        fail(f"the hostile sample name ran (exit {r.returncode}; made {made}):\n"
             + r.stdout[-2000:] + r.stderr[-2000:])


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--source", required=True)
    args = parser.parse_args()
    source = os.path.abspath(args.source)
    if shutil.which("snakemake") is None:
        print("snakemake is not installed (Debian package snakemake): skipping the config test")
        sys.exit(77)
    with tempfile.TemporaryDirectory() as tmp:
        outside = os.path.join(tmp, "inputs")
        os.makedirs(outside)
        for name in ["S1.bam", "S1.bam.bai", "S1.tsv", "snps.vcf.gz"]:
            open(os.path.join(outside, name), "w").close()
        with concurrent.futures.ThreadPoolExecutor(max_workers=8) as pool:
            jobs = [pool.submit(run_row, source, tmp, n, *row, outside)
                    for n, row in enumerate(ROWS)]
            # Snakemake itself cds into the working directory unquoted.
            jobs.append(pool.submit(run_row, source, tmp, "dir", "a study directory with a space",
                                    lambda c: c, "the directory snakemake runs in, "
                                    f"{os.path.join(tmp, 'my study')!r}, holds a space or a shell"
                                    " character", outside, os.path.join(tmp, "my study")))
            jobs.append(pool.submit(sound_config_runs, source, tmp, outside))
            jobs.append(pool.submit(hostile_name_for_real, source, tmp, outside))
            results = [job.result() for job in jobs]
        bad = 0
        for result in results[:len(ROWS) + 1]:
            what, faults, output = result
            if faults:
                bad += 1
                print(f"{what}: " + "; ".join(faults) + "\n" + output[-2000:], file=sys.stderr)
            else:
                print(f"refused as expected: {what}")
        if bad:
            fail(f"{bad} of {len(ROWS) + 1} bad configs did not get their message")
        print(f"{len(ROWS) + 1} bad configs refused with their message; the sound config and a"
              " hostile sample name run for real behave")


if __name__ == "__main__":
    main()
