"""The p-values behind the default thresholds of the data-quality checks.

    PYTHONPATH=<build>/python /usr/bin/python3 bench/quality_thresholds.py [--quick]

Runs the monitor in this process over generated runs: clean runs of several seeds against
references of other seeds (nothing differs but the statistics), and a run with each fault
kind at a moderate strength. Prints, per test and histogram, the smallest p-value that the
clean runs gave at any refresh in either view, how many evaluations fell below candidate
thresholds and the flags the built-in defaults raised; then, per fault, the smallest p-value
and the size of the difference of each canvas it turned bad at the end of the run; the flags
of a fault that starts mid-run, refresh by refresh; and the dispersion of each test over
independent clean pairs, from which the defaults' dispersion factors come.
"""

import argparse
import json
import math
import re
import statistics
import sys
import tempfile
from collections import defaultdict
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent / "monitor"))

from qxt_monitor.output.folder import OutputFolder  # noqa: E402
from qxt_monitor.quality.checks import BAD, WARNING, CheckSettings  # noqa: E402
from qxt_monitor.quality.reference import FinishedRun  # noqa: E402
from qxt_monitor.quality.run_quality import RunQuality  # noqa: E402
from qxt_monitor.run.monitor_run import MonitorRun  # noqa: E402
from qxt_monitor.run.reducer import DEFAULT_DATACARDS, Reducer  # noqa: E402
from qxt_monitor.sample.faults import FaultPlan  # noqa: E402
from qxt_monitor.sample.generator import generate_run  # noqa: E402

CANDIDATES = (1e-3, 1e-4, 1e-5, 1e-6, 1e-7)
FAULTS = {
    "dead-planes:20-23": ["dead-planes:20-23"],
    "hot-bar:11:45": ["hot-bar:11:45"],
    "hot-bar:20:30 (in the beam)": ["hot-bar:20:30"],
    "gain:0.7": ["gain:0.7"],
    "gain:1.3": ["gain:1.3"],
    "low-match:0.5": ["low-match:0.5"],
    "noisy:0.3": ["noisy:0.3"],
}


class Recorder:
    """Stands in for the consecutive-flag filter: keeps every raw evaluation, passes it on."""

    def __init__(self, inner):
        self.inner = inner
        self.evaluations = []

    def apply(self, checks):
        self.evaluations.append(list(checks))
        return self.inner.apply(checks)


def monitor(spills, folder, reference=None, settings=None, window=50):
    """One run through the monitor; returns (RunQuality, raw evaluations)."""
    out = OutputFolder(folder)
    out.path.mkdir(parents=True, exist_ok=True)
    quality = RunQuality(reference, settings or CheckSettings(), window)
    recorder = Recorder(quality._held)  # pylint: disable=protected-access
    quality._held = recorder  # pylint: disable=protected-access
    run = MonitorRun(Reducer(DEFAULT_DATACARDS), out, lambda text: None, quality)
    run.start()
    for number, spill in enumerate(spills, start=1):
        run.feed(number, json.dumps(spill).encode())
    run.finish()
    return quality, recorder.evaluations


def reference_run(seed, n_spills, events, folder):
    monitor(generate_run(n_spills, seed, events), folder)
    return FinishedRun.load(folder)


def clean_study(references, seeds, n_spills, events, scratch):
    """Lowest p-values, counts below the candidates, largest sizes, and the default flags raised."""
    lowest = defaultdict(lambda: 1.0)
    below = defaultdict(lambda: [0] * len(CANDIDATES))
    largest_size = defaultdict(float)
    raised = defaultdict(int)
    evaluations = 0
    for ref_index, reference in enumerate(references):
        for seed in seeds:
            quality, runs = monitor(generate_run(n_spills, seed, events),
                                    scratch / f"clean-{n_spills}-{ref_index}-{seed}", reference)
            for checks in runs:
                evaluations += 1
                for check in checks:
                    if check.p_value is None:
                        continue
                    key = (check.test, check.histogram)
                    lowest[key] = min(lowest[key], check.p_value)
                    for index, threshold in enumerate(CANDIDATES):
                        below[key][index] += check.p_value < threshold
                    largest_size[key] = max(largest_size[key], check.size)
            for line in (quality.folder / "quality.csv").read_text().splitlines()[1:]:
                for flag in line.split(",")[3:]:
                    raised[flag] += flag in (WARNING, BAD)
    return lowest, below, largest_size, evaluations, raised


