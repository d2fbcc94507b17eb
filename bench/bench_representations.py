"""What a spill costs through each representation process() accepts, side by side.

    scripts/run-bench.sh                        # builds build-bench/ in Release, then runs this
    PYTHONPATH=<build>/python /usr/bin/python3 bench/bench_representations.py [--quick]

For spills of 10, 100 and 1000 QXT events it times, round-robin in one run so that every
variant sees the same machine state, and with the order of the variants shuffled every
round so that no variant always follows the same one (a variant pays for what the one
before it freed): process() of a dict, of a JSON text, of a JsonCpp capsule and of a Data
proxy; json.dumps and json.loads alone (json.loads with Python's garbage collector on, and
off: with it on, its cost grows with the number of live objects); qxt_decode.spill_from_json
alone and followed by process() of the proxy it returns; and the plain-Python reducer
(pure_python_reducer.py) on the dict and on the text. The texts are compact JSON bytes,
as the monitor's input lines are. It prints the median per spill and the ratios the
targets are stated in. Before timing it checks that the C++ reducer, through every
representation, fills the same eleven histograms (bin contents and entries) as the Python
one.

It then decodes 100-event spills with spill_from_json in 1, 4 and 8 Python threads, which
shows that the decoding runs without the interpreter lock, and through a DecodingPool of 1,
4 and 8 threads as the monitor uses it.

With valgrind present it also counts the instructions of one call on the 100-event spill
of the text path process(), of spill_from_json and of process() of a Data proxy:
callgrind_driver.py runs under callgrind collecting only inside the call, once with 1 call
and once with 4; the difference over 3 is one steady-state call (the first call's one-off
costs cancel out).
"""

import argparse
import datetime
import gc
import json
import os
import random
import shutil
import statistics
import subprocess
import sys
import threading
import time
from collections import deque
from concurrent.futures import ThreadPoolExecutor

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "monitor"))
sys.path.insert(0, HERE)

from qxt_monitor.run.reducer import DEFAULT_DATACARDS  # noqa: E402
from qxt_monitor.sample.generator import generate_spill  # noqa: E402
from pure_python_reducer import PurePythonReducer  # noqa: E402

SIZES = (10, 100, 1000)
REPETITIONS = {10: 400, 100: 60, 1000: 12}
HISTOGRAM_NAMES = ("occupancy_xz", "occupancy_yz", "beam_profile", "depth_profile",
                   "range_primary", "range_secondary", "total_charge_ma", "total_charge_sa",
                   "charge_ratio_ma", "charge_ratio_sa", "chi2_density")


def make_spill(n_events):
    return generate_spill(random.Random(1000 + n_events), 1234, 7, n_events)


def line_of(spill):
    """The spill as the monitor reads it: one compact JSON line, as bytes."""
    return json.dumps(spill, separators=(",", ":")).encode()


def with_collector_off(call):
    def timed_without_collector():
        gc.disable()
        try:
            call()
        finally:
            gc.enable()
    return timed_without_collector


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

    def __init__(self, modules, spill, cards_text):
        self.modules = modules
        self.spill = spill
        self.text = line_of(spill)
        self.capsule = modules.root.ZOLT.JsonCapsule(self.text)
        self.proxy = modules.decode.spill_from_json(self.text)
        self.reducer = modules.reducer.ReduceCppQXTPlot()
        self.reducer.birth(cards_text)
        self.python = PurePythonReducer(DEFAULT_DATACARDS)

    def table(self):
        r = self.reducer
        decode = self.modules.decode.spill_from_json
        return {
            "process(dict)": lambda: r.process(self.spill),
            "process(json text)": lambda: r.process(self.text),
            "process(JsonCpp capsule)": lambda: r.process(self.capsule),
            "process(Data proxy)": lambda: r.process(self.proxy),
            "spill_from_json(text)": lambda: decode(self.text),
            "spill_from_json + process": lambda: r.process(decode(self.text)),
            "json.dumps(dict)": lambda: json.dumps(self.spill),
            "json.loads(text)": lambda: json.loads(self.text),
            "json.loads, collector off": with_collector_off(lambda: json.loads(self.text)),
            "pure Python on dict": lambda: self.python.process(self.spill),
            "pure Python on text": lambda: self.python.process_text(self.text),
        }


class Modules:
    def __init__(self):
        # pylint: disable=import-outside-toplevel
        import _ReduceCppQXTPlot
        import qxt_decode
        import ROOT
        self.reducer = _ReduceCppQXTPlot
        self.decode = qxt_decode
        self.root = ROOT


