"""Null distributions from a reference's spill blocks, on the toy detector's arrays."""

import numpy as np
import pytest
from scipy import special

from detector_arrays import blocks, one_entry_blocks
from qxt_monitor.quality.spread import NotEnoughBlocks, SpreadNull, weighted_chi2_sf
from qxt_monitor.quality.statistics import chi2_cells, chi2_test, ks_test

# (weight, degrees of freedom, x): a weighted sum of one weight is a scaled chi2.
SCALED = [(1.0, 10, 25.0), (1.0, 10, 60.0), (2.0, 10, 60.0), (4.0, 3, 200.0), (0.5, 400, 300.0),
          (1.0, 44, 400.0)]


@pytest.mark.parametrize("weight, dof, x", SCALED, ids=[f"{w}*chi2({d}) at {x}" for w, d, x in SCALED])
def test_saddlepoint_tail_of_one_weight_is_the_chi2_tail(weight, dof, x):
    exact = special.chdtrc(dof, x / weight)
    assert weighted_chi2_sf([weight], [dof], x) == pytest.approx(exact, rel=0.02)


def test_saddlepoint_tail_of_unequal_weights_matches_a_simulation():
    # A few large weights and many small ones, as the depth profile has.
    weights = np.array([9.4, 3.3, 1.7, 1.2] + [0.2] * 40)
    rng = np.random.default_rng(3)
    draws = np.concatenate([(rng.chisquare(1, (200_000, weights.size)) * weights).sum(axis=1)
                            for _ in range(10)])
    for share in (1e-2, 1e-3, 1e-4):
        x = np.quantile(draws, 1 - share)
        assert weighted_chi2_sf(weights, np.ones(weights.size), x) == pytest.approx(share, rel=0.2)


def test_saddlepoint_tail_near_the_mean_and_far_out():
    assert weighted_chi2_sf([2.0], [10], 20.0) == pytest.approx(special.chdtrc(10, 10.0), abs=1e-3)
    assert weighted_chi2_sf([1.0], [10], 2000.0) < 1e-300 or weighted_chi2_sf([1.0], [10], 2000.0) == 0.0
    assert weighted_chi2_sf([1.0], [10], 0.0) == 1.0


@pytest.fixture(scope="module")
def toy_reference():
    return blocks(np.random.default_rng(21), 60)


@pytest.fixture(scope="module")
def toy_pool():
    """Blocks of other runs, from which the clean runs are drawn."""
    return blocks(np.random.default_rng(22), 1500)


def law_of(spread_blocks, run, reference, min_expected=5):
    kept, pooled = chi2_cells(run, reference, min_expected)
    return SpreadNull(spread_blocks).chi2_law(kept, pooled)


def test_one_entry_per_particle_blocks_give_the_textbook_law():
    reference_blocks = one_entry_blocks(np.random.default_rng(5), 80)
    reference = reference_blocks.sum(axis=0)
    law = law_of(reference_blocks, reference, reference)
    kept, pooled = chi2_cells(reference, reference, 5)
    ndf = kept.sum() + pooled.any() - 1
    assert law.mean == pytest.approx(ndf, rel=0.1)
    for share in (1e-2, 1e-4):
        assert law.sf(special.chdtri(ndf, share)) == pytest.approx(share, rel=2)
    assert SpreadNull(reference_blocks).ks_dispersion() == 1.0


@pytest.mark.parametrize("name", ["depth_profile", "occupancy_xz"])
def test_particles_that_fill_many_cells_give_large_modes(toy_reference, name):
    reference = toy_reference[name].sum(axis=0)
    law = law_of(toy_reference[name], reference, reference)
    assert law.largest > 4, "a long track or a shifted one moves many cells at once"


def clean_runs(pool, name, run_blocks, count=300):
    rng = np.random.default_rng(7 + run_blocks)
    return [pool[name][rng.choice(len(pool[name]), run_blocks, replace=False)].sum(axis=0) for _ in range(count)]


# (histogram, blocks of the clean runs, the p-value below which the textbook law is far off)
CALIBRATION = [("depth_profile", 10, 1e-3), ("depth_profile", 40, None), ("occupancy_xz", 10, 0.01),
               ("occupancy_xz", 40, 0.01)]


@pytest.mark.parametrize("name, run_blocks, textbook_off", CALIBRATION,
                         ids=[f"{n}, {b} run blocks" for n, b, _ in CALIBRATION])
def test_clean_pairs_fall_below_one_percent_about_once_in_a_hundred(toy_reference, toy_pool, name, run_blocks,
                                                                      textbook_off):
    """The fault the spread fixes: with independent entries clean pairs fall below a small
    p-value several times too often; with the reference's spread about as often as they should."""
    reference = toy_reference[name].sum(axis=0)
    spread = SpreadNull(toy_reference[name])
    runs = clean_runs(toy_pool, name, run_blocks)
    with_spread = [chi2_test(run, reference, 5, spread).p_value for run in runs]
    assert sum(p < 0.01 for p in with_spread) <= 3 * 0.01 * len(runs)
    assert sum(p < 0.1 for p in with_spread) >= 0.3 * 0.1 * len(runs), "not so wide that nothing is ever small"
    if textbook_off:
        textbook = [chi2_test(run, reference, 5).p_value for run in runs]
        assert sum(p < textbook_off for p in textbook) > 3 * textbook_off * len(runs)


def test_depth_profile_kolmogorov_test_is_widened_by_its_spread(toy_reference, toy_pool):
    reference = toy_reference["depth_profile"].sum(axis=0)
    dispersion = SpreadNull(toy_reference["depth_profile"]).ks_dispersion()
    runs = clean_runs(toy_pool, "depth_profile", 10)
    plain = [ks_test(run, reference).p_value for run in runs]
    widened = [ks_test(run, reference, dispersion).p_value for run in runs]
    assert sum(p < 0.01 for p in plain) > 3 * 0.01 * len(runs)
    assert sum(p < 0.01 for p in widened) <= 0.01 * len(runs)


def test_too_few_blocks_cannot_give_a_law():
    few = blocks(np.random.default_rng(2), 2)["depth_profile"]
    with pytest.raises(NotEnoughBlocks):
        law_of(few, few.sum(axis=0), few.sum(axis=0))
    with pytest.raises(NotEnoughBlocks):
        SpreadNull(few).ks_dispersion()
