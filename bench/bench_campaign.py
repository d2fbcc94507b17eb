"""Reprocessing a campaign on a local Dask cluster against the same runs one after another.

    PYTHONPATH=<build>/python /usr/bin/python3 bench/bench_campaign.py [--runs 64] [--rounds 3]

N runs (default 64) of 200 spills of 100 events each, made from four generated runs under run
numbers of their own (so that each is an input of its own), are

- run one after another by `qxt-monitor run FILE --no-png --no-registry --jobs 1` (what a
  worker runs: one core a run), and
- reprocessed by `qxt-monitor reprocess FILES --workers W` into a fresh registry, for W in
  --workers (default 1, 2, 4, 6), in interleaved rounds whose order is shuffled every round;
  then, last, --final-workers (default 8 and 14) with the machine as quiet as it gets: these
  rows take more cores than a shared machine's fair share.

Per row: the whole command's time (the cluster's start included), the runs' time (from the
first submission to the last recording), the speed-up of each against the runs one after
another, and the cluster's cost per run (from submission to the result in the client's
hands, beyond the run itself), medians over the rounds. Targets: a speed-up of at least 0.8
times the workers up to 8, and a cost per run under 50 ms. The load average is printed before
and after each part: on a shared machine the figures are only as good as it was quiet.
"""

import argparse
import datetime
import os
import random
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path

from monitor_environment import monitor_environment

HERE = Path(__file__).resolve().parent

SPEED_UP_TARGET = 0.8
COST_TARGET_MS = 50.0
BASE_RUNS = 4


def monitor_command(*args):
    return [sys.executable, "-m", "qxt_monitor", *map(str, args)]


def load():
    one, five, _ = os.getloadavg()
    return f"load average {one:.1f} (1 min), {five:.1f} (5 min)"


def commit():
    try:
        return subprocess.run(["git", "-C", str(HERE), "rev-parse", "--short", "HEAD"], capture_output=True,
                              text=True, check=True).stdout.strip()
    except (OSError, subprocess.CalledProcessError):
        return "unknown"


def make_runs(folder, count, spills, events):
    """count run files: BASE_RUNS generated ones, copied under run numbers 5001, 5002, ..."""
    def generate(seed):
        path = folder / f"base-{seed}.jsonl"
        with open(path, "wb") as stream:
            subprocess.run(monitor_command("generate", spills, "--seed", seed, "--events-per-spill", events),
                           stdout=stream, env=monitor_environment(), check=True)
        return path.read_bytes()
    with ThreadPoolExecutor(BASE_RUNS) as pool:
        bases = list(pool.map(generate, range(1, BASE_RUNS + 1)))
    files = []
    for index in range(count):
        run_number = 5001 + index
        text = re.sub(rb'"run_number":\d+', b'"run_number":%d' % run_number, bases[index % BASE_RUNS])
        path = folder / f"run-{run_number}.jsonl"
        path.write_bytes(text)
        files.append(path)
    return files


def one_after_another(files, work):
    start = time.perf_counter()
    for path in files:
        subprocess.run(monitor_command("run", path, "--out", work / "one-run", "--no-png", "--no-registry",
                                       "--jobs", 1, "-q"),
                       env=monitor_environment(), stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, check=True)
    return time.perf_counter() - start


def campaign(files, workers, work):
    """(whole command s, runs s, the cluster's median cost per run in ms) of one reprocessing."""
    registry = work / f"registry-{workers}"
    shutil.rmtree(registry, ignore_errors=True)
    start = time.perf_counter()
    result = subprocess.run(monitor_command("reprocess", *files, "--registry", registry, "--workers", workers, "-v"),
                            env=monitor_environment(), capture_output=True, text=True, check=False)
    whole = time.perf_counter() - start
    if result.returncode != 0:
        raise SystemExit(f"reprocess on {workers} workers failed ({result.returncode}):\n{result.stderr[-2000:]}")
    runs = float(re.search(r"the runs took ([\d.]+) s", result.stderr).group(1))
    cost = float(re.search(r"cost per run .*?median ([\d.]+) ms", result.stderr).group(1))
    shutil.rmtree(registry, ignore_errors=True)
    return whole, runs, cost


def row(workers, samples, baseline):
    whole = statistics.median(s[0] for s in samples)
    runs = statistics.median(s[1] for s in samples)
    cost = statistics.median(s[2] for s in samples)
    speed_whole, speed_runs = baseline / whole, baseline / runs
    met = "met" if speed_whole >= SPEED_UP_TARGET * workers else "not met"
    target = f"{met} (>= {SPEED_UP_TARGET * workers:.1f})" if workers <= 8 else ""
    return (f"{workers:>7} {whole:>9.1f} s {runs:>8.1f} s {speed_whole:>9.2f}x {speed_runs:>8.2f}x "
            f"{speed_whole / workers:>8.2f} {cost:>9.1f} ms  {target}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--runs", type=int, default=64)
    parser.add_argument("--spills", type=int, default=200)
    parser.add_argument("--events", type=int, default=100)
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--workers", default="1,2,4,6")
    parser.add_argument("--final-workers", default="8,14")
    parser.add_argument("--final-rounds", type=int, default=3)
    args = parser.parse_args()
    workers = [int(w) for w in args.workers.split(",") if w]
    final = [int(w) for w in args.final_workers.split(",") if w]
    print(f"campaign benchmark on {datetime.date.today().isoformat()}, {os.cpu_count()} cores, commit {commit()}")
    print(f"{args.runs} runs of {args.spills} spills x {args.events} events; {args.rounds} interleaved rounds of "
          f"{', '.join(map(str, workers))} workers, then {args.final_rounds} of {', '.join(map(str, final))}")
    work = Path(tempfile.mkdtemp(prefix="qxt-bench-campaign-"))
    try:
        files = make_runs(work, args.runs, args.spills, args.events)
        size = sum(path.stat().st_size for path in files)
        print(f"inputs: {size / 1e9:.2f} GB in {len(files)} files; {load()}")
        baseline_times, samples = [], {w: [] for w in workers + final}
        rng = random.Random(1)
        for round_number in range(args.rounds):
            order = ["one after another", *workers]
            rng.shuffle(order)
            for entry in order:
                if entry == "one after another":
                    baseline_times.append(one_after_another(files, work))
                else:
                    samples[entry].append(campaign(files, entry, work))
            print(f"round {round_number + 1} done; {load()}", flush=True)
        print(f"final rows ({', '.join(map(str, final))} workers): {load()}", flush=True)
        for _ in range(args.final_rounds):
            for entry in final:
                samples[entry].append(campaign(files, entry, work))
        print(f"final rows done; {load()}")
        baseline = statistics.median(baseline_times)
        print(f"\none after another (qxt-monitor run --jobs 1): median {baseline:.1f} s "
              f"({baseline / args.runs:.2f} s a run; rounds {', '.join(f'{t:.1f}' for t in baseline_times)})")
        print(f"{'workers':>7} {'command':>11} {'runs':>10} {'speed-up':>10} {'(runs)':>9} {'per wkr':>8} "
              f"{'cost/run':>12}  target (command)")
        for entry in workers + final:
            print(row(entry, samples[entry], baseline))
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
