"""The QXT monitoring reducer as a physicist would write it in numpy, as a second yardstick.

    /usr/bin/python3 bench/numpy_reducer.py RUN.jsonl      # prints the two figures at the end

json.loads of every line, the values of the spills gathered in lists and, at every refresh,
counted with numpy.bincount into the same eleven histograms, under- and overflow cells included as
ROOT keeps them; every `reduce_plot_refresh_rate`-th physics spill the match efficiency and
the mother fraction are recomputed from them. No canvases and no output folder: the least a script
doing the monitor's fills would do. check_against_python() shows it fills what the plain
Python reducer (pure_python_reducer.py) fills.
"""

import json
import math
import sys

import numpy as np

DATACARDS = {"QXTnumberOfBars": 60, "reduce_plot_refresh_rate": 5, "QXTchargeThreshold": 10,
             "QXTdensityCut": 0.5, "QXTchi2Cut": 9}
INT_MAX = 2**31 - 1

# name: (x bins, x low, x high[, y bins, y low, y high]), as the reducer books them
BINNING = {
    "occupancy_xz": (48, 0.0, 48.0, 60, 0.0, 60.0),
    "occupancy_yz": (48, 0.0, 48.0, 60, 0.0, 60.0),
    "beam_profile": (59, -500.0, 500.0, 59, -500.0, 500.0),
    "depth_profile": (48, 0.0, 48.0),
    "range_primary": (100, 0.0, 1000.0),
    "range_secondary": (100, 0.0, 1000.0),
    "total_charge_ma": (100, 0.0, 5000.0),
    "total_charge_sa": (100, 0.0, 5000.0),
    "charge_ratio_ma": (50, 0.0, 2.0),
    "charge_ratio_sa": (50, 0.0, 2.0),
    "chi2_density": (20, 0.0, 1.0001, 30, 0.0, 3.0),
}


def cells(values, nbins, low, high):
    """The cell of each value, 0 the underflow and nbins + 1 the overflow (NaN included)."""
    values = np.asarray(values, dtype=float)
    index = np.floor((values - low) * (nbins / (high - low))).astype(np.int64) + 1
    index[~(values < high)] = nbins + 1
    index[values < low] = 0
    return index


