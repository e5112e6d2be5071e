#!/usr/bin/python3
"""Tests of build/snptally-report: pages from the fixtures here (whose content is
known), from a small real run of the programs, and the pages opened in
headless Chromium.

  report_test.py fixtures|hostile|realrun|browser

Environment: REPORT (the report script), FIXTURES (this folder); for realrun
SIMULATE, SNPTALLY, ANCHORPICK, GAPFILL and, when built, HAPLOMAP; for browser
CHROMIUM (else chromium on PATH). The browser test exits 77 (skipped) only
when no Chromium is found."""

import html
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import unittest

REPORT = os.environ.get("REPORT", "")
FIXTURES = os.environ.get("FIXTURES", os.path.dirname(os.path.abspath(__file__)))
SKIPPED = 77


def runReport(*args):
    return subprocess.run([REPORT, *args], capture_output=True, text=True, timeout=300)


def pageData(path):
    """The data the figures were drawn from, as the page carries it."""
    with open(path, encoding="utf-8") as f:
        text = f.read()
    m = re.search(r'<script type="application/json" id="report-data">(.*?)</script>', text, re.S)
    assert m, f"{path}: no report-data element"
    return text, json.loads(m.group(1).replace("<\\/", "</"))


def copyFixture(name, into, drop=()):
    d = os.path.join(into, name)
    shutil.copytree(os.path.join(FIXTURES, name), d)
    for suffix in drop:
        for f in os.listdir(d):
            if f.endswith(suffix):
                os.remove(os.path.join(d, f))
    return d


def rewrittenFixture(name, into, rewrite):
    """A copy of a fixture with `rewrite` (text -> text) applied to every file."""
    d = copyFixture(name, into)
    for f in os.listdir(d):
        path = os.path.join(d, f)
        with open(path, encoding="utf-8") as src:
            text = src.read()
        with open(path, "w", encoding="utf-8") as dst:
            dst.write(rewrite(text))
    return d


def scaledPositions(factor):
    """Every position of two_gametes (all multiples of 100 000) times `factor`."""
    return lambda text: re.sub(r"(?<=\t)(\d+)00000(?=\t|\n)", lambda m: str(int(m[1]) * 100000 * factor), text)


def reportModules():
    """The folder holding the report's package beside the script under test."""
    here = os.path.dirname(os.path.abspath(REPORT))
    for d in (os.path.join(here, "report_lib"), here):
        if os.path.isdir(os.path.join(d, "suite_report")):
            return d
    raise AssertionError(f"no suite_report package beside {REPORT}")


HEADINGS = [
    "Run summary",
    "Per-cell quality",
    "Template pairs (anchorpick)",
    "Gap filling (gapfill)",
    "Haplotypes",
    "Phasing summary",
    "Per-gamete discordance",
    "Crossovers per gamete",
    "Crossover intervals",
    "Recombination landscape",
]
ANALYSES_HEADINGS = ["Genetic map", "Crossover interference", "Transmission distortion"]
TEMPLATE_HEADINGS = ["Template pairs (anchorpick)", "Gap filling (gapfill)"]
# without the template pipeline's files its sections are left out
WITHOUT_TEMPLATE = [h for h in HEADINGS if h not in TEMPLATE_HEADINGS]
TEMPLATE_FILES = ("_anchorpick.txt", "_pairs.tsv", "_gapfill.txt", "_gapfill.tsv")


class InTemporaryFolder(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="report-test.")

    def tearDown(self):
        shutil.rmtree(self.tmp)

    def make(self, *dirs, out="report.html"):
        out = os.path.join(self.tmp, out)
        r = runReport(*dirs, "--out", out)
        self.assertEqual(r.returncode, 0, r.stderr)
        return out


