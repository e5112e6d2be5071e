"""The study script on a hand-made results directory of two samples.

Names that HTML would read as markup (chromosomes "chr&1" and "chr<2>")
must reach the page escaped; a link planted at the page's name must be
replaced, not written through; the three tables must hold exactly the lines
worked out below. Sample S.1 has a map of its first chromosome only and a
pooled interference fit; S-2 found nothing to analyse, so the page names
its hint and links its _haplostats.txt. A crossover whose barcode is not
that of its cell in the gamete table is refused with the file and line, and
leaves the earlier outputs as they were.
"""

import argparse
import os
import subprocess
import sys
import tempfile

CHROMOSOMES = ["chr&1", "chr<2>"]
CELLS_HEADER = "column\tbarcode\tsnps_observed\tdiscordance\tcrossovers\tstatus\n"
CROSSOVERS_HEADER = "column\tbarcode\tCHROM\tstart\tend\thap_before\thap_after\tsupport\n"
# haplomap's calls over the whole genome: cell 1 single, cell 2 a doublet, cell 3 sparse.
GAMETE_CELLS = {
    "S.1": ["1\tAAA-1\t90\t0.0100\t3\tsingle", "2\tCCC-1\t150\t0.3000\t17\tdoublet",
            "3\tGGG-1\t7\t0.0000\t0\tsparse"],
    "S-2": ["1\tTTT-1\t40\t0.0200\t0\tsingle"],
}
CROSSOVERS = {
    "S.1": ["1\tAAA-1\tchr&1\t100\t200\t0\t1\t5", "1\tAAA-1\tchr<2>\t300\t400\t1\t0\t4",
            "1\tAAA-1\tchr<2>\t700\t900\t0\t1\t3"],
    "S-2": [],
}
CHROMOSOME_TABLES = {
    "S.1": "chromosome\tsnps\tcells\tcalls\tsnps_phased\tmap_cM\tnu\tnu_low\tnu_high\n"
           "chr&1\t100\t3\t133\t80\t50.5\t2.1\t1.0\t4.4\n"
           "chr<2>\t200\t3\t114\t150\t.\t.\t.\t.\n",
    "S-2": "chromosome\tsnps\tcells\tcalls\tsnps_phased\tmap_cM\tnu\tnu_low\tnu_high\n"
           "chr&1\t10\t1\t13\t8\t.\t.\t.\t.\n"
           "chr<2>\t20\t1\t11\t15\t.\t.\t.\t.\n",
}
INTERFERENCE = ("CHROM\tgametes\tdistances\tnu\tlow\thigh\n"
                "chr&1\t1\t0\t2.1\t1.0\t4.4\nall\t1\t0\t2.5\t1.2\t5.0\n")
HINT = "hint: no crossover of a single gamete in S-2_crossovers.tsv (1 single gametes)"
EXPECTED_SAMPLES = (
    "sample\tcells\tsnps\tcalls\tsnps_phased\tgametes\tdoublets\tcrossovers"
    "\tcrossovers_per_gamete\tmap_chromosomes\tmap_cM\tnu\tnu_low\tnu_high\n"
    "S.1\t3\t300\t247\t230\t1\t1\t3\t3.00\t1 of 2\t50.50\t2.5\t1.2\t5.0\n"
    "S-2\t1\t30\t24\t23\t1\t0\t0\t0.00\t0 of 2\t.\t.\t.\t.\n")
EXPECTED_CELLS = (
    "sample\tcolumn\tbarcode\tsnps_observed\tsingle\tdoublet\tsparse\tcrossovers"
    "\tcrossovers_chr&1\tcrossovers_chr<2>\n"
    "S.1\t1\tAAA-1\t90\t2\t0\t0\t3\t1\t2\n"
    "S.1\t2\tCCC-1\t150\t0\t2\t0\t0\t.\t.\n"
    "S.1\t3\tGGG-1\t7\t0\t0\t2\t0\t.\t.\n"
    "S-2\t1\tTTT-1\t40\t2\t0\t0\t0\t0\t0\n")
EXPECTED_CROSSOVERS = (
    "sample\t" + CROSSOVERS_HEADER + "".join(f"S.1\t{line}\n" for line in CROSSOVERS["S.1"]))


def fail(message):
    print("FAILED: " + message, file=sys.stderr)
    sys.exit(1)


