"""Data-quality checks: a histogram or a summary figure against its reference, and their flags.

Each histogram gets the chi2 test, a 1-D one also the Kolmogorov test, and one whose
particles fill many cells (settings.py) also the per-cell test; a summary figure gets the
interval test (statistics.py, cells.py). A test is "bad" when p < bad_p and the size of the
difference reaches min_size, "warning" when p < warning_p and the size reaches min_size,
"good" otherwise. It is "unknown" while it cannot decide: no reference, another binning, a
reference made with datacards that change the histogram, fewer than min_spills physics
spills or min_entries entries on either side, or (for a test whose null distribution comes
from the reference's spill-to-spill spread) a reference without min_blocks spill blocks.
Flags order good < unknown < warning < bad: a canvas is the worst of its checks, the overall
flag the worst of all.

A check's reason starts with its headline, what and where in a shifter's words
(headlines.py), and gives the statistics after it. `spills_needed` says, for a check of the
run-long view that is unknown for want of data or good but near its warning threshold, how
many more physics spills it would take to decide, if the run goes on as it has so far.
"""

import copy
import math
from dataclasses import dataclass, field

from qxt_monitor.quality.cells import cell_test
from qxt_monitor.quality.headlines import (LIKE_THE_REFERENCE, cells_headline, fraction_headline,
                                           shape_headline)
from qxt_monitor.quality.spread import NotEnoughBlocks
# The settings live in settings.py; code written against this module's names still finds them.
from qxt_monitor.quality.settings import CheckSettings, SettingsError  # noqa: F401  pylint: disable=unused-import
from qxt_monitor.quality.statistics import NotEnoughData, chi2_test, fraction_test, ks_test, p_text

GOOD, UNKNOWN, WARNING, BAD = "good", "unknown", "warning", "bad"
FLAG_ORDER = (GOOD, UNKNOWN, WARNING, BAD)
VIEWS = ("run", "window")
# A good check whose p-value is within this factor of the warning threshold is near it.
NEAR_THRESHOLD = 100
# How far ahead spills_needed looks: at most this many times the spills seen so far.
LOOK_AHEAD = 100


def flag_rank(flag):
    return FLAG_ORDER.index(flag)


def worst(flags, empty=UNKNOWN):
    """The worst of some flags; `empty` when there are none."""
    flags = list(flags)
    return max(flags, key=flag_rank) if flags else empty


def at_least(flag, level):
    return flag_rank(flag) >= flag_rank(level)


@dataclass
class Evidence:
    """What the checks of one view know besides the histograms themselves."""
    spills: int = None                  # physics spills the view holds (None: not counted)
    reference_spills: int = None        # physics spills of the reference run
    grows: bool = False                 # further spills add to this view (the run-long one)
    spreads: dict = field(default_factory=dict)      # {histogram name: spread.SpreadNull}
    no_spread: str = "the reference has no spill blocks"
    incomparable: dict = field(default_factory=dict)  # {histogram or figure name: why not}
    what: str = "this run"              # the view's data in a reason: "this run", "the window"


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
    headline: str = None    # the reason's first part, in a shifter's words
    spills_needed: int = None

    def as_dict(self):
        return {"identifier": self.identifier, "histogram": self.histogram, "test": self.test,
                "statistic": _finite_or_none(self.statistic), "p_value": _finite_or_none(self.p_value),
                "flag": self.flag, "reason": self.reason, "headline": self.headline or self.reason,
                "spills_needed": self.spills_needed, "view": self.view}


def _finite_or_none(value):
    return None if value is None or not math.isfinite(value) else value


def judge(result, limits):
    """The flag of a test result."""
    if result.size >= limits["min_size"]:
        if result.p_value < limits["bad_p"]:
            return BAD
        if result.p_value < limits["warning_p"]:
            return WARNING
    return GOOD


def _statistics(test, result, flag, limits):
    """The reason's part after the headline: the statistic, the p-value once, the size."""
    parts = [result.detail, p_text(result.p_value)]
    if flag in (BAD, WARNING):
        parts.append(f"{flag} below {limits[f'{flag}_p']:g}")
    if test in ("chi2", "ks"):
        parts.append(f"difference {result.size:.1%}")
    elif test == "interval":
        parts.append(f"difference {result.size:.3f}")
    return ", ".join(parts)


def _held_by_size(test, result, limits):
    """The headline of a difference that is significant but smaller than counts."""
    if test == "interval":
        return (f"differs from the reference by {result.size:.3f}, "
                f"under the {limits['min_size']:g} that counts")
    return f"differs from the reference by {result.size:.1%}, under the {limits['min_size']:.0%} that counts"