def check_identical_fills(modules, spill, cards_text):
    """Raises AssertionError unless every representation fills what the Python reducer fills."""
    text = line_of(spill)
    expected = PurePythonReducer(DEFAULT_DATACARDS)
    expected.process(spill)
    want = python_histograms(expected)
    inputs = {"dict": spill, "json text": text, "JsonCpp capsule": modules.root.ZOLT.JsonCapsule(text),
              "Data proxy": modules.decode.spill_from_json(text)}
    for kind, given in inputs.items():
        reducer = modules.reducer.ReduceCppQXTPlot()
        reducer.birth(cards_text)
        got = cpp_histograms(reducer.process(given))
        assert sorted(got) == sorted(want), f"{kind}: histograms {sorted(got)}"
        for name in HISTOGRAM_NAMES:
            assert got[name][1] == want[name][1], f"{kind}: {name} entries {got[name][1]} != {want[name][1]}"
            assert got[name][0] == want[name][0], f"{kind}: {name} bin contents differ"
    text_reducer = PurePythonReducer(DEFAULT_DATACARDS)
    text_reducer.process_text(text)
    assert python_histograms(text_reducer) == want, "pure Python on text differs from on dict"


def time_round_robin(variants, repetitions, seed=7):
    """{name: [seconds per call]}: each round calls every variant once, in a new order.

    A variant pays for what the one before it left behind (the general allocator merges
    the blocks freed by one call during a later one), so the order is shuffled every
    round: each variant follows each other one about equally often.
    """
    table = list(variants.table().items())
    for _, call in table:   # warm-up: first-call costs and caches
        call()
    times = {name: [] for name, _ in table}
    clock = time.perf_counter
    order = random.Random(seed)
    for _ in range(repetitions):
        order.shuffle(table)
        for name, call in table:
            start = clock()
            call()
            times[name].append(clock() - start)
    return times


def decoding_throughput(decode, text, threads, seconds=1.0):
    """Spills decoded per second by `threads` threads calling decode(text) for `seconds`."""
    stop = threading.Event()

    def worker():
        done = 0
        while not stop.is_set():
            decode(text)
            done += 1
        return done

    with ThreadPoolExecutor(max_workers=threads) as pool:
        futures = [pool.submit(worker) for _ in range(threads)]
        time.sleep(seconds)
        stop.set()
        return sum(f.result() for f in futures) / seconds


def pool_throughput(pool_type, text, threads, spills):
    """Spills per second through a DecodingPool of `threads` threads, `spills` of them given
    in a row and taken in turn, 16 ahead of the one taken as the monitor keeps them."""
    pool = pool_type(threads)
    try:
        start = time.perf_counter()
        tickets = deque()
        for _ in range(spills):
            tickets.append(pool.submit(text))
            if len(tickets) >= 16:
                pool.take(tickets.popleft())
        while tickets:
            pool.take(tickets.popleft())
        return spills / (time.perf_counter() - start)
    finally:
        pool.close()


CALLGRIND_TOGGLES = {
    "text": "ZOLT::PyWrapReduceBase<*>::process(*",
    "proxy": "ZOLT::PyWrapReduceBase<*>::process(*",
    "decode": "*qxt_decode_spill_from_json*",
}


def instructions_per_call(build_python_dir, what, events=100):
    """(instructions per call, bytes of the text) of one steady-state call, or None without valgrind."""
    if not shutil.which("valgrind"):
        return None
    env = dict(os.environ, PYTHONPATH=build_python_dir)
    collected = {}
    text_bytes = None
    for calls in (1, 4):
        out_file = f"/tmp/qxt-bench-callgrind.{os.getpid()}.{calls}"
        result = subprocess.run(
            ["valgrind", "--tool=callgrind", f"--callgrind-out-file={out_file}",
             f"--toggle-collect={CALLGRIND_TOGGLES[what]}",
             sys.executable, os.path.join(HERE, "callgrind_driver.py"),
             "--events", str(events), "--calls", str(calls), "--input", what],
            env=env, capture_output=True, text=True, check=True)
        os.unlink(out_file)
        for line in result.stderr.splitlines():
            if "Collected :" in line:
                collected[calls] = int(line.split(":")[-1].strip())
        for line in result.stdout.splitlines():
            if line.startswith("bytes="):
                text_bytes = int(line.split()[0].split("=")[1])
    return (collected[4] - collected[1]) / 3, text_bytes


