#!/usr/bin/env python3
"""How soon a fault started mid-run turns a canvas amber or red, as a shifter sees it.

Each fault starts at spill 100 of a 300-spill run (seed 8), checked against a clean run of
seed 7 at the default refresh and `--window 50`; a clean run of seed 9 shows what a run
without a fault raises. For each run the table gives the first evaluation at which a canvas
was warning or bad in either view (what the page's canvases show), and in the run-long view
alone. Prints a Markdown table.

    bench/fault_onset.py [--jobs N]
"""

import argparse
import concurrent.futures
import csv
import os
import subprocess
import sys
import tempfile
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
MONITOR = ROOT / "monitor" / "qxt-monitor"
FAULT_START = 100
SPILLS = 300
SECONDS_PER_SPILL = 0.5
FAULTS = ["dead-planes:20-23", "hot-bar:11:45", "gain:0.7", "low-match:0.5", "noisy:0.3"]
NOT_GOOD = {"warning", "bad"}


def monitor(*args, stdout=subprocess.DEVNULL):
    subprocess.run([str(MONITOR), *map(str, args)], check=True, stdout=stdout, stderr=subprocess.DEVNULL)


def generated(folder, name, seed, faults=()):
    path = folder / f"{name}.jsonl"
    fault_args = [arg for fault in faults for arg in ("--fault", fault)]
    with path.open("wb") as out:
        monitor("generate", SPILLS, "--seed", seed, *fault_args, stdout=out)
    return path


def first_flags(quality_csv, since):
    """(spill, canvases) of the first evaluation from `since` on with a canvas not good, in
    either view and in the run-long view alone; (None, ()) where there is none."""
    with open(quality_csv, newline="") as rows_file:
        rows = list(csv.DictReader(rows_file))
    canvases = [name for name in rows[0] if name.startswith("QXT_")]

    def first(columns):
        for row in rows:
            if int(row["spill_number"]) < since:
                continue
            flagged = sorted({name.removeprefix("window_") for name in columns if row[name] in NOT_GOOD})
            if flagged:
                return int(row["spill_number"]), flagged
        return None, ()

    both = canvases + [f"window_{name}" for name in canvases]
    return first(both), first(canvases)


def measured(folder, reference, name, seed, faults):
    spills = generated(folder, name, seed, faults)
    out = folder / f"{name}-out"
    monitor("run", spills, "--out", out, "--reference", reference, "--window", 50, "--no-png", "--no-registry")
    since = FAULT_START if faults else 0
    return name, since, first_flags(out / "quality.csv", since)


def row(name, since, flags):
    (spill, canvases), (run_spill, _) = flags
    if spill is None:
        return f"| `{name}` | none | | | |"
    after = spill - since
    alone = "none" if run_spill is None else \
        f"{run_spill - since} spills, {(run_spill - since) * SECONDS_PER_SPILL:g} s"
    label = ", ".join(canvas.removeprefix("QXT_") for canvas in canvases)
    return f"| `{name}` | {label}, spill {spill} | {after} | {after * SECONDS_PER_SPILL:g} s | {alone} |"


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--jobs", type=int, default=min(6, os.cpu_count() or 1))
    args = parser.parse_args()
    with tempfile.TemporaryDirectory() as scratch:
        folder = Path(scratch)
        reference_spills = generated(folder, "reference", 7)
        reference = folder / "reference-out"
        monitor("run", reference_spills, "--out", reference, "--no-png", "--no-registry")
        cases = [(fault, 8, ["from:%d" % FAULT_START, fault]) for fault in FAULTS] + [("clean", 9, [])]
        with concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
            results = list(pool.map(lambda case: measured(folder, reference, *case), cases))
    print("| fault | first flagged canvas | spills after the start | at 0.5 s a spill | run-long view alone |")
    print("|---|---|---|---|---|")
    for name, since, flags in results:
        print(row(name, since, flags))
    return 0


if __name__ == "__main__":
    sys.exit(main())
