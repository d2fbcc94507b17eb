"""The main job end to end: whole runs of `qxt-monitor run --no-png` against the Python floor.

    scripts/run-bench.sh                       # builds build-bench/ in Release, then runs this
    PYTHONPATH=<build>/python /usr/bin/python3 bench/bench_main_job.py [--rounds N] [--sizes 10,100]
        [--variants floor,default,...] [--data DIR]

For each spill size (10, 100, 1000 and 10 000 events; 2000, 400, 100 and 10 spills, 48 to 241
MB of compact JSON lines) it generates a run and a reference run of another seed (kept in
--data DIR when given, so that later runs of the benchmark read the same files), and times,
as separate processes from start-up to exit, interleaved round by round with the order
shuffled every round:
  floor          reading the same lines and json.loads of each, with the garbage collector off;
  numpy          bench/numpy_reducer.py: json.loads, then numpy.bincount into the same histograms;
  --jobs N       the monitor with N decoding threads (1: each spill decoded in the main thread);
  default        the monitor with its default decoding threads;
  pipe           the default from `cat FILE |` (standard input), pipe --jobs 1 likewise;
  reference      the default with `--reference` (the other seed's finished run), and with --jobs 1.
The monitor runs as users start it, through monitor/qxt-monitor with the build's modules
(QXT_BUILD_DIR, else the build whose python/ folder is on PYTHONPATH), which preloads the
allocator the build names for the records (scripts/allocator-env.sh); the floor and the numpy
reducer run in Debian's interpreter as it starts by default (no allocator preloaded). Each run writes into an output
folder of its own on the same file system as the input. Every
figure is a process tree's: wall time from start to the end of the last process, the CPU time
of every process of it (the writing processes and `cat` included) and the largest resident
memory of any of them. It prints, per size, the median and the fastest wall time, the median
CPU, the peak memory, the ratio of the medians to the floor's and the median of each round's
ratio to that round's floor (the verdict on a target is taken on it), and checks that every
monitor run without a reference published the same files, byte for byte (status.json apart
from its times), and every one with a reference likewise.
"""

import argparse
import datetime
import json
import os
import random
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

from monitor_environment import MONITOR, monitor_environment

HERE = Path(__file__).resolve().parent
# events per spill: spills in the run
SIZES = {10: 2000, 100: 400, 1000: 100, 10000: 10}
JOBS = (1, 2, 4, 8)
VARIANTS = ("floor", "numpy", *(f"--jobs {jobs}" for jobs in JOBS), "default", "pipe", "pipe --jobs 1",
            "reference", "reference --jobs 1")
# The fields of status.json that tell when, not what.
TIME_FIELDS = ("started_at", "updated_at", "last_spill_at", "written")
RUN_SEED, REFERENCE_SEED = 5, 8

FLOOR = """
import gc, json, sys
gc.disable()
with open(sys.argv[1], "rb") as lines:
    for line in lines:
        if line.strip():
            json.loads(line)
"""


# What a build's launcher may set for the monitor's processes: the yardsticks run without it.
ALLOCATOR_VARIABLES = ("LD_PRELOAD", "MALLOC_CONF")


def build_dir():
    """The build whose modules the monitor runs with."""
    if os.environ.get("QXT_BUILD_DIR"):
        return Path(os.environ["QXT_BUILD_DIR"])
    for entry in filter(None, os.environ.get("PYTHONPATH", "").split(os.pathsep)):
        if list(Path(entry).glob("_ReduceCppQXTPlot*.so")):
            return Path(entry).resolve().parent
    sys.exit("bench_main_job: set QXT_BUILD_DIR, or PYTHONPATH to a build's python/ folder")


def environment(pycache=None):
    # The bytecode is cached, in a folder of the benchmark's own.
    return monitor_environment(without=ALLOCATOR_VARIABLES, cache_bytecode=True, pycache=pycache)


def generate(path, spills, events, seed):
    if path.is_file():
        return
    partial = path.with_name(path.name + ".partial")
    with open(partial, "wb") as stream:
        subprocess.run([sys.executable, "-m", "qxt_monitor", "generate", str(spills), "--seed", str(seed),
                        "--events-per-spill", str(events)], stdout=stream, env=environment(), check=True)
    partial.rename(path)


