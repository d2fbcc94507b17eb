"""The QXT monitoring reducer's selection and fills in plain Python, as a yardstick.

Same eleven histograms, same binning and the same under/overflow rules as ROOT's fixed-bin
axes, list-based, no canvases. It exists so that the benchmark can compare the C++ module
against what a Python reducer doing the same work would cost, and check both fill alike.
"""

import json
import math

INT_MAX = 2**31 - 1
INT_MIN = -2**31


class Axis:
    """A fixed-bin axis: bin 0 is the underflow, nbins + 1 the overflow."""

    __slots__ = ("nbins", "low", "high", "_scale")

    def __init__(self, nbins, low, high):
        self.nbins = nbins
        self.low = low
        self.high = high
        self._scale = nbins / (high - low)

    def find_bin(self, x):
        # As ROOT: NaN fails both comparisons and goes to the overflow.
        if x < self.low:
            return 0
        if not x < self.high:
            return self.nbins + 1
        return 1 + int(self.nbins * (x - self.low) / (self.high - self.low))


class Histogram1D:
    __slots__ = ("name", "axis", "contents", "entries")

    def __init__(self, name, nbins, low, high):
        self.name = name
        self.axis = Axis(nbins, low, high)
        self.contents = [0.0] * (nbins + 2)
        self.entries = 0

    def fill(self, x):
        self.entries += 1
        self.contents[self.axis.find_bin(x)] += 1.0


class Histogram2D:
    __slots__ = ("name", "x_axis", "y_axis", "contents", "entries")

    def __init__(self, name, nx, x_low, x_high, ny, y_low, y_high):
        self.name = name
        self.x_axis = Axis(nx, x_low, x_high)
        self.y_axis = Axis(ny, y_low, y_high)
        self.contents = [0.0] * ((nx + 2) * (ny + 2))
        self.entries = 0

    def fill(self, x, y):
        self.entries += 1
        bin_x = self.x_axis.find_bin(x)
        bin_y = self.y_axis.find_bin(y)
        self.contents[bin_x + (self.x_axis.nbins + 2) * bin_y] += 1.0


def _saturating_truncate(value):
    if value >= INT_MAX:
        return INT_MAX
    if value <= INT_MIN:
        return INT_MIN
    return int(value)


def _chi2_coordinate(chi2):
    return math.log10(1.0 + chi2)


def _number(obj, key):
    value = obj.get(key)
    return 0.0 if value is None else value


_NO_TRACK = {}


class PurePythonReducer:
    """process(spill dict) fills the histograms; process_text(text) parses first."""

    def __init__(self, datacards):
        self.number_of_bars = int(datacards["QXTnumberOfBars"])
        self.refresh_rate = int(datacards["reduce_plot_refresh_rate"])
        self.charge_threshold = float(datacards["QXTchargeThreshold"])
        self.density_cut = float(datacards["QXTdensityCut"])
        self.chi2_cut = float(datacards["QXTchi2Cut"])
        self.spill_count = 0
        self.match_efficiency = -1.0
        self.mother_fraction = -1.0
        self.occupancy_xz = Histogram2D("occupancy_xz", 48, 0.0, 48.0, 60, 0.0, 60.0)
        self.occupancy_yz = Histogram2D("occupancy_yz", 48, 0.0, 48.0, 60, 0.0, 60.0)
        self.beam_profile = Histogram2D("beam_profile", 59, -500.0, 500.0, 59, -500.0, 500.0)
        self.depth_profile = Histogram1D("depth_profile", 48, 0.0, 48.0)
        self.range_primary = Histogram1D("range_primary", 100, 0.0, 1000.0)
        self.range_secondary = Histogram1D("range_secondary", 100, 0.0, 1000.0)
        self.total_charge_ma = Histogram1D("total_charge_ma", 100, 0.0, 5000.0)
        self.total_charge_sa = Histogram1D("total_charge_sa", 100, 0.0, 5000.0)
        self.charge_ratio_ma = Histogram1D("charge_ratio_ma", 50, 0.0, 2.0)
        self.charge_ratio_sa = Histogram1D("charge_ratio_sa", 50, 0.0, 2.0)
        self.chi2_density = Histogram2D("chi2_density", 20, 0.0, 1.0001, 30, 0.0, 3.0)

    def histograms(self):
        return [self.occupancy_xz, self.occupancy_yz, self.beam_profile, self.depth_profile,
                self.range_primary, self.range_secondary, self.total_charge_ma,
                self.total_charge_sa, self.charge_ratio_ma, self.charge_ratio_sa,
                self.chi2_density]

    def process_text(self, text):
        self.process(json.loads(text))

    def process(self, spill):
        if spill.get("daq_event_type") != "physics_event":
            return
        events = spill.get("recon_events")
        if events is None:
            raise ValueError("ReconEvents were NULL")
        for event in events:
            qxt_event = event.get("qxt_event")
            if qxt_event is not None:
                self._fill(qxt_event)
        self.spill_count += 1
        if self.spill_count % self.refresh_rate == 0:
            self._update()

    def _fill(self, event):
        mother = event.get("mother")
        if mother is None:
            return
        threshold = self.charge_threshold
        bars = self.number_of_bars
        depth = self.depth_profile
        for hit in mother.get("plane_hits") or ():
            plane = hit.get("plane") or 0
            charge = _number(hit, "charge")
            if not math.isnan(charge) and _saturating_truncate(charge) > threshold:
                depth.fill(plane)
            occupancy = self.occupancy_xz if (hit.get("orientation") or 0) == 0 else self.occupancy_yz
            for bar_hit in hit.get("bar_hits") or ():
                if not bar_hit.get("signal"):
                    continue
                # The channel wraps through unsigned 64 bits before the modulo.
                channel = (bar_hit.get("channel") or 0) % 2**64
                occupancy.fill(plane, channel % bars)
        if not mother.get("space_points"):
            return
        track = mother.get("track") or _NO_TRACK
        origin = track.get("origin") or _NO_TRACK
        self.beam_profile.fill(_number(origin, "x"), _number(origin, "y"))
        self.range_primary.fill(_number(track, "range"))
        daughter = event.get("daughter")
        if daughter is not None:
            self.range_secondary.fill(_number(daughter.get("track") or _NO_TRACK, "range"))
        self.total_charge_ma.fill(_number(mother, "total_charge_ma"))
        self.total_charge_sa.fill(_number(mother, "total_charge_sa"))
        self.charge_ratio_ma.fill(_number(mother, "charge_ratio_ma"))
        self.charge_ratio_sa.fill(_number(mother, "charge_ratio_sa"))
        self.chi2_density.fill(_number(mother, "plane_density"),
                               _chi2_coordinate(_number(track, "chi2")))

    def _update(self):
        primaries = self.range_primary.entries
        self.match_efficiency = self.range_secondary.entries / primaries if primaries else -1.0
        height = _chi2_coordinate(self.chi2_cut)
        h = self.chi2_density
        x_axis, y_axis = h.x_axis, h.y_axis
        x_width = (x_axis.high - x_axis.low) / x_axis.nbins
        y_width = (y_axis.high - y_axis.low) / y_axis.nbins
        mothers = 0
        for i in range(x_axis.nbins, 0, -1):
            if x_axis.low + (i - 0.5) * x_width < self.density_cut:
                break
            for j in range(1, y_axis.nbins + 1):
                if y_axis.low + (j - 0.5) * y_width > height:
                    break
                mothers = _saturating_truncate(mothers + h.contents[i + (x_axis.nbins + 2) * j])
        self.mother_fraction = mothers / h.entries if h.entries else -1.0
