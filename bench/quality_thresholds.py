"""Calibration of the data-quality checks: how often clean runs are flagged, and how soon faults are.

    PYTHONPATH=<build>/python /usr/bin/python3 bench/quality_thresholds.py [--jobs 6] [--quick]

Clean runs of many seeds against a reference of another seed, for every pair of run and
reference lengths (50, 200 and 1000 spills by default): the share of runs flagged warning or
bad at the end and at any refresh, per check and in all, and how the final p-values of each
check spread (about 1 in 100 below 0.01 when its null distribution is right). Then a run of
each fault of a table, started mid-run, for several seeds: how often the fault is flagged on
the canvases it touches (at the end and at any refresh), how many faulty physics spills it
took to the first warning or bad in each view, and whether a canvas it does not touch was
flagged. Last, clean runs against references made with other datacards.

Each seed's spills are generated once and processed once: the runs of 50 and 200 spills are
the first spills of the run of 1000 (the generator makes the same spills whatever the
length), so one reducer feeds one RunQuality per pair of lengths, each refreshed and finished
as a run of its length would be. The references are made by `qxt-monitor run`.
"""

import argparse
import concurrent.futures
import json
import multiprocessing
import os
import statistics
import subprocess
import sys
import tempfile
import time
from collections import defaultdict
from pathlib import Path

HERE = Path(__file__).resolve().parent
MONITOR = HERE.parent / "monitor"
sys.path.insert(0, str(MONITOR))

from qxt_monitor.canvas.document import parse_canvas  # noqa: E402
from qxt_monitor.canvas.live import LiveCanvases  # noqa: E402
from qxt_monitor.quality.checks import BAD, UNKNOWN, WARNING, at_least  # noqa: E402
from qxt_monitor.quality.settings import CheckSettings  # noqa: E402
from qxt_monitor.quality.reference import FinishedRun  # noqa: E402
from qxt_monitor.quality.run_quality import RunQuality  # noqa: E402
from qxt_monitor.run.reducer import DEFAULT_DATACARDS, PHYSICS_EVENT, Reducer, with_event_type  # noqa: E402
from qxt_monitor.sample.faults import FaultPlan  # noqa: E402
from qxt_monitor.sample.generator import generate_run, spill_line, with_faults  # noqa: E402

REFERENCE_SEED = 21
LENGTHS = (50, 200, 1000)
WINDOW = 50

OCC_XZ, OCC_YZ, DEPTH = "QXT_occupancy_xz", "QXT_occupancy_yz", "QXT_profile_z"
RANGE, CHARGE = "QXT_range", "QXT_total_charge"
# A fault, and the canvases it touches: it should be flagged there and nowhere else.
# Plane 20 is an xz plane in the middle of the beam's stopping region, bar 30 the beam's
# centre (it fires in about a quarter of the events anyway); plane 40 is reached by few
# particles (0.6% of the depth profile's entries); bar 45 of plane 11 lies outside the beam.
FAULTS = [
    ("dead-planes:20-23", {OCC_XZ, OCC_YZ, DEPTH}),
    ("dead-planes:20-21", {OCC_XZ, OCC_YZ, DEPTH}),
    ("dead-planes:10", {OCC_XZ, DEPTH}),
    ("dead-planes:40", {OCC_XZ, DEPTH}),
    ("hot-bar:11:45", {OCC_YZ}),
    ("hot-bar:11:45:0.1", {OCC_YZ}),
    ("hot-bar:11:45:0.03", {OCC_YZ}),
    ("hot-bar:11:45:0.01", {OCC_YZ}),
    ("hot-bar:20:30:0.3", {OCC_XZ}),
    ("hot-bar:20:30:0.1", {OCC_XZ}),
    ("hot-bar:20:30:0.03", {OCC_XZ}),
    ("hot-bar:20:30:0.01", {OCC_XZ}),
    ("gain:0.7", {CHARGE, DEPTH}),
    ("gain:0.9", {CHARGE, DEPTH}),
    ("gain:0.95", {CHARGE, DEPTH}),
    ("gain:1.1", {CHARGE, DEPTH}),
    ("gain:1.3", {CHARGE, DEPTH}),
    ("low-match:0.5", {RANGE}),
    ("low-match:0.7", {RANGE}),
    ("low-match:0.9", {RANGE}),
    ("noisy:0.3", {OCC_XZ, OCC_YZ}),
    ("noisy:0.1", {OCC_XZ, OCC_YZ}),
    ("noisy:0.03", {OCC_XZ, OCC_YZ}),
]
FAULT_START = 201              # the spill at which the faults start
FAULT_RUN = 1000               # spills of a faulty run, checked against the reference of as many

