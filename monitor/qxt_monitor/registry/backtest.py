"""Backtesting check thresholds on the recorded runs before they go live.

Every current run version certified good or bad is checked again, from its bundle, against
the reference it was checked with (the reference run's bundle, or the copy of a reference
folder the bundle keeps), with the thresholds it was checked with and with new ones. A good
run that a check flags (warning or bad) is a false alarm of that check; a bad run that it
flags is caught. The evaluation is the run-long view at the end of the run, as `compare`
makes it.
"""

from collections import Counter
from dataclasses import dataclass, field

from qxt_monitor.quality.assessment import assess
from qxt_monitor.quality.checks import WARNING, at_least
from qxt_monitor.quality.settings import CheckSettings, SettingsError
from qxt_monitor.quality.reference import FinishedRun, UnusableRun
from qxt_monitor.quality.run_quality import reference_evidence
from qxt_monitor.registry import bundle as bundles
from qxt_monitor.registry.certification import BAD as CERTIFIED_BAD
from qxt_monitor.registry.certification import GOOD as CERTIFIED_GOOD

ANY_CHECK = "any check"


@dataclass
class CheckTally:
    good_flagged_in_use: int = 0
    good_flagged_new: int = 0
    bad_caught_in_use: int = 0
    bad_caught_new: int = 0


@dataclass
class Backtest:
    good_runs: int = 0
    bad_runs: int = 0
    checks: dict = field(default_factory=dict)          # {check name: CheckTally}
    thresholds: dict = field(default_factory=dict)      # {check name: (in use, new)} as text
    left_out: Counter = field(default_factory=Counter)  # {reason: runs}

    def as_dict(self):
        return {"good_runs": self.good_runs, "bad_runs": self.bad_runs,
                "checks": {name: vars(tally) | {"thresholds_in_use": self.thresholds.get(name, ("", ""))[0],
                                                "thresholds_new": self.thresholds.get(name, ("", ""))[1]}
                           for name, tally in self.checks.items()},
                "left_out": dict(self.left_out)}


def check_name(check):
    return f"{check.histogram} {check.test}"


def thresholds_text(settings, check):
    limits = settings.for_histogram(check.histogram).limits(check.test)
    text = f"warning_p {limits['warning_p']:g}, bad_p {limits['bad_p']:g}, min_size {limits['min_size']:g}"
    return text + (f", dispersion {limits['dispersion']:g}" if limits.get("dispersion", 1) != 1 else "")


def _flagged(checks):
    """{check name: flagged} of one evaluation, and whether any check flagged."""
    flagged = {}
    for check in checks:
        name = check_name(check)
        flagged[name] = flagged.get(name, False) or at_least(check.flag, WARNING)
    return flagged


def _settings_in_use(bundle_folder):
    values = bundles.read_json(bundle_folder / bundles.CHECKS)
    try:
        return CheckSettings.from_overrides(values, where=str(bundle_folder / bundles.CHECKS))
    except SettingsError:
        return CheckSettings(values)


class _References:
    """The reference runs, each read once however many runs were checked against it."""

    def __init__(self, registry):
        self.registry = registry
        self._loaded = {}

    def of(self, row, bundle_folder):
        """The FinishedRun a run was checked against; raises UnusableRun or OSError."""
        if row.reference_run_id is not None:
            key = ("run", row.reference_run_id)
            if key not in self._loaded:
                reference_row = self.registry.run_by_id(row.reference_run_id)
                self._loaded[key] = FinishedRun.load(self.registry.bundle_folder(reference_row) / bundles.OUTPUT)
            return self._loaded[key]
        return FinishedRun.load(bundle_folder / bundles.REFERENCE_COPY)