class Size:
    """The runs of one spill size: their input, reference and output folders, and commands."""

    def __init__(self, events, spills, data, work):
        self.events, self.spills = events, spills
        self.input = data / f"run-{spills}x{events}.jsonl"
        self.reference_input = data / f"reference-{spills}x{events}.jsonl"
        self.work = work / f"{events}"
        self.reference = self.work / "reference"

    def prepare(self, env):
        generate(self.input, self.spills, self.events, RUN_SEED)
        generate(self.reference_input, self.spills, self.events, REFERENCE_SEED)
        self.work.mkdir(parents=True, exist_ok=True)
        monitor = [str(MONITOR / "qxt-monitor"), "run", str(self.reference_input), "--no-png", "-q"]
        subprocess.run(monitor + ["--out", str(self.reference)], env=env, capture_output=True, check=True)

    def out(self, variant):
        return self.work / ("out-" + variant.replace(" ", "").replace("-", ""))

    def command(self, variant):
        """(the command, True when it reads the input from a pipe)."""
        if variant == "floor":
            return [sys.executable, "-c", FLOOR, str(self.input)], False
        if variant == "numpy":
            return [sys.executable, str(HERE / "numpy_reducer.py"), str(self.input)], False
        words = variant.split()
        piped = words[0] == "pipe"
        arguments = ["run", "-" if piped else str(self.input), "--no-png", "-q", "--out", str(self.out(variant))]
        if words[0] == "reference":
            arguments += ["--reference", str(self.reference)]
        if "--jobs" in words:
            arguments += ["--jobs", words[words.index("--jobs") + 1]]
        return [str(MONITOR / "qxt-monitor"), *arguments], piped


