"""The per-cell test: every cell of a histogram against the same cell of the reference.

A global test sums over thousands of cells: one dead plane or one hot bar is a small part of
the sum and drowns. Tested on its own, a cell needs no model of how cells move together: a
particle puts at most one entry into a cell of an occupancy or of the depth profile, so
given the cell's entries in both runs together, s = n + m, the run's share of them follows
the binomial law of s trials with the chance N / (N + M) (the runs' totals). Each cell's
two-sided exact p-value is multiplied by the number of cells tested (Bonferroni), so that
the test as a whole keeps its threshold; and a cell only counts when its rate differs from
the reference's by at least `min_ratio` (25% by default), so that a long run does not flag
differences of a few per cent in its busiest cells.
"""

from dataclasses import dataclass, field

from qxt_monitor.quality.statistics import NotEnoughData, Outcome, numerics, counts_of_both


@dataclass(frozen=True)
class Cell:
    """One cell that differs: its index among the histogram's cells (as fArray holds them),
    the entries of both runs, the run's rate over the reference's and the corrected p-value."""
    index: int
    run: float
    reference: float
    ratio: float          # (n / N) / (m / M); inf when the reference has none
    p_value: float


@dataclass
class CellOutcome(Outcome):
    cells: list = field(default_factory=list)      # the Cells past the limits, most significant first
    expected_run: float = 0.0                       # N / M: what one reference entry stands for in the run


def cell_p_values(n, m):
    """Each cell's two-sided exact binomial p-value of n given n + m (numpy arrays of counts)."""
    np, special = numerics()
    total_n, total_m = float(n.sum()), float(m.sum())
    chance = total_n / (total_n + total_m)
    # The binomial functions take whole numbers of trials; the cells hold counts.
    k = np.rint(n).astype(np.int64)
    trials = np.rint(n + m).astype(np.int64)
    below = special.bdtr(k, trials, chance)             # P(X <= n)
    above = special.bdtrc(k - 1, trials, chance)        # P(X >= n)
    return np.minimum(1.0, 2 * np.minimum(below, above))


def cell_test(n, m, min_ratio=0.25, significance=1e-5):
    """The per-cell test of two histograms over the same cells (arrays of any shape).

    Its p-value is the smallest Bonferroni-corrected one among the cells whose rate differs by
    at least min_ratio; its size that cell's |ratio - 1|. `cells` lists every such cell with a
    corrected p-value below `significance`, for the reason. Raises NotEnoughData.
    """
    np, special = numerics()
    n, m, total_n, total_m = counts_of_both(n, m)
    used = np.flatnonzero((n + m) > 0)
    if used.size < 2:
        raise NotEnoughData("fewer than two filled cells")
    corrected = np.minimum(1.0, cell_p_values(n[used], m[used]) * used.size)
    with np.errstate(divide="ignore", invalid="ignore"):
        ratio = (n[used] / total_n) / (m[used] / total_m)
    ratio = np.where(m[used] > 0, ratio, np.inf)
    off = np.abs(ratio - 1) >= min_ratio
    detail = f"the most significant of {used.size} cells, corrected for their number"
    if not off.any():
        return CellOutcome(1.0, 1.0, float(np.max(np.abs(ratio - 1), initial=0.0)), detail,
                           expected_run=total_n / total_m)
    candidates, their_p, their_ratio = used[off], corrected[off], ratio[off]
    order = np.argsort(their_p, kind="stable")
    best = order[0]
    shown = order[their_p[order] < significance]
    cells = [Cell(int(index), float(n[index]), float(m[index]), float(r), float(p))
             for index, r, p in zip(candidates[shown].tolist(), their_ratio[shown].tolist(), their_p[shown].tolist())]
    worst = their_ratio[best]
    tested = used.size

    def p_of(deviate):
        # The most significant cell's two-sided normal p-value, corrected for the cells tested.
        return min(1.0, tested * 2 * float(special.ndtr(-abs(deviate))))
    deviate = float(-special.ndtri(min(0.5, their_p[best] / tested / 2)))
    return CellOutcome(float(worst), float(their_p[best]), float(abs(worst - 1)), detail,
                       p_of, 0.0, "root", deviate, cells=cells, expected_run=total_n / total_m)
