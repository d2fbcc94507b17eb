"""Headlines in a shifter's words, from arrays of cells and their binning."""

import math

import numpy as np
import pytest

from detector_arrays import BARS, PLANES, blocks, histogram
from qxt_monitor.canvas.histograms import Axis, Histogram
from qxt_monitor.quality.cells import cell_test
from qxt_monitor.quality.headlines import (cells_headline, firing_words, fraction_headline, rate_words,
                                           shape_headline)


@pytest.mark.parametrize("ratio, words", [
    (0.0, "no hits"), (math.inf, "hits where the reference has none"), (9.3, "9x the reference's hits"),
    (2.5, "2.5x the reference's hits"), (1.4, "40% more hits than the reference"),
    (0.52, "48% fewer hits than the reference"),
])
def test_rates_against_the_reference(ratio, words):
    assert rate_words(ratio) == words


@pytest.mark.parametrize("ratio, words", [
    (0.0, "gives no hits"), (math.inf, "fires where the reference has no hits"), (9.0, "fires 9x the reference"),
    (1.5, "fires 50% more than the reference"), (0.6, "fires 40% less than the reference"),
])
def test_a_bar_against_the_reference(ratio, words):
    assert firing_words(ratio) == words


@pytest.fixture(scope="module")
def toy():
    """A long reference and a clean run of the toy detector: {name: (run cells, reference cells)}."""
    reference = blocks(np.random.default_rng(21), 160)
    run = blocks(np.random.default_rng(5), 160)
    return {name: (run[name].sum(axis=0), reference[name].sum(axis=0)) for name in run}


def depth_with(cells, planes, factor):
    changed = cells.copy()
    changed[[plane + 1 for plane in planes]] *= factor      # the cell of plane p is p + 1 (underflow first)
    return changed


def occupancy_index(plane, bar):
    return (bar + 1) * (PLANES + 2) + plane + 1


def occupancy_with(cells, planes=(), factor=1.0, bars=()):
    changed = cells.reshape(BARS + 2, PLANES + 2).copy()
    for plane in planes:
        changed[:, plane + 1] *= factor
    for plane, bar, times in bars:
        changed[bar + 1, plane + 1] = max(changed[bar + 1, plane + 1], 5) * times
    return changed.ravel()


CELL_CASES = [
    ("dead planes in the depth profile", "depth_profile", lambda c: depth_with(c, range(20, 24), 0.0),
     "planes 20-23 have no hits"),
    ("planes with half their hits", "depth_profile", lambda c: depth_with(c, range(20, 24), 0.5),
     "planes 20-23 have 48% fewer hits than the reference"),
    ("xz planes: 20 and 22 are neighbours", "occupancy_xz", lambda c: occupancy_with(c, (20, 22), 0.0),
     "planes 20-22 have no hits"),
    ("a hot bar", "occupancy_xz", lambda c: occupancy_with(c, bars=[(12, 33, 9)]), "bar 33 of plane 12 fires 9x"),
]


@pytest.mark.parametrize("name, change, words", [c[1:] for c in CELL_CASES], ids=[c[0] for c in CELL_CASES])
def test_cells_that_differ_are_told_by_plane_and_bar(toy, name, change, words):
    run, reference = toy[name]
    run = change(run)
    found = cell_test(run, reference)
    headline = cells_headline(histogram(name, run), histogram(name, reference), found.cells)
    assert headline.startswith(words), headline
    shape = shape_headline(histogram(name, run), histogram(name, reference), 5)
    assert shape.startswith(words.split(" fires")[0]), shape


def test_scattered_bars_are_summed_up(toy):
    run, reference = toy["occupancy_xz"]
    noisy = occupancy_with(run, bars=[(plane, bar, 6) for plane, bar in
                                      [(2, 5), (6, 50), (10, 8), (14, 52), (18, 3), (26, 55), (30, 7), (34, 4)]])
    found = cell_test(noisy, reference)
    headline = cells_headline(histogram("occupancy_xz", noisy), histogram("occupancy_xz", reference), found.cells)
    assert headline.startswith("8 bars in 8 planes fire more than the reference, most of all bar"), headline


def one_d(name, contents, low, high):
    cells = np.concatenate([[0.0], contents, [0.0]])
    return Histogram(name, Axis(len(contents), low, high), None, cells, {})


def bell(mean, sigma, bins, low, high, total=20000):
    edges = np.linspace(low, high, bins + 1)
    centres = (edges[:-1] + edges[1:]) / 2
    shape = np.exp(-0.5 * ((centres - mean) / sigma) ** 2)
    return np.round(shape / shape.sum() * total)


def test_a_shifted_distribution_is_told_by_its_mean():
    reference = one_d("total_charge_ma", bell(1890, 500, 100, 0, 5000), 0, 5000)
    run = one_d("total_charge_ma", bell(0.7 * 1890, 0.7 * 500, 100, 0, 5000), 0, 5000)
    assert shape_headline(run, reference) == (
        "the MAPMT total charge is 30% lower than the reference: mean 1323 against 1890 ADC")


def test_a_local_difference_is_told_by_where_it_is():
    contents = bell(420, 110, 100, 0, 1000)
    changed = contents.copy()
    changed[30:35] *= 0.5
    headline = shape_headline(one_d("range_primary", changed, 0, 1000), one_d("range_primary", contents, 0, 1000))
    assert headline.startswith("the primary range has ") and "fewer entries than the reference at 300-350 mm" in headline


def test_a_moved_beam_is_told_by_its_centre():
    axis = Axis(59, -500, 500)
    grid = np.zeros((61, 61))
    centres = np.array(axis.centres())

    def beam(x):
        shape = np.exp(-0.5 * ((centres[None, :] - x) / 35) ** 2 - 0.5 * ((centres[:, None] + 5) / 35) ** 2)
        cells = grid.copy()
        cells[1:-1, 1:-1] = np.round(shape / shape.sum() * 20000)
        return Histogram("beam_profile", axis, axis, cells.ravel(), {})
    headline = shape_headline(beam(40.0), beam(8.0))
    assert headline.startswith("the beam centre is at x 40"), headline
    assert "against x 8" in headline


def test_a_figure_against_the_reference():
    assert fraction_headline("match_efficiency", 0.176, 0.253, 0.006) == "match efficiency 0.176 against 0.253 ± 0.006"
