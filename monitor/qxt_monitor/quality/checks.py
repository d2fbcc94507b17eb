"""Data-quality checks: a histogram or a summary figure against its reference.

Three tests, each giving a statistic, a p-value and a size of the difference:
  chi2      Gagunashvili's chi2 of two unweighted histograms (ROOT TH1::Chi2Test "UU"),
            over every cell with entries, under- and overflow included (a shift out of the
            axis range is a difference too); size: half the summed absolute difference of
            the two normalised histograms (the share of entries that would have to move).
  ks        the binned Kolmogorov test (ROOT TH1::KolmogorovTest), 1-D histograms only;
            size: the largest distance between the two cumulative distributions.
  interval  a fraction k/n against the reference's, each with its Wilson interval at z = 1:
            (f - f_ref) / sqrt(s^2 + s_ref^2) as a normal deviate; size: |f - f_ref|.

Both histogram tests assume independent entries. Where one particle fills several bins at
once (a row of hits in the occupancies, a hit per plane in the depth profile), the contents
vary more between runs than that, and a test's `dispersion` d (measured on clean runs,
bench/quality_thresholds.py) widens its null distribution: chi2 is compared with d times a
chi2 of ndf / d degrees of freedom (same mean, d times the variance), and the Kolmogorov z
is divided by sqrt(d), as if there were d times fewer entries.

A test is "bad" when p < bad_p and the size reaches min_size, "warning" when p < warning_p
and the size reaches min_size, "good" otherwise, and "unknown" when there are too few
entries on either side to say. Flags order good < unknown < warning < bad: a canvas is the
worst of its checks, the overall flag the worst of all.
"""

import copy
import json
import math
from dataclasses import dataclass, field

from qxt_monitor.canvas.figures import wilson_interval

GOOD, UNKNOWN, WARNING, BAD = "good", "unknown", "warning", "bad"
FLAG_ORDER = (GOOD, UNKNOWN, WARNING, BAD)
TESTS = ("chi2", "ks", "interval")
VIEWS = ("run", "window")

# Chosen from clean runs against references of other seeds and from the generator's faults
# (bench/quality_thresholds.py prints what they give); the README explains the choice.
DEFAULT_SETTINGS = {
    "chi2": {"warning_p": 1e-5, "bad_p": 1e-8, "min_size": 0.02, "dispersion": 1},
    "ks": {"warning_p": 1e-5, "bad_p": 1e-8, "min_size": 0.02, "dispersion": 1},
    "interval": {"warning_p": 1e-5, "bad_p": 1e-8, "min_size": 0.02},
    "min_entries": 200,
    "min_trials": 100,
    "pool_below": 10,
    "consecutive": 1,
    # A particle leaves a row of hits in the occupancies and a hit per plane in the depth profile.
    "histograms": {
        "occupancy_xz": {"chi2": {"dispersion": 5}},
        "occupancy_yz": {"chi2": {"dispersion": 5}},
        "depth_profile": {"ks": {"dispersion": 4}},
    },
}
_PER_HISTOGRAM_KEYS = ("chi2", "ks", "interval", "min_entries", "min_trials", "pool_below")


def flag_rank(flag):
    return FLAG_ORDER.index(flag)


def worst(flags, empty=UNKNOWN):
    """The worst of some flags; `empty` when there are none."""
    flags = list(flags)
    return max(flags, key=flag_rank) if flags else empty


def at_least(flag, level):
    return flag_rank(flag) >= flag_rank(level)


class NotEnoughData(ValueError):
    """A test that cannot say anything: too few entries or filled bins."""


@dataclass
class Outcome:
    statistic: float
    p_value: float
    size: float          # how different, whatever the statistics: see the module text
    detail: str          # the statistic as a shifter reads it


def _numerics():
    """numpy and scipy.special, imported when a test first runs: a run without a reference
    never needs them, and importing them costs about a fifth of a second."""
    import numpy  # pylint: disable=import-outside-toplevel
    from scipy import special  # pylint: disable=import-outside-toplevel
    return numpy, special


def _p_text(p_value):
    return f"p = {p_value:.2g}" if p_value >= 1e-300 else "p < 1e-300"


def pool_sparse_bins(n, m, pool_below):
    """The bins with entries, those with fewer than pool_below entries in both added into one."""
    np, _ = _numerics()
    used = (n + m) > 0
    sparse = used & ((n + m) < pool_below)
    kept = used & ~sparse
    if not sparse.any():
        return n[kept], m[kept]
    return np.append(n[kept], n[sparse].sum()), np.append(m[kept], m[sparse].sum())


