"""The workflow end to end on two simulated samples of three chromosomes.

1. A run with --cores 4 writes, per sample and chromosome, exactly what
   direct runs of the programs give: snptally --sparse on the whole genome,
   its rows split by chromosome, and anchorpick, gapfill (and haplomap, when
   the build has it) on each chromosome's rows. Each sample gets its table
   over the chromosomes and its report page, the study its summary page and
   (with haplomap) its tables of cells and crossovers. The results and logs
   directories and the programs' directory hold spaces and shell
   characters, which every job must pass through quoted; the HOME
   of the runs is the test's own, where a command that ran would leave a
   file.
2. A run killed outright (SIGKILL to snakemake and its jobs) while one
   snptally job is midway is resumed by a second snakemake (after --unlock),
   which leaves every job that had finished alone.
3. A dry run through the Slurm profile lists the expected jobs, with the
   test's steps, with every step switched on and with every step after
   snptally switched off.

Exits 77 (skipped) when snakemake is not installed.
"""

import argparse
import base64
import html
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import urllib.parse

CORE = ["_gtMtx.mtx", "_totalMtx.mtx", "_AltMtx.mtx"]
HAPLOMAP = ["_haplotypes.tsv", "_crossovers.tsv", "_segments.tsv", "_gametes.mtx",
            "_gamete_cells.tsv"]
CHROMOSOMES = ["chr1", "chr2", "chr3"]
SAMPLES = ["S1", "S2"]
RESULTS = "my results $(cd;touch pwned)"
LOGS = "my logs"
STUDY_FILES = ["study.html", "study_cells.tsv", "study_crossovers.tsv"]


START = time.time()
HAVE_HAPLOMAP = False  # set from the build directory in main


def note(message):
    print(f"[{time.time() - START:5.1f} s] {message}", flush=True)


def fail(message):
    print("FAILED: " + message, file=sys.stderr)
    sys.exit(1)


def check(condition, message):
    if not condition:
        fail(message)


def run(args, cwd, **kw):
    return subprocess.run(args, cwd=cwd, capture_output=True, text=True, **kw)


def read(path):
    with open(path) as f:
        return f.read()


def parse_matrix(text):
    lines = text.split("\n")
    rows, columns, _ = lines[1].split()
    entries = [tuple(int(x) for x in line.split()) for line in lines[2:] if line]
    return int(rows), int(columns), entries


def matrix_text(rows, columns, entries):
    size = f"{rows} {columns} {len(entries)}".ljust(50)
    body = "".join(f"{r} {c} {v}\n" for r, c, v in sorted(entries, key=lambda e: (e[1], e[0])))
    return "%%MatrixMarket matrix coordinate integer general\n" + size + "\n" + body


def make_inputs(work, simulate):
    """Each sample is one simulated data set of three chromosomes under data/<sample>/."""
    for s, sample in enumerate(SAMPLES, 1):
        r = run([simulate, "--out", os.path.join("data", sample), "--seed", str(s),
                 "--chromosomes", str(len(CHROMOSOMES)), "--chrom-length", "600000",
                 "--snps", "6000", "--random-phase"], work)
        check(r.returncode == 0, "simulate: " + r.stderr)


def inputs(sample):
    data = f"data/{sample}/data"
    return {"bam": f"{data}/WC_CNV_42/WC_CNV_42.bam",
            "barcodes": f"{data}/WC_CNV_42/WC_CNV_42_filteredBC.tsv",
            "vcf": f"{data}/swapped/FVB_NJ.mgp.v5.snps.dbSNP142.homo.alt.modified.swapped.GT"
                   ".chr1.vcf.gz"}