def _decided(identifier, name, test, result, settings, view, headline, needed):
    """A Check from a test's Outcome: its flag, headline and reason."""
    limits = settings.limits(test)
    flag = judge(result, limits)
    if flag == GOOD and result.p_value < limits["warning_p"] and result.size < limits["min_size"]:
        headline = _held_by_size(test, result, limits)
    elif flag == GOOD and test != "interval":
        headline = LIKE_THE_REFERENCE
    else:
        headline = headline()       # a figure always says where it stands
    reason = f"{headline} ({_statistics(test, result, flag, limits)})"
    return Check(identifier, name, test, result.statistic, result.p_value, flag, reason, view, result.size,
                 headline, needed(result, limits) if flag == GOOD else None)


def _unknown(identifier, name, test, reason, view, needed=None):
    return Check(identifier, name, test, None, None, UNKNOWN, reason, view, headline=reason, spills_needed=needed)


# ---------------------------------------------------------------------------------------------
# How many more spills a check needs

def _more_entries(entries, wanted, spills):
    """Further spills until `entries` (seen in `spills`) reach `wanted` at the same rate."""
    if entries >= wanted:
        return 0
    if not spills or entries <= 0:
        return None
    return math.ceil((wanted - entries) * spills / entries)


def _growth(spills, entries, reference_entries, extra):
    """How much the evidence against the reference grows with `extra` further spills: the
    ratio of the effective sizes N M / (N + M) then and now."""
    later = entries * (spills + extra) / spills
    return later / entries * (entries + reference_entries) / (later + reference_entries)


def near_threshold_spills(result, limits, spills, entries, reference_entries):
    """Further spills after which a good check would reach its warning threshold if its
    difference stays as it is; None when it is not near it or never would."""
    if not spills or entries <= 0 or result.p_of is None:
        return None
    if not result.p_value < limits["warning_p"] * NEAR_THRESHOLD or result.size < limits["min_size"]:
        return None
    strength = result.strength
    if strength is None or not math.isfinite(strength):
        return None

    def p_after(extra):
        scale = _growth(spills, entries, reference_entries, extra)
        if result.growth == "linear":
            return result.p_of(result.null_mean + (strength - result.null_mean) * scale)
        return result.p_of(strength * math.sqrt(scale))

    furthest = LOOK_AHEAD * spills
    if p_after(furthest) >= limits["warning_p"]:
        return None
    low, high = 0, furthest
    while high - low > 1:
        middle = (low + high) // 2
        if p_after(middle) < limits["warning_p"]:
            high = middle
        else:
            low = middle
    return high


def _enough_spills(evidence, settings):
    """None when both sides hold min_spills physics spills, else (reason, spills needed)."""
    least = settings.values["min_spills"]
    if evidence.spills is not None and evidence.spills < least:
        return (f"not enough data yet: {evidence.what} has {evidence.spills} physics spills of the {least} needed",
                least - evidence.spills if evidence.grows else None)
    if evidence.reference_spills is not None and evidence.reference_spills < least:
        return f"the reference has {evidence.reference_spills} physics spills, fewer than {least}", None
    return None


# ---------------------------------------------------------------------------------------------
# The checks

def check_histogram(identifier, current, reference, settings, view="run", evidence=None):
    """The checks of one histogram against its reference: chi2, for 1-D the Kolmogorov test,
    and for one whose particles fill many cells the per-cell test."""
    evidence = evidence or Evidence()
    name = current.name
    settings = settings.for_histogram(name)
    many = settings.many_entries_per_particle
    tests = (("chi2", "ks") if current.dimension == 1 else ("chi2",)) + (("cells",) if many else ())
    early = _not_decidable(current, reference, settings, evidence)
    if early is not None:
        reason, needed = early
        return [_unknown(identifier, name, test, reason, view, needed) for test in tests]
    spread = None
    if many:
        spread = evidence.spreads.get(name)
        least = settings.values["min_blocks"]
        if spread is None or spread.count < least:
            why = (evidence.no_spread if spread is None else
                   f"the reference's {spread.count} spill blocks are too few to measure its spill-to-spill "
                   f"spread ({least} needed)")
            checks = [_unknown(identifier, name, test, f"cannot tell yet: {why}", view)
                      for test in tests if test != "cells"]
            return checks + [_check_cells(identifier, current, reference, settings, view, evidence)]
    checks = []
    for test in tests:
        if test == "cells":
            checks.append(_check_cells(identifier, current, reference, settings, view, evidence))
        else:
            checks.append(_check_shape(identifier, test, current, reference, settings, view, evidence, spread))
    return checks