def chi2_test(n, m, pool_below=0, dispersion=1.0):
    """Chi2 test that two unweighted histograms (any shape of arrays) share one shape.

    Bins with fewer than pool_below entries in the two histograms together are pooled into
    one bin: the chi2 approximation needs a few entries per bin. `dispersion`: see above.
    """
    np, special = _numerics()
    n = np.ravel(np.asarray(n, dtype=float))
    m = np.ravel(np.asarray(m, dtype=float))
    total_n, total_m = n.sum(), m.sum()
    if total_n <= 0 or total_m <= 0:
        raise NotEnoughData("a histogram is empty")
    n, m = pool_sparse_bins(n, m, pool_below)
    filled = n.size
    if filled < 2:
        raise NotEnoughData("fewer than two filled bins")
    chi2 = float(np.sum((total_m * n - total_n * m) ** 2 / (n + m)) / (total_n * total_m))
    ndf = filled - 1
    size = 0.5 * float(np.abs(n / total_n - m / total_m).sum())
    p_value = float(special.chdtrc(ndf / dispersion, chi2 / dispersion))     # the chi2 upper tail
    return Outcome(chi2, p_value, size, f"chi2/ndf = {chi2:.1f}/{ndf}{_dispersion_text(dispersion)}")


def _dispersion_text(dispersion):
    return f", dispersion {dispersion:g}" if dispersion != 1 else ""


def ks_test(n, m, dispersion=1.0):
    """Binned Kolmogorov test of two 1-D histograms over the same bins; `dispersion`: see above."""
    np, special = _numerics()
    n = np.asarray(n, dtype=float)
    m = np.asarray(m, dtype=float)
    total_n, total_m = n.sum(), m.sum()
    if total_n <= 0 or total_m <= 0:
        raise NotEnoughData("a histogram is empty")
    distance = float(np.max(np.abs(np.cumsum(n) / total_n - np.cumsum(m) / total_m)))
    z = distance * math.sqrt(total_n * total_m / (total_n + total_m))
    p_value = float(special.kolmogorov(z / math.sqrt(dispersion)))
    return Outcome(z, p_value, distance, f"D = {distance:.3f}, z = {z:.2f}{_dispersion_text(dispersion)}")


def fraction_test(k, n, k_ref, n_ref):
    """A fraction against its reference, each with its Wilson half-width at z = 1 as sigma."""
    if n <= 0 or n_ref <= 0:
        raise NotEnoughData("no trials")
    _, special = _numerics()
    low, high = wilson_interval(k, n)
    low_ref, high_ref = wilson_interval(k_ref, n_ref)
    sigma = math.hypot((high - low) / 2, (high_ref - low_ref) / 2)
    difference = k / n - k_ref / n_ref
    deviate = difference / sigma
    p_value = float(2 * special.ndtr(-abs(deviate)))                         # both normal tails
    return Outcome(deviate, p_value, abs(difference),
                      f"{k / n:.3f} against {k_ref / n_ref:.3f}, {deviate:+.1f} sigma")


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


def _check_limits(limits, where):
    for key in ("warning_p", "bad_p"):
        value = limits[key]
        if isinstance(value, bool) or not isinstance(value, (int, float)) or not 0 < value < 1:
            raise SettingsError(f"{where}.{key}: must be a number between 0 and 1, not {value!r}")
    if limits["bad_p"] > limits["warning_p"]:
        raise SettingsError(f"{where}: bad_p ({limits['bad_p']}) is above warning_p ({limits['warning_p']})")
    size = limits["min_size"]
    if isinstance(size, bool) or not isinstance(size, (int, float)) or not 0 <= size <= 1:
        raise SettingsError(f"{where}.min_size: must be a number from 0 to 1, not {size!r}")
    dispersion = limits.get("dispersion", 1)
    if isinstance(dispersion, bool) or not isinstance(dispersion, (int, float)) or not dispersion >= 1:
        raise SettingsError(f"{where}.dispersion: must be a number of at least 1, not {dispersion!r}")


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
        """Reads a checks file (JSON); raises OSError or SettingsError."""
        with open(path, "rb") as stream:
            try:
                overrides = json.load(stream)
            except ValueError as error:
                raise SettingsError(f"{path}: not JSON ({error})") from error
        return cls.from_overrides(overrides, where=str(path))

    def _validate(self, where):
        for test in TESTS:
            _check_limits(self.values[test], f"{where}.{test}")
        _check_count(self.values["min_entries"], f"{where}.min_entries", 1)
        _check_count(self.values["min_trials"], f"{where}.min_trials", 1)
        _check_count(self.values["pool_below"], f"{where}.pool_below", 0)
        _check_count(self.values["consecutive"], f"{where}.consecutive", 1)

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


def judge(result, limits):
    """The flag of a test result, and the reason a shifter reads."""
    significant = _p_text(result.p_value)
    size = f"difference {result.size:.1%}"
    if result.size >= limits["min_size"]:
        if result.p_value < limits["bad_p"]:
            return BAD, f"{significant} < {limits['bad_p']:g}, {size} ({result.detail})"
        if result.p_value < limits["warning_p"]:
            return WARNING, f"{significant} < {limits['warning_p']:g}, {size} ({result.detail})"
    elif result.p_value < limits["warning_p"]:
        return GOOD, (f"{significant}, but the {size} is below {limits['min_size']:.1%} "
                      f"({result.detail})")
    return GOOD, f"{significant} ({result.detail})"