class NumpyReducer:
    def __init__(self, datacards=DATACARDS):
        self.bars = int(datacards["QXTnumberOfBars"])
        self.refresh_rate = int(datacards["reduce_plot_refresh_rate"])
        self.threshold = float(datacards["QXTchargeThreshold"])
        self.density_cut = float(datacards["QXTdensityCut"])
        self.chi2_height = math.log10(1 + float(datacards["QXTchi2Cut"]))
        self.contents = {}
        for name, binning in BINNING.items():
            size = binning[0] + 2 if len(binning) == 3 else (binning[0] + 2) * (binning[3] + 2)
            self.contents[name] = np.zeros(size)
        self.entries = dict.fromkeys(BINNING, 0)
        self.physics_spills = 0
        # What the spills since the last refresh gathered, counted in one go at the next.
        self.hits, self.particles, self.daughters = [], [], []
        self.match_efficiency = self.mother_fraction = -1.0

    def fill(self, name, x, y=None):
        binning = BINNING[name]
        index = cells(x, *binning[:3])
        if y is not None:
            index = index + (binning[0] + 2) * cells(y, *binning[3:])
        self.contents[name] += np.bincount(index, minlength=self.contents[name].size)
        self.entries[name] += len(index)

    def process_text(self, text):
        spill = json.loads(text)
        if spill.get("daq_event_type") != "physics_event":
            return
        for event in spill["recon_events"]:
            qxt = event.get("qxt_event") or {}
            mother = qxt.get("mother")
            if mother is None:
                continue
            self.hits += mother.get("plane_hits") or ()
            if mother.get("space_points"):
                self.particles.append(mother)
                daughter = qxt.get("daughter")
                if daughter is not None:
                    self.daughters.append(daughter)
        self.physics_spills += 1
        if self.physics_spills % self.refresh_rate == 0:
            self.refresh()

    def fill_pending(self):
        """Fills the histograms from what the spills since the last fill gathered."""
        self.fill_hits(self.hits)
        self.fill_particles(self.particles, self.daughters)
        self.hits, self.particles, self.daughters = [], [], []

    def fill_hits(self, hits):
        charge = np.array([hit.get("charge") or 0.0 for hit in hits], dtype=float)
        plane = np.array([hit.get("plane") or 0 for hit in hits], dtype=float)
        truncated = np.trunc(np.clip(np.nan_to_num(charge, nan=-np.inf), -2.0**31, INT_MAX))
        self.fill("depth_profile", plane[truncated > self.threshold])
        bars = {True: [], False: []}
        for hit in hits:
            plane = hit.get("plane") or 0
            bars[(hit.get("orientation") or 0) == 0] += [
                (plane, (bar.get("channel") or 0) % 2**64 % self.bars)
                for bar in hit.get("bar_hits") or () if bar.get("signal")]
        for xz, name in ((True, "occupancy_xz"), (False, "occupancy_yz")):
            if bars[xz]:
                planes, channels = np.array(bars[xz], dtype=float).T
                self.fill(name, planes, channels)

    def fill_particles(self, particles, daughters):
        if not particles:
            return

        def values(key, source=particles):
            return [particle.get(key) or 0.0 for particle in source]
        tracks = [particle.get("track") or {} for particle in particles]
        origins = [track.get("origin") or {} for track in tracks]
        self.fill("beam_profile", [o.get("x") or 0.0 for o in origins], [o.get("y") or 0.0 for o in origins])
        self.fill("range_primary", [track.get("range") or 0.0 for track in tracks])
        self.fill("range_secondary", [(d.get("track") or {}).get("range") or 0.0 for d in daughters])
        for name in ("total_charge_ma", "total_charge_sa", "charge_ratio_ma", "charge_ratio_sa"):
            self.fill(name, values(name))
        chi2 = np.log10(1.0 + np.array([track.get("chi2") or 0.0 for track in tracks], dtype=float))
        self.fill("chi2_density", values("plane_density"), chi2)

    def refresh(self):
        self.fill_pending()
        primaries = self.entries["range_primary"]
        self.match_efficiency = self.entries["range_secondary"] / primaries if primaries else -1.0
        nx, x_low, x_high, ny, y_low, y_high = BINNING["chi2_density"]
        grid = self.contents["chi2_density"].reshape(ny + 2, nx + 2)
        x_centres = x_low + (np.arange(1, nx + 1) - 0.5) * (x_high - x_low) / nx
        y_centres = y_low + (np.arange(1, ny + 1) - 0.5) * (y_high - y_low) / ny
        inside = grid[1:-1, 1:-1][np.ix_(y_centres <= self.chi2_height, x_centres >= self.density_cut)]
        entries = self.entries["chi2_density"]
        self.mother_fraction = int(inside.sum()) / entries if entries else -1.0


def check_against_python(texts):
    """Raises AssertionError unless the fills are those of the plain Python reducer."""
    sys.path.insert(0, str(__import__("pathlib").Path(__file__).resolve().parent))
    from pure_python_reducer import PurePythonReducer  # pylint: disable=import-outside-toplevel
    expected = PurePythonReducer(dict(DATACARDS, root_batch_mode=1))
    made = NumpyReducer()
    for text in texts:
        expected.process_text(text)
        made.process_text(text)
    made.fill_pending()
    for histogram in expected.histograms():
        assert made.contents[histogram.name].tolist() == histogram.contents, histogram.name
        assert made.entries[histogram.name] == histogram.entries, histogram.name


def main():
    reducer = NumpyReducer()
    with open(sys.argv[1], "rb") as lines:
        for line in lines:
            if line.strip():
                reducer.process_text(line)
    reducer.fill_pending()
    print(f"match efficiency {reducer.match_efficiency:.3f}, mother fraction {reducer.mother_fraction:.3f}")


if __name__ == "__main__":
    main()