def write_config(path, bin_dir, steps):
    """steps: "test" (every step, haplomap when the build has it), "full", "default" or "none"."""
    samples = "".join(f"  {s}:\n" + "".join(f"    {k}: {v}\n" for k, v in inputs(s).items())
                      for s in SAMPLES)
    if steps == "full":
        settings = "snptally: {threads: 2}\ntemplate: true\n"
    elif steps == "default":
        settings = ""
    elif steps == "none":
        settings = ("snptally: {all_outputs: false}\nhaplomap: {run: false}\n"
                    "anchorpick: {run: false}\ngapfill: {run: false}\nreport: {run: false}\n")
    else:
        # The defaults with the template pipeline on, but a threshold of
        # anchorpick and gapfill that fits cells of a few thousand calls per
        # chromosome (as a list of two arguments, and as one), and one thread
        # a job, so that three jobs at a time run beside the held snptally job.
        settings = (f"snptally: {{threads: 1}}\n"
                    f"haplomap: {{run: {str(HAVE_HAPLOMAP).lower()}, threads: 1}}\n"
                    "template: true\n"
                    "anchorpick: {extra: [--min-shared, 100]}\n"
                    'gapfill: {extra: "--min-shared=100"}\n')
    with open(path, "w") as f:
        f.write(f"samples:\n{samples}chromosomes: [{', '.join(CHROMOSOMES)}]\n"
                f"bin: '{bin_dir}'\nresults: '{RESULTS}'\nlogs: '{LOGS}'\n{settings}")


def make_wrappers(tmp, bin_dir):
    """Programs that log each call and hold snptally of S2 chr3 while a gate file exists."""
    wrappers = os.path.join(tmp, "my bin")
    os.makedirs(wrappers)
    for name in ["snptally", "haplomap", "anchorpick", "gapfill", "snptally-report"]:
        # The report program of a build that still has it under its old name.
        real = name if name != "snptally-report" or os.path.exists(
            os.path.join(bin_dir, name)) else "report"
        script = f"""#!/bin/sh
echo "{name} $*" >> '{tmp}/calls.log'
case "$*" in
  *S2.chr3*) if [ "{name}" = snptally ] && [ -e '{tmp}/gate' ]; then
      touch '{tmp}/held'; while [ -e '{tmp}/gate' ]; do sleep 0.1; done; fi ;;
esac
exec '{bin_dir}/{real}' "$@"
"""
        path = os.path.join(wrappers, name)
        with open(path, "w") as f:
            f.write(script)
        os.chmod(path, 0o755)
    return wrappers


def snakemake(source, work, *more):
    return ["snakemake", "-s", os.path.join(source, "workflow", "Snakefile"), "--configfile",
            "config.yaml", "--cores", "4", *more]


def result_files(work):
    files = {}
    for root, _, names in os.walk(os.path.join(work, RESULTS)):
        for name in names:
            path = os.path.join(root, name)
            files[os.path.relpath(path, work)] = os.stat(path).st_mtime_ns
    return files


def split_table(text, rows):
    """A table with a header line cut into consecutive parts of the given row counts."""
    lines = text.splitlines(True)
    parts, first = [], 1
    for count in rows:
        parts.append(lines[0] + "".join(lines[first:first + count]))
        first += count
    check(first == len(lines), "the chromosomes' rows do not add up to the whole run's")
    return parts


def check_against_direct_runs(work, bin_dir):
    for sample in SAMPLES:
        prefixes = [f"{RESULTS}/{sample}/{c}/{sample}.{c}" for c in CHROMOSOMES]
        given = inputs(sample)
        whole = f"whole.{sample}"
        r = run([f"{bin_dir}/snptally", "--bam", given["bam"], "--vcf", given["vcf"],
                 "--barcodes", given["barcodes"], "--out-prefix", whole, "--sparse"], work)
        check(r.returncode == 0, "whole-genome snptally: " + r.stderr)
        whole_matrices = {suffix: parse_matrix(read(os.path.join(work, whole + suffix)))
                          for suffix in CORE}
        rows = [parse_matrix(read(os.path.join(work, p + "_gtMtx.mtx")))[0] for p in prefixes]
        check(all(rows), f"{sample}: a chromosome without SNP rows")
        # Each chromosome's rows of the whole run, renumbered, as a prefix of
        # their own: what the later programs get from a direct run.
        offset = 0
        for prefix, count in zip(prefixes, rows):
            direct = os.path.join(work, "direct", prefix)
            os.makedirs(os.path.dirname(direct), exist_ok=True)
            for suffix, (_, columns, entries) in whole_matrices.items():
                own = [(r - offset, c, v) for r, c, v in entries if offset < r <= offset + count]
                text = matrix_text(count, columns, own)
                check(text == read(os.path.join(work, prefix + suffix)),
                      f"{prefix}{suffix}: not the whole run's rows of its chromosome")
                with open(direct + suffix, "w") as f:
                    f.write(text)
            offset += count
        for suffix in ["_snpAnnot.txt", "_snps.tsv"]:
            parts = split_table(read(os.path.join(work, whole + suffix)), rows)
            for prefix, part in zip(prefixes, parts):
                check(part == read(os.path.join(work, prefix + suffix)),
                      f"{prefix}{suffix}: not the whole run's lines of its chromosome")
                with open(os.path.join(work, "direct", prefix + suffix), "w") as f:
                    f.write(part)
        for prefix in prefixes:
            check(read(os.path.join(work, prefix + "_barcodes.tsv"))
                  == read(os.path.join(work, whole + "_barcodes.tsv")), prefix + ": barcodes")
            shutil.copy(os.path.join(work, whole + "_barcodes.tsv"),
                        os.path.join(work, "direct", prefix + "_barcodes.tsv"))
            check_downstream(work, bin_dir, prefix)
    note("each chromosome's results equal the whole genome's, split by chromosome")


