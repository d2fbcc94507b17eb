"""What a spill costs through each representation process() accepts, side by side.

    scripts/run-bench.sh                        # builds build/ in Release, then runs this
    PYTHONPATH=<build>/python /usr/bin/python3 bench/bench_representations.py [--quick]

For spills of 10, 100 and 1000 QXT events it times, interleaved round-robin in one run so
that every variant sees the same machine state: process() of a dict, of a JSON text, of a
JsonCpp capsule and of a Data proxy; json.dumps and json.loads alone; and the plain-Python
reducer (pure_python_reducer.py) on the dict and on the text. It prints the median per
spill and the ratios the targets are stated in. Before timing it checks that the C++
reducer, through every representation, fills the same eleven histograms (bin contents and
entries) as the Python one.

With valgrind present it also counts the instructions of one text-path process() call on
the 100-event spill: callgrind_driver.py runs under callgrind collecting only inside the
extension's process() entry, once with 1 call and once with 4; the difference over 3 is
one steady-state call (the first call's one-off costs cancel out).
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
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "monitor"))
sys.path.insert(0, HERE)

from qxt_monitor.generate import generate_spill  # noqa: E402
from qxt_monitor.reducer import DEFAULT_DATACARDS  # noqa: E402
from pure_python_reducer import PurePythonReducer  # noqa: E402

SIZES = (10, 100, 1000)
REPETITIONS = {10: 400, 100: 60, 1000: 12}
HISTOGRAM_NAMES = ("occupancy_xz", "occupancy_yz", "beam_profile", "depth_profile",
                   "range_primary", "range_secondary", "total_charge_ma", "total_charge_sa",
                   "charge_ratio_ma", "charge_ratio_sa", "chi2_density")


def make_spill(n_events):
    return generate_spill(random.Random(1000 + n_events), 1234, 7, n_events)


def cpp_histograms(image_data):
    """{name: (bin contents, entries)} of the histograms drawn on the returned canvases."""
    found = {}
    for wrapper in image_data.GetImage().GetCanvasWrappers():
        for primitive in wrapper.GetCanvas().GetListOfPrimitives():
            name = str(primitive.GetName())
            if name in HISTOGRAM_NAMES and name not in found:
                contents = [primitive.GetBinContent(i) for i in range(primitive.GetNcells())]
                found[name] = (contents, int(primitive.GetEntries()))
    return found


def python_histograms(reducer):
    return {h.name: (list(h.contents), int(h.entries)) for h in reducer.histograms()}


class Variants:
    """The timed callables for one spill; each returns nothing of interest."""

    def __init__(self, module, root, spill, cards_text):
        self.spill = spill
        self.text = json.dumps(spill)
        self.capsule = root.ZOLT.JsonCapsule(self.text)
        self.proxy = root.ZOLT.Data.FromJson(self.text)
        self.reducer = module.ReduceCppQXTPlot()
        self.reducer.birth(cards_text)
        self.python = PurePythonReducer(DEFAULT_DATACARDS)

    def table(self):
        r = self.reducer
        return {
            "process(dict)": lambda: r.process(self.spill),
            "process(json text)": lambda: r.process(self.text),
            "process(JsonCpp capsule)": lambda: r.process(self.capsule),
            "process(Data proxy)": lambda: r.process(self.proxy),
            "json.dumps(dict)": lambda: json.dumps(self.spill),
            "json.loads(text)": lambda: json.loads(self.text),
            "pure Python on dict": lambda: self.python.process(self.spill),
            "pure Python on text": lambda: self.python.process_text(self.text),
        }


def check_identical_fills(module, root, spill, cards_text):
    """Raises AssertionError unless every representation fills what the Python reducer fills."""
    text = json.dumps(spill)
    expected = PurePythonReducer(DEFAULT_DATACARDS)
    expected.process(spill)
    want = python_histograms(expected)
    inputs = {"dict": spill, "json text": text, "JsonCpp capsule": root.ZOLT.JsonCapsule(text),
              "Data proxy": root.ZOLT.Data.FromJson(text)}
    for kind, given in inputs.items():
        reducer = module.ReduceCppQXTPlot()
        reducer.birth(cards_text)
        got = cpp_histograms(reducer.process(given))
        assert sorted(got) == sorted(want), f"{kind}: histograms {sorted(got)}"
        for name in HISTOGRAM_NAMES:
            assert got[name][1] == want[name][1], f"{kind}: {name} entries {got[name][1]} != {want[name][1]}"
            assert got[name][0] == want[name][0], f"{kind}: {name} bin contents differ"
    text_reducer = PurePythonReducer(DEFAULT_DATACARDS)
    text_reducer.process_text(text)
    assert python_histograms(text_reducer) == want, "pure Python on text differs from on dict"


def time_round_robin(variants, repetitions):
    """{name: [seconds per call]}, the variants called in turn, repetition by repetition."""
    table = variants.table()
    for call in table.values():   # warm-up: first-call costs and caches
        call()
    times = {name: [] for name in table}
    clock = time.perf_counter
    for _ in range(repetitions):
        for name, call in table.items():
            start = clock()
            call()
            times[name].append(clock() - start)
    return times


def instructions_per_byte(build_python_dir, events=100):
    """(instructions per call, bytes, per byte) of the text path, or None without valgrind."""
    if not shutil.which("valgrind"):
        return None
    env = dict(os.environ, PYTHONPATH=build_python_dir)
    collected = {}
    text_bytes = None
    for calls in (1, 4):
        out_file = f"/tmp/qxt-bench-callgrind.{os.getpid()}.{calls}"
        result = subprocess.run(
            ["valgrind", "--tool=callgrind", f"--callgrind-out-file={out_file}",
             "--toggle-collect=ZOLT::PyWrapReduceBase<*>::process(*",
             sys.executable, os.path.join(HERE, "callgrind_driver.py"),
             "--events", str(events), "--calls", str(calls)],
            env=env, capture_output=True, text=True, check=True)
        os.unlink(out_file)
        for line in result.stderr.splitlines():
            if "Collected :" in line:
                collected[calls] = int(line.split(":")[-1].strip())
        for line in result.stdout.splitlines():
            if line.startswith("bytes="):
                text_bytes = int(line.split()[0].split("=")[1])
    per_call = (collected[4] - collected[1]) / 3
    return per_call, text_bytes, per_call / text_bytes


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--quick", action="store_true", help="a tenth of the repetitions")
    parser.add_argument("--no-callgrind", action="store_true")
    args = parser.parse_args()

    import _ReduceCppQXTPlot  # pylint: disable=import-outside-toplevel
    import ROOT  # pylint: disable=import-outside-toplevel

    cards_text = json.dumps(DEFAULT_DATACARDS, sort_keys=True)
    spills = {n: make_spill(n) for n in SIZES}
    for n in SIZES:
        check_identical_fills(_ReduceCppQXTPlot, ROOT, spills[n], cards_text)
    print("fills: every representation fills the same 11 histograms as the pure-Python reducer")

    results = {}
    sizes_bytes = {}
    for n in SIZES:
        variants = Variants(_ReduceCppQXTPlot, ROOT, spills[n], cards_text)
        sizes_bytes[n] = len(variants.text.encode())
        repetitions = max(3, REPETITIONS[n] // 10) if args.quick else REPETITIONS[n]
        results[n] = {name: statistics.median(t) for name, t in
                      time_round_robin(variants, repetitions).items()}

    print(f"date: {datetime.datetime.now().isoformat(timespec='seconds')}, "
          f"cores: {os.cpu_count()}, python: {sys.version.split()[0]}")
    header = "median ms per spill".ljust(28) + "".join(f"{n:>6} ev ({sizes_bytes[n] / 1e3:.0f} kB)".rjust(22) for n in SIZES)
    print(header)
    for name in results[SIZES[0]]:
        print(name.ljust(28) + "".join(f"{results[n][name] * 1e3:22.3f}" for n in SIZES))

    ratios = [
        ("process(json text) / json.loads", "process(json text)", "json.loads(text)", "<= 1.0"),
        ("pure Py text / process(text)", "pure Python on text", "process(json text)", ">= 1.5"),
        ("process(dict) / json.dumps", "process(dict)", "json.dumps(dict)", "<= 1.5"),
        ("pure Py dict / process(proxy)", "pure Python on dict", "process(Data proxy)", ">= 10"),
        ("process(dict) / pure Py dict", "process(dict)", "pure Python on dict", ""),
        ("process(capsule) / json.loads", "process(JsonCpp capsule)", "json.loads(text)", ""),
    ]
    print("ratios".ljust(28) + "".join(f"{n:>6} ev".rjust(22) for n in SIZES) + "   target")
    for label, top, bottom, target in ratios:
        print(label.ljust(28) + "".join(f"{results[n][top] / results[n][bottom]:22.2f}" for n in SIZES)
              + f"   {target}")
    for n in SIZES:
        mb_s = sizes_bytes[n] / results[n]["process(json text)"] / 1e6
        loads_mb_s = sizes_bytes[n] / results[n]["json.loads(text)"] / 1e6
        print(f"text path {n:>4} ev: process {mb_s:.0f} MB/s, json.loads {loads_mb_s:.0f} MB/s")

    if not args.no_callgrind:
        build_python_dir = next((p for p in sys.path if os.path.exists(os.path.join(p, "ROOT.py")) or
                                 any(f.startswith("_ReduceCppQXTPlot") for f in os.listdir(p))
                                 if os.path.isdir(p)), "")
        counted = instructions_per_byte(os.environ.get("PYTHONPATH", build_python_dir))
        if counted is None:
            print("instructions: valgrind not found, not counted")
        else:
            per_call, text_bytes, per_byte = counted
            print(f"instructions, one text-path process() on the 100-event spill: {per_call / 1e6:.1f} M "
                  f"for {text_bytes} bytes = {per_byte:.0f} per byte (target <= 80)")


if __name__ == "__main__":
    main()