# References made with other datacards than the runs' (the defaults), at 200 spills.
OTHER_DATACARDS = {
    "QXTchargeThreshold 20": {"QXTchargeThreshold": 20},
    "QXTnumberOfBars 30": {"QXTnumberOfBars": 30},
}
OTHER_DATACARDS_LENGTH = 200


def alarming(flag):
    return at_least(flag, WARNING)


# ---------------------------------------------------------------------------------------------
# Making references with the command itself

def monitor_environment():
    """The environment `qxt-monitor run` needs: this process's extension modules and package."""
    import _ReduceCppQXTPlot  # pylint: disable=import-outside-toplevel
    build_python = Path(_ReduceCppQXTPlot.__file__).resolve().parent
    env = dict(os.environ)
    env["PYTHONPATH"] = os.pathsep.join([str(build_python), str(MONITOR)])
    return env


def make_reference(lines, folder, datacards=None):
    """Runs `qxt-monitor run` over the lines into folder; returns the folder."""
    folder = Path(folder)
    folder.mkdir(parents=True, exist_ok=True)
    spills = folder.with_suffix(".jsonl")
    spills.write_bytes(b"".join(line + b"\n" for line in lines))
    command = [sys.executable, "-m", "qxt_monitor", "run", str(spills), "--out", str(folder / "out"),
               "--no-png", "-q", "--jobs", "1"]
    if datacards:
        cards = folder.with_suffix(".datacards.json")
        cards.write_text(json.dumps(datacards))
        command += ["--datacards", str(cards)]
    subprocess.run(command, check=True, env=monitor_environment(), stdout=subprocess.DEVNULL)
    spills.unlink()
    return folder / "out"


# ---------------------------------------------------------------------------------------------
# One reducer pass feeding the checks of several runs

class Plan:
    """The checks of one run of `length` spills against one reference, fed along a longer run."""

    def __init__(self, key, length, reference, settings, window):
        self.key = key
        self.length = length
        self.quality = RunQuality(reference, settings, window)
        # The window's canvases are output, not checks: not drawing the reference on them
        # saves most of the time.
        self.quality._checked_window = lambda *args: None  # pylint: disable=protected-access
        self.evaluations = []           # (physics spills, faulty physics spills, [check tuple])
        self._last_report = None

    def record(self, physics_spills, faulty_spills):
        report = self.quality.report
        if report is self._last_report:
            return
        self._last_report = report
        self.evaluations.append((physics_spills, faulty_spills,
                                 [(c.view, c.identifier, c.histogram, c.test, c.flag, c.p_value, c.reason)
                                  for c in report.checks]))


def check_along(lines, plans, onset=None, datacards=None):
    """Processes the spill lines once, refreshing and finishing each plan as its run would be."""
    reducer = Reducer(datacards or DEFAULT_DATACARDS)
    import qxt_decode  # pylint: disable=import-outside-toplevel
    image = reducer.initial_image
    # The canvases' shape is read once from their JSON, their contents live, as a run does.
    canvases_now = LiveCanvases(image.canvases(), {identifier: parse_canvas(text)
                                                   for identifier, text in image.canvas_texts()})
    empty = canvases_now.read()
    for plan in plans:
        plan.quality.start(empty, reducer.datacards)
    seen_updates = reducer.repaint_count()
    physics = faulty = 0
    live = sorted(plans, key=lambda plan: plan.length)
    for number, line in enumerate(lines, start=1):
        if not live:
            break
        data, event_type = with_event_type(qxt_decode.spill_from_json(line))
        image = reducer.process(data)
        if event_type == PHYSICS_EVENT:
            physics += 1
            faulty += onset is not None and image.spill_number >= onset
            for plan in live:
                plan.quality.note_physics_spill(image.spill_number)
        canvases = None
        if reducer.repaint_count() > seen_updates:
            seen_updates = reducer.repaint_count()
            canvases = canvases_now.read()
            for plan in live:
                plan.quality.refresh(physics, image.spill_number, canvases)
                plan.record(physics, faulty)
        while live and live[0].length == number:
            plan = live.pop(0)
            final = canvases_now.read()
            plan.quality.finish(physics, image.spill_number, final)
            plan.record(physics, faulty)
    reducer.death()


# ---------------------------------------------------------------------------------------------
# What one run's evaluations say