RATIOS = [
    # label, numerator, denominator, target
    ("spill_from_json / loads off", "spill_from_json(text)", "json.loads, collector off", "<= 0.25"),
    ("pure Py dict / process(proxy)", "pure Python on dict", "process(Data proxy)", ">= 10"),
    ("decode+process / loads off", "spill_from_json + process", "json.loads, collector off", ""),
    ("process(json text) / loads off", "process(json text)", "json.loads, collector off", ""),
    ("process(json text) / json.loads", "process(json text)", "json.loads(text)", "<= 1.0"),
    ("pure Py text / process(text)", "pure Python on text", "process(json text)", ">= 1.5"),
    ("process(dict) / json.dumps", "process(dict)", "json.dumps(dict)", "<= 1.5"),
    ("process(dict) / pure Py dict", "process(dict)", "pure Python on dict", ""),
    ("process(capsule) / json.loads", "process(JsonCpp capsule)", "json.loads(text)", ""),
    ("json.loads on / off", "json.loads(text)", "json.loads, collector off", ""),
]


def print_timings(results, sizes_bytes):
    header = "median ms per spill".ljust(31) + "".join(
        f"{n:>6} ev ({sizes_bytes[n] / 1e3:.0f} kB)".rjust(20) for n in SIZES)
    print(header)
    for name in results[SIZES[0]]:
        print(name.ljust(31) + "".join(f"{results[n][name] * 1e3:20.3f}" for n in SIZES))
    print("ratios".ljust(31) + "".join(f"{n:>6} ev".rjust(20) for n in SIZES) + "   target")
    for label, top, bottom, target in RATIOS:
        print(label.ljust(31) + "".join(f"{results[n][top] / results[n][bottom]:20.2f}" for n in SIZES)
              + f"   {target}")
    for n in SIZES:
        mb_s = sizes_bytes[n] / results[n]["process(json text)"] / 1e6
        decode_mb_s = sizes_bytes[n] / results[n]["spill_from_json(text)"] / 1e6
        loads_mb_s = sizes_bytes[n] / results[n]["json.loads, collector off"] / 1e6
        print(f"text {n:>4} ev: process {mb_s:.0f} MB/s, spill_from_json {decode_mb_s:.0f} MB/s, "
              f"json.loads (collector off) {loads_mb_s:.0f} MB/s")


def print_thread_scaling(modules, quick):
    text = line_of(make_spill(100))
    seconds = 0.3 if quick else 1.0
    spills = 300 if quick else 1000
    print_rates("spill_from_json of the 100-event spill in threads",
                lambda threads: decoding_throughput(modules.decode.spill_from_json, text, threads, seconds))
    print_rates("DecodingPool on the 100-event spill",
                lambda threads: pool_throughput(modules.decode.DecodingPool, text, threads, spills))


def print_rates(label, rate_in):
    """Spills per second in 1, 4 and 8 threads (rate_in(threads)), with the speed-ups."""
    single = rate_in(1)
    figures = [f"1 thread {single:.0f}/s"]
    for threads in (4, 8):
        rate = rate_in(threads)
        figures.append(f"{threads} threads {rate:.0f}/s ({rate / single:.1f}x)")
    print(f"{label}: " + ", ".join(figures))


def print_instruction_counts():
    build_python_dir = os.environ.get("PYTHONPATH", "")
    for what, label, target in (("text", "process(json text)", " (target <= 80)"),
                                ("decode", "spill_from_json(text)", ""),
                                ("proxy", "process(Data proxy)", "")):
        counted = instructions_per_call(build_python_dir, what)
        if counted is None:
            print("instructions: valgrind not found, not counted")
            return
        per_call, text_bytes = counted
        print(f"instructions, one {label} on the 100-event spill: {per_call / 1e6:.1f} M "
              f"= {per_call / text_bytes:.0f} per byte of its {text_bytes}-byte text{target}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--quick", action="store_true", help="a tenth of the repetitions")
    parser.add_argument("--no-callgrind", action="store_true")
    args = parser.parse_args()

    modules = Modules()
    cards_text = json.dumps(DEFAULT_DATACARDS, sort_keys=True)
    spills = {n: make_spill(n) for n in SIZES}
    for n in SIZES:
        check_identical_fills(modules, spills[n], cards_text)
    print("fills: every representation fills the same 11 histograms as the pure-Python reducer")

    results = {}
    sizes_bytes = {}
    for n in SIZES:
        variants = Variants(modules, spills[n], cards_text)
        sizes_bytes[n] = len(variants.text)
        repetitions = max(3, REPETITIONS[n] // 10) if args.quick else REPETITIONS[n]
        results[n] = {name: statistics.median(t) for name, t in
                      time_round_robin(variants, repetitions).items()}

    print(f"date: {datetime.datetime.now().isoformat(timespec='seconds')}, "
          f"cores: {os.cpu_count()}, python: {sys.version.split()[0]}")
    print_timings(results, sizes_bytes)
    print_thread_scaling(modules, args.quick)
    if not args.no_callgrind:
        print_instruction_counts()


if __name__ == "__main__":
    main()