def check_downstream(work, bin_dir, prefix):
    """anchorpick, gapfill and haplomap on the direct prefix give the workflow's files."""
    direct = os.path.join("direct", prefix)

    def same(text, path):
        # The programs print the paths they read.
        return text.replace(direct, prefix) == read(os.path.join(work, path))

    r = run([f"{bin_dir}/anchorpick", "--matrix", direct + "_gtMtx.mtx", "--pair-table",
             direct + "_pairs.tsv", "--min-shared", "100"], work)
    check(r.returncode == 0 and same(r.stdout, prefix + "_anchorpick.txt"),
          prefix + ": anchorpick differs from a direct run")
    check(same(read(os.path.join(work, direct + "_pairs.tsv")), prefix + "_pairs.tsv"),
          prefix + ": anchorpick's pair table differs from a direct run")
    r = run([f"{bin_dir}/gapfill", "--matrix", direct + "_gtMtx.mtx", "--all", "--output",
             direct + "_gapfill.tsv", "--snps", direct + "_snps.tsv", "--min-shared", "100"],
            work)
    check(r.returncode == 0 and same(r.stdout, prefix + "_gapfill.txt"),
          prefix + ": gapfill's output differs from a direct run")
    check(same(read(os.path.join(work, direct + "_gapfill.tsv")), prefix + "_gapfill.tsv"),
          prefix + ": gapfill's table differs from a direct run")
    if HAVE_HAPLOMAP:
        r = run([f"{bin_dir}/haplomap", "--in-prefix", direct, "--out-prefix", direct], work)
        check(r.returncode == 0, prefix + ": haplomap: " + r.stderr)
        for suffix in HAPLOMAP:
            check(same(read(os.path.join(work, direct + suffix)), prefix + suffix),
                  f"{prefix}{suffix}: haplomap's file differs from a direct run")