def clean_summary(evaluations):
    """{check key: [flagged at the end, flagged at some evaluation, final p, final flag]} and the
    run's own two flags; a check key is (view, canvas, histogram, test)."""
    checks = {}
    for index, (_physics, _faulty, evaluation) in enumerate(evaluations):
        final = index == len(evaluations) - 1
        for view, identifier, histogram, test, flag, p_value, _reason in evaluation:
            entry = checks.setdefault((view, identifier, histogram, test), [False, False, None, None])
            entry[1] = entry[1] or alarming(flag)
            if final:
                entry[0], entry[2], entry[3] = alarming(flag), p_value, flag
    return {"checks": checks,
            "flagged_end": any(entry[0] for entry in checks.values()),
            "flagged_any": any(entry[1] for entry in checks.values()),
            "first_flag": next((physics for physics, _, evaluation in evaluations
                                if any(alarming(check[4]) for check in evaluation)), None)}


def fault_summary(evaluations, touched):
    """Per view: flagged on a touched canvas at the end, at any refresh, the faulty physics spills
    to the first flag there, and the untouched canvases flagged at some refresh."""
    summary = {}
    for view in ("run", "window"):
        first = None
        untouched = set()
        end = False
        for index, (_physics, faulty, evaluation) in enumerate(evaluations):
            flagged = {check[1] for check in evaluation if check[0] == view and alarming(check[4])}
            if flagged & touched and first is None:
                first = faulty
            untouched |= flagged - touched
            if index == len(evaluations) - 1:
                end = bool(flagged & touched)
        summary[view] = {"end": end, "first": first, "untouched": sorted(untouched)}
    return summary


# ---------------------------------------------------------------------------------------------
# The tasks, one per seed (each generates its run once)

def seed_lines(seed, n_spills):
    return [spill_line(spill).encode() for spill in generate_run(n_spills, seed)]


def clean_task(seed, references, other_references, lengths, window):
    lines = seed_lines(seed, max(lengths))
    plans = []
    for run_length in lengths:
        for ref_length, reference in references.items():
            plans.append(Plan((run_length, ref_length), run_length, FinishedRun.load(reference),
                              CheckSettings(), window))
    for label, reference in other_references.items():
        plans.append(Plan(label, OTHER_DATACARDS_LENGTH, FinishedRun.load(reference), CheckSettings(), window))
    check_along(lines, plans)
    summaries = {}
    for plan in plans:
        summaries[plan.key] = clean_summary(plan.evaluations)
        if isinstance(plan.key, str):
            summaries[plan.key]["final_reasons"] = {
                (check[0], check[1], check[2], check[3]): (check[4], check[6])
                for check in plan.evaluations[-1][2]}
    return "clean", seed, summaries


def fault_task(seed, reference, faults, window):
    clean = list(generate_run(FAULT_RUN, seed))
    results = {}
    for label, touched in faults:
        plan_faults = FaultPlan.parse([f"from:{FAULT_START}", *label.split("+")])
        lines = [spill_line(spill).encode()
                 for spill in with_faults((json.loads(json.dumps(s)) for s in clean), seed, plan_faults)]
        plan = Plan(label, FAULT_RUN, FinishedRun.load(reference), CheckSettings(), window)
        check_along(lines, [plan], onset=FAULT_START)
        results[label] = fault_summary(plan.evaluations, touched)
    return "faults", seed, results


# ---------------------------------------------------------------------------------------------
# Tables

def _count(flags):
    return sum(bool(flag) for flag in flags)


