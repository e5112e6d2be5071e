"""Crossover interference: the gamma shape of a stationary renewal process
fitted to each gamete's crossovers in genetic distance.

Model (the simulator draws from the same one): on a chromosome of genetic
length L Morgans, a gamete's crossovers are the points of a stationary
renewal process whose gaps are Gamma(nu, rate nu), mean one Morgan. A
gamete with crossovers at g1 < ... < gn has likelihood
S(g1) * f(g2 - g1) * ... * f(gn - gn-1) * S(L - gn) (the first point's
equilibrium density is S(x) divided by the mean gap, 1), and one without
crossovers E[(X - L)+] = Q(nu + 1, nu L) - L Q(nu, nu L), with f, S the gap's
density and survival and Q the regularised upper incomplete gamma function.
"""

from dataclasses import dataclass

import numpy as np
from scipy.optimize import brentq, minimize_scalar
from scipy.special import gammaincc
from scipy.stats import gamma

LOWEST, HIGHEST = 0.05, 200.0
CHI2_95 = 3.841458820694124  # chi-squared quantile of one degree of freedom
SHORTEST = 1e-6  # Morgans; two crossovers mapped to one place are kept apart by this


@dataclass
class Sample:
    """One chromosome's gametes in genetic distance (Morgans)."""
    length: float
    empty: int  # gametes without a crossover
    firsts: np.ndarray  # first crossover of each gamete with any
    gaps: np.ndarray  # distances between successive crossovers
    tails: np.ndarray  # from each gamete's last crossover to the end
    gametes: int


def sample(chromosome, geneticMap):
    """The chromosome's crossovers (interval midpoints) placed on the map."""
    length = geneticMap.cumulative[-1] / 100
    byGamete = {column: [] for column in chromosome.gametes}
    for column, start, end, _ in chromosome.crossovers:
        if column in byGamete:
            byGamete[column].append((start - 1 + end) / 2)
    firsts, gaps, tails, empty = [], [], [], 0
    for points in byGamete.values():
        if not points:
            empty += 1
            continue
        g = np.sort(np.clip(geneticMap.at(points) / 100, 0, length))
        firsts.append(g[0])
        gaps.extend(np.diff(g))
        tails.append(length - g[-1])
    return Sample(length, empty, np.array(firsts), np.maximum(np.array(gaps), SHORTEST),
                  np.array(tails), len(byGamete))


def logLikelihood(nu, samples):
    total = 0.0
    for s in samples:
        if s.length <= 0:
            continue
        scale = 1 / nu
        total += gamma.logsf(s.firsts, nu, scale=scale).sum()
        total += gamma.logpdf(s.gaps, nu, scale=scale).sum()
        total += gamma.logsf(s.tails, nu, scale=scale).sum()
        if s.empty:
            beyond = gammaincc(nu + 1, nu * s.length) - s.length * gammaincc(nu, nu * s.length)
            total += s.empty * np.log(max(beyond, 1e-300))
    return total


@dataclass
class Fit:
    nu: float
    low: float  # 0 when the likelihood stays within the bound down to LOWEST
    high: float  # inf when it does up to HIGHEST


def fit(samples):
    """The maximum-likelihood shape and its 95 % profile-likelihood bounds."""
    objective = lambda t: -logLikelihood(np.exp(t), samples)  # noqa: E731
    best = minimize_scalar(objective, bounds=(np.log(LOWEST), np.log(HIGHEST)), method="bounded",
                           options={"xatol": 1e-5})
    t, top = best.x, -best.fun
    # The bounded search can stop short at an edge; look at the edges themselves.
    for edge in (np.log(LOWEST), np.log(HIGHEST)):
        if -objective(edge) > top:
            t, top = edge, -objective(edge)
    limit = top - CHI2_95 / 2
    drop = lambda u: -objective(u) - limit  # noqa: E731
    low = 0.0 if drop(np.log(LOWEST)) > 0 else float(np.exp(brentq(drop, np.log(LOWEST), t)))
    high = float("inf") if drop(np.log(HIGHEST)) > 0 else float(np.exp(brentq(drop, t, np.log(HIGHEST))))
    return Fit(float(np.exp(t)), low, high)


def number(value):
    return "inf" if value == float("inf") else f"{value:.4g}"


def interferenceTable(rows):
    """rows: (CHROM, samples); a row without a crossover gets n/a."""
    lines = ["CHROM\tgametes\tdistances\tnu\tlow\thigh"]
    fits = {}
    for name, samples in rows:
        gametes = sum(s.gametes for s in samples)
        distances = sum(len(s.gaps) for s in samples)
        if sum(len(s.firsts) for s in samples) == 0:
            lines.append(f"{name}\t{gametes}\t{distances}\tn/a\tn/a\tn/a")
            continue
        f = fit(samples)
        fits[name] = f
        lines.append(f"{name}\t{gametes}\t{distances}\t{number(f.nu)}\t{number(f.low)}\t{number(f.high)}")
    return "\n".join(lines) + "\n", fits