def check_sample_files(work):
    """Each sample's table over its chromosomes and its report page."""
    for sample in SAMPLES:
        path = os.path.join(work, RESULTS, sample, f"{sample}.chromosomes.tsv")
        lines = [line.split("\t") for line in read(path).splitlines()]
        header, body = lines[0], [dict(zip(lines[0], line)) for line in lines[1:]]
        expected = ["chromosome", "snps", "cells", "calls", "variants_processed",
                    "variants_written", "cells_with_calls", "reads_counted"]
        if HAVE_HAPLOMAP:
            expected += ["snps_phased", "crossovers", "single_gametes", "doublets", "sparse_cells"]
        check(header == expected and [r["chromosome"] for r in body] == CHROMOSOMES,
              f"{path}:\n" + read(path))
        for row in body:
            prefix = os.path.join(work, RESULTS, sample, row["chromosome"],
                                  f"{sample}.{row['chromosome']}")
            cells = read(prefix + "_cells.tsv").splitlines()[1:]
            # The matrix's size, snptally's accounting and its per-cell table agree.
            check(row["snps"] == row["variants_written"] and int(row["cells"]) == len(cells)
                  and int(row["cells_with_calls"]) == sum(line.split("\t")[3] != "0"
                                                          for line in cells)
                  and int(row["reads_counted"]) == sum(int(line.split("\t")[2])
                                                       for line in cells),
                  f"{path}: {row}")
            if HAVE_HAPLOMAP:
                gametes = [line.split("\t") for line in
                           read(prefix + "_gamete_cells.tsv").splitlines()[1:]]
                check(0 < int(row["snps_phased"]) <= int(row["snps"])
                      and int(row["crossovers"])
                      == sum(int(g[4]) for g in gametes if g[5] == "single")
                      and int(row["single_gametes"]) + int(row["doublets"])
                      + int(row["sparse_cells"]) == len(gametes), f"{path}: {row}")
        page = os.path.join(work, RESULTS, sample, "report.html")
        check(os.path.getsize(page) > 0, page + " is empty")
        html = read(page)
        for chrom in CHROMOSOMES:
            check(f"<th>{sample}.{chrom}</th>" in html, f"{page} does not name {chrom}")
            if HAVE_HAPLOMAP:
                check(os.path.exists(os.path.join(os.path.dirname(page),
                                                  f"report_haplotypes_{chrom}.png")),
                      f"{page}: no haplotype picture of {chrom}")
        if HAVE_HAPLOMAP:
            check("<h2>Haplotypes" in html and "<h2>Recombination landscape" in html,
                  page + ": no haplotype sections")
    note("each sample's chromosome table and report page"
         + (" with haplotypes" if HAVE_HAPLOMAP else ""))


def check_study_files(work):
    """The summary page links every sample's report; the study tables add up the samples'."""
    results = os.path.join(work, RESULTS)
    page = read(os.path.join(results, "study.html"))
    links = [urllib.parse.unquote(html.unescape(h)) for h in re.findall(r'href="([^"]*)"', page)]
    wanted = [f"{s}/{name}" for s in SAMPLES for name in [f"{s}.chromosomes.tsv", "report.html"]]
    if HAVE_HAPLOMAP:
        wanted += ["study_cells.tsv", "study_crossovers.tsv"]
    check(sorted(links) == sorted(wanted), f"study.html links {links}, expected {wanted}")
    if not HAVE_HAPLOMAP:
        note("the study page links every sample's report and table")
        return
    cells = [line.split("\t") for line in read(os.path.join(results, "study_cells.tsv"))
             .splitlines()]
    crossovers = [line.split("\t") for line in
                  read(os.path.join(results, "study_crossovers.tsv")).splitlines()]
    header = cells[0]
    check(header == ["sample", "column", "barcode", "snps_observed", "single", "doublet",
                     "sparse", "crossovers"] + [f"crossovers_{c}" for c in CHROMOSOMES],
          f"study_cells.tsv header {header}")
    check(crossovers[0] == ["sample", "column", "barcode", "CHROM", "start", "end",
                            "hap_before", "hap_after", "support"],
          f"study_crossovers.tsv header {crossovers[0]}")
    for sample in SAMPLES:
        own = [dict(zip(header, r)) for r in cells[1:] if r[0] == sample]
        prefix = os.path.join(results, sample, "{c}", f"{sample}.{{c}}")
        per_chrom = {c: [line.split("\t") for line in
                         read(prefix.format(c=c) + "_gamete_cells.tsv").splitlines()[1:]]
                     for c in CHROMOSOMES}
        check(len(own) == len(per_chrom["chr1"]), f"{sample}: study_cells.tsv cells")
        for n, cell in enumerate(own):
            lines = [per_chrom[c][n] for c in CHROMOSOMES]
            statuses = [line[5] for line in lines]
            single = [int(line[4]) for line in lines if line[5] == "single"]
            check(cell["barcode"] == lines[0][1]
                  and int(cell["snps_observed"]) == sum(int(line[2]) for line in lines)
                  and [int(cell[s]) for s in ["single", "doublet", "sparse"]]
                  == [statuses.count(s) for s in ["single", "doublet", "sparse"]]
                  and int(cell["crossovers"]) == sum(single)
                  # Each single gamete's crossovers are its lines of the crossover table.
                  and int(cell["crossovers"]) == sum(1 for x in crossovers[1:]
                                                     if x[0] == sample and x[1] == cell["column"]),
                  f"{sample}: study_cells.tsv line {cell} against {lines}")
        table = [line.split("\t") for line in
                 read(os.path.join(results, sample, f"{sample}.chromosomes.tsv")).splitlines()]
        total = sum(int(dict(zip(table[0], r))["crossovers"]) for r in table[1:])
        check(total == sum(1 for x in crossovers[1:] if x[0] == sample),
              f"{sample}: study_crossovers.tsv lines against the chromosome table's crossovers")
        check(f"<td>{sample}</td>" in page, f"study.html has no line of {sample}")
    note("the study page links every sample's report and table; the study tables add up")