class Fixtures(InTemporaryFolder):

    def test_two_gametes_appear_as_drawn(self):
        # two gametes, one crossover each: cell 1 from haplotype 0 to 1 between
        # 400 000 and 500 000, cell 2 from 1 to 0 between 700 000 and 800 000
        out = self.make(os.path.join(FIXTURES, "two_gametes"))
        text, data = pageData(out)
        self.assertEqual(re.findall(r"<h2>(.*?)</h2>", text), HEADINGS)
        self.assertNotIn("not available", text)
        self.assertEqual(data["sample"], "S1.chr1")
        self.assertIn("<h1>S1.chr1: snptally suite report</h1>", text)
        self.assertFalse(data["nothing_called"])
        self.assertNotIn("nothing-called", text)

        (chrom,) = data["haplotypes"]["chromosomes"]
        self.assertEqual(chrom["label"], "chr1")
        self.assertEqual(chrom["columns"], [1, 2])
        self.assertEqual(
            chrom["crossovers"],
            [
                [1, "AAACCTGAGAAACCAT-1", 400000, 500000, 0, 1, "4"],
                [2, "AAACCTGAGAAACCGC-1", 700000, 800000, 1, 0, "3"],
            ],
        )
        # the picture, 1000 pixels over positions 0 to 1 000 000: nothing before
        # the first SNP, the first stretch, the crossover's gap, the second stretch
        self.assertEqual(chrom["picture"][0], [[None, 99], [0, 301], [None, 99], [1, 501]])
        self.assertEqual(chrom["picture"][1], [[None, 99], [1, 601], [None, 99], [0, 201]])

        (land,) = data["landscape"]["panels"]
        self.assertEqual(land["bin"], 20000)
        hits = {i: n for i, n in enumerate(land["counts"]) if n}
        self.assertEqual(hits, {22: 1, 37: 1})  # the crossovers' midpoints, 450 000 and 750 000
        self.assertAlmostEqual(land["rate"][22], 1 / 0.02 / 2)  # one crossover in 20 kb among two gametes
        # the exact Poisson 95 % bounds of a count of 1 (0.0253, 5.572) and of 0 (0, 3.689), per Mb and gamete
        self.assertAlmostEqual(land["low"][22], 0.025318 / 0.04, places=3)
        self.assertAlmostEqual(land["high"][22], 5.571643 / 0.04, places=3)
        self.assertEqual(land["low"][0], 0)
        self.assertAlmostEqual(land["high"][0], 3.688879 / 0.04, places=3)

        # ten phased SNPs in one run from 100 000 to 1 000 000, each right with
        # chance 0.99: 9 successive pairs, each switched with chance 2 x 0.99 x 0.01
        (phase,) = data["phasing"]["chromosomes"]
        self.assertEqual((phase["phased"], phase["runs"], phase["run_n50"]), (10, 1, 900001))
        self.assertAlmostEqual(phase["expected_switches"], 9 * 2 * 0.99 * 0.01)
        disc = data["discordance"]
        self.assertEqual(disc["column"], [1, 2, 3, 5])
        self.assertEqual(disc["status"], ["single", "single", "doublet", "sparse"])
        self.assertEqual(disc["discordance"], [0, 0, 0.45, 0])
        self.assertEqual(data["intervals"]["widths"], {"chr1": [100000, 100000]})
        self.assertEqual(data["crossovers"]["mean_per_chromosome"], {"chr1": 1.0})
        self.assertEqual(data["crossovers"]["mean_per_chromosome_95"], {"chr1": 0.0})

        self.assertEqual(data["crossovers"]["per_gamete"], {"1": 1, "2": 1})

        cells = data["cells"]
        self.assertEqual(cells["flag"], ["single", "single", "doublet", "no calls", "sparse"])
        self.assertEqual(cells["reads"], [20, 18, 15, 0, 7])

        (pairs,) = data["anchorpick"]["panels"]
        self.assertEqual((pairs["compared"], pairs["qualifying"]), (6, 1))
        self.assertEqual(pairs["template_pairs"], [[1200, 0.0]])

        (gap,) = data["gapfill"]["panels"]
        self.assertEqual([sum(gap[k]) for k in ("observed", "inferred", "unknown")], [4, 5, 1])

        self.assertEqual(data["summary"]["reads"]["reads_counted"], 60)
        self.assertEqual(data["summary"]["variants"]["variants_written"], 10)

        # self-contained: every image a data URI, nothing fetched from elsewhere
        self.assertNotRegex(text, r'<(link|script)[^>]*(src|href)=')
        srcs = re.findall(r'<img src="([^"]*)"', text)
        self.assertEqual(len(srcs), 10)
        self.assertTrue(all(s.startswith("data:image/png;base64,") for s in srcs))
        names = re.findall(r'<figure id="figure-([^"]+)"', text)
        for n in names:
            for ext in ("png", "svg"):
                path = os.path.join(self.tmp, f"report_{n}.{ext}")
                self.assertGreater(os.path.getsize(path), 1000, path)

    def test_empty_run_says_nothing_was_called(self):
        out = os.path.join(self.tmp, "empty.html")
        r = runReport(os.path.join(FIXTURES, "empty"), "--out", out, "--title", "Sample S2 <empty>")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn("nothing was called", r.stdout)
        text, data = pageData(out)
        self.assertIn("<h1>Sample S2 &lt;empty&gt;</h1>", text)
        self.assertTrue(data["nothing_called"])
        self.assertIn("Nothing was called", text)
        self.assertEqual(re.findall(r"<h2>(.*?)</h2>", text), WITHOUT_TEMPLATE)
        self.assertIn("no crossovers or haplotype stretches were found", text)

    def test_missing_inputs_are_named(self):
        d = copyFixture("two_gametes", self.tmp, drop=("_segments.tsv", "_crossovers.tsv", "_pairs.tsv", "_cells.tsv"))
        text, data = pageData(self.make(d))
        for name in ("S1.chr1_segments.tsv", "S1.chr1_crossovers.tsv", "S1.chr1_pairs.tsv", "S1.chr1_cells.tsv"):
            self.assertIn(f"no {name} in {d}", text)
        # without the pair table, the pairs anchorpick printed are still drawn
        (pairs,) = data["anchorpick"]["panels"]
        self.assertEqual(pairs["compared"], 1)
        self.assertNotIn("haplotypes_chr1", text)

    def test_a_run_without_the_template_pipeline(self):
        # no anchorpick or gapfill files: their sections are left out, not
        # shown as missing; a depth bound that is not set reads "no limit"
        d = copyFixture("two_gametes", self.tmp, drop=TEMPLATE_FILES)
        path = os.path.join(d, "S1.chr1_summary.tsv")
        with open(path) as f:
            summary = f.read()
        with open(path, "w") as f:
            f.write(summary.replace("max_total_reads\t30\n", "max_total_reads\t9223372036854775807\n"))
        text, data = pageData(self.make(d))
        self.assertEqual(re.findall(r"<h2>(.*?)</h2>", text), WITHOUT_TEMPLATE)
        self.assertNotIn("not available", text)
        self.assertNotIn("anchorpick", data)
        self.assertIn("<td>max_total_reads</td><td>no limit</td>", text)
        self.assertNotIn("9223372036854775807", text)

    def test_study_analyses_are_drawn_when_present(self):
        d = copyFixture("two_gametes", self.tmp)
        for f in os.listdir(os.path.join(FIXTURES, "analyses")):
            shutil.copy(os.path.join(FIXTURES, "analyses", f), d)
        text, data = pageData(self.make(d))
        self.assertEqual(re.findall(r"<h2>(.*?)</h2>", text), HEADINGS + ANALYSES_HEADINGS)
        (chrom,) = data["map"]["chromosomes"]
        self.assertEqual((chrom["starts"], chrom["ends"]), ([99999, 550000], [550000, 1000000]))
        self.assertEqual(chrom["cum_cM"], [50, 100])
        self.assertEqual(chrom["low"], [2.8131, 2.8132])
        self.assertEqual(data["interference"]["fits"], [
            {"label": "chr1", "gametes": 2, "distances": 0, "nu": 2.1, "low": 0.4, "high": "inf", "pooled": False},
            {"label": "all", "gametes": 2, "distances": 0, "nu": 2.1, "low": 0.4, "high": "inf", "pooled": True},
        ])
        (dist,) = data["distortion"]["chromosomes"]
        self.assertEqual(dist["share"], [0.5, 0, 0, 0.5])
        self.assertEqual(dist["significant"], [False, False, True, False])
        # Wilson's 95 % interval of 1 in 2 and of 0 in 1
        self.assertAlmostEqual(dist["low"][0], 0.0945, places=4)
        self.assertAlmostEqual(dist["high"][0], 0.9055, places=4)
        self.assertAlmostEqual(dist["high"][1], 0.7935, places=4)
        for name in ("map", "marey", "interference", "distortion"):
            self.assertTrue(os.path.exists(os.path.join(self.tmp, f"report_{name}.svg")), name)
        # no estimate at all: said so instead of a figure
        with open(os.path.join(d, "S1.chr1_interference.tsv"), "w") as f:
            f.write("CHROM\tgametes\tdistances\tnu\tlow\thigh\nchr1\t2\t0\tn/a\tn/a\tn/a\n")
        text, data = pageData(self.make(d, out="again.html"))
        self.assertIn("no chromosome had crossovers to fit a shape to", text)
        self.assertIsNone(data["interference"]["fits"][0]["nu"])

    def test_several_chromosomes_make_one_page(self):
        one = copyFixture("two_gametes", self.tmp)
        two = os.path.join(self.tmp, "chr2")
        os.mkdir(two)
        for f in os.listdir(one):
            with open(os.path.join(one, f)) as src, open(os.path.join(two, f.replace("chr1", "chr2")), "w") as dst:
                dst.write(src.read().replace("chr1", "chr2"))
        text, data = pageData(self.make(one, two))
        self.assertEqual(data["sample"], "S1")  # of S1.chr1 and S1.chr2
        self.assertIn("<h1>S1: snptally suite report</h1>", text)
        self.assertEqual([c["label"] for c in data["haplotypes"]["chromosomes"]], ["chr1", "chr2"])
        self.assertEqual(data["crossovers"]["per_gamete"], {"1": 2, "2": 2})
        self.assertEqual(data["cells"]["reads"], [40, 36, 30, 0, 14])

    def test_bad_input_is_refused_with_file_and_line(self):
        # (file, its new content, exit status, text expected on standard error)
        cases = [
            (
                "S1.chr1_cells.tsv",
                "column\tbarcode\treads_counted\tsnps_called\tref_calls\talt_calls\n1\tA\t3\t2\t1\t1\n2\tB\tx\t2\t1\t1\n",
                "S1.chr1_cells.tsv: line 3: reads_counted 'x' is not a whole number",
            ),
            (
                "S1.chr1_segments.tsv",
                "column\tCHROM\tstart\tend\tsnps\n",
                "S1.chr1_segments.tsv: line 1: the header lacks the column(s) haplotype",
            ),
            (
                "S1.chr1_crossovers.tsv",
                "column\tbarcode\tCHROM\tstart\tend\thap_before\thap_after\tsupport\n1\tA\tchr1\t5\t9\t0\t1\n",
                "S1.chr1_crossovers.tsv: line 2: 7 fields where the header has 8",
            ),
            (
                "S1.chr1_pairs.tsv",
                "cell1\tcell2\tshared\tagreement\tqualifies\n0\t1\t5\t0.5\t0\n0\t2\t5\tmany\t0\n",
                "S1.chr1_pairs.tsv: line 3: agreement 'many' is not a number",
            ),
            (
                "S1.chr1_pairs.tsv",
                "cell1\tcell2\tshared\tagreement\tqualifies\n0\t1\t5\t0.5\t0\n0\t2\t5.5\t0.5\t0\n",
                "S1.chr1_pairs.tsv: line 3: shared '5.5' is not a whole number",
            ),
            (
                "S1.chr1_pairs.tsv",
                "cell1\tcell2\tshared\tagreement\tqualifies\n0\t1\t5\t0.5\t0\n0\t2\t5\t0.5\t0\t9\n",
                "S1.chr1_pairs.tsv: line 3: 6 fields where the header has 5",
            ),
            (
                "S1.chr1_haplotypes.tsv",
                "row\tCHROM\tPOS\tREF\tALT\thap0\thap1\tgametes\tconfidence\tstatus\n"
                "1\tchr1\t100000\tA\tG\tA\tG\t2\t0.99\tphased\n"
                "2\tchr1\t200000\tC\tT\tC\tT\t2\t0.99\tphased\textra\n",
                "S1.chr1_haplotypes.tsv: line 3: 11 fields where the header has 10",
            ),
            (
                "S1.chr1_gapfill.tsv",
                "snp\tgenotype\tstatus\n1\t0\tobserved\n\n2\t1\tinferred\n",
                "S1.chr1_gapfill.tsv: line 3: empty line",
            ),
            (
                "S1.chr1_segments.tsv",
                "column\tCHROM\tstart\tend\thaplotype\tsnps\n1\tchr1\t100\t400\t0\t4\n1\tchr1\t500\t900\t2\t6\n",
                "S1.chr1_segments.tsv: line 3: haplotype '2' is neither 0 nor 1",
            ),
            (
                "S1.chr1_crossovers.tsv",
                "column\tbarcode\tCHROM\tstart\tend\thap_before\thap_after\tsupport\n1\tA\tchr1\t500\t400\t0\t1\t3\n",
                "S1.chr1_crossovers.tsv: line 2: end lies before start",
            ),
            (
                "S1.chr1_gapfill.tsv",
                "snp\tgenotype\tstatus\n1\t0\tobserved\n11\t1\tinferred\n",
                "S1.chr1_gapfill.tsv: line 3: SNP row 11 is beyond the 10 SNPs of S1.chr1_snps.tsv",
            ),
            ("S1.chr1_summary.tsv", "bam\n", "S1.chr1_summary.tsv: line 1: expected 'name<TAB>value'"),
            ("S1.chr1_segments.tsv", "", "S1.chr1_segments.tsv: line 1: empty file"),
            (
                "S1.chr1_map.tsv",
                "CHROM\tstart\tend\tcM\tcum_cM\tcM_per_Mb\tlow\thigh\nchr1\t500\t500\t1\t1\t1\t0\t2\n",
                "S1.chr1_map.tsv: line 2: end is not after start",
            ),
            (
                "S1.chr1_distortion.tsv",
                "CHROM\tstart\tend\thap0\thap1\tp\tp_adjusted\nchr1\t0\t500\t-1\t2\t0.5\t1\n",
                "S1.chr1_distortion.tsv: line 2: hap0 '-1' is negative",
            ),
            (
                "S1.chr1_distortion.tsv",
                "CHROM\tstart\tend\thap0\thap1\tp\tp_adjusted\nchr1\t0\t500\t1\t2\t0.5\t2\n",
                "S1.chr1_distortion.tsv: line 2: p_adjusted '2' is not between 0 and 1",
            ),
            (
                "S1.chr1_interference.tsv",
                "CHROM\tgametes\tdistances\tnu\tlow\thigh\nall\t2\t0\tmany\t0\tinf\n",
                "S1.chr1_interference.tsv: line 2: nu 'many' is not a number",
            ),
        ]
        for i, (name, content, message) in enumerate(cases):
            with self.subTest(name=name, message=message):
                sub = os.path.join(self.tmp, str(i))
                os.makedirs(sub)
                d = copyFixture("two_gametes", sub)
                with open(os.path.join(d, name), "w") as f:
                    f.write(content)
                r = runReport(d, "--out", os.path.join(self.tmp, f"bad{i}.html"))
                self.assertEqual(r.returncode, 1, r.stderr)
                self.assertIn(message, r.stderr)
                self.assertFalse(os.path.exists(os.path.join(self.tmp, f"bad{i}.html")))

    def test_log_axes_are_labelled_at_1_2_5_steps(self):
        # cells from 1 to 600 reads: every 1-2-5 step labelled in plain
        # numbers, not one "10^2"; over more than three decades only powers of ten
        sys.path.insert(0, reportModules())
        try:
            from suite_report import figures
        finally:
            sys.path.pop(0)
        for top, expected in ((600, ["1", "2", "5", "10", "20", "50", "100", "200", "500"]),
                              (2e6, ["1", "10", "100", "1,000", "10,000", "100,000", "1M"])):
            with self.subTest(top=top):
                values = [1, 3, 40, top]
                fig = figures.cellQuality({"reads": values, "snps": values, "flag": ["single"] * 4})
                fig.canvas.draw()
                ax = fig.axes[0]
                low, high = ax.get_ylim()
                shown = [t.get_text() for t, v in zip(ax.get_yticklabels(), ax.get_yticks()) if low <= v <= high]
                self.assertEqual(shown, expected)

    def test_a_pair_table_is_read_in_chunks(self):
        # chunks of a few lines: the same numbers as the whole, and a bad
        # line far down named by its own line number
        sys.path.insert(0, reportModules())
        try:
            from suite_report import inputs
        finally:
            sys.path.pop(0)
        path = os.path.join(self.tmp, "p_pairs.tsv")
        rows = [(i, i + 1, 3 * i, (i % 7) / 7, i % 2) for i in range(1000)]
        with open(path, "w") as f:
            f.write("cell1\tcell2\tshared\tagreement\tqualifies\n")
            f.writelines(f"{a}\t{b}\t{c}\t{d!r}\t{e}\n" for a, b, c, d, e in rows)
        columns = ["cell1", "cell2", "shared", "agreement", "qualifies"]
        old = inputs.CHUNK_BYTES
        inputs.CHUNK_BYTES = 200
        try:
            chunks = list(inputs.numericChunks(path, columns))
            self.assertGreater(len(chunks), 10)
            self.assertEqual([int(v) for t in chunks for v in t.ints("shared")], [r[2] for r in rows])
            self.assertEqual([float(v) for t in chunks for v in t.floats("agreement")], [r[3] for r in rows])
            with open(path) as f:
                lines = f.read().split("\n")
            for bad, message in (("7\t8\t2.5\t0.5\t0", "shared '2.5' is not a whole number"),
                                 ("7\t8\t2\tmany\t0", "agreement 'many' is not a number"),
                                 ("7\t8\t2\t0.5", "4 fields where the header has 5")):
                with self.subTest(bad=bad):
                    changed = lines[:]
                    changed[499] = bad  # line 500 of the file
                    with open(path, "w") as f:
                        f.write("\n".join(changed))
                    with self.assertRaises(inputs.ReportError) as e:
                        for t in inputs.numericChunks(path, columns):
                            t.ints("shared")
                    self.assertEqual(str(e.exception), f"{path}: line 500: {message}")
        finally:
            inputs.CHUNK_BYTES = old

    def test_usage_and_missing_runs(self):
        empty = os.path.join(self.tmp, "nothing_here")
        os.mkdir(empty)
        cases = [
            ([empty, "--out", os.path.join(self.tmp, "a.html")], 1, "holds no *_summary.tsv or *_gtMtx.mtx"),
            ([os.path.join(self.tmp, "absent"), "--out", os.path.join(self.tmp, "a.html")], 1, "no such directory"),
            ([os.path.join(FIXTURES, "empty")], 2, "--out"),
            ([os.path.join(FIXTURES, "empty"), "--out", self.tmp], 2, "is a directory"),
            ([os.path.join(FIXTURES, "empty"), "--out", os.path.join(self.tmp, "no", "a.html")], 2, "does not exist"),
            (
                [os.path.join(FIXTURES, "empty"), os.path.join(FIXTURES, "empty"), "--out", os.path.join(self.tmp, "a.html")],
                1,
                "the same run is given twice",
            ),
        ]
        for args, status, message in cases:
            with self.subTest(args=args):
                r = runReport(*args)
                self.assertEqual(r.returncode, status, r.stderr)
                self.assertIn(message, r.stderr)

