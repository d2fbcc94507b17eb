"""The tests of two histograms or fractions, on hand-made arrays: chi2, Kolmogorov, intervals."""

import math

import numpy as np
import pytest

from qxt_monitor.canvas.figures import Figure, wilson_interval
from qxt_monitor.quality.spread import WeightedChi2, weighted_chi2_sf
from qxt_monitor.quality.statistics import NotEnoughData, chi2_cells, chi2_test, fraction_test, ks_test




def chi2_sf_two(x):
    """Upper tail of chi2 with 2 degrees of freedom, in closed form."""
    return math.exp(-x / 2)


def chi2_sf_three(x):
    return math.erfc(math.sqrt(x / 2)) + math.sqrt(2 * x / math.pi) * math.exp(-x / 2)


def kolmogorov_q(z, terms=100):
    return 2 * sum((-1) ** (j - 1) * math.exp(-2 * j * j * z * z) for j in range(1, terms))


# (id, run, reference, chi2, ndf, p computed here without scipy)
CHI2_CASES = [
    ("identical", [5, 10, 15], [5, 10, 15], 0.0, 2, 1.0),
    ("scaled reference", [5, 10, 15], [50, 100, 150], 0.0, 2, 1.0),
    ("mirrored, one dof", [10, 20], [20, 10], 20 / 3, 1, math.erfc(math.sqrt(10 / 3))),
    ("mirrored, two dof", [5, 10, 15], [15, 10, 5], 10.0, 2, chi2_sf_two(10.0)),
    ("bins empty in both are no bins", [0, 0, 5, 10, 15, 0], [0, 0, 15, 10, 5, 0], 10.0, 2, chi2_sf_two(10.0)),
    ("empty region in the run", [10, 10, 0, 0], [5, 5, 5, 5], 40 / 3, 3, chi2_sf_three(40 / 3)),
]


@pytest.mark.parametrize("run, reference, chi2, ndf, p", [c[1:] for c in CHI2_CASES],
                         ids=[c[0] for c in CHI2_CASES])
def test_chi2_of_unweighted_histograms(run, reference, chi2, ndf, p):
    result = chi2_test(run, reference)
    assert result.statistic == pytest.approx(chi2, abs=1e-12)
    assert result.p_value == pytest.approx(p, rel=1e-9)
    assert result.detail.startswith(f"chi2/ndf = {chi2:.1f}/{ndf}")


def test_chi2_pools_sparse_bins_into_one():
    # Two single entries in different bins are no evidence of a different shape.
    run, reference = [1, 0, 50, 50], [0, 1, 50, 50]
    assert chi2_test(run, reference).detail == "chi2/ndf = 2.0/3"
    pooled = chi2_test(run, reference, min_expected=5)
    assert (pooled.statistic, pooled.p_value) == (0.0, 1.0)
    assert pooled.detail == "chi2/ndf = 0.0/2", "two full bins and the pooled one"


# (run, reference, min_expected, cells kept, cells pooled)
POOLING = [
    ("both long: every filled cell", [1000, 500, 80, 0], [1000, 500, 80, 0], 5, [1, 1, 1, 0], [0, 0, 0, 0]),
    ("a short run: the cells it expects few entries in", [100, 50, 2, 0], [1000, 500, 40, 5], 5,
     [1, 1, 0, 0], [0, 0, 1, 1]),
    ("a cell the reference left empty is judged like any other", [1000, 500, 80, 60], [1000, 500, 80, 0], 5,
     [1, 1, 1, 1], [0, 0, 0, 0]),
]


@pytest.mark.parametrize("run, reference, least, kept, pooled", [c[1:] for c in POOLING], ids=[c[0] for c in POOLING])
def test_chi2_pools_the_cells_the_smaller_histogram_expects_few_entries_in(run, reference, least, kept, pooled):
    """A window of 50 spills against a long reference: its cells are judged by what the window
    expects in them, not by what both hold together (which the reference alone fills)."""
    found_kept, found_pooled = chi2_cells(np.array(run, dtype=float), np.array(reference, dtype=float), least)
    assert found_kept.astype(int).tolist() == kept
    assert found_pooled.astype(int).tolist() == pooled


def test_pooling_by_both_histograms_keeps_a_short_reference_s_chance_out():
    """A long run against a short reference: cells chosen by the reference's entries alone
    would be those where it happened to have more, and clean runs would fail the test."""
    rng = np.random.default_rng(4)
    shape = np.concatenate([np.full(20, 200.0), rng.uniform(0.5, 8, 300)])
    shape /= shape.sum()
    reference = rng.poisson(shape * 3000).astype(float)
    p_values = [chi2_test(rng.poisson(shape * 60000).astype(float), reference, 5).p_value for _ in range(200)]
    assert sum(p < 0.01 for p in p_values) <= 3 * 0.01 * 200 + 2