def running_outputs(work):
    """The output files Snakemake has marked as being written by a running job."""
    marks = os.path.join(work, ".snakemake", "incomplete")
    paths = []
    for root, _, names in os.walk(marks):
        for name in names:
            if name == "migration_underway":
                continue
            # Long names are split into directories whose names begin with @.
            parts = os.path.relpath(os.path.join(root, name), marks).split(os.sep)
            paths.append(base64.urlsafe_b64decode("".join(p.lstrip("@") for p in parts)).decode())
    return paths


def only_held_job_left(work):
    results = os.path.join(work, RESULTS)
    done = os.path.join(results, "S1", "chr1")
    if not all(os.path.exists(os.path.join(results, "S1", name))
               for name in ["report.html", "S1.chromosomes.tsv"]):
        return False
    suffixes = sorted(name.split("_", 1)[1] for name in os.listdir(done))
    for chrom in ["chr1", "chr2"]:
        folder = os.path.join(results, "S2", chrom)
        names = os.listdir(folder) if os.path.isdir(folder) else []
        if sorted(name.split("_", 1)[1] for name in names) != suffixes:
            return False
    return all("S2.chr3" in path for path in running_outputs(work))


def killed_and_resumed(source, work, tmp):
    """Kills the whole run while snptally of S2 chr3 is held; a second run finishes the rest."""
    open(os.path.join(tmp, "gate"), "w").close()
    log = open(os.path.join(tmp, "first-run.log"), "w")
    first = subprocess.Popen(snakemake(source, work), cwd=work, start_new_session=True,
                             stdout=log, stderr=subprocess.STDOUT)
    deadline = time.time() + 120
    # Held, and every job that does not wait for it finished and recorded as
    # such, so that the held job is the one running when the run is killed.
    while not (os.path.exists(os.path.join(tmp, "held")) and only_held_job_left(work)):
        if time.time() > deadline or first.poll() is not None:
            if first.poll() is None:
                os.killpg(first.pid, signal.SIGKILL)
            fail("the held job did not start, or the other jobs did not finish; running: "
                 + ", ".join(running_outputs(work)) + "\nthe run's messages:\n"
                 + read(os.path.join(tmp, "first-run.log"))[-3000:])
        time.sleep(0.1)
    os.killpg(first.pid, signal.SIGKILL)
    first.wait()
    log.close()
    os.remove(os.path.join(tmp, "gate"))
    finished = result_files(work)
    check(not any("S2.chr3_gtMtx" in f for f in finished), "the held job left its files")
    open(os.path.join(tmp, "calls.log"), "w").close()

    # A run killed outright leaves its lock behind, as after a power loss.
    unlock = run(snakemake(source, work, "--unlock"), work)
    check(unlock.returncode == 0, "--unlock failed:\n" + unlock.stderr[-3000:])
    second = run(snakemake(source, work), work)
    check(second.returncode == 0, "the second run failed:\n" + second.stderr[-3000:])
    after = result_files(work)
    redone = [f for f, mtime in finished.items() if after.get(f) != mtime]
    check(not redone, "the second run redid finished jobs: " + ", ".join(redone))
    # Only the held job and the jobs after it ran again; each of their
    # program calls names S2's chromosome chr3.
    calls = read(os.path.join(tmp, "calls.log")).splitlines()
    check(any(line.startswith("snptally ") and "S2.chr3" in line for line in calls),
          "the second run did not run the killed job")
    again = [line for line in calls if f"{RESULTS}/S2/chr3" not in line]
    check(not again, "the second run ran finished jobs again:\n" + "\n".join(again))
    note(f"killed with {len(finished)} result files written; the second run redid none of them")


