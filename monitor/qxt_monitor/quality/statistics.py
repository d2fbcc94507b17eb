"""The tests of a histogram or a summary figure against its reference, on arrays of cells.

Each gives a statistic, a p-value and a size of the difference:
  chi2      Gagunashvili's chi2 of two unweighted histograms (ROOT TH1::Chi2Test "UU"), over
            every cell, under- and overflow included (a shift out of the axis range is a
            difference too); size: half the summed absolute difference of the two normalised
            histograms (the share of entries that would have to move).
  ks        the binned Kolmogorov test (ROOT TH1::KolmogorovTest), 1-D histograms only;
            size: the largest distance between the two cumulative distributions.
  interval  a fraction k/n against the reference's, each with its Wilson interval at z = 1:
            (f - f_ref) / sqrt(s^2 + s_ref^2) as a normal deviate; size: |f - f_ref|.
  cells     each cell on its own (cells.py).

The chi2 needs a few expected entries per cell: the cells where the smaller of the two
histograms expects fewer than `min_expected` entries, judged by both histograms' entries
there together, are pooled into one. Given a cell's entries in both together, the run's share
of them does not depend on its shape, so choosing cells by that sum leaves the test as it is;
choosing them by the reference's entries alone would keep the cells where a short reference
happened to have more entries, and flag the run for its reference's chance.

Its null distribution is the textbook one when each particle puts at most one entry into the
histogram; when one particle fills many cells it comes from the reference's spill-to-spill
spread (spread.py), and so does the Kolmogorov test's. A `dispersion` d above 1 widens the
textbook null by hand (chi2 / d against ndf / d degrees of freedom, the Kolmogorov z over
sqrt(d)); it is 1 unless a checks file says otherwise.
"""

import math
from dataclasses import dataclass

from qxt_monitor.canvas.figures import wilson_interval


class NotEnoughData(ValueError):
    """A test that cannot say anything: too few entries or filled bins."""


@dataclass
class Outcome:
    statistic: float
    p_value: float
    size: float          # how different, whatever the statistics: see the module text
    detail: str          # the statistic as an expert reads it
    # How the p-value would move with more of the same: p_of(strength), the strength's mean
    # without a difference, and whether it grows with the entries ("linear", a chi2) or with
    # their square root ("root", a deviate). The strength is the statistic unless given.
    p_of: object = None
    null_mean: float = 0.0
    growth: str = "linear"
    strength: float = None

    def __post_init__(self):
        if self.strength is None:
            self.strength = self.statistic


def numerics():
    """numpy and scipy.special, imported when a test first runs: a run without a reference
    never needs them, and importing them costs about a fifth of a second."""
    import numpy  # pylint: disable=import-outside-toplevel
    from scipy import special  # pylint: disable=import-outside-toplevel
    return numpy, special


def counts_of_both(n, m, flat=True):
    """The two histograms' cells as float arrays (flattened unless told) and their totals;
    raises NotEnoughData when either is empty."""
    np, _ = numerics()
    n = np.asarray(n, dtype=float)
    m = np.asarray(m, dtype=float)
    if flat:
        n, m = np.ravel(n), np.ravel(m)
    total_n, total_m = n.sum(), m.sum()
    if total_n <= 0 or total_m <= 0:
        raise NotEnoughData("a histogram is empty")
    return n, m, total_n, total_m


def p_text(p_value):
    return f"p = {p_value:.2g}" if p_value >= 1e-300 else "p < 1e-300"


def chi2_cells(n, m, min_expected=0.0):
    """(kept, pooled): boolean masks of the cells the chi2 takes one by one and of those it
    pools into one: pooled are those where the smaller histogram expects fewer than
    min_expected entries, from the two histograms' entries there together."""
    total_n, total_m = n.sum(), m.sum()
    used = (n + m) > 0
    expected = min(total_n, total_m) * (n + m) / (total_n + total_m)
    kept = used & (expected >= min_expected)
    return kept, used & ~kept