class Hostile(InTemporaryFolder):
    """Names, links and numbers that would break the page, its figures or
    files that are not the report's own."""

    def test_planted_links_and_files_at_old_temporary_names_are_left_alone(self):
        # a link at a fixed temporary name would have been written through,
        # and a file of the user's there consumed
        victim = os.path.join(self.tmp, "victim.txt")
        with open(victim, "w") as f:
            f.write("keep me\n")
        dangling = os.path.join(self.tmp, "created-through-a-link")
        os.symlink(victim, os.path.join(self.tmp, "report.html.tmp"))
        os.symlink(dangling, os.path.join(self.tmp, "report_summary.png.tmp"))
        with open(os.path.join(self.tmp, "report_cells.svg.tmp"), "w") as f:
            f.write("the user's own\n")
        before = sorted(os.listdir(self.tmp))
        self.make(os.path.join(FIXTURES, "two_gametes"))
        with open(victim) as f:
            self.assertEqual(f.read(), "keep me\n")
        self.assertFalse(os.path.lexists(dangling))
        self.assertEqual(os.readlink(os.path.join(self.tmp, "report.html.tmp")), victim)
        self.assertEqual(os.readlink(os.path.join(self.tmp, "report_summary.png.tmp")), dangling)
        with open(os.path.join(self.tmp, "report_cells.svg.tmp")) as f:
            self.assertEqual(f.read(), "the user's own\n")
        made = sorted(set(os.listdir(self.tmp)) - set(before))
        self.assertIn("report.html", made)
        self.assertEqual([m for m in made if ".tmp" in m], [])  # no temporary left behind
        self.assertTrue(all(m.endswith((".html", ".png", ".svg")) for m in made), made)

    def test_hostile_names_are_shown_as_written(self):
        # a barcode that would open an HTML comment inside the data block, and
        # contig names that matplotlib would read as math text
        for contig in ("chr$^$", "chr$\\alpha$"):
            with self.subTest(contig=contig):
                sub = tempfile.mkdtemp(dir=self.tmp)
                d = rewrittenFixture(
                    "two_gametes", sub, lambda t: t.replace("chr1", contig).replace("AAACCTGAGAAACCAT-1", "<!--<script>")
                )
                out = os.path.join(sub, "report.html")
                r = runReport(d, "--out", out)
                self.assertEqual(r.returncode, 0, r.stderr)
                text, data = pageData(out)
                block = re.search(r'id="report-data">(.*?)</script>', text, re.S).group(1)
                self.assertNotIn("<", block)
                self.assertEqual(data["haplotypes"]["chromosomes"][0]["label"], contig)
                self.assertEqual(data["haplotypes"]["chromosomes"][0]["crossovers"][0][1], "<!--<script>")
                self.assertIn(html.escape(contig), text)

    def test_data_text_is_drawn_literally(self):
        # with glyphs kept as text, the SVG holds a data name exactly as given
        sys.path.insert(0, reportModules())
        try:
            import matplotlib

            from suite_report import figures
        finally:
            sys.path.pop(0)
        import io

        for contig in ("chr$^$", "chr$\\alpha$"):
            with self.subTest(contig=contig):
                panel = {"title": contig, "edges": [0, 5e5, 1e6], "rate": [1.0, 2.0], "unit": "per Mb",
                         "crossovers": 3, "bin": 5e5}
                fig = figures.landscape([panel])
                buf = io.StringIO()
                with matplotlib.rc_context({"svg.fonttype": "none"}):
                    fig.savefig(buf, format="svg")
                self.assertIn(html.escape(contig, quote=False), buf.getvalue())

    def test_a_failed_write_leaves_no_temporary(self):
        # the rename fails (a directory holds the name): nothing is left beside it
        sys.path.insert(0, reportModules())
        try:
            from suite_report.outfile import writeReplacing
        finally:
            sys.path.pop(0)
        target = os.path.join(self.tmp, "page.html")
        os.makedirs(os.path.join(target, "inside"))
        with self.assertRaises(OSError):
            writeReplacing(target, b"page")
        self.assertEqual(sorted(os.listdir(self.tmp)), ["page.html"])
        self.assertEqual(os.listdir(target), ["inside"])

    def test_positions_near_the_largest_number(self):
        # positions up to 8e18 and 9e18 are drawn in bins from the data's range;
        # a number beyond a 64-bit position, or a negative one, is refused
        for factor in (8 * 10**12, 9 * 10**12):
            with self.subTest(factor=factor):
                sub = tempfile.mkdtemp(dir=self.tmp)
                d = rewrittenFixture("two_gametes", sub, scaledPositions(factor))
                out = os.path.join(sub, "report.html")
                r = runReport(d, "--out", out)
                self.assertEqual(r.returncode, 0, r.stderr)
                _, data = pageData(out)
                (land,) = data["landscape"]["panels"]
                self.assertLessEqual(len(land["counts"]), 100)
                self.assertEqual(sum(land["counts"]), 2)
                self.assertEqual(data["haplotypes"]["chromosomes"][0]["length"], 10 * 100000 * factor)
        cases = [
            ("9223372036854775808", "S1.chr1_segments.tsv: line 3: end '9223372036854775808' is beyond the largest"),
            ("-1000000", "S1.chr1_segments.tsv: line 3: end '-1000000' is not a position"),
        ]
        for value, message in cases:
            with self.subTest(value=value):
                sub = tempfile.mkdtemp(dir=self.tmp)
                d = copyFixture("two_gametes", sub)
                path = os.path.join(d, "S1.chr1_segments.tsv")
                with open(path) as f:
                    lines = f.read().split("\n")
                fields = lines[2].split("\t")
                fields[3] = value
                lines[2] = "\t".join(fields)
                with open(path, "w") as f:
                    f.write("\n".join(lines))
                r = runReport(d, "--out", os.path.join(sub, "report.html"))
                self.assertEqual(r.returncode, 1, r.stderr)
                self.assertIn(message, r.stderr)
                self.assertNotIn("Traceback", r.stderr)

    def test_an_output_that_names_an_input_is_refused(self):
        d = copyFixture("two_gametes", self.tmp)
        link = os.path.join(self.tmp, "page.html")
        os.symlink(os.path.join(d, "S1.chr1_cells.tsv"), link)
        for out, named in (
            (os.path.join(d, "S1.chr1_summary.tsv"), "S1.chr1_summary.tsv"),
            (os.path.join(d, ".", "S1.chr1_pairs.tsv"), "S1.chr1_pairs.tsv"),
            (link, "S1.chr1_cells.tsv"),  # a link to an input
        ):
            with self.subTest(out=out):
                before = {f: open(os.path.join(d, f), "rb").read() for f in os.listdir(d)}
                r = runReport(d, "--out", out)
                self.assertEqual(r.returncode, 2, r.stderr)
                self.assertIn(f"--out {out} names the input", r.stderr)
                self.assertIn(named, r.stderr)
                self.assertEqual({f: open(os.path.join(d, f), "rb").read() for f in os.listdir(d)}, before)