def dry_runs(source, work):
    profile = os.path.join(source, "workflow", "profiles", "slurm")
    every = {"snptally": 6, "haplomap": 6, "anchorpick": 6, "gapfill": 6,
             "chromosome_table": 2, "report": 2, "study": 1, "all": 1}
    expected = {
        "test": {k: v for k, v in every.items() if HAVE_HAPLOMAP or k != "haplomap"},
        "full": every,
        # The template pipeline is off unless switched on.
        "default": {k: v for k, v in every.items() if k not in ("anchorpick", "gapfill")},
        "none": {"snptally": 6, "chromosome_table": 2, "study": 1, "all": 1},
    }
    for steps, jobs in expected.items():
        dry = os.path.join(work, f"dry-{steps}")
        os.makedirs(dry)
        os.symlink(os.path.join(work, "data"), os.path.join(dry, "data"))
        write_config(os.path.join(dry, "config.yaml"), "/nonexistent/bin", steps)
        r = run(["snakemake", "-s", os.path.join(source, "workflow", "Snakefile"),
                 "--configfile", "config.yaml", "--profile", profile, "--dry-run"], dry)
        check(r.returncode == 0, "dry run failed:\n" + r.stdout[-2000:] + r.stderr[-2000:])
        listed = {m.group(1): int(m.group(2))
                  for m in re.finditer(r"^(\w+)\s+(\d+)(?:\s+\d+\s+\d+)?\s*$", r.stdout, re.M)
                  if m.group(1) != "total"}
        check(listed == jobs, f"dry run ({steps}) lists {listed}, expected {jobs}")
        check("sbatch" in read(os.path.join(profile, "config.yaml")), "no sbatch in the profile")
    note("the Slurm profile's dry runs list the expected jobs")


def main():
    global HAVE_HAPLOMAP
    parser = argparse.ArgumentParser()
    for option in ["--source", "--simulate", "--bin"]:
        parser.add_argument(option, required=True)
    args = parser.parse_args()
    for name in ["source", "simulate", "bin"]:
        setattr(args, name, os.path.abspath(getattr(args, name)))
    if shutil.which("snakemake") is None:
        print("snakemake is not installed (Debian package snakemake): skipping the workflow test")
        sys.exit(77)
    # haplomap's step runs when the build has the program.
    HAVE_HAPLOMAP = os.access(os.path.join(args.bin, "haplomap"), os.X_OK)
    note("haplomap " + ("found: its step runs" if HAVE_HAPLOMAP else "not built: its step is off"))
    with tempfile.TemporaryDirectory() as tmp:
        work = os.path.join(tmp, "study")
        os.makedirs(work)
        home = os.path.join(tmp, "home")
        os.makedirs(home)
        os.environ["HOME"] = home
        make_inputs(work, args.simulate)
        note("two samples of three chromosomes simulated")
        wrappers = make_wrappers(tmp, args.bin)
        write_config(os.path.join(work, "config.yaml"), wrappers, "test")
        killed_and_resumed(args.source, work, tmp)
        check_against_direct_runs(work, args.bin)
        study = STUDY_FILES if HAVE_HAPLOMAP else STUDY_FILES[:1]
        check(sorted(os.listdir(os.path.join(work, RESULTS))) == sorted(SAMPLES + study),
              "results per sample and the study's files")
        check_sample_files(work)
        check_study_files(work)
        for sample in SAMPLES:
            for chrom in CHROMOSOMES:
                check(os.path.getsize(os.path.join(work, LOGS, sample, chrom, "snptally.log")) > 0,
                      "no snptally log")
        dry_runs(args.source, work)
        ran = [os.path.join(root, name) for root, _, names in os.walk(tmp) for name in names
               if name == "pwned"]
        check(not ran, "a path from the config ran as a command: " + ", ".join(ran))


if __name__ == "__main__":
    main()
