"""The thresholds of the checks: built-in defaults, overridden by a JSON checks file.

The defaults were chosen by bench/quality_thresholds.py (docs/data-quality.md has its table).
What the checks need to know about a histogram is how it is filled: `entries_per_particle`
"one" (a particle puts one entry into it: the beam profile, the ranges, the charges and their
ratios, chi2 against density) or "many" (a row of hits in an occupancy, a hit per plane in the
depth profile). The first are tested as independent entries; the second take their null
distributions from the reference's spill-to-spill spread and are also tested cell by cell.
"""

import copy
import math
from dataclasses import dataclass, field

from qxt_monitor.canvas.figures import FIGURE_CANVASES
from qxt_monitor.canvas.names import HISTOGRAMS
from qxt_monitor.input_files import parse_json, read_regular_file

TESTS = ("chi2", "ks", "interval", "cells")
ONE, MANY = "one", "many"

DEFAULT_SETTINGS = {
    "chi2": {"warning_p": 1e-5, "bad_p": 1e-8, "min_size": 0.02, "dispersion": 1},
    "ks": {"warning_p": 1e-5, "bad_p": 1e-8, "min_size": 0.02, "dispersion": 1},
    "interval": {"warning_p": 1e-5, "bad_p": 1e-8, "min_size": 0.02},
    # A cell counts when its rate is 25% off the reference's.
    "cells": {"warning_p": 1e-5, "bad_p": 1e-8, "min_size": 0.25},
    "min_entries": 200,
    "min_trials": 100,
    "min_spills": 20,
    "min_blocks": 20,
    "min_expected": 5,
    "pool_below": 10,
    "consecutive": 1,
    "entries_per_particle": ONE,
    "histograms": {
        "occupancy_xz": {"entries_per_particle": MANY},
        "occupancy_yz": {"entries_per_particle": MANY},
        "depth_profile": {"entries_per_particle": MANY},
    },
}
# What `histograms` of a checks file may name: the reducer's histograms and the summary figures.
CHECKED_NAMES = HISTOGRAMS + tuple(FIGURE_CANVASES)
_PER_HISTOGRAM_KEYS = ("chi2", "ks", "interval", "cells", "min_entries", "min_trials", "min_spills",
                       "min_blocks", "min_expected", "pool_below", "entries_per_particle")


class SettingsError(ValueError):
    """A checks file that cannot be used."""


def _combine(base, overrides, where):
    """base with overrides applied; the limits of a test are merged member by member."""
    merged = copy.deepcopy(base)
    for key, value in overrides.items():
        if key in TESTS:
            if not isinstance(value, dict):
                raise SettingsError(f"{where}.{key}: must be an object")
            merged[key] = {**merged.get(key, {}), **value}
        else:
            merged[key] = value
    return merged


def _check_keys(overrides, known, where):
    if not isinstance(overrides, dict):
        raise SettingsError(f"{where}: must be a JSON object")
    for key in overrides:
        if key not in known:
            raise SettingsError(f"{where}: unknown key {key!r} (known: {', '.join(known)})")
    for test in TESTS:
        if not isinstance(overrides.get(test, {}), dict):
            raise SettingsError(f"{where}.{test}: must be an object")
        for key in overrides.get(test, {}):
            if key not in DEFAULT_SETTINGS[test]:
                raise SettingsError(f"{where}.{test}: unknown key {key!r} "
                                    f"(known: {', '.join(DEFAULT_SETTINGS[test])})")


def _is_number(value):
    return not isinstance(value, bool) and isinstance(value, (int, float)) and math.isfinite(value)


