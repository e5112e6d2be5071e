"""The study script on a hand-made results directory of one sample.

Names that HTML would read as markup (chromosomes "chr&1" and "chr<2>")
must reach the page escaped; a link planted at the page's name must be
replaced, not written through; the two tables must hold exactly the lines
worked out below; a barcode that differs between a cell's chromosomes is
refused with the file and line, and leaves the earlier outputs as they were.
"""

import argparse
import os
import subprocess
import sys
import tempfile

CHROMOSOMES = ["chr&1", "chr<2>"]
CELLS_HEADER = "column\tbarcode\tsnps_observed\tdiscordance\tcrossovers\tstatus\n"
CROSSOVERS_HEADER = "column\tbarcode\tCHROM\tstart\tend\thap_before\thap_after\tsupport\n"
# Per chromosome: cell 1 single on both, cell 2 a doublet on the first, cell 3 sparse.
GAMETE_CELLS = {
    "chr&1": ["1\tAAA-1\t40\t0.0100\t1\tsingle", "2\tCCC-1\t90\t0.3000\t17\tdoublet",
              "3\tGGG-1\t3\t0.0000\t0\tsparse"],
    "chr<2>": ["1\tAAA-1\t50\t0.0000\t2\tsingle", "2\tCCC-1\t60\t0.0200\t0\tsingle",
               "3\tGGG-1\t4\t0.0000\t0\tsparse"],
}
CROSSOVERS = {
    "chr&1": ["1\tAAA-1\tchr&1\t100\t200\t0\t1\t5"],
    "chr<2>": ["1\tAAA-1\tchr<2>\t300\t400\t1\t0\t4", "1\tAAA-1\tchr<2>\t700\t900\t0\t1\t3"],
}
EXPECTED_CELLS = (
    "sample\tcolumn\tbarcode\tsnps_observed\tsingle\tdoublet\tsparse\tcrossovers"
    "\tcrossovers_chr&1\tcrossovers_chr<2>\n"
    "S.1\t1\tAAA-1\t90\t2\t0\t0\t3\t1\t2\n"
    "S.1\t2\tCCC-1\t150\t1\t1\t0\t0\t.\t0\n"
    "S.1\t3\tGGG-1\t7\t0\t0\t2\t0\t.\t.\n")
EXPECTED_CROSSOVERS = (
    "sample\t" + CROSSOVERS_HEADER
    + "".join(f"S.1\t{line}\n" for c in CHROMOSOMES for line in CROSSOVERS[c]))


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
        for chrom in CHROMOSOMES:
            prefix = os.path.join(results, "S.1", chrom, f"S.1.{chrom}")
            write(prefix + "_gamete_cells.tsv",
                  CELLS_HEADER + "".join(line + "\n" for line in GAMETE_CELLS[chrom]))
            write(prefix + "_crossovers.tsv",
                  CROSSOVERS_HEADER + "".join(line + "\n" for line in CROSSOVERS[chrom]))
        write(os.path.join(results, "S.1", "S.1.chromosomes.tsv"),
              "chromosome\tsnps\tcells\tcalls\tsnps_phased\n"
              "chr&1\t100\t3\t133\t80\nchr<2>\t200\t3\t114\t150\n")
        victim = os.path.join(tmp, "victim.html")
        write(victim, "not to be touched\n")
        page = os.path.join(results, "study.html")
        os.symlink(victim, page)
        command = ["/usr/bin/python3", script, "--results", results, "--page", page,
                   "--samples", "S.1", "--chromosomes", *CHROMOSOMES, "--reports",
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
        numbers = "".join(f'<td class="n">{n}</td>' for n in [3, 300, 247, 230, 1, 1, "3.00"])
        for wanted in ["chr&amp;1, chr&lt;2&gt;", "<td>S.1</td>" + numbers,
                       '<a href="S.1/report.html">report</a>',
                       '<a href="S.1/S.1.chromosomes.tsv">', '<a href="study_cells.tsv">']:
            if wanted not in text:
                fail(f"the page lacks {wanted!r}:\n{text}")
        if read(os.path.join(results, "study_cells.tsv")) != EXPECTED_CELLS:
            fail("study_cells.tsv:\n" + read(os.path.join(results, "study_cells.tsv")))
        if read(os.path.join(results, "study_crossovers.tsv")) != EXPECTED_CROSSOVERS:
            fail("study_crossovers.tsv:\n" + read(os.path.join(results, "study_crossovers.tsv")))
        if any(".tmp." in name for name in os.listdir(results)):
            fail("a temporary was left: " + ", ".join(os.listdir(results)))

        # A cell whose barcode differs between its chromosomes' tables.
        before = {name: read(os.path.join(results, name)) for name in
                  ["study.html", "study_cells.tsv", "study_crossovers.tsv"]}
        bad = os.path.join(results, "S.1", "chr<2>", "S.1.chr<2>_gamete_cells.tsv")
        write(bad, read(bad).replace("CCC-1", "CCC-2"))
        r = subprocess.run(command, capture_output=True, text=True)
        if r.returncode == 0 or f"{bad}:3: column 2 has barcode 'CCC-2'" not in r.stderr:
            fail(f"a changed barcode was not refused (exit {r.returncode}): {r.stderr}")
        if any(read(os.path.join(results, n)) != t for n, t in before.items()):
            fail("a refused run changed the earlier outputs")
    print("study.py: names escaped, a planted link replaced, both tables exact, a changed"
          " barcode refused")


if __name__ == "__main__":
    main()
