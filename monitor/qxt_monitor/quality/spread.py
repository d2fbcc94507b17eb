"""Null distributions measured from a reference run's spill-to-spill spread.

A particle puts an entry into many cells of an occupancy (a row of hits) and of the depth
profile (one hit per plane it crosses), so those cells move together from spill to spill:
a long track fills more far planes, a track off the beam axis shifts a whole row of bars.
The chi2 of two such histograms is then not a chi2 of its degrees of freedom, and no single
factor fixes that: its variance is several times the textbook one and its tail longer still.

What the chi2 does follow is the law of a sum of squares of Gaussian deviations whose
covariance is that of the cells' shares from spill to spill. A reference run that kept what
every refresh added to each histogram (its spill blocks, spill_blocks.py) shows that
covariance: each block's deviation from the run's shape, over the square root of what the
shape expects,

    y_b = (h_b - q t_b) / sqrt(q t_b)          (h_b: the block's cells, t_b its total, q the shape)

has the covariance W whose eigenvalues are the weights of the chi2's law:
chi2 ~ sum_j lambda_j chi2_1 (N. Gagunashvili's chi2 is the squared length of the same
standardised difference, whatever the two runs' lengths). With fewer blocks than cells the
blocks' sample eigenvalues spread wider than W's (sampling noise adds about tr(W)^2 / B to
their sum of squares); that excess is taken off the larger ones and spread evenly over every
cell, so the sum of squares matches its unbiased estimate while the sum stays tr(W). The
largest weight, when it stands out (the range of the tracks, in the depth profile), is still
an estimate, uncertain by about sqrt(2 / B) of itself (more for blocks with long tails): it
is taken one such standard error high. The tail of the weighted sum comes from the
saddlepoint approximation (Lugannani and Rice), which stays accurate far out in the tail
where the thresholds are.

For the Kolmogorov test the same blocks give the variance of the cumulative difference at
each bin edge; its largest value sets the tail of the largest distance, so the Kolmogorov z
is compared as if the entries were d = 4 max variance times fewer (never fewer than as many:
the binned test is already conservative).
"""

import math
from dataclasses import dataclass

from qxt_monitor.quality.statistics import numerics

FEWEST_BLOCKS = 3        # the unbiased second moment needs B > 2


@dataclass(frozen=True)
class WeightedChi2:
    """The law of sum_j weight_j * chi2(dof_j): weights and their degrees of freedom."""
    weights: tuple
    dofs: tuple

    @property
    def mean(self):
        return sum(w * d for w, d in zip(self.weights, self.dofs))

    @property
    def largest(self):
        return max(self.weights, default=0.0)

    def sf(self, x):
        """P(X > x), by the saddlepoint approximation (its relative error stays small in the tail)."""
        return weighted_chi2_sf(self.weights, self.dofs, x)


def weighted_chi2_sf(weights, dofs, x):
    """Upper tail of sum_j weights_j chi2(dofs_j) at x, Lugannani and Rice's saddlepoint form."""
    np, special = numerics()
    weights = np.asarray(weights, dtype=float)
    dofs = np.asarray(dofs, dtype=float)
    used = (weights > 0) & (dofs > 0)
    weights, dofs = weights[used], dofs[used]
    if weights.size == 0 or x <= 0:
        return 0.0 if x > 0 else 1.0
    mean = float(np.dot(weights, dofs))
    spread = math.sqrt(2 * float(np.dot(dofs, weights ** 2)))
    if abs(x - mean) < 1e-3 * spread:
        # The formula's limit at the mean, where its two terms cancel.
        skew = 8 * float(np.dot(dofs, weights ** 3)) / spread ** 3
        return 0.5 - skew / (6 * math.sqrt(2 * math.pi))
    s = _saddlepoint(weights, dofs, x, mean)
    cumulant = -0.5 * float(np.dot(dofs, np.log1p(-2 * s * weights)))
    curvature = 2 * float(np.dot(dofs, (weights / (1 - 2 * s * weights)) ** 2))
    w = math.copysign(math.sqrt(max(2 * (s * x - cumulant), 0.0)), s)
    u = s * math.sqrt(curvature)
    tail = float(special.ndtr(-w)) + math.exp(-0.5 * w * w) / math.sqrt(2 * math.pi) * (1 / u - 1 / w)
    return min(max(tail, 0.0), 1.0)


def _saddlepoint(weights, dofs, x, mean):
    """The s at which the derivative of the cumulant generating function is x (it rises with s)."""
    np, _ = numerics()

    def derivative(s):
        return float(np.dot(dofs, weights / (1 - 2 * s * weights)))

    top = 1 / (2 * float(weights.max()))
    if x > mean:
        low, high = 0.0, top
    else:
        low, high = -1.0, 0.0
        while derivative(low) > x:
            low *= 2
    # Bisection on the closed form is exact enough and cannot step outside the domain.
    for _ in range(200):
        middle = (low + high) / 2
        if middle in (low, high):
            break
        if derivative(middle) > x:
            high = middle
        else:
            low = middle
    return (low + high) / 2