def mustRun(cmd, **kw):
    r = subprocess.run(cmd, capture_output=True, text=True, timeout=300, **kw)
    if r.returncode != 0:
        raise AssertionError(f"{' '.join(cmd)} ended with status {r.returncode}:\n{r.stderr}")
    return r.stdout


def helpOf(program):
    return subprocess.run([program, "--help"], capture_output=True, text=True, timeout=60).stdout


def realRun(tmp):
    """Simulates a small set into tmp and runs the programs on it as the demo
    does, under one prefix; returns the run's folder and prefix."""
    env = os.environ
    mustRun([env["SIMULATE"], "--cells", "10", "--coverage", "1.5", "--snps", "10000",
             "--chrom-length", "1250000", "--out", tmp])
    run = os.path.join(tmp, "results", "S1", "chr1")
    os.makedirs(run)
    x = os.path.join(run, "S1.chr1")
    mustRun([env["SNPTALLY"], "--out-prefix", x], cwd=tmp)
    ap = [env["ANCHORPICK"], "--matrix", x + "_gtMtx.mtx"]
    if "--pair-table" in helpOf(env["ANCHORPICK"]):
        ap += ["--pair-table", x + "_pairs.tsv"]
    with open(x + "_anchorpick.txt", "w") as f:
        f.write(mustRun(ap))
    gf = [env["GAPFILL"], "--matrix", x + "_gtMtx.mtx", "--all", "--output", x + "_gapfill.tsv", "--quiet-vector"]
    if os.path.exists(x + "_snps.tsv") and "--snps" in helpOf(env["GAPFILL"]):
        gf += ["--snps", x + "_snps.tsv"]
    else:
        gf += ["--snp-annot", x + "_snpAnnot.txt"]
    with open(x + "_gapfill.txt", "w") as f:
        f.write(mustRun(gf))
    haplomap = env.get("HAPLOMAP", "")
    if haplomap and os.path.exists(haplomap):
        mustRun([haplomap, "--in-prefix", x, "--out-prefix", x])
    return run, x