def timed(command, env, stdin_file=None):
    """(wall seconds, CPU seconds, peak resident MB) of one process tree; raises when it fails.

    stdin_file: a file that `cat` pipes into the command's standard input.
    """
    start = time.perf_counter()
    feeder = None
    if stdin_file is not None:
        feeder = subprocess.Popen(["cat", str(stdin_file)], stdout=subprocess.PIPE)  # pylint: disable=consider-using-with
    process = subprocess.Popen(command, env=env, stdin=feeder.stdout if feeder else subprocess.DEVNULL,  # pylint: disable=consider-using-with
                               stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    if feeder is not None:
        feeder.stdout.close()
    stderr = process.stderr.read()
    cpu, peak = 0.0, 0
    for child in filter(None, (process, feeder)):
        # wait4 gives the usage of the child and of every descendant it waited for.
        _, status, usage = os.wait4(child.pid, 0)
        child.returncode = os.waitstatus_to_exitcode(status)
        cpu += usage.ru_utime + usage.ru_stime
        peak = max(peak, usage.ru_maxrss)
    wall = time.perf_counter() - start
    process.stderr.close()
    if process.returncode not in (0, 1):
        raise RuntimeError(f"{' '.join(command[:5])} ... exited {process.returncode}: {stderr.decode()}")
    return wall, cpu, peak / 1024


def published(folder):
    """{relative path: bytes} of an output folder, status.json without its times."""
    files = {}
    for path in sorted(folder.rglob("*")):
        if not path.is_file() or path.suffix not in (".json", ".csv"):
            continue
        data = path.read_bytes()
        if path.name == "status.json":
            status = json.loads(data)
            for field in TIME_FIELDS:
                status.pop(field, None)
            status.get("refresh", {}).pop("time", None)
            data = json.dumps(status, sort_keys=True).encode()
        files[str(path.relative_to(folder))] = data
    return files


def measure(size, variants, rounds, env):
    """{variant: [(wall, cpu, peak MB) per round]}, rounds interleaved and shuffled."""
    commands = {variant: size.command(variant) for variant in variants}

    def run(variant):
        command, piped = commands[variant]
        return timed(command, env, size.input if piped else None)

    for variant in variants:        # a warm-up run of each: the page cache, the .pyc files
        run(variant)
    results = {variant: [] for variant in variants}
    for _ in range(rounds):
        order = list(variants)
        random.shuffle(order)
        for variant in order:
            results[variant].append(run(variant))
    return results


def targets(events):
    """{variant: the bound on its per-round ratio to the floor}."""
    found = {"--jobs 1": 1.0, "default": 0.5 if events >= 100 else 1.0}
    if events == 100:
        found["reference"] = 1.0
    return found


def verdicts(events, results):
    """The lines that judge the targets of one size from its results."""
    floor = results["floor"]
    lines = []

    def per_round(variant, against="floor"):
        return statistics.median(r[0] / f[0] for r, f in zip(results[variant], results[against]))

    for variant, bound in targets(events).items():
        if variant in results and "floor" in results:
            ratio = per_round(variant)
            lines.append(f"{variant}: {ratio:.2f} x floor per round, target <= {bound:.1f}: "
                         f"{'met' if ratio <= bound else 'NOT MET'}")
    if "--jobs 1" in results and "floor" in results:
        cpu = statistics.median(r[1] for r in results["--jobs 1"]) / statistics.median(f[1] for f in floor)
        lines.append(f"--jobs 1: CPU {cpu:.2f} x the floor's, target <= 1.0: {'met' if cpu <= 1.0 else 'NOT MET'}")
    if "pipe" in results and "default" in results:
        ratio = per_round("pipe", "default")
        lines.append(f"pipe: {ratio:.2f} x the file per round, target <= 1.10: {'met' if ratio <= 1.10 else 'NOT MET'}")
    if "numpy" in results:
        for variant in ("default", "--jobs 1"):
            if variant in results:
                ratio = per_round(variant, "numpy")
                lines.append(f"{variant}: {ratio:.2f} x numpy per round, target < 1.0: "
                             f"{'met' if ratio < 1.0 else 'NOT MET'}")
    jobs = [f"--jobs {n}" for n in JOBS if f"--jobs {n}" in results]
    if "default" in results and "floor" in results and jobs and events <= 1000:
        # The best is the one with the lowest ratio to the floor per round, and the default is
        # compared with it round by round.
        best = min(jobs, key=per_round)
        ratio = per_round("default", best)
        lines.append(f"default: {ratio:.2f} x the best of {', '.join(jobs)} ({best}) per round, target <= 1.10: "
                     f"{'met' if ratio <= 1.10 else 'NOT MET'}")
    return lines


def report_size(size, results, rounds):
    size_mb = size.input.stat().st_size / 1e6
    print(f"\n{size.spills} spills x {size.events} events, {size_mb:.1f} MB; {rounds} rounds, "
          f"order shuffled every round; load average {' '.join(f'{x:.1f}' for x in os.getloadavg())}")
    # x floor: the ratio of the medians; per round: the median of the ratios to the floor run
    # of the same round, which a machine whose speed drifts from round to round moves less.
    print(f"{'':19s} {'median s':>9s} {'fastest s':>10s} {'CPU s':>7s} {'peak MB':>8s} {'x floor':>8s} "
          f"{'per round':>10s}")
    floor = results.get("floor")
    for variant, runs in results.items():
        walls = [r[0] for r in runs]
        median = statistics.median(walls)
        ratios = ""
        if floor:
            paired = statistics.median(r[0] / f[0] for r, f in zip(runs, floor))
            ratios = f"{median / statistics.median(f[0] for f in floor):8.2f} {paired:10.2f}"
        print(f"{variant:19s} {median:9.3f} {min(walls):10.3f} {statistics.median(r[1] for r in runs):7.2f} "
              f"{max(r[2] for r in runs):8.0f} {ratios}")
    for line in verdicts(size.events, results):
        print("  " + line)


def check_published(size, variants):
    """Prints whether the monitor runs of each kind published the same files."""
    for kind, members in (("without a reference", [v for v in variants if v.startswith(("--jobs", "default", "pipe"))]),
                          ("with --reference", [v for v in variants if v.startswith("reference")])):
        if len(members) < 2:
            continue
        first = published(size.out(members[0]))
        differing = [v for v in members[1:] if published(size.out(v)) != first]
        print(f"  published files of the runs {kind} ({', '.join(members)}): "
              + ("identical" if not differing else f"DIFFERENT in {', '.join(differing)} (a fault)"))


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--sizes", default=",".join(map(str, SIZES)),
                        help="events per spill, comma-separated (of %(default)s)")
    parser.add_argument("--variants", default=",".join(VARIANTS), help="comma-separated (of %(default)s)")
    parser.add_argument("--data", type=Path, help="a folder that keeps the generated runs between benchmarks")
    args = parser.parse_args()
    sizes = [int(size) for size in args.sizes.split(",")]
    variants = [variant.strip() for variant in args.variants.split(",")]
    unknown = [v for v in variants if v not in VARIANTS] + [str(s) for s in sizes if s not in SIZES]
    if unknown:
        parser.error(f"unknown: {', '.join(unknown)}")

    work = Path(tempfile.mkdtemp(prefix="qxt-bench-main-job-"))
    data = args.data or work
    data.mkdir(parents=True, exist_ok=True)
    try:
        # Every run is recorded at its end, as users' runs are, into a registry of the benchmark's own.
        env = dict(environment(work / "pycache"), QXT_BUILD_DIR=str(build_dir()), QXT_PYTHON=sys.executable,
                   QXT_REGISTRY=str(work / "registry"))
        commit = subprocess.run(["git", "-C", str(HERE), "rev-parse", "--short", "HEAD"], capture_output=True,
                                text=True, check=False).stdout.strip()
        print(f"date: {datetime.datetime.now().isoformat(timespec='seconds')}, cores: {os.cpu_count()}, "
              f"python: {sys.version.split()[0]}, commit: {commit or 'unknown'}, "
              f"load average: {' '.join(f'{x:.1f}' for x in os.getloadavg())}")
        allocator = build_dir() / "python" / "qxt-allocator.txt"
        print("the monitor's allocator: "
              + (allocator.read_text().strip() + " (preloaded)" if allocator.exists() else "glibc's"))
        for events in sizes:
            size = Size(events, SIZES[events], data, work)
            size.prepare(env)
            results = measure(size, variants, args.rounds, env)
            report_size(size, results, args.rounds)
            check_published(size, variants)
            shutil.rmtree(size.work, ignore_errors=True)
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