class NotEnoughBlocks(ValueError):
    """A reference whose spill blocks are too few to measure its spread."""


class SpreadNull:
    """A histogram's null distributions, from the reference's spill blocks of it.

    blocks: a (blocks, cells) array of what each block added to each cell.
    """

    def __init__(self, blocks):
        np, _ = numerics()
        blocks = np.asarray(blocks, dtype=float)
        # A block that added nothing to this histogram says nothing about its spread.
        self.blocks = blocks[blocks.sum(axis=1) > 0]
        self._chi2_laws = {}
        self._ks_dispersion = None

    @property
    def count(self):
        return len(self.blocks)

    def chi2_law(self, kept, pooled):
        """The WeightedChi2 of the chi2 over the cells `kept` (a boolean mask) and one cell
        pooling those in `pooled`; the same masks give the same law without new work."""
        key = (kept.tobytes(), pooled.tobytes())
        if key not in self._chi2_laws:
            self._chi2_laws[key] = self._chi2_law(kept, pooled)
        return self._chi2_laws[key]

    def _chi2_law(self, kept, pooled):
        np, _ = numerics()
        if self.count < FEWEST_BLOCKS:
            raise NotEnoughBlocks(f"{self.count} spill blocks")
        columns = [self.blocks[:, kept]]
        if pooled.any():
            columns.append(self.blocks[:, pooled].sum(axis=1, keepdims=True))
        design = np.hstack(columns)
        totals = design.sum(axis=1)
        shape = design.sum(axis=0) / totals.sum()
        seen = shape > 0
        # A cell the reference never filled has no measured spread: it counts as one
        # independent cell.
        unseen = int((~seen).sum())
        expected = np.outer(totals, shape[seen])
        deviations = (design[:, seen] - expected) / np.sqrt(expected)
        weights, multiplicities = _deflated_eigenvalues(deviations)
        # The largest weight, which makes the far tail, is itself an estimate from B blocks:
        # when it stands out it is taken one standard error (sqrt(2 / B)) high, so that a
        # reference whose blocks happen to understate it does not make clean runs fail. The
        # many smaller ones make the body, which they estimate well.
        typical = float(np.dot(weights, multiplicities)) / max(float(multiplicities.sum()), 1.0)
        top = int(np.argmax(weights)) if weights.size else None
        if top is not None and weights[top] > 2 * typical:
            weights = weights.copy()
            weights[top] *= 1 + math.sqrt(2 / len(self.blocks))
        return WeightedChi2(tuple(weights.tolist()) + (1.0,), tuple(multiplicities.tolist()) + (unseen,))

    def ks_dispersion(self):
        """How many times fewer independent entries the Kolmogorov z is to be taken for."""
        if self._ks_dispersion is None:
            np, _ = numerics()
            if self.count < FEWEST_BLOCKS:
                raise NotEnoughBlocks(f"{self.count} spill blocks")
            totals = self.blocks.sum(axis=1)
            cumulative_shape = np.cumsum(self.blocks.sum(axis=0)) / totals.sum()
            deviations = (np.cumsum(self.blocks, axis=1) - np.outer(totals, cumulative_shape)) / np.sqrt(totals)[:, None]
            variance = (deviations ** 2).sum(axis=0) / (self.count - 1)
            self._ks_dispersion = max(1.0, 4 * float(variance.max()))
        return self._ks_dispersion


def _deflated_eigenvalues(deviations):
    """(weights, multiplicities) of the chi2's law from the blocks' standardised deviations.

    The eigenvalues of the blocks' covariance, from the (blocks x blocks) Gram matrix (cells
    usually outnumber blocks); the excess spread that sampling noise gives them is taken off
    the largest and spread over all cells, so that their sum and the unbiased estimate of the
    sum of their squares are kept.
    """
    np, _ = numerics()
    blocks, cells = deviations.shape
    gram = deviations @ deviations.T / (blocks - 1)
    found = np.sort(np.clip(np.linalg.eigvalsh(gram), 0, None))[::-1][:min(blocks, cells)]
    total = float(found.sum())
    squares = float((found ** 2).sum())
    # The unbiased estimate of tr(W^2) for B Gaussian blocks; no flatter than an even spread.
    wanted = max((blocks - 1) ** 2 / ((blocks - 2) * (blocks + 1)) * (squares - total ** 2 / (blocks - 1)),
                 total ** 2 / cells)
    rest = cells - found.size
    if squares <= wanted or total <= 0:
        return found, np.ones(found.size)

    def spread_out(cut):
        kept = np.clip(found - cut, 0, None)
        even = (total - kept.sum()) / cells
        return kept + even, even

    low, high = 0.0, float(found.max())
    for _ in range(100):
        middle = (low + high) / 2
        values, even = spread_out(middle)
        if float((values ** 2).sum()) + even * even * rest > wanted:
            low = middle
        else:
            high = middle
    values, even = spread_out((low + high) / 2)
    weights = np.append(values, even)
    multiplicities = np.append(np.ones(values.size), rest)
    return weights, multiplicities