@dataclass
class Check:
    """One test of one histogram or figure of one canvas, as status.json lists it."""
    identifier: str
    histogram: str
    test: str
    statistic: float
    p_value: float
    flag: str
    reason: str
    view: str = "run"
    size: float = None      # the size of the difference (not published: the reason gives it)

    def as_dict(self):
        return {"identifier": self.identifier, "histogram": self.histogram, "test": self.test,
                "statistic": _finite_or_none(self.statistic), "p_value": _finite_or_none(self.p_value),
                "flag": self.flag, "reason": self.reason, "view": self.view}


def _finite_or_none(value):
    return None if value is None or not math.isfinite(value) else value


def _run_test(test, run, identifier, name, settings, view):
    """One Check from a test function call; too little data gives an unknown flag."""
    try:
        result = run()
    except NotEnoughData as error:
        return Check(identifier, name, test, None, None, UNKNOWN, str(error), view)
    flag, reason = judge(result, settings.limits(test))
    return Check(identifier, name, test, result.statistic, result.p_value, flag, reason, view, result.size)


def _unknown_all(identifier, name, tests, reason, view):
    return [Check(identifier, name, test, None, None, UNKNOWN, reason, view) for test in tests]


def check_histogram(identifier, current, reference, settings, view="run"):
    """The chi2 (and for 1-D the Kolmogorov) checks of one histogram against its reference."""
    settings = settings.for_histogram(current.name)
    tests = ("chi2", "ks") if current.dimension == 1 else ("chi2",)
    if reference is None:
        return _unknown_all(identifier, current.name, tests, "no reference histogram", view)
    if not current.same_binning(reference):
        return _unknown_all(identifier, current.name, tests, "the binning differs from the reference", view)
    least = settings.values["min_entries"]
    for label, histogram in (("this run", current), ("the reference", reference)):
        if histogram.total() < least:
            return _unknown_all(identifier, current.name, tests,
                                f"{label} has {histogram.total():.0f} entries, fewer than {least}", view)
    functions = {
        "chi2": lambda n, m: chi2_test(n, m, settings.values["pool_below"], settings.limits("chi2")["dispersion"]),
        "ks": lambda n, m: ks_test(n, m, settings.limits("ks")["dispersion"]),
    }
    return [_run_test(test, lambda t=test: functions[t](current.cells, reference.cells),
                      identifier, current.name, settings, view) for test in tests]


def check_fraction(identifier, name, figure, reference, settings, view="run"):
    """The interval check of a summary figure (k of n) against the reference's."""
    settings = settings.for_histogram(name)
    if reference is None:
        return Check(identifier, name, "interval", None, None, UNKNOWN, "no reference figure", view)
    least = settings.values["min_trials"]
    for label, item in (("this run", figure), ("the reference", reference)):
        if item.n < least:
            return Check(identifier, name, "interval", None, None, UNKNOWN,
                         f"{label} has {item.n} trials, fewer than {least}", view)
    return _run_test("interval", lambda: fraction_test(figure.k, figure.n, reference.k, reference.n),
                     identifier, name, settings, view)


class ConsecutiveFlags:
    """Holds a warning or bad flag back until the condition held at N evaluations in a row.

    A check shows the worst level that its raw flag reached at each of the last N
    evaluations; the counts are kept per (view, canvas, histogram, test).
    """

    def __init__(self, needed):
        self.needed = needed
        self._streaks = {}

    def apply(self, checks):
        shown = []
        for check in checks:
            key = (check.view, check.identifier, check.histogram, check.test)
            streak = self._streaks.get(key, {})
            streak = {level: streak.get(level, 0) + 1 if at_least(check.flag, level) else 0
                      for level in (WARNING, BAD)}
            self._streaks[key] = streak
            shown.append(self._held_back(check, streak))
        return shown

    def _held_back(self, check, streak):
        if check.flag not in (WARNING, BAD):
            return check
        for level in (BAD, WARNING):
            if at_least(check.flag, level) and streak[level] >= self.needed:
                return check if level == check.flag else _with_flag(check, level, streak)
        return _with_flag(check, GOOD, streak)


def _with_flag(check, flag, streak):
    held = copy.copy(check)
    held.flag = flag
    times = streak[check.flag]
    held.reason = (f"{check.flag} at {times} refresh{'es' if times > 1 else ''} in a row, "
                   f"shown as {flag} until it persists: {check.reason}")
    return held


class QualityReport:
    """The checks of one evaluation, with the canvas and overall flags they give."""

    def __init__(self, checks=()):
        self.checks = list(checks)

    @property
    def overall(self):
        return worst(check.flag for check in self.checks)

    def canvas_flags(self, view):
        flags = {}
        for check in self.checks:
            if check.view == view:
                flags[check.identifier] = worst([check.flag, flags.get(check.identifier, GOOD)])
        return flags

    def as_status(self):
        return {"overall": self.overall, "checks": [check.as_dict() for check in self.checks],
                "canvas_flags": {view: self.canvas_flags(view) for view in VIEWS}}