def test_chi2_against_a_spread_takes_its_law(monkeypatch):
    class Spread:
        count = 40

        def chi2_law(self, kept, pooled):
            assert kept.tolist() == [True, True, True] and not pooled.any()
            return WeightedChi2((4.0,), (1,))
    result = chi2_test([5, 10, 15], [15, 10, 5], spread=Spread())
    assert result.p_value == pytest.approx(weighted_chi2_sf([4.0], [1], 10.0))
    assert result.p_value == pytest.approx(math.erfc(math.sqrt(10.0 / 8)), rel=0.02)
    assert "against the reference's spread over 40 spill blocks" in result.detail


def test_dispersion_widens_the_chi2_null_distribution():
    # d = 2 with ndf 2: chi2 / 2 against one degree of freedom.
    result = chi2_test([5, 10, 15], [15, 10, 5], dispersion=2)
    assert result.statistic == pytest.approx(10.0)
    assert result.p_value == pytest.approx(math.erfc(math.sqrt(10.0 / 4)), rel=1e-9)


@pytest.mark.parametrize("run, reference", [([0, 0], [3, 4]), ([0, 5, 0], [0, 7, 0])],
                         ids=["empty run", "one filled bin"])
def test_chi2_without_enough_bins_cannot_say(run, reference):
    with pytest.raises(NotEnoughData):
        chi2_test(run, reference)


KS_CASES = [
    ("identical", [3, 5, 2], [3, 5, 2], 0.0, 1.0),
    ("scaled", [3, 5, 2], [30, 50, 20], 0.0, 1.0),
    ("disjoint", [10, 0], [0, 10], 1.0, kolmogorov_q(math.sqrt(5))),
    ("shifted by one bin", [0, 10, 10], [10, 10, 0], 0.5, kolmogorov_q(0.5 * math.sqrt(10))),
]


@pytest.mark.parametrize("run, reference, distance, p", [c[1:] for c in KS_CASES], ids=[c[0] for c in KS_CASES])
def test_binned_kolmogorov(run, reference, distance, p):
    result = ks_test(run, reference)
    assert result.size == pytest.approx(distance)
    assert result.p_value == pytest.approx(p, rel=1e-9, abs=1e-15)


def test_kolmogorov_dispersion_counts_fewer_entries():
    plain, spread = ks_test([0, 10, 10], [10, 10, 0]), ks_test([0, 10, 10], [10, 10, 0], dispersion=4)
    assert spread.statistic == plain.statistic
    assert spread.p_value == pytest.approx(kolmogorov_q(0.5 * math.sqrt(10) / 2), rel=1e-9)


def test_fraction_test_compares_with_both_wilson_widths():
    result = fraction_test(25, 100, 250, 1000)
    assert (result.statistic, result.p_value, result.size) == (0.0, 1.0, 0.0)
    low, high = wilson_interval(10, 100)
    low_ref, high_ref = wilson_interval(250, 1000)
    sigma = math.hypot((high - low) / 2, (high_ref - low_ref) / 2)
    result = fraction_test(10, 100, 250, 1000)
    assert result.statistic == pytest.approx(-0.15 / sigma)
    assert result.p_value == pytest.approx(math.erfc(0.15 / sigma / math.sqrt(2)))
    assert result.size == pytest.approx(0.15)


# test, arguments: a test's p-value as a function of its strength gives the p-value it found.
REPEATABLE = [
    ("chi2", lambda: chi2_test([5, 10, 15], [15, 10, 5])),
    ("chi2 with a dispersion", lambda: chi2_test([5, 10, 15], [15, 10, 5], dispersion=2)),
    ("ks", lambda: ks_test([0, 10, 10], [10, 10, 0])),
    ("interval", lambda: fraction_test(10, 100, 250, 1000)),
]


@pytest.mark.parametrize("make", [c[1] for c in REPEATABLE], ids=[c[0] for c in REPEATABLE])
def test_each_outcome_can_say_its_p_value_at_another_strength(make):
    result = make()
    assert result.p_of(result.strength) == pytest.approx(result.p_value)
    assert result.p_of(result.strength * 2 + 1) < result.p_value


@pytest.mark.parametrize("k, n, low, high", [
    (0, 10, 0.0, 1 / 11),
    (1, 10, 1.5 / 11 - math.sqrt(1.15) / 11, 1.5 / 11 + math.sqrt(1.15) / 11),
    (10, 10, 10 / 11, 1.0),
    (0, 1, 0.0, 0.5),
    (1, 1, 0.5, 1.0),
], ids=["0 of 10", "1 of 10", "10 of 10", "0 of 1", "1 of 1"])
def test_wilson_interval_at_z_1(k, n, low, high):
    assert wilson_interval(k, n) == pytest.approx((low, high), abs=1e-12)


def test_wilson_interval_of_no_trials_is_unknown():
    assert wilson_interval(0, 0) is None
    assert Figure(0, 0).as_dict() == {"value": None, "low": None, "high": None, "k": 0, "n": 0}