def write(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        f.write(text)


def read(path):
    with open(path) as f:
        return f.read()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--source", required=True)
    script = os.path.join(os.path.abspath(parser.parse_args().source), "workflow", "scripts",
                          "study.py")
    with tempfile.TemporaryDirectory() as tmp:
        results = os.path.join(tmp, "results")
        for sample in ["S.1", "S-2"]:
            prefix = os.path.join(results, sample, sample)
            write(prefix + "_gamete_cells.tsv",
                  CELLS_HEADER + "".join(line + "\n" for line in GAMETE_CELLS[sample]))
            write(prefix + "_crossovers.tsv",
                  CROSSOVERS_HEADER + "".join(line + "\n" for line in CROSSOVERS[sample]))
            write(prefix + ".chromosomes.tsv", CHROMOSOME_TABLES[sample])
        write(os.path.join(results, "S.1", "S.1_haplostats.txt"),
              "map: 1 windows of 0.1 Mb on 1 chromosomes, 3 crossovers of 1 single gametes\n")
        write(os.path.join(results, "S.1", "S.1_interference.tsv"), INTERFERENCE)
        write(os.path.join(results, "S-2", "S-2_haplostats.txt"), HINT + "\n")
        write(os.path.join(results, "S-2", "S-2_interference.tsv"), "")
        victim = os.path.join(tmp, "victim.html")
        write(victim, "not to be touched\n")
        page = os.path.join(results, "study.html")
        os.symlink(victim, page)
        table = os.path.join(results, "study_samples.tsv")
        command = ["/usr/bin/python3", script, "--results", results, "--page", page,
                   "--table", table, "--stats",
                   "--samples", "S.1", "S-2", "--chromosomes", *CHROMOSOMES, "--reports",
                   "--cells", os.path.join(results, "study_cells.tsv"),
                   "--crossovers", os.path.join(results, "study_crossovers.tsv")]
        r = subprocess.run(command, capture_output=True, text=True)
        if r.returncode != 0:
            fail("study.py: " + r.stderr)
        if read(victim) != "not to be touched\n" or os.path.islink(page):
            fail("the page was written through the link planted at its name")
        text = read(page)
        for markup in ["chr<2>", "chr&1"]:
            if markup in text:
                fail(f"{markup!r} reached the page unescaped")
        numbers = "".join(f'<td class="n">{n}</td>' for n in
                          [3, 300, 247, 230, 1, 1, 3, "3.00", "1 of 2", "50.50", 2.5, 1.2, "5.0"])
        for wanted in ["chr&amp;1, chr&lt;2&gt;", "<td>S.1</td>" + numbers,
                       '<a href="S.1/report.html">report</a>',
                       '<a href="S.1/S.1.chromosomes.tsv">', '<a href="study_cells.tsv">',
                       '<a href="study_samples.tsv">',
                       f'<a href="S-2/S-2_haplostats.txt">S-2</a>: {HINT}']:
            if wanted not in text:
                fail(f"the page lacks {wanted!r}:\n{text}")
        for name, expected in [(table, EXPECTED_SAMPLES), ("study_cells.tsv", EXPECTED_CELLS),
                               ("study_crossovers.tsv", EXPECTED_CROSSOVERS)]:
            if read(os.path.join(results, name)) != expected:
                fail(f"{name}:\n" + read(os.path.join(results, name)))
        if any(".tmp." in name for name in os.listdir(results)):
            fail("a temporary was left: " + ", ".join(os.listdir(results)))

        # A crossover whose barcode is not its cell's.
        before = {name: read(os.path.join(results, name)) for name in
                  ["study.html", "study_samples.tsv", "study_cells.tsv", "study_crossovers.tsv"]}
        bad = os.path.join(results, "S.1", "S.1_crossovers.tsv")
        lines = read(bad).splitlines(True)
        write(bad, "".join(lines[:3]) + lines[3].replace("AAA-1", "AAA-2"))
        r = subprocess.run(command, capture_output=True, text=True)
        if r.returncode == 0 or f"{bad}: line 4: column 1, barcode 'AAA-2'" not in r.stderr:
            fail(f"a changed barcode was not refused (exit {r.returncode}): {r.stderr}")
        if any(read(os.path.join(results, n)) != t for n, t in before.items()):
            fail("a refused run changed the earlier outputs")
    print("study.py: names escaped, a planted link replaced, the tables exact, a hint shown,"
          " a changed barcode refused")


if __name__ == "__main__":
    main()
