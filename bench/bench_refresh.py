"""What publishing costs at a refresh of a monitoring run, without and with a reference.

    scripts/run-bench.sh                       # builds build-bench/ in Release, then runs this
    PYTHONPATH=<build>/python /usr/bin/python3 bench/bench_refresh.py [--rounds N] [--monitor DIR]

It generates a run of 400 spills of 100 events and a reference run of another seed, and runs
`qxt-monitor run --no-png` over the first, alone and with `--reference`, timing in the
monitor's own process each refresh: everything from the reducer's repaint being seen to the
next spill (the histograms read, the summary and trend rows, the quality side with the
window and the checks, and, at the refreshes that publish, the canvases' JSON, the window's,
the overlays and status.json). The files are written into an output folder on the same file
system as the input. Decoding runs in the main thread (`--jobs 1`) when the monitor has the
option, so that the refreshes are not shared with decoding threads.

--monitor DIR times the qxt_monitor package in DIR instead (another checkout's monitor/,
with PYTHONPATH naming its build): how the figures before a change were taken.
"""

import argparse
import datetime
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
from pathlib import Path

from monitor_environment import MONITOR, monitor_environment

TIMED_RUN = """
import json, sys, time
from qxt_monitor import cli
from qxt_monitor.run.monitor_run import MonitorRun
took = []
publish = MonitorRun._record_refresh
def timed(self, image):
    start = time.perf_counter()
    try:
        return publish(self, image)
    finally:
        took.append(time.perf_counter() - start)
MonitorRun._record_refresh = timed
status = cli.main(sys.argv[1:])
print(json.dumps(took))
sys.exit(status)
"""


def environment(monitor):
    return monitor_environment(monitor, cache_bytecode=True)


def generate(monitor, path, seed):
    with open(path, "wb") as stream:
        subprocess.run([sys.executable, "-m", "qxt_monitor", "generate", "400", "--seed", str(seed),
                        "--events-per-spill", "100"], stdout=stream, env=environment(monitor), check=True)


def has_jobs_option(monitor):
    result = subprocess.run([sys.executable, "-m", "qxt_monitor", "run", "--help"], capture_output=True,
                            env=environment(monitor), check=True)
    return b"--jobs" in result.stdout


def timed_refreshes(monitor, arguments):
    """The seconds each refresh of one run took."""
    result = subprocess.run([sys.executable, "-c", TIMED_RUN, *map(str, arguments)], capture_output=True,
                            env=environment(monitor), check=False)
    if result.returncode not in (0, 1):
        raise RuntimeError(f"the run exited {result.returncode}: {result.stderr.decode()}")
    return json.loads(result.stdout.decode().splitlines()[-1])


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--monitor", type=Path, default=MONITOR,
                        help="the folder holding the qxt_monitor package to time")
    args = parser.parse_args()
    work = Path(tempfile.mkdtemp(prefix="qxt-bench-refresh-"))
    # The runs are recorded at their end, as users' runs are, into a registry of the benchmark's own.
    os.environ["QXT_REGISTRY"] = str(work / "registry")
    try:
        spills, reference_spills = work / "run.jsonl", work / "reference.jsonl"
        generate(args.monitor, spills, 5)
        generate(args.monitor, reference_spills, 8)
        jobs = ["--jobs", "1"] if has_jobs_option(args.monitor) else []
        common = ["--no-png", "-q", *jobs]
        timed_refreshes(args.monitor, ["run", reference_spills, "--out", work / "reference", *common])
        configurations = {"without a reference": [],
                          "with --reference": ["--reference", work / "reference"]}
        took = {name: [] for name in configurations}
        for _ in range(args.rounds):
            for name, extra in configurations.items():
                took[name] += timed_refreshes(args.monitor, ["run", spills, "--out", work / "out", *common, *extra])
        print(f"date: {datetime.datetime.now().isoformat(timespec='seconds')}, cores: {os.cpu_count()}, "
              f"load average: {' '.join(f'{x:.1f}' for x in os.getloadavg())}, monitor: {args.monitor}")
        print(f"400 spills x 100 events, refresh every 5 physics spills, {args.rounds} rounds"
              f"{', --jobs 1' if jobs else ''}")
        print(f"{'ms per refresh':22s} {'refreshes':>9s} {'median':>8s} {'mean':>8s} {'90%':>8s} {'99%':>8s} "
              f"{'max':>8s}")
        for name, seconds in took.items():
            ms = sorted(s * 1e3 for s in seconds)
            print(f"{name:22s} {len(ms) // args.rounds:9d} {statistics.median(ms):8.2f} "
                  f"{statistics.fmean(ms):8.2f} {ms[int(0.9 * (len(ms) - 1))]:8.2f} "
                  f"{ms[int(0.99 * (len(ms) - 1))]:8.2f} {ms[-1]:8.2f}")
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