def chi2_test(n, m, min_expected=0.0, spread=None, dispersion=1.0):
    """Chi2 test that two unweighted histograms (any shape of arrays) share one shape.

    min_expected: see chi2_cells. spread: a SpreadNull of the reference, whose law the chi2
    is compared with; without it, the textbook chi2 law (widened by `dispersion`).
    Raises NotEnoughData; a SpreadNull raises NotEnoughBlocks.
    """
    np, special = numerics()
    n, m, total_n, total_m = counts_of_both(n, m)
    kept, pooled = chi2_cells(n, m, min_expected)
    run_cells, reference_cells = n[kept], m[kept]
    if pooled.any():
        run_cells = np.append(run_cells, n[pooled].sum())
        reference_cells = np.append(reference_cells, m[pooled].sum())
    filled = run_cells.size
    if filled < 2:
        raise NotEnoughData("fewer than two filled cells")
    chi2 = float(np.sum((total_m * run_cells - total_n * reference_cells) ** 2 / (run_cells + reference_cells))
                 / (total_n * total_m))
    ndf = filled - 1
    size = 0.5 * float(np.abs(n / total_n - m / total_m).sum())
    if spread is not None:
        law = spread.chi2_law(kept, pooled)
        return Outcome(chi2, law.sf(chi2), size,
                       f"chi2/ndf = {chi2:.1f}/{ndf} against the reference's spread over {spread.count} spill blocks",
                       law.sf, law.mean)

    def p_of(value):
        return float(special.chdtrc(ndf / dispersion, value / dispersion))     # the chi2 upper tail
    return Outcome(chi2, p_of(chi2), size, f"chi2/ndf = {chi2:.1f}/{ndf}{_dispersion_text(dispersion)}",
                   p_of, float(ndf))


def _dispersion_text(dispersion):
    return f", dispersion {dispersion:g}" if dispersion != 1 else ""


def ks_test(n, m, dispersion=1.0, source=""):
    """Binned Kolmogorov test of two 1-D histograms over the same bins; the z is taken as if
    there were `dispersion` times fewer entries (`source` says where that came from)."""
    np, special = numerics()
    n, m, total_n, total_m = counts_of_both(n, m, flat=False)
    distance = float(np.max(np.abs(np.cumsum(n) / total_n - np.cumsum(m) / total_m)))
    z = distance * math.sqrt(total_n * total_m / (total_n + total_m))

    def p_of(value):
        return float(special.kolmogorov(value / math.sqrt(dispersion)))
    spread = f", {source} {dispersion:.2f}" if source else _dispersion_text(dispersion)
    return Outcome(z, p_of(z), distance, f"D = {distance:.3f}, z = {z:.2f}{spread}", p_of, 0.0, "root")


def fraction_test(k, n, k_ref, n_ref):
    """A fraction against its reference, each with its Wilson half-width at z = 1 as sigma."""
    if n <= 0 or n_ref <= 0:
        raise NotEnoughData("no trials")
    _, special = numerics()
    low, high = wilson_interval(k, n)
    low_ref, high_ref = wilson_interval(k_ref, n_ref)
    sigma = math.hypot((high - low) / 2, (high_ref - low_ref) / 2)
    difference = k / n - k_ref / n_ref
    deviate = difference / sigma

    def p_of(value):
        return float(2 * special.ndtr(-abs(value)))                     # both normal tails
    return Outcome(deviate, p_of(deviate), abs(difference), f"{deviate:+.1f} sigma", p_of, 0.0, "root")


def good_band(k, n, k_ref, n_ref, limits):
    """Where a fraction of n trials keeps the interval check good against its reference.

    The check turns warning only when p < warning_p and the difference reaches min_size, so it
    stays good while |f - f_ref| < max(min_size, z * sigma), z the normal deviate of warning_p
    (both tails) and sigma as in fraction_test, from the run's and the reference's intervals.
    Returns {"low", "high", "min_size", "deviate", "reference_sigma"} (the last three let a
    reader draw the band of an earlier refresh from its interval), or None without trials.
    """
    if n <= 0 or n_ref <= 0:
        return None
    _, special = numerics()
    low, high = wilson_interval(k, n)
    low_ref, high_ref = wilson_interval(k_ref, n_ref)
    reference_sigma = (high_ref - low_ref) / 2
    deviate = float(-special.ndtri(limits["warning_p"] / 2))
    half = max(limits["min_size"], deviate * math.hypot((high - low) / 2, reference_sigma))
    centre = k_ref / n_ref
    return {"low": centre - half, "high": centre + half, "min_size": limits["min_size"],
            "deviate": deviate, "reference_sigma": reference_sigma}