def print_clean(clean, lengths, seeds):
    n = len(seeds)
    pairs = [(r, f) for r in lengths for f in lengths]
    print(f"\n== clean runs: seeds {seeds[0]}-{seeds[-1]} ({n}) against seed {REFERENCE_SEED}, "
          f"window {WINDOW}: runs flagged warning or bad")
    print(f"{'run/ref':>10}{'at the end':>12}{'at a refresh':>14}{'per 100':>9}   first flag (physics spills)")
    for pair in pairs:
        runs = [clean[seed][pair] for seed in seeds]
        end, anywhere = _count(r["flagged_end"] for r in runs), _count(r["flagged_any"] for r in runs)
        firsts = sorted(r["first_flag"] for r in runs if r["first_flag"] is not None)
        print(f"{pair[0]:>5}/{pair[1]:<4}{end:>7} of {n:<3}{anywhere:>7} of {n:<3}{100 * anywhere / n:>7.1f}"
              f"   {', '.join(map(str, firsts[:12]))}{' ...' if len(firsts) > 12 else ''}")
    total_end = sum(_count(clean[seed][pair]["flagged_end"] for seed in seeds) for pair in pairs)
    print(f"{'all':>10}{total_end:>7} of {n * len(pairs)} at the end")

    keys = sorted({key for seed in seeds for pair in pairs for key in clean[seed][pair]["checks"]})
    print("\n== per check: clean runs flagged at any refresh, for each pair of lengths "
          f"(run/ref: {' '.join(f'{r}/{f}' for r, f in pairs)}); at the end in brackets when any")
    for key in keys:
        anywhere = [_count(clean[seed][pair]["checks"].get(key, [0, 0])[1] for seed in seeds) for pair in pairs]
        end = sum(_count(clean[seed][pair]["checks"].get(key, [0])[0] for seed in seeds) for pair in pairs)
        if any(anywhere) or end:
            print(f"  {key[0]:6} {key[2]:16} {key[3]:9}" + "".join(f"{a:>5}" for a in anywhere)
                  + (f"   [{end}]" if end else ""))

    print(f"\n== per check: final p-values of the clean runs below 0.01 and 0.001, of {n} runs per pair "
          f"(0.6 and 0.06 expected), for each pair as above; share unknown at the end")
    for key in keys:
        below, below3, unknown, known = [], [], 0, 0
        for pair in pairs:
            finals = [clean[seed][pair]["checks"].get(key, [0, 0, None, None]) for seed in seeds]
            ps = [entry[2] for entry in finals if entry[2] is not None]
            below.append(sum(p < 0.01 for p in ps))
            below3.append(sum(p < 0.001 for p in ps))
            unknown += sum(entry[3] == UNKNOWN for entry in finals)
            known += len(finals)
        print(f"  {key[0]:6} {key[2]:16} {key[3]:9}" + "".join(f"{b:>4}" for b in below) + "  |"
              + "".join(f"{b:>4}" for b in below3) + f"   unknown {unknown / known:.0%}")


def print_faults(faults, fault_seeds):
    n = len(fault_seeds)
    print(f"\n== faults from spill {FAULT_START} of {FAULT_RUN}, against the {FAULT_RUN}-spill reference, "
          f"{n} seeds: caught on the canvases they touch (at the end, at some refresh), the faulty physics "
          "spills to the first warning or bad there (median, range), runs with an untouched canvas flagged")
    print(f"{'fault':22}{'run end':>8}{'any':>5}{'spills':>16}{'window end':>11}{'any':>5}{'spills':>16}"
          f"{'others':>8}")
    for label, _touched in FAULTS:
        if label not in faults[fault_seeds[0]]:
            continue
        row = f"{label:22}"
        for view in ("run", "window"):
            results = [faults[seed][label][view] for seed in fault_seeds]
            firsts = sorted(r["first"] for r in results if r["first"] is not None)
            spread = (f"{statistics.median(firsts):.0f} ({firsts[0]}-{firsts[-1]})" if firsts else "-")
            row += (f"{_count(r['end'] for r in results):>{8 if view == 'run' else 11}}"
                    f"{len(firsts):>5}{spread:>16}")
        others = _count(faults[seed][label]["run"]["untouched"] or faults[seed][label]["window"]["untouched"]
                        for seed in fault_seeds)
        row += f"{others:>8}"
        print(row)
        named = sorted({name for seed in fault_seeds for view in ("run", "window")
                        for name in faults[seed][label][view]["untouched"]})
        if named:
            print(f"{'':22}  untouched canvases flagged: {', '.join(named)}")


def print_spread(reference_folder):
    """What the reference's spill blocks say of each histogram: the chi2 law's mean over its
    degrees of freedom and its largest weight (both 1 for independent entries)."""
    # pylint: disable=import-outside-toplevel
    from qxt_monitor.quality.spread import SpreadNull
    from qxt_monitor.quality.statistics import chi2_cells
    from qxt_monitor.quality.spill_blocks import SPILL_BLOCKS_FILE, SpillBlocks
    reference = FinishedRun.load(reference_folder)
    blocks = SpillBlocks.load(Path(reference_folder) / SPILL_BLOCKS_FILE)
    if blocks is None:
        return
    print(f"\n== the spread of the {reference.physics_spills}-physics-spill reference over its {blocks.count} spill "
          "blocks: the chi2 law's mean over its ndf and its largest weight (1 and 1 for independent entries)")
    for name, histogram in reference.canvases.by_name().items():
        kept, pooled = chi2_cells(histogram.cells, histogram.cells, CheckSettings().values["min_expected"])
        law = SpreadNull(blocks.blocks(name)).chi2_law(kept, pooled)
        ndf = int(kept.sum() + pooled.any() - 1)
        print(f"  {name:18}{law.mean / ndf:>8.2f}{law.largest:>8.1f}   (ndf {ndf})")