class RealRun(unittest.TestCase):
    """The programs on a small simulated set, in a temporary folder, then the
    report on their outputs: what it draws must match what they wrote."""

    def test_report_of_a_real_run(self):
        tmp = tempfile.mkdtemp(prefix="report-run.")
        try:
            self.check(tmp)
        finally:
            shutil.rmtree(tmp)

    def check(self, tmp):
        run, x = realRun(tmp)
        out = os.path.join(tmp, "report", "S1.html")
        os.makedirs(os.path.dirname(out))
        r = runReport(run, "--out", out)
        self.assertEqual(r.returncode, 0, r.stderr)
        text, data = pageData(out)
        for h in HEADINGS:
            self.assertIn(f"<h2>{h}</h2>", text)
        self.assertFalse(data["nothing_called"])

        with open(x + "_snpAnnot.txt") as f:
            rows = sum(1 for _ in f) - 1
        with open(x + "_gapfill.txt") as f:
            selected = [line for line in f if line.startswith("selected cell: ")][-1]
        template_snps = int(selected.split()[-1])
        (gap,) = data["gapfill"]["panels"]
        self.assertEqual(sum(gap["observed"]), template_snps)
        self.assertEqual(sum(sum(gap[k]) for k in ("observed", "inferred", "unknown")), rows)

        (pairs,) = data["anchorpick"]["panels"]
        with open(x + "_anchorpick.txt") as f:
            shared = re.findall(r"coexistSnps: (\d+)", f.read())
        found = sum(1 for n in shared if int(n) > 0)  # the list holds empty records after the pairs found
        self.assertGreaterEqual(found, 1)  # the simulated cells are deep enough to share 1 000 SNPs
        self.assertEqual(pairs["qualifying"], found)

        if os.path.exists(x + "_summary.tsv"):
            self.assertEqual(data["summary"]["variants"]["variants_written"], rows)
        else:
            self.assertIn("no S1.chr1_summary.tsv", text)
        if os.path.exists(x + "_segments.tsv"):
            self.assertTrue(data["haplotypes"]["chromosomes"])
        else:
            self.assertIn("no S1.chr1_segments.tsv", text)


