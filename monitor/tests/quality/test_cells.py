"""The per-cell test: each cell against the reference's, exact, on arrays of the toy detector."""

from math import comb

import numpy as np
import pytest

from detector_arrays import blocks
from qxt_monitor.quality.cells import cell_p_values, cell_test
from qxt_monitor.quality.spread import SpreadNull
from qxt_monitor.quality.statistics import NotEnoughData, chi2_test


def doubled_tail(n, m, total_n, total_m):
    """Two-sided binomial p-value of n given n + m, summed exactly in whole numbers."""
    n, trials = int(n), int(n + m)
    hits, whole = int(total_n), int(total_n + total_m)       # the chance is hits / whole

    def term(k):
        return comb(trials, k) * hits ** k * (whole - hits) ** (trials - k)
    below = sum(term(k) for k in range(0, n + 1))
    above = sum(term(k) for k in range(n, trials + 1))
    return min(1.0, 2 * min(below, above) / whole ** trials)


@pytest.mark.parametrize("cells_n, cells_m", [
    ([10, 20, 30, 40], [12, 18, 33, 37]),
    ([0, 50, 50, 50], [30, 50, 50, 50]),
    ([90, 5, 5, 0], [10, 5, 5, 80]),
    ([1, 1000, 1000, 1000], [0, 10, 10, 10]),
], ids=["alike", "an empty cell", "everything moved", "a long run against a short reference"])
def test_each_cell_is_an_exact_binomial_test(cells_n, cells_m):
    n, m = np.array(cells_n, dtype=float), np.array(cells_m, dtype=float)
    found = cell_p_values(n, m)
    expected = [doubled_tail(a, b, n.sum(), m.sum()) for a, b in zip(n, m)]
    assert found == pytest.approx(expected, rel=1e-9, abs=1e-300)


def test_the_test_corrects_for_the_cells_and_counts_only_large_ratios():
    reference = np.full(100, 10000.0)
    run = reference.copy()
    run[7] = 13000                # 30% more in one cell
    result = cell_test(run, reference)
    single = cell_p_values(run, reference)[7]
    assert result.p_value == pytest.approx(min(1.0, 100 * single))
    assert result.statistic == pytest.approx(13000 / 10000 * reference.sum() / run.sum())
    assert [cell.index for cell in result.cells] == [7]
    run[7] = 12000                # significant on its own, but 20% is under the 25% that counts
    assert cell_p_values(run, reference)[7] < 1e-8
    assert cell_test(run, reference).p_value == 1.0


def test_a_cell_the_reference_never_filled_counts_as_infinitely_more():
    reference = np.array([500.0, 500.0, 0.0])
    result = cell_test(np.array([500.0, 500.0, 60.0]), reference)
    assert result.statistic == np.inf and result.p_value < 1e-8


@pytest.mark.parametrize("run, reference", [([0, 0, 0], [5, 5, 5]), ([0, 7, 0], [0, 5, 0])],
                         ids=["empty run", "one filled cell"])
def test_too_little_to_test_cell_by_cell(run, reference):
    with pytest.raises(NotEnoughData):
        cell_test(run, reference)


@pytest.fixture(scope="module")
def toy_reference():
    return blocks(np.random.default_rng(21), 160)


def run_of(seed, count=10, **faults):
    return blocks(np.random.default_rng(seed), count, **faults)


def test_clean_runs_raise_no_cell(toy_reference):
    for name in ("occupancy_xz", "depth_profile"):
        reference = toy_reference[name].sum(axis=0)
        worst = min(cell_test(run_of(seed)[name].sum(axis=0), reference).p_value for seed in range(40))
        assert worst > 1e-5, name


# A fault of one channel is a small part of the global chi2 (with the reference's spread); the
# per-cell test sees it far sooner.
SINGLE_CHANNELS = [
    ("dead plane 40 in the depth profile", "depth_profile", {"dead_planes": (40,)}),
    ("dead plane 40 in the xz occupancy", "occupancy_xz", {"dead_planes": (40,)}),
    ("a bar in the beam firing in 3% of events", "occupancy_xz", {"hot_bar": (20, 30), "hot_rate": 0.03}),
]


@pytest.mark.parametrize("name, faults", [c[1:] for c in SINGLE_CHANNELS], ids=[c[0] for c in SINGLE_CHANNELS])
def test_single_channel_faults_are_seen_cell_by_cell(toy_reference, name, faults):
    reference = toy_reference[name].sum(axis=0)
    run = run_of(99, 160, **faults)[name].sum(axis=0)
    cells = cell_test(run, reference).p_value
    assert cells < 1e-8
    assert cells < 1e-3 * chi2_test(run, reference, 5, SpreadNull(toy_reference[name])).p_value
