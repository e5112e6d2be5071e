#!/usr/bin/python3
"""haplostats against studies with known truth.

tables: haplomap-like tables made here from a known genetic map, crossovers
of a stationary gamma renewal process and a distorted stretch, so that the
map's band, the fitted shape and the distortion test each face bounds a
broken estimator cannot meet. realrun: a small study from tools/simulate
through snptally and haplomap, against the simulator's truth.
Environment: HAPLOSTATS; for realrun SIMULATE, SNPTALLY and HAPLOMAP.
"""
import os
import subprocess
import sys
import tempfile
import unittest

import numpy as np

HAPLOSTATS = os.environ.get("HAPLOSTATS", "")


def haplostats(*args):
    return subprocess.run([HAPLOSTATS, *map(str, args)], capture_output=True, text=True, timeout=300)


def readRows(path):
    with open(path) as f:
        header = f.readline().rstrip("\n").split("\t")
        return [dict(zip(header, line.rstrip("\n").split("\t"))) for line in f]


def bandCoverage(mapRows, trueCm):
    """Share of map windows whose band holds the true cM/Mb; trueCm(CHROM, positions) gives the true cM."""
    inside = 0
    for row in mapRows:
        start, end = int(row["start"]), int(row["end"])
        true = (trueCm(row["CHROM"], end) - trueCm(row["CHROM"], start)) / ((end - start) / 1e6)
        inside += float(row["low"]) <= true <= float(row["high"])
    return inside / len(mapRows)


def medianBandWidth(mapRows):
    """The band's median width relative to its estimate: about 2 x 1.96 / sqrt(30) at 30 crossovers a window."""
    return float(np.median([(float(r["high"]) - float(r["low"])) / float(r["cM_per_Mb"])
                            for r in mapRows if float(r["cM_per_Mb"]) > 0]))


def gammaProcess(rng, nu, length):
    """Points of a stationary gamma renewal process (gaps Gamma(nu, rate nu)) on [0, length)."""
    points = []
    g = rng.gamma(nu + 1, 1 / nu) * rng.uniform()
    while g < length:
        points.append(g)
        g += rng.gamma(nu, 1 / nu)
    return points


class Study:
    """A donor of a few chromosomes, each with SNPs every 2 kb and a rate that
    is 3 times higher on its first third; gametes with gamma crossovers, each
    gamete with reads at a random share (about 2 %) of the SNPs. As in
    haplomap's paths, a run of one haplotype needs 2 informative SNPs: a
    shorter one at a chromosome's end joins its neighbour, and one inside
    takes its two crossovers away. A crossover is seen from the last
    informative SNP before it to the first after it; segments meet half way."""

    MIN_RUN = 2

    def __init__(self, gametes, nu, seed, length=6_000_000, chromosomes=3, morgans=1.0, distortion=None):
        rng = np.random.default_rng(seed)
        self.length, self.morgans = length, morgans
        self.snps = np.arange(1000, length, 2000)
        self.names = [f"chr{c + 1}" for c in range(chromosomes)]
        # Rate 3 on [0, length/3), 1 after: cM at the edges 0, length/3, length.
        self.edges = np.array([0, length / 3, length])
        self.cm = np.array([0, 60.0, 100.0]) * morgans
        self.crossovers, self.segments, self.observed = [], [], {}
        for column in range(1, gametes + 1):
            rho = 0.02 * np.exp(0.3 * rng.standard_normal())
            for name in self.names:
                bases = np.interp(np.array(gammaProcess(rng, nu, morgans)) * 100, self.cm, self.edges)
                start = int(rng.integers(2))
                if distortion and distortion[0] == name:
                    at = np.searchsorted(self.snps, distortion[1])
                    carried = start ^ (int(np.sum(bases <= self.snps[at])) & 1)
                    if carried != (0 if rng.uniform() < distortion[2] else 1):
                        start ^= 1
                informative = np.flatnonzero(rng.uniform(size=len(self.snps)) < rho)
                self.observed[column] = self.observed.get(column, 0) + len(informative)
                self.addGamete(column, name, start, np.sort(bases), informative)

    def addGamete(self, column, name, haplotype, bases, informative):
        # Breakpoints as SNP indices (a crossover between SNPs i - 1 and i is i).
        cuts = [int(i) for i in np.searchsorted(self.snps, bases)]
        def runLength(k):  # informative SNPs of run k, between cuts k - 1 and k
            low = cuts[k - 1] if k > 0 else 0
            high = cuts[k] if k < len(cuts) else len(self.snps)
            return int(np.sum((informative >= low) & (informative < high)))
        while cuts:
            short = [k for k in range(len(cuts) + 1) if runLength(k) < self.MIN_RUN]
            if not short:
                break
            k = short[0]
            if k == 0:
                cuts.pop(0)
                haplotype ^= 1  # the first run shows the haplotype after its crossover
            elif k == len(cuts):
                cuts.pop()
            else:
                del cuts[k - 1:k + 1]
        first = 0
        for i in cuts:
            before = informative[informative < i][-1]
            after = informative[informative >= i][0]
            self.crossovers.append((column, name, int(self.snps[before]), int(self.snps[after]), haplotype))
            middle = (before + after) // 2
            self.segments.append((column, name, int(self.snps[first]), int(self.snps[middle]), haplotype))
            first, haplotype = middle + 1, haplotype ^ 1
        self.segments.append((column, name, int(self.snps[first]), int(self.snps[-1]), haplotype))

    def trueCm(self, name, positions):
        return np.interp(positions, self.edges, self.cm)

    def write(self, prefix, gametes, singles=True):
        with open(prefix + "_haplotypes.tsv", "w") as f:
            f.write("row\tCHROM\tPOS\tREF\tALT\thap0\thap1\tgametes\tconfidence\tstatus\n")
            row = 0
            for name in self.names:
                for pos in self.snps:
                    row += 1
                    f.write(f"{row}\t{name}\t{pos}\tA\tG\tA\tG\t10\t1.0000\tphased\n")
        with open(prefix + "_gamete_cells.tsv", "w") as f:
            f.write("column\tbarcode\tsnps_observed\tdiscordance\tcrossovers\tstatus\n")
            for column in range(1, gametes + 1):
                f.write(f"{column}\tBC{column}-1\t{self.observed[column]}\t0.0000\t0\t"
                        f"{'single' if singles else 'sparse'}\n")
        with open(prefix + "_crossovers.tsv", "w") as f:
            f.write("column\tbarcode\tCHROM\tstart\tend\thap_before\thap_after\tsupport\n")
            for column, name, start, end, before in self.crossovers if singles else []:
                f.write(f"{column}\tBC{column}-1\t{name}\t{start}\t{end}\t{before}\t{before ^ 1}\t20\n")
        with open(prefix + "_segments.tsv", "w") as f:
            f.write("column\tCHROM\tstart\tend\thaplotype\tsnps\n")
            for column, name, start, end, haplotype in self.segments if singles else []:
                f.write(f"{column}\t{name}\t{start}\t{end}\t{haplotype}\t{(end - start) // 2000 + 1}\n")