# --- the pages in a browser ---

PROBE_HEAD = """<script>window.__errors = [];
window.addEventListener("error", function (e) { window.__errors.push(String(e.message || e)); });</script>"""
PROBE_END = """<script>window.addEventListener("load", function () {
  var images = Array.prototype.slice.call(document.images);
  var result = {
    images: images.length,
    decoded: images.filter(function (i) { return i.complete && i.naturalWidth > 0 && i.naturalHeight > 0; }).length,
    headings: Array.prototype.map.call(document.querySelectorAll("h2"), function (h) { return h.textContent; }),
    errors: window.__errors,
    data: (function () { try { JSON.parse(document.getElementById("report-data").textContent); return true; }
                         catch (e) { return String(e); } })()
  };
  var pre = document.createElement("pre");
  pre.id = "probe-result";
  pre.textContent = JSON.stringify(result);
  document.body.appendChild(pre);
});</script>"""


def findChromium():
    given = os.environ.get("CHROMIUM", "")
    if given:
        if not os.access(given, os.X_OK):
            raise SystemExit(f"report_browser: CHROMIUM={given} (SUITE_CHROMIUM) is not a program")
        return given
    for name in ("chromium", "chromium-browser"):
        path = shutil.which(name)
        if path:
            return path
    return None


def chromium(binary, profile, *args):
    """Runs headless Chromium in its own process group and a fresh profile."""
    cmd = [
        binary,
        "--headless",
        "--disable-gpu",
        "--disable-quic",
        "--no-first-run",
        "--disable-background-networking",
        "--disable-component-update",
        "--disable-sync",
        "--enable-logging=stderr",
        "--v=0",
        f"--user-data-dir={profile}",
    ]
    if os.geteuid() == 0:
        cmd.append("--no-sandbox")
    p = subprocess.Popen(cmd + list(args), stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                         start_new_session=True)
    try:
        out, err = p.communicate(timeout=90)
    except subprocess.TimeoutExpired:
        os.killpg(p.pid, signal.SIGKILL)
        p.communicate()
        raise AssertionError(f"chromium did not finish within 90 s: {' '.join(args)}")
    return p.returncode, out, err