def dispersion_study(pairs, n_spills, events, scratch):
    """How much more each test statistic varies between clean runs than independent entries allow.

    From the final evaluation of independent pairs of runs: for chi2, the mean of chi2 / ndf
    and the variance of chi2 / sqrt(2 ndf), both 1 for independent entries; for the
    Kolmogorov test, the mean of z^2 over its value for independent entries, pi^2 / 12. A
    histogram whose particles fill several bins at once scores above 1; the shares of p-values
    below 0.01 are those of the defaults, dispersion factors included.
    """
    chi2_means = defaultdict(list)
    chi2_scores = defaultdict(list)
    ks_scores = defaultdict(list)
    small = defaultdict(int)
    for pair in range(pairs):
        reference = reference_run(5000 + 2 * pair, n_spills, events, scratch / f"disp-ref-{pair}")
        _, runs = monitor(generate_run(n_spills, 5001 + 2 * pair, events), scratch / f"disp-run-{pair}",
                          reference)
        for check in runs[-1]:
            if check.view != "run" or check.p_value is None:
                continue
            small[(check.test, check.histogram)] += check.p_value < 0.01
            if check.test == "chi2":
                ndf = float(re.search(r"chi2/ndf = [-+.\de]+/(\d+)", check.reason).group(1))
                chi2_means[check.histogram].append(check.statistic / ndf)
                chi2_scores[check.histogram].append(check.statistic / math.sqrt(2 * ndf))
            elif check.test == "ks":
                ks_scores[check.histogram].append(check.statistic ** 2 / (math.pi ** 2 / 12))
    print(f"\n== dispersion: {pairs} independent pairs of {n_spills} spills ({events} events), final evaluation")
    print(f"{'histogram':18}{'chi2/ndf':>9}{'chi2 var':>9}{'ks z^2':>8}   share of p < 0.01: chi2, ks")
    for name in sorted(chi2_scores):
        mean = statistics.fmean(chi2_means[name])
        spread = statistics.pvariance(chi2_scores[name])
        ks_part = f"{statistics.fmean(ks_scores[name]):>8.2f}" if ks_scores.get(name) else f"{'-':>8}"
        print(f"{name:18}{mean:>9.2f}{spread:>9.2f}{ks_part}   {small[('chi2', name)] / pairs:.2f}, "
              f"{small[('ks', name)] / pairs:.2f}")


def _p(value):
    return "-" if value is None else ("0" if value == 0 else f"{value:.1e}")


def print_clean(lowest, below, sizes, evaluations, raised, title):
    print(f"\n== {title}: {evaluations} evaluations (run and window views, every refresh)")
    print(f"{'test':9}{'histogram':18}{'lowest p':>10}{'max size':>10}  "
          + "".join(f"{'<' + format(t, '.0e'):>8}" for t in CANDIDATES))
    for key in sorted(lowest):
        print(f"{key[0]:9}{key[1]:18}{_p(lowest[key]):>10}{sizes[key]:>10.3f}  "
              + "".join(f"{n:>8}" for n in below[key]))
    print(f"flags the defaults raised in these runs (canvas x refresh, both views): "
          f"{raised[WARNING]} warning, {raised[BAD]} bad")


def fault_study(reference, seed, n_spills, events, scratch):
    print(f"\n== faults: runs of {n_spills} spills ({events or '20-50'} events), final evaluation, run view")
    print(f"{'fault':28}{'canvas':19}{'lowest p':>10}{'test':>10}  flag (defaults)")
    for label, texts in FAULTS.items():
        spills = generate_run(n_spills, seed, events, faults=FaultPlan.parse(texts))
        quality, runs = monitor(spills, scratch / f"fault-{label.split()[0]}", reference)
        final = [c for c in runs[-1] if c.view == "run"]
        flags = quality.report.canvas_flags("run")
        by_canvas = defaultdict(list)
        for check in final:
            by_canvas[check.identifier].append(check)
        for identifier, checks in by_canvas.items():
            known = [c for c in checks if c.p_value is not None]
            worst = min(known, key=lambda c: c.p_value) if known else None
            if worst is None or worst.p_value > 1e-3:
                continue
            print(f"{label:28}{identifier:19}{_p(worst.p_value):>10}{worst.test:>10}  "
                  f"{flags.get(identifier)}  ({worst.histogram}, size {worst.size:.3f})")
        untouched = [i for i, f in flags.items() if f not in (BAD, WARNING)]
        print(f"{label:28}{'(others)':19}  not flagged: {', '.join(untouched)}")


def mid_run_study(reference, seed, n_spills, events, scratch, start, window):
    print(f"\n== dead-planes:20-23 from spill {start} of {n_spills}, window of {window} spills: "
          "the depth profile's flag per view at each refresh")
    plan = FaultPlan.parse([f"from:{start}", "dead-planes:20-23"])
    quality, _ = monitor(generate_run(n_spills, seed, events, faults=plan), scratch / "mid-run", reference,
                         window=window)
    table = (quality.folder / "quality.csv").read_text().splitlines()
    header = table[0].split(",")
    run_col, window_col = header.index("QXT_profile_z"), header.index("window_QXT_profile_z")
    for line in table[1:]:
        row = line.split(",")
        print(f"spill {row[0]:>4}: run {row[run_col]:8} window {row[window_col] or '-'}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--quick", action="store_true", help="fewer seeds")
    args = parser.parse_args()
    n_refs, n_seeds = (2, 3) if args.quick else (3, 6)
    with tempfile.TemporaryDirectory(prefix="qxt-thresholds-") as scratch_name:
        scratch = Path(scratch_name)
        configs = [("sample configuration: 200 spills of 20-50 events", 200, None),
                   ("test configuration: 60 spills of 30 events against 120", 60, 30)]
        for title, n_spills, events in configs:
            ref_spills = n_spills if events is None else 120
            references = [reference_run(1000 + i, ref_spills, events, scratch / f"ref-{n_spills}-{i}")
                          for i in range(n_refs)]
            seeds = [2000 + i for i in range(n_seeds)]
            print_clean(*clean_study(references, seeds, n_spills, events, scratch), title)
            fault_study(references[0], 3000, n_spills, events, scratch)
        mid_run_study(references[0], 3001, 108, 30, scratch, start=61, window=20)
        dispersion_study(12 if args.quick else 40, 40, 30, scratch)
    return 0


if __name__ == "__main__":
    sys.exit(main())