def _not_decidable(current, reference, settings, evidence):
    """(reason, spills needed) when no test of the histogram can decide, else None."""
    if reference is None:
        return "no reference histogram", None
    if not current.same_binning(reference):
        return "the binning differs from the reference", None
    if current.name in evidence.incomparable:
        return evidence.incomparable[current.name], None
    spills = _enough_spills(evidence, settings)
    if spills is not None:
        return spills
    least = settings.values["min_entries"]
    if current.total() < least:
        needed = _more_entries(current.total(), least, evidence.spills) if evidence.grows else None
        return f"not enough data yet: {evidence.what} has {current.total():.0f} entries of the {least} needed", needed
    if reference.total() < least:
        return f"the reference has {reference.total():.0f} entries, fewer than {least}", None
    return None


def _needed_for(evidence, entries, reference_entries):
    def needed(result, limits):
        if not evidence.grows:
            return None
        return near_threshold_spills(result, limits, evidence.spills, entries, reference_entries)
    return needed


def _check_shape(identifier, test, current, reference, settings, view, evidence, spread):
    n, m = current.cells, reference.cells
    try:
        if test == "chi2":
            result = chi2_test(n, m, settings.values["min_expected"], spread,
                               settings.limits("chi2")["dispersion"])
        elif spread is not None:
            result = ks_test(n, m, spread.ks_dispersion(), "dispersion from the reference's spread")
        else:
            result = ks_test(n, m, settings.limits("ks")["dispersion"])
    except (NotEnoughData, NotEnoughBlocks) as error:
        return _unknown(identifier, current.name, test, f"cannot tell: {error}", view)
    return _decided(identifier, current.name, test, result, settings, view,
                    lambda: shape_headline(current, reference, settings.values["min_expected"]),
                    _needed_for(evidence, current.total(), reference.total()))


def _check_cells(identifier, current, reference, settings, view, evidence):
    limits = settings.limits("cells")
    try:
        result = cell_test(current.cells, reference.cells, limits["min_size"], limits["warning_p"])
    except NotEnoughData as error:
        return _unknown(identifier, current.name, "cells", f"cannot tell: {error}", view)
    return _decided(identifier, current.name, "cells", result, settings, view,
                    lambda: cells_headline(current, reference, result.cells),
                    _needed_for(evidence, current.total(), reference.total()))


def check_fraction(identifier, name, figure, reference, settings, view="run", evidence=None):
    """The interval check of a summary figure (k of n) against the reference's."""
    evidence = evidence or Evidence()
    settings = settings.for_histogram(name)
    if reference is None:
        return _unknown(identifier, name, "interval", "no reference figure", view)
    if name in evidence.incomparable:
        return _unknown(identifier, name, "interval", evidence.incomparable[name], view)
    early = _enough_spills(evidence, settings)
    if early is not None:
        reason, needed = early
        return _unknown(identifier, name, "interval", reason, view, needed)
    least = settings.values["min_trials"]
    if figure.n < least:
        needed = _more_entries(figure.n, least, evidence.spills) if evidence.grows else None
        return _unknown(identifier, name, "interval",
                        f"not enough data yet: {evidence.what} has {figure.n} trials of the {least} needed", view, needed)
    if reference.n < least:
        return _unknown(identifier, name, "interval", f"the reference has {reference.n} trials, fewer than {least}",
                        view)
    try:
        result = fraction_test(figure.k, figure.n, reference.k, reference.n)
    except NotEnoughData as error:
        return _unknown(identifier, name, "interval", f"cannot tell: {error}", view)
    low, high = reference.interval()
    headline = fraction_headline(name, figure.value, reference.value, (high - low) / 2)
    return _decided(identifier, name, "interval", result, settings, view, lambda: headline,
                    _needed_for(evidence, figure.n, reference.n))


# ---------------------------------------------------------------------------------------------
# Flags over refreshes and canvases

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
                return check if level == check.flag else _with_flag(check, level, streak, self.needed)
        return _with_flag(check, GOOD, streak, self.needed)


def _with_flag(check, flag, streak, needed):
    held = copy.copy(check)
    held.flag = flag
    times = streak[check.flag]
    statistics = check.reason[len(check.headline) + 2:-1] if check.headline and check.reason.startswith(
        check.headline) else check.reason
    held.reason = (f"{check.headline}, shown as {flag} until it holds at {needed} refreshes in a row "
                   f"({check.flag} at {times} so far; {statistics})")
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
