"""Histograms of a toy detector as numpy arrays of cells, for the tests of the checks.

Particles cross the planes from the first up to where they stop, each on a straight track off
the beam axis, so one particle fills a row of cells of an occupancy and one cell per plane of
the depth profile: the cells move together from spill to spill as in the real detector, and
a test that takes them for independent entries is wrong. A block is what a few spills add.
"""

import numpy as np

from qxt_monitor.canvas.histograms import Axis, Histogram

PLANES, BARS = 48, 60
PARTICLES_PER_BLOCK = 175          # 5 spills of 35 events
PLANE_AXIS = Axis(PLANES, 0.0, float(PLANES))
BAR_AXIS = Axis(BARS, 0.0, float(BARS))


def _tracks(rng, particles):
    """(last plane, bar at each plane, plane seen) of each particle: arrays (particles, planes)."""
    pion = rng.random(particles) < 0.12
    track_range = np.where(pion, rng.uniform(100, 900, particles),
                           np.clip(rng.normal(420, 110, particles), 150, 700))
    last = np.minimum(track_range // 20, PLANES - 1).astype(int)
    start = rng.normal(8, 35, particles)
    slope = rng.normal(0, 0.06, particles)
    planes = np.arange(PLANES)
    position = start[:, None] + slope[:, None] * 20 * planes[None, :]
    bar = np.clip(((position + 500) * BARS / 1000).astype(int), 0, BARS - 1)
    seen = (planes[None, :] <= last[:, None]) & (rng.random((particles, PLANES)) > 0.06)
    return last, bar, seen


def block(rng, particles=None, dead_planes=(), hot_bar=None, hot_rate=1.0):
    """The cells one block adds: {"occupancy_xz": 2-D cells, "depth_profile": 1-D cells}, in the
    canvas JSON's layout (flows included, x fastest). hot_bar: (plane, bar) that fires in a
    share hot_rate of the particles; dead_planes give no hits."""
    particles = rng.poisson(PARTICLES_PER_BLOCK) if particles is None else particles
    _, bar, seen = _tracks(rng, particles)
    for plane in dead_planes:
        seen[:, plane] = False
    occupancy = np.zeros((BARS + 2, PLANES + 2))
    depth = np.zeros(PLANES + 2)
    hit_particle, hit_plane = np.nonzero(seen)
    np.add.at(depth, hit_plane + 1, 1)
    xz = hit_plane % 2 == 0
    np.add.at(occupancy, (bar[hit_particle[xz], hit_plane[xz]] + 1, hit_plane[xz] + 1), 1)
    if hot_bar is not None:
        occupancy[hot_bar[1] + 1, hot_bar[0] + 1] += rng.binomial(particles, hot_rate)
    return {"occupancy_xz": occupancy.ravel(), "depth_profile": depth}


def blocks(rng, count, **faults):
    """{name: (count, cells) array} of `count` blocks."""
    made = [block(rng, **faults) for _ in range(count)]
    return {name: np.array([one[name] for one in made]) for name in made[0]}


def histogram(name, cells):
    """A Histogram of the toy detector from its cells."""
    if name == "depth_profile":
        return Histogram(name, PLANE_AXIS, None, np.asarray(cells, dtype=float), {})
    return Histogram(name, PLANE_AXIS, BAR_AXIS, np.asarray(cells, dtype=float), {})


def one_entry_blocks(rng, count, bins=50):
    """(count, bins + 2) blocks of a histogram with one entry per particle (a bell-shaped one)."""
    rows = []
    for _ in range(count):
        values = rng.normal(0.5, 0.15, rng.poisson(PARTICLES_PER_BLOCK))
        cells = np.zeros(bins + 2)
        np.add.at(cells, np.clip(np.floor(values * bins).astype(int) + 1, 0, bins + 1), 1)
        rows.append(cells)
    return np.array(rows)
