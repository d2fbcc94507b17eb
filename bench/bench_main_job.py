"""The main job end to end: whole runs of `qxt-monitor run --no-png` against the Python floor.

    scripts/run-bench.sh                       # builds build-bench/ in Release, then runs this
    PYTHONPATH=<build>/python /usr/bin/python3 bench/bench_main_job.py [--rounds N] [--spills N]

It generates a run (`qxt-monitor generate 400 --events-per-spill 100`, about 96 MB of compact
JSON lines) and times, as separate processes from start-up to exit, interleaved round by
round with the order shuffled every round:
  floor      reading the same lines and json.loads of each, with the garbage collector off,
             in Debian's interpreter as it starts by default (no allocator preloaded);
  --jobs 1   the monitor decoding each spill in the main thread;
  default    the monitor with its default decoding threads (the cores, up to 8).
The monitor runs as users start it, through monitor/qxt-monitor with the build's modules
(QXT_BUILD_DIR, else the build whose python/ folder is on PYTHONPATH), which preloads the
allocator the build names for the records (scripts/allocator-env.sh).
Each run writes into an output folder of its own on the same file system as the input. It
prints the median and the fastest of each, the ratios of the medians to the floor's, the
median of each round's ratio to that round's floor (the verdict on the target is taken on
it), the CPU time the runs took, and checks that both monitor runs published the
same files, byte for byte (status.json apart from its times).
"""

import argparse
import datetime
import json
import os
import random
import resource
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent
MONITOR = HERE.parent / "monitor"
TARGETS = {"--jobs 1": 1.0, "default": 0.5}
# The fields of status.json that tell when, not what.
TIME_FIELDS = ("started_at", "updated_at", "last_spill_at", "written")

FLOOR = """
import gc, json, sys
gc.disable()
with open(sys.argv[1], "rb") as lines:
    for line in lines:
        if line.strip():
            json.loads(line)
"""


# What scripts/allocator-env.sh sets: the floor runs without it, and the launcher decides
# it afresh for the monitor.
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
    env = {name: value for name, value in os.environ.items() if name not in ALLOCATOR_VARIABLES}
    # The bytecode is cached, as in any installation: without it every run would compile the
    # monitor's modules afresh. It goes to a folder of the benchmark's own.
    env.pop("PYTHONDONTWRITEBYTECODE", None)
    if pycache is not None:
        env["PYTHONPYCACHEPREFIX"] = str(pycache)
    env["PYTHONPATH"] = os.pathsep.join(filter(None, [str(MONITOR), env.get("PYTHONPATH")]))
    env.setdefault("QXT_WEB_DIR", str(HERE.parent / "web"))
    return env


def generate(path, spills, events):
    with open(path, "wb") as stream:
        subprocess.run([sys.executable, "-m", "qxt_monitor", "generate", str(spills),
                        "--events-per-spill", str(events)], stdout=stream, env=environment(), check=True)


def commands(spills_file, work):
    monitor = [str(MONITOR / "qxt-monitor"), "run", str(spills_file), "--no-png", "-q"]
    return {
        "floor": [sys.executable, "-c", FLOOR, str(spills_file)],
        "--jobs 1": monitor + ["--jobs", "1", "--out", str(work / "out-jobs-1")],
        "default": monitor + ["--out", str(work / "out-default")],
    }


def timed(command, env):
    """(wall seconds, CPU seconds) of one process; raises when it fails."""
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    start = time.perf_counter()
    result = subprocess.run(command, env=env, capture_output=True, check=False)
    wall = time.perf_counter() - start
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    if result.returncode != 0:
        raise RuntimeError(f"{' '.join(command[:4])} ... exited {result.returncode}: {result.stderr.decode()}")
    return wall, (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)


def published(folder):
    """{relative path: bytes} of an output folder, status.json without its times."""
    files = {}
    for path in sorted(folder.rglob("*")):
        if not path.is_file():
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


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--rounds", type=int, default=7)
    parser.add_argument("--spills", type=int, default=400)
    parser.add_argument("--events-per-spill", type=int, default=100)
    args = parser.parse_args()

    work = Path(tempfile.mkdtemp(prefix="qxt-bench-main-job-"))
    try:
        spills_file = work / "run.jsonl"
        generate(spills_file, args.spills, args.events_per_spill)
        variants = commands(spills_file, work)
        env = dict(environment(work / "pycache"), QXT_BUILD_DIR=str(build_dir()),
                   QXT_PYTHON=sys.executable)
        walls = {name: [] for name in variants}
        cpus = {name: [] for name in variants}
        for name, command in variants.items():        # a warm-up run of each: the page cache, the .pyc files
            timed(command, env)
        for _ in range(args.rounds):
            order = list(variants)
            random.shuffle(order)
            for name in order:
                wall, cpu = timed(variants[name], env)
                walls[name].append(wall)
                cpus[name].append(cpu)
        same = published(work / "out-jobs-1") == published(work / "out-default")
        report(args, spills_file, walls, cpus, same)
    finally:
        shutil.rmtree(work, ignore_errors=True)


def report(args, spills_file, walls, cpus, same):
    size_mb = spills_file.stat().st_size / 1e6
    print(f"date: {datetime.datetime.now().isoformat(timespec='seconds')}, cores: {os.cpu_count()}, "
          f"python: {sys.version.split()[0]}, load average: {' '.join(f'{x:.1f}' for x in os.getloadavg())}")
    print(f"run: {args.spills} spills x {args.events_per_spill} events, {size_mb:.1f} MB; "
          f"{args.rounds} rounds, order shuffled every round")
    allocator = build_dir() / "python" / "qxt-allocator.txt"
    print("the monitor's allocator: "
          + (allocator.read_text().strip() + " (preloaded)" if allocator.exists() else "glibc's"))
    # x floor: the ratio of the medians; per round: the median of the ratios to the floor run
    # of the same round, which a machine whose speed drifts from round to round moves less.
    print(f"{'':12s} {'median s':>9s} {'fastest s':>10s} {'CPU s':>7s} {'x floor':>8s} {'per round':>10s} {'target':>7s}")
    floor = statistics.median(walls["floor"])
    for name, times in walls.items():
        median = statistics.median(times)
        paired = statistics.median(t / f for t, f in zip(times, walls["floor"]))
        target = f"<= {TARGETS[name]:.1f}" if name in TARGETS else ""
        verdict = ("met" if paired <= TARGETS[name] else "not met") if name in TARGETS else ""
        print(f"{name:12s} {median:9.3f} {min(times):10.3f} {statistics.median(cpus[name]):7.2f} "
              f"{median / floor:8.2f} {paired:10.2f} {target:>7s} {verdict}")
    print("published files of --jobs 1 and the default: "
          + ("identical" if same else "DIFFERENT (a fault: they must be the same)"))


if __name__ == "__main__":
    main()