class Browser(unittest.TestCase):
    binary = None

    def test_pages_open_in_chromium(self):
        tmp = tempfile.mkdtemp(prefix="report-browser.")
        try:
            pages = [("two_gametes", os.path.join(FIXTURES, "two_gametes")), ("empty", os.path.join(FIXTURES, "empty"))]
            # a barcode that opens an HTML comment in the data block, a contig of math text
            pages.append(("hostile", rewrittenFixture("two_gametes", tempfile.mkdtemp(dir=tmp), lambda t: t.replace(
                "chr1", "chr$^$").replace("AAACCTGAGAAACCAT-1", "<!--<script>"))))
            withAnalyses = copyFixture("two_gametes", tempfile.mkdtemp(dir=tmp))
            for f in os.listdir(os.path.join(FIXTURES, "analyses")):
                shutil.copy(os.path.join(FIXTURES, "analyses", f), withAnalyses)
            pages.append(("analyses", withAnalyses))
            if os.environ.get("SIMULATE"):  # the programs are given: a real run's page too
                pages.append(("realrun", realRun(os.path.join(tmp, "realrun"))[0]))
            for name, run in pages:
                with self.subTest(page=name):
                    self.check(tmp, name, run)
        finally:
            shutil.rmtree(tmp)

    def check(self, tmp, name, run):
        out = os.path.join(tmp, f"{name}.html")
        r = runReport(run, "--out", out)
        self.assertEqual(r.returncode, 0, r.stderr)
        with open(out, encoding="utf-8") as f:
            page = f.read()
        probed = os.path.join(tmp, f"{name}.probe.html")
        with open(probed, "w", encoding="utf-8") as f:
            f.write(page.replace("<head>", "<head>" + PROBE_HEAD, 1).replace("</body>", PROBE_END + "</body>", 1))
        profile = tempfile.mkdtemp(dir=tmp)
        status, dom, err = chromium(self.binary, profile, "--virtual-time-budget=10000", "--dump-dom",
                                    "file://" + probed)
        self.assertEqual(status, 0, err[-2000:])
        m = re.search(r'<pre id="probe-result">(.*?)</pre>', dom, re.S)
        self.assertTrue(m, "the probe wrote no result into the page:\n" + dom[-1000:])
        result = json.loads(html.unescape(m.group(1)))
        self.assertEqual(result["errors"], [])
        self.assertNotIn("Uncaught", err)
        self.assertIs(result["data"], True)
        expected = {"empty": WITHOUT_TEMPLATE, "analyses": HEADINGS + ANALYSES_HEADINGS}
        self.assertEqual(result["headings"], expected.get(name, HEADINGS))
        self.assertEqual(result["decoded"], result["images"])
        self.assertEqual(result["images"], page.count("<img "))
        if name in ("two_gametes", "hostile"):
            self.assertEqual(result["images"], 10)

        shot = os.path.join(tmp, f"{name}.screenshot.png")
        profile = tempfile.mkdtemp(dir=tmp)
        status, _, err = chromium(self.binary, profile, f"--screenshot={shot}", "--window-size=1200,2400",
                                  "--hide-scrollbars", "file://" + out)
        self.assertEqual(status, 0, err[-2000:])
        import matplotlib.image
        import numpy as np

        pixels = matplotlib.image.imread(shot)[:, :, :3].reshape(-1, 3)
        colours = np.unique((pixels * 255).astype(np.uint8), axis=0)
        self.assertGreater(len(colours), 16, "the screenshot is nearly one colour")
        dark = (pixels.sum(axis=1) < 1.5).mean()
        self.assertGreater(dark, 0.001, "the screenshot holds no text or drawing")


def main():
    which = sys.argv[1] if len(sys.argv) > 1 else ""
    if not REPORT or not os.path.exists(REPORT):
        print(f"report_test: REPORT={REPORT!r} is not the report script", file=sys.stderr)
        return 1
    if which == "fixtures":
        suite = unittest.TestLoader().loadTestsFromTestCase(Fixtures)
    elif which == "hostile":
        suite = unittest.TestLoader().loadTestsFromTestCase(Hostile)
    elif which == "realrun":
        suite = unittest.TestLoader().loadTestsFromTestCase(RealRun)
    elif which == "browser":
        Browser.binary = findChromium()
        if Browser.binary is None:
            print("report_browser: SKIPPED: no Chromium found (set CHROMIUM, or install Debian's chromium so that "
                  "'chromium' is on PATH)")
            return SKIPPED
        suite = unittest.TestLoader().loadTestsFromTestCase(Browser)
    else:
        print("usage: report_test.py fixtures|hostile|realrun|browser", file=sys.stderr)
        return 2
    ok = unittest.TextTestRunner(verbosity=2).run(suite).wasSuccessful()
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