OUTPUTS = ["_map.tsv", "_map.map", "_interference.tsv", "_distortion.tsv", "_crossovers.bed"]


class Tables(unittest.TestCase):
    def analyse(self, study, gametes, *options, singles=True):
        directory = tempfile.mkdtemp(prefix="haplostats.")
        prefix = os.path.join(directory, "Q")
        study.write(prefix, gametes, singles)
        return prefix, haplostats(prefix, *options)

    def test_map_band_holds_the_true_rate_and_shape_is_found(self):
        # 1 500 gametes x 3 chromosomes of 1 Morgan: about 150 windows of 30
        # crossovers; a map that ignored the sharing of intervals, the
        # number of gametes or the Poisson spread misses this.
        # Runs too short to keep take close pairs of crossovers away, which
        # raises the fitted shape most without interference.
        for nu, tolerance in ((4.0, 0.15), (1.0, 0.3)):
            with self.subTest(nu=nu):
                study = Study(1500, nu, seed=int(nu) + 10)
                prefix, result = self.analyse(study, 1500)
                self.assertEqual(result.returncode, 0, result.stderr)
                rows = readRows(prefix + "_map.tsv")
                self.assertGreater(len(rows), 100)
                self.assertGreaterEqual(bandCoverage(rows, study.trueCm), 0.88)
                self.assertLess(medianBandWidth(rows), 1.05)  # 95 %, not wider (99 % would be about 1.25)
                # A chromosome's first and last windows lose the crossovers whose end
                # run is too short; the map makes up for them (without, about 0.3).
                ends = [r for i, r in enumerate(rows)
                        if i in (0, len(rows) - 1) or rows[i - 1]["CHROM"] != r["CHROM"]
                        or rows[i + 1]["CHROM"] != r["CHROM"]]
                self.assertEqual(len(ends), 6)
                estimated = sum(float(r["cM"]) for r in ends)
                true = sum(study.trueCm(r["CHROM"], int(r["end"])) - study.trueCm(r["CHROM"], int(r["start"]))
                           for r in ends)
                self.assertTrue(0.7 < estimated / true < 1.6, (estimated, true))
                cumulative = np.cumsum([float(r["cM"]) for r in rows if r["CHROM"] == "chr1"])
                self.assertTrue(np.allclose(cumulative, [float(r["cum_cM"]) for r in rows if r["CHROM"] == "chr1"],
                                            atol=2e-4))
                self.assertAlmostEqual(cumulative[-1], 100, delta=8)
                for a, b in zip(rows, rows[1:]):
                    if a["CHROM"] == b["CHROM"]:
                        self.assertEqual(a["end"], b["start"])
                fits = {r["CHROM"]: r for r in readRows(prefix + "_interference.tsv")}
                self.assertEqual(list(fits), ["chr1", "chr2", "chr3", "all"])
                pooled = fits["all"]
                self.assertEqual(int(pooled["gametes"]), 4500)
                self.assertGreater(int(pooled["distances"]), 500)
                self.assertLess(abs(float(pooled["nu"]) / nu - 1), tolerance, pooled)
                self.assertLess(float(pooled["low"]), float(pooled["nu"]))
                self.assertGreater(float(pooled["high"]), float(pooled["nu"]))
                # The PLINK map: one line per phased SNP, cM rising with POS.
                plink = [line.split("\t") for line in open(prefix + "_map.map").read().splitlines()]
                self.assertEqual(len(plink), 3 * len(study.snps))
                self.assertEqual(plink[0][:2], ["chr1", "chr1:1000"])
                cm = [float(p[2]) for p in plink if p[0] == "chr2"]
                self.assertTrue(all(a <= b for a, b in zip(cm, cm[1:])))
                self.assertAlmostEqual(cm[-1], float([r for r in rows if r["CHROM"] == "chr2"][-1]["cum_cM"]),
                                       delta=1e-3)

    def test_distortion_found_where_it_is_and_nowhere_without_it(self):
        # 1 000 gametes, 60:40 at chr2:3 Mb; the same gametes' null is not
        # flagged anywhere after the correction, though some raw p fall below 0.05.
        for share, seed in ((0.6, 3), (None, 3)):
            with self.subTest(share=share):
                study = Study(1000, 1.0, seed, distortion=("chr2", 3_000_000, share) if share else None)
                prefix, result = self.analyse(study, 1000, "--distortion-window", 0.5, "--seed", 7)
                self.assertEqual(result.returncode, 0, result.stderr)
                rows = readRows(prefix + "_distortion.tsv")
                found = [r for r in rows if float(r["p_adjusted"]) < 0.05]
                for r in rows:
                    self.assertLessEqual(float(r["p"]), float(r["p_adjusted"]) + 1e-12)
                    self.assertGreater(int(r["hap0"]) + int(r["hap1"]), 900)
                if share:
                    self.assertTrue(found)
                    self.assertTrue(all(r["CHROM"] == "chr2" for r in found), found)
                    self.assertTrue(any(int(r["start"]) <= 3_000_000 < int(r["end"]) for r in found))
                    at = [r for r in found if int(r["start"]) <= 3_000_000 < int(r["end"])][0]
                    self.assertAlmostEqual(int(at["hap0"]) / (int(at["hap0"]) + int(at["hap1"])), 0.6, delta=0.05)
                else:
                    self.assertEqual(found, [])
                # The same seed gives the same correction.
                again = haplostats(prefix, "--distortion-window", 0.5, "--seed", 7)
                self.assertEqual(again.returncode, 0)
                self.assertEqual(readRows(prefix + "_distortion.tsv"), rows)

    def test_bed_follows_the_crossovers_table(self):
        study = Study(50, 1.0, seed=5, chromosomes=2)
        prefix, result = self.analyse(study, 50, "--map-window", 1)
        self.assertEqual(result.returncode, 0, result.stderr)
        table = readRows(prefix + "_crossovers.tsv")
        bed = [line.split("\t") for line in open(prefix + "_crossovers.bed").read().splitlines()]
        self.assertEqual(len(bed), len(table))
        self.assertGreater(len(bed), 50)
        for row, fields in zip(table, bed):
            self.assertEqual(fields, [row["CHROM"], str(int(row["start"]) - 1), row["end"], row["barcode"]])
        widths = {int(r["end"]) - int(r["start"]) for r in readRows(prefix + "_map.tsv")}
        self.assertTrue(all(abs(w - 1_000_000) < 20_000 for w in widths), widths)

    def test_nothing_to_analyse_fails_with_a_hint_and_writes_nothing(self):
        for case, singles, gametes in (("no single gamete", False, 20), ("no crossover", True, 20)):
            with self.subTest(case=case):
                study = Study(gametes, 1.0, seed=1, morgans=1e-9)
                prefix, result = self.analyse(study, gametes, singles=singles)
                self.assertEqual(result.returncode, 1)
                self.assertTrue(result.stderr.startswith("hint: "), result.stderr)
                self.assertIn(case, result.stderr)
                for suffix in OUTPUTS:
                    self.assertFalse(os.path.exists(prefix + suffix), suffix)
                self.assertEqual(sorted(os.listdir(os.path.dirname(prefix))),
                                 sorted(f"Q_{t}.tsv" for t in ("haplotypes", "gamete_cells", "crossovers", "segments")))

    def test_usage_and_input_errors(self):
        study = Study(5, 1.0, seed=1)
        prefix, _ = self.analyse(study, 5)
        for args, status, text in (((prefix, "--map-window", 0), 2, "--map-window"),
                                   ((prefix, "--permutations", 0), 2, "--permutations"),
                                   ((prefix, "--min-run", 0), 2, "--min-run"),
                                   ((prefix + "nothere",), 1, "cannot read"),):
            with self.subTest(args=args):
                result = haplostats(*args)
                self.assertEqual(result.returncode, status, result.stderr)
                self.assertIn(text, result.stderr)
        with open(prefix + "_crossovers.tsv", "a") as f:
            f.write("1\tBC1-1\tchr1\t9000\t8000\t0\t1\t5\n")
        result = haplostats(prefix)
        self.assertEqual(result.returncode, 1)
        self.assertIn("_crossovers.tsv: line", result.stderr)