def print_other_datacards(clean, seeds):
    print(f"\n== clean runs ({OTHER_DATACARDS_LENGTH} spills, default datacards) against a reference of "
          f"{OTHER_DATACARDS_LENGTH} made with other datacards: final flags per check, over {len(seeds)} runs")
    for label in OTHER_DATACARDS:
        print(f"  reference with {label}:")
        flags = defaultdict(lambda: defaultdict(int))
        reasons = {}
        for seed in seeds:
            for key, (flag, reason) in clean[seed][label]["final_reasons"].items():
                flags[key][flag] += 1
                reasons.setdefault((key, flag), reason)
        for key in sorted(flags):
            counts = ", ".join(f"{flag} {count}" for flag, count in sorted(flags[key].items()))
            if key[0] != "run":
                continue
            # The reason shown is the first run's of the worst flag.
            worst_flag = max(flags[key], key=lambda f: (f == BAD, f == WARNING, f == UNKNOWN))
            print(f"    {key[2]:16} {key[3]:9} {counts:30} {reasons[(key, worst_flag)][:90]}")


# ---------------------------------------------------------------------------------------------

def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--seeds", type=int, default=60, help="clean seeds, from 101 (default 60)")
    parser.add_argument("--fault-seeds", type=int, default=10, help="seeds per fault, from 101 (default 10)")
    parser.add_argument("--jobs", type=int, default=min(6, os.cpu_count() or 1),
                        help="worker processes (default 6: the machine is shared)")
    parser.add_argument("--lengths", default=",".join(map(str, LENGTHS)),
                        help="run and reference lengths in spills (default 50,200,1000)")
    parser.add_argument("--quick", action="store_true", help="8 seeds, 3 fault seeds, lengths 50 and 200")
    parser.add_argument("--json", type=Path, help="also write every figure to this file")
    args = parser.parse_args()
    lengths = tuple(int(text) for text in args.lengths.split(","))
    if args.quick:
        args.seeds, args.fault_seeds, lengths = 8, 3, (50, 200)
    seeds = list(range(101, 101 + args.seeds))
    fault_seeds = list(range(101, 101 + args.fault_seeds))
    started = time.monotonic()
    with tempfile.TemporaryDirectory(prefix="qxt-calibration-") as scratch_name:
        scratch = Path(scratch_name)
        reference_lines = seed_lines(REFERENCE_SEED, max(max(lengths), FAULT_RUN))
        references = {length: make_reference(reference_lines[:length], scratch / f"ref-{length}")
                      for length in lengths}
        fault_reference = references.get(FAULT_RUN) or make_reference(reference_lines[:FAULT_RUN],
                                                                       scratch / f"ref-{FAULT_RUN}")
        other = {label: make_reference(reference_lines[:OTHER_DATACARDS_LENGTH], scratch / f"ref-{index}",
                                       dict(DEFAULT_DATACARDS, **cards))
                 for index, (label, cards) in enumerate(OTHER_DATACARDS.items())}
        clean, faults = {}, {}
        context = multiprocessing.get_context("spawn")
        with concurrent.futures.ProcessPoolExecutor(args.jobs, mp_context=context) as pool:
            # The long fault tasks first, so that the clean ones fill the gaps at the end.
            futures = [pool.submit(fault_task, seed, fault_reference, FAULTS, WINDOW)
                       for seed in fault_seeds]
            futures += [pool.submit(clean_task, seed, references, other, lengths, WINDOW)
                        for seed in seeds]
            for done, future in enumerate(concurrent.futures.as_completed(futures), start=1):
                kind, seed, result = future.result()
                (faults if kind == "faults" else clean)[seed] = result
                print(f"\r{done}/{len(futures)} tasks, {time.monotonic() - started:.0f} s", end="",
                      file=sys.stderr, flush=True)
        print(file=sys.stderr)
        print(f"calibration of the quality checks, {time.strftime('%Y-%m-%d')}, {args.jobs} worker processes, "
              f"{os.cpu_count()} cores, {time.monotonic() - started:.0f} s")
        print_clean(clean, lengths, seeds)
        print_faults(faults, fault_seeds)
        print_other_datacards(clean, seeds)
        print_spread(fault_reference)
    if args.json:
        args.json.write_text(json.dumps({"clean": {seed: {str(k): _plain(v) for k, v in runs.items()}
                                                   for seed, runs in clean.items()},
                                         "faults": faults}, indent=1, default=str))
    return 0


def _plain(summary):
    return {key: (value if key not in ("checks", "final_reasons") else {"|".join(k): v for k, v in value.items()})
            for key, value in summary.items()}


if __name__ == "__main__":
    sys.exit(main())
