"""Peak and retained resident memory of one process() call on a large spill.

    scripts/run-bench.sh                  # builds build-bench/ in Release, then runs this too
    PYTHONPATH=<build>/python /usr/bin/python3 bench/memory.py [--events 10 1000 10000]

For each spill size and each representation (a JSON text, a dict) it starts a fresh
interpreter, births a reducer and warms it up with a small spill, then measures:

- the text's size in bytes (the JSON text of the spill, as json.dumps writes it);
- the peak: the highest resident memory during one process() call (VmHWM after the peak
  was reset through /proc/self/clear_refs), minus the resident memory before the JSON
  text existed: for the text path the text is made after that point, for the dict path
  json.dumps makes it inside the call, so the text counts against the figure both ways
  (the dict itself, made before, does not);
- the ratio of that peak to the text size (target: at most 10 for a large spill);
- what the call keeps: resident memory after the call (and, for the text path, the text)
  minus the resident memory before the input was made ("kept"); the same after one more
  call with an ordinary 5-event spill ("after next"); and after glibc's malloc_trim(0)
  ("after trim"), which shows how much is only freed memory the allocator has not handed
  back to the system. The module keeps what a large spill (a text of more than 8 MiB)
  freed while spills that large keep coming, and hands it back at the end of the first
  call with a text of less than half that size (or none, or death).

The sizes are 10, 1000 and 10 000 events (32 kB to 31 MB of text) and one spill of about
100 MB (32 000 events). Small spills are dominated by the interpreter's page
granularity, so their ratios are large and mean little; the target is about large spills.
"""

import argparse
import ctypes
import datetime
import json
import os
import random
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "monitor"))

from qxt_monitor.run.reducer import DEFAULT_DATACARDS  # noqa: E402
from qxt_monitor.sample.generator import generate_spill  # noqa: E402

SIZES = (10, 1000, 10000, 32000)
KINDS = ("text", "dict")
TARGET_RATIO = 10.0


def status_kb(field):
    with open("/proc/self/status", encoding="ascii") as status:
        for line in status:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    raise RuntimeError("no %s in /proc/self/status" % field)


def reset_peak():
    # Writing 5 resets the peak resident size (VmHWM) to the current one.
    with open("/proc/self/clear_refs", "w", encoding="ascii") as clear_refs:
        clear_refs.write("5")


def measure_one(path, kind):
    """Runs inside the child: prints one JSON line with the figures.

    The text comes from a file, so that no large object has been made and freed in this
    interpreter before the measurement: freed memory that the allocator keeps would be
    reused by the call and hide part of its peak."""
    import gc
    import _ReduceCppQXTPlot

    reducer = _ReduceCppQXTPlot.ReduceCppQXTPlot()
    reducer.birth(json.dumps(DEFAULT_DATACARDS))
    warm_up = generate_spill(random.Random(1), 1234, 1, 5)
    reducer.process(warm_up)
    reducer.process(json.dumps(warm_up))
    gc.collect()
    if kind == "text":
        before_kb = status_kb("VmRSS")
        with open(path, encoding="utf-8") as source:
            event = source.read()
    else:
        with open(path, encoding="utf-8") as source:
            event = json.load(source)
        gc.collect()
        before_kb = status_kb("VmRSS")
    reset_peak()
    reducer.process(event)
    peak_kb = status_kb("VmHWM")
    if kind == "text":
        del event
    gc.collect()
    after_kb = status_kb("VmRSS")
    reducer.process(json.dumps(warm_up) if kind == "text" else warm_up)
    gc.collect()
    after_next_kb = status_kb("VmRSS")
    ctypes.CDLL("libc.so.6").malloc_trim(0)
    trimmed_kb = status_kb("VmRSS")
    print(json.dumps({"peak_bytes": (peak_kb - before_kb) * 1024,
                      "kept_bytes": (after_kb - before_kb) * 1024,
                      "after_next_bytes": (after_next_kb - before_kb) * 1024,
                      "trimmed_bytes": (trimmed_kb - before_kb) * 1024}))


def run_child(path, kind):
    output = subprocess.run([sys.executable, os.path.abspath(__file__), "--child", path, kind],
                            check=True, capture_output=True, text=True).stdout
    return json.loads(output.strip().splitlines()[-1])


def megabytes(n_bytes):
    return n_bytes / (1024 * 1024)


def write_spill(folder, n_events):
    """Writes the spill's JSON text to a file; returns its path and size in bytes."""
    spill = generate_spill(random.Random(1000 + n_events), 1234, 7, n_events)
    path = os.path.join(folder, "spill-%d.json" % n_events)
    with open(path, "w", encoding="utf-8") as out:
        json.dump(spill, out)
    return path, os.path.getsize(path)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--events", type=int, nargs="+", default=list(SIZES))
    parser.add_argument("--child", nargs=2, metavar=("PATH", "KIND"), help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.child:
        measure_one(*args.child)
        return

    print("date: %s, cores: %d, python: %s" % (
        datetime.datetime.now().isoformat(timespec="seconds"), os.cpu_count(),
        sys.version.split()[0]))
    print("%-8s %-6s %10s %10s %10s %10s %11s %11s" % (
        "events", "input", "text MB", "peak MB", "peak/text", "kept MB", "after next",
        "after trim"))
    largest = max(args.events)
    worst_ratio = 0.0
    with tempfile.TemporaryDirectory(prefix="qxt-memory-") as folder:
        for n_events in args.events:
            path, text_bytes = write_spill(folder, n_events)
            for kind in KINDS:
                row = run_child(path, kind)
                ratio = row["peak_bytes"] / text_bytes
                if n_events == largest:
                    worst_ratio = max(worst_ratio, ratio)
                print("%-8d %-6s %10.2f %10.2f %10.1f %10.2f %11.2f %11.2f" % (
                    n_events, kind, megabytes(text_bytes), megabytes(row["peak_bytes"]), ratio,
                    megabytes(row["kept_bytes"]), megabytes(row["after_next_bytes"]),
                    megabytes(row["trimmed_bytes"])))
    print("largest spill (%d events): peak/text %.1f (target <= %.0f)" % (
        largest, worst_ratio, TARGET_RATIO))


if __name__ == "__main__":
    main()