class RealRun(unittest.TestCase):
    def test_simulated_study_through_the_programs(self):
        # 400 gametes at 0.01x on three 10 Mb chromosomes with hotspots, a
        # dip and interference shape 4.
        directory = tempfile.mkdtemp(prefix="haplostats-run.")

        def run(*command):
            result = subprocess.run([str(c) for c in command], cwd=directory, capture_output=True, text=True,
                                    timeout=300)
            self.assertEqual(result.returncode, 0, f"{command}\n{result.stdout}{result.stderr}")
            return result

        data = "data/WC_CNV_42/"
        run(os.environ["SIMULATE"], "--seed", 5, "--cells", 400, "--coverage", 0.01, "--snps", 30000,
            "--chrom-length", 30_000_000, "--chromosomes", 3, "--random-phase", "--doublets", 0.05, "--no-noise",
            "--interference", 4, "--hotspots", 3, "--centre-dip", 0.6, "--out", ".")
        run(os.environ["SNPTALLY"], "--bam", data + "WC_CNV_42.bam", "--vcf",
            "data/swapped/FVB_NJ.mgp.v5.snps.dbSNP142.homo.alt.modified.swapped.GT.chr1.vcf.gz",
            "--barcodes", data + "WC_CNV_42_filteredBC.tsv", "--out-prefix", "X", "--min-total-reads", 1,
            "--max-total-reads", 1000000, "--min-reads-per-cell", 1)
        run(os.environ["HAPLOMAP"], "--in-prefix", "X", "--out-prefix", "X", "--no-matrix")
        result = run(HAPLOSTATS, "X")
        self.assertIn("interference: nu ", result.stdout)

        truth = {}
        for row in readRows(os.path.join(directory, "data/truth/map.tsv")):
            truth.setdefault(row["#CHROM"], []).append(row)

        def trueCm(name, positions):
            bins = truth[name]
            edges = [int(bins[0]["start"])] + [int(b["end"]) for b in bins]
            cm = [float(bins[0]["cM_start"])] + [float(b["cM_end"]) for b in bins]
            return np.interp(positions, edges, cm)

        rows = readRows(os.path.join(directory, "X_map.tsv"))
        self.assertGreater(len(rows), 25)
        self.assertGreaterEqual(bandCoverage(rows, trueCm), 0.85)
        self.assertLess(medianBandWidth(rows), 1.05)
        pooled = readRows(os.path.join(directory, "X_interference.tsv"))[-1]
        self.assertEqual(pooled["CHROM"], "all")
        self.assertLess(abs(float(pooled["nu"]) / 4 - 1), 0.25, pooled)
        table = readRows(os.path.join(directory, "X_crossovers.tsv"))
        bed = open(os.path.join(directory, "X_crossovers.bed")).read().splitlines()
        self.assertEqual(bed, [f"{r['CHROM']}\t{int(r['start']) - 1}\t{r['end']}\t{r['barcode']}" for r in table])


if __name__ == "__main__":
    which = sys.argv[1] if len(sys.argv) > 1 else "tables"
    suite = unittest.TestLoader().loadTestsFromTestCase(Tables if which == "tables" else RealRun)
    sys.exit(0 if unittest.TextTestRunner(verbosity=2).run(suite).wasSuccessful() else 1)