def backtest(registry, new_settings, first_run=None, last_run=None):
    """The Backtest of new_settings (CheckSettings) on the certified runs of a registry."""
    result = Backtest()
    references = _References(registry)
    low = first_run if first_run is not None else -(2 ** 62)
    high = last_run if last_run is not None else 2 ** 62
    for row in registry.current_runs(low, high):
        if row.certification not in (CERTIFIED_GOOD, CERTIFIED_BAD):
            continue
        if row.reference_sha256 is None:
            result.left_out["checked against no reference"] += 1
            continue
        folder = registry.bundle_folder(row)
        try:
            run = FinishedRun.load(folder / bundles.OUTPUT)
            reference = references.of(row, folder)
            in_use = _settings_in_use(folder)
        except (UnusableRun, OSError, ValueError) as error:
            reason = "not finished" if "not finished" in str(error) else "bundle unreadable"
            result.left_out[reason] += 1
            continue
        _tally(result, row.certification == CERTIFIED_GOOD, run, reference, in_use, new_settings)
    return result


def _tally(result, certified_good, run, reference, in_use, new_settings):
    figures, reference_figures = run.figures(), reference.figures()
    by_name = reference.canvases.by_name()
    evaluations = {}
    for label, settings in (("in_use", in_use), ("new", new_settings)):
        # As compare checks a finished run: with the reference's spread, datacards and spills.
        evidence, _ = reference_evidence(reference, settings, run.datacards)
        evidence.spills = run.physics_spills
        checks = assess(run.canvases.histograms, figures, by_name, reference_figures, settings, "run", evidence)
        evaluations[label] = _flagged(checks)
        for check in checks:
            name = check_name(check)
            in_use_text, new_text = result.thresholds.get(name, ("", ""))
            text = thresholds_text(settings, check)
            result.thresholds[name] = (text, new_text) if label == "in_use" else (in_use_text, text)
    if certified_good:
        result.good_runs += 1
    else:
        result.bad_runs += 1
    names = sorted(set(evaluations["in_use"]) | set(evaluations["new"]))
    for name in [*names, ANY_CHECK]:
        tally = result.checks.setdefault(name, CheckTally())
        in_use_flag = any(evaluations["in_use"].values()) if name == ANY_CHECK else evaluations["in_use"].get(name, False)
        new_flag = any(evaluations["new"].values()) if name == ANY_CHECK else evaluations["new"].get(name, False)
        if certified_good:
            tally.good_flagged_in_use += in_use_flag
            tally.good_flagged_new += new_flag
        else:
            tally.bad_caught_in_use += in_use_flag
            tally.bad_caught_new += new_flag


def report_lines(result, checks_file):
    """The backtest as a table for the terminal."""
    lines = [f"backtest of {checks_file} on {result.good_runs} runs certified good and {result.bad_runs} "
             "certified bad (the run-long view at each run's end, against its reference)"]
    if not result.checks:
        lines.append("no certified run with a reference to backtest")
    else:
        width = max(len(name) for name in result.checks)
        lines.append(f"{'check':<{width}}  {'false alarms (good runs flagged)':>32}  {'caught (bad runs flagged)':>26}")
        lines.append(f"{'':<{width}}  {'in use':>15}  {'new':>14}  {'in use':>12}  {'new':>11}")
        ordered = sorted(name for name in result.checks if name != ANY_CHECK) + [ANY_CHECK]
        for name in ordered:
            tally = result.checks[name]
            lines.append(f"{name:<{width}}  {_share(tally.good_flagged_in_use, result.good_runs):>15}  "
                         f"{_share(tally.good_flagged_new, result.good_runs):>14}  "
                         f"{_share(tally.bad_caught_in_use, result.bad_runs):>12}  "
                         f"{_share(tally.bad_caught_new, result.bad_runs):>11}")
        changed = [(name, texts) for name, texts in sorted(result.thresholds.items()) if texts[0] != texts[1]]
        lines.append("thresholds that differ from those in use:" if changed else
                     "the new thresholds are those in use for every check")
        for name, (in_use, new) in changed:
            lines.append(f"  {name}: {in_use}  ->  {new}")
    for reason, runs in sorted(result.left_out.items()):
        lines.append(f"left out: {runs} certified run{'s' if runs != 1 else ''} ({reason})")
    return lines


def _share(count, total):
    return f"{count}/{total}" if total else "-"