def _check_limits(limits, where):
    for key in ("warning_p", "bad_p"):
        value = limits[key]
        if not _is_number(value) or not 0 < value < 1:
            raise SettingsError(f"{where}.{key}: must be a number between 0 and 1, not {value!r}")
    if limits["bad_p"] > limits["warning_p"]:
        raise SettingsError(f"{where}: bad_p ({limits['bad_p']}) is above warning_p ({limits['warning_p']})")
    size = limits["min_size"]
    if not _is_number(size) or not 0 <= size <= 1:
        raise SettingsError(f"{where}.min_size: must be a number from 0 to 1, not {size!r}")
    dispersion = limits.get("dispersion", 1)
    if not _is_number(dispersion) or not dispersion >= 1:
        raise SettingsError(f"{where}.dispersion: must be a finite number of at least 1, not {dispersion!r}")


def _check_count(value, where, lowest):
    if isinstance(value, bool) or not isinstance(value, int) or value < lowest:
        raise SettingsError(f"{where}: must be an integer of at least {lowest}, not {value!r}")


@dataclass
class CheckSettings:
    """Thresholds of the checks: the defaults, overridden by a checks file."""
    values: dict = field(default_factory=lambda: copy.deepcopy(DEFAULT_SETTINGS))

    @classmethod
    def from_overrides(cls, overrides, where="checks"):
        """The defaults with a checks file's object applied; raises SettingsError."""
        _check_keys(overrides, list(DEFAULT_SETTINGS), where)
        general = {key: value for key, value in overrides.items() if key != "histograms"}
        values = _combine(DEFAULT_SETTINGS, general, where)
        histograms = overrides.get("histograms", {})
        if not isinstance(histograms, dict):
            raise SettingsError(f"{where}.histograms: must be an object of histogram names")
        for name, per_histogram in histograms.items():
            if name not in CHECKED_NAMES:
                raise SettingsError(f"{where}.histograms: unknown histogram {name!r} "
                                    f"(known: {', '.join(CHECKED_NAMES)})")
            _check_keys(per_histogram, _PER_HISTOGRAM_KEYS, f"{where}.histograms.{name}")
            values["histograms"][name] = _combine(values["histograms"].get(name, {}), per_histogram,
                                                  f"{where}.histograms.{name}")
        settings = cls(values)
        settings._validate(where)
        for name in values["histograms"]:
            settings.for_histogram(name)._validate(f"{where}.histograms.{name}")
        return settings

    @classmethod
    def load_or_defaults(cls, path):
        """The settings of a checks file, or the defaults when path is None."""
        return cls.load(path) if path else cls()

    @classmethod
    def load(cls, path):
        """Reads a checks file (JSON); raises SettingsError."""
        try:
            overrides = parse_json(read_regular_file(path))
        except OSError as error:
            raise SettingsError(f"cannot read the checks {path}: {error.strerror or error}") from error
        except ValueError as error:
            raise SettingsError(f"{path}: not JSON ({error})") from error
        return cls.from_overrides(overrides, where=str(path))

    def _validate(self, where):
        for test in TESTS:
            _check_limits(self.values[test], f"{where}.{test}")
        for key, lowest in (("min_entries", 1), ("min_trials", 1), ("min_spills", 1), ("min_blocks", 3),
                            ("pool_below", 0), ("consecutive", 1)):
            _check_count(self.values[key], f"{where}.{key}", lowest)
        expected = self.values["min_expected"]
        if not _is_number(expected) or expected < 0:
            raise SettingsError(f"{where}.min_expected: must be a number of at least 0, not {expected!r}")
        if self.values["entries_per_particle"] not in (ONE, MANY):
            raise SettingsError(f"{where}.entries_per_particle: must be {ONE!r} or {MANY!r}, "
                                f"not {self.values['entries_per_particle']!r}")

    def for_histogram(self, name):
        """The settings with the overrides of one histogram (or summary figure) applied."""
        overrides = self.values["histograms"].get(name)
        if not overrides:
            return self
        values = _combine(self.values, overrides, f"histograms.{name}")
        values["histograms"] = {}
        return CheckSettings(values)

    def limits(self, test):
        return self.values[test]

    @property
    def consecutive(self):
        return self.values["consecutive"]

    @property
    def many_entries_per_particle(self):
        return self.values["entries_per_particle"] == MANY
