"""The run registry: what recording costs a run, recording 10 000 runs, listing and filtering them.

    PYTHONPATH=<build>/python /usr/bin/python3 bench/bench_registry.py [--runs N] [--rounds N]

1. The cost of recording on the sample run: whole runs of `qxt-monitor run --no-png` on the
   built-in sample run with `--no-registry` and with `--registry DIR`, interleaved round by
   round (order shuffled every round), and the record call itself timed in one process on
   the same run's output folder (each call records a new version). Target: recording costs
   at most 5% of the main job.
2. Recording N runs (default 10 000) into one registry, one after another in one process:
   each is a copy of one of three real output folders (a run without a reference, a clean
   and a faulty run checked against one) under a run number of its own; a share of them is
   certified. Per record: the median and the 99th percentile, early and late (the cost must
   not grow with the registry), the database's and the bundles' size.
3. Listing and filtering the N runs, through the registry and through the JSON the run list
   page reads: the first page, filters by flag, certification and run range, sorts, the
   last page; each the median of several calls; then the same JSON over HTTP from
   `registry serve`, and the run list page in chromium from its address to its 100 rows
   drawn. Target: under a second.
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
import urllib.request
from pathlib import Path

from monitor_environment import MONITOR, monitor_environment

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(MONITOR))

from qxt_monitor.quality.settings import CheckSettings  # noqa: E402  pylint: disable=wrong-import-position
from qxt_monitor.run.reducer import DEFAULT_DATACARDS  # noqa: E402  pylint: disable=wrong-import-position
from qxt_monitor.registry import Recording, RunQuery, open_registry  # noqa: E402  pylint: disable=wrong-import-position
from qxt_monitor.registry import api  # noqa: E402  pylint: disable=wrong-import-position
from qxt_monitor.registry.inputs import InputIdentity, file_identity  # noqa: E402  pylint: disable=wrong-import-position

RECORDING_TARGET = 0.05
LISTING_TARGET_SECONDS = 1.0
WINDOW = 20


def monitor(*args, stdout=subprocess.DEVNULL):
    return subprocess.run([sys.executable, "-m", "qxt_monitor", *map(str, args)], env=monitor_environment(),
                          stdout=stdout, stderr=subprocess.PIPE, check=True)


def timed(command):
    start = time.perf_counter()
    subprocess.run(command, env=monitor_environment(), stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, check=True)
    return time.perf_counter() - start


def header(title):
    print(f"\n== {title}")


def recording_cost(work, rounds):
    header("the cost of recording on the sample run (qxt-monitor run --no-png, the built-in 200 spills)")
    registry = work / "sample-registry"
    base = [sys.executable, "-m", "qxt_monitor", "run", "--no-png", "-q"]
    variants = {"--no-registry": base + ["--out", str(work / "sample-a"), "--no-registry"],
                "--registry": base + ["--out", str(work / "sample-b"), "--registry", str(registry)]}
    times = {name: [] for name in variants}
    rng = random.Random(1)
    timed(variants["--registry"])           # warm: the byte code, the page cache, the registry
    for _ in range(rounds):
        order = list(variants)
        rng.shuffle(order)
        for name in order:
            times[name].append(timed(variants[name]))
    medians = {name: statistics.median(values) for name, values in times.items()}
    for name, values in times.items():
        print(f"{name:<15} median {medians[name]:.3f} s, fastest {min(values):.3f} s over {len(values)} runs")
    extra = medians["--registry"] - medians["--no-registry"]
    print(f"difference of the medians: {extra * 1000:+.1f} ms ({extra / medians['--no-registry']:+.1%} of the run)")
    # What a run does with the registry, in one process on that run's output folder: open it for
    # writing and note the run as running (at the start), note its number (at the first physics
    # spill), record it and close (at the end). Each time a new version of the run.
    spent = {"start": [], "run number": [], "record": []}
    sample = work / "sample-b"
    state = json.loads((sample / "status.json").read_text())["state"]
    location = work / "record-registry"
    open_registry(location, writable=True).close()
    for index in range(max(rounds, 15)):
        identity = InputIdentity("sample", f"{index:064x}", 1)
        recording = Recording(sample, state, identity, dict(DEFAULT_DATACARDS), CheckSettings().values, 50)
        start = time.perf_counter()
        writable = open_registry(location, writable=True)
        live = writable.note_live(sample)
        noted = time.perf_counter()
        writable.set_live_run_number(live, 1234)
        numbered = time.perf_counter()
        recording.live_id = live
        writable.record(recording)
        writable.close()
        spent["start"].append(noted - start)
        spent["run number"].append(numbered - noted)
        spent["record"].append(time.perf_counter() - numbered)
    files = sum(1 for f in sample.rglob("*") if f.is_file())
    parts = {name: statistics.median(values) for name, values in spent.items()}
    total = sum(parts.values())
    share = total / medians["--no-registry"]
    print(f"what the run does with the registry ({files} files in its output folder), medians: "
          + ", ".join(f"{name} {value * 1000:.1f} ms" for name, value in parts.items()))
    print(f"in all {total * 1000:.1f} ms, {share:.1%} of the run without the registry "
          f"(target <= {RECORDING_TARGET:.0%}: {'met' if share <= RECORDING_TARGET else 'MISSED'})")


def template_runs(work):
    """Three real output folders to record copies of: no reference, clean checked, faulty checked."""
    made = {}
    reference = work / "reference"
    spills = {}
    for name, seed, faults in (("reference", 101, []), ("clean", 102, []), ("checked", 103, []),
                               ("faulty", 104, ["--fault", "from:30", "--fault", "dead-planes:20-23"])):
        path = work / f"{name}.jsonl"
        with open(path, "wb") as stream:
            monitor("generate", 60 if name != "reference" else 120, "--seed", seed, "--events-per-spill", 30,
                    *faults, stdout=stream)
        spills[name] = path
    monitor("run", spills["reference"], "--out", reference, "--no-png", "--no-registry", "-q")
    for name in ("clean", "checked", "faulty"):
        extra = ["--reference", reference] if name != "clean" else []
        subprocess.run([sys.executable, "-m", "qxt_monitor", "run", str(spills[name]), "--out", str(work / name),
                        "--no-png", "--no-registry", "-q", "--window", str(WINDOW), *extra], env=monitor_environment(),
                       stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, check=False)
        made[name] = (work / name, file_identity(spills[name]), extra != [])
    return made, reference


def renumbered_copy(template, folder, run_number):
    """A copy of an output folder under another run number (its status.json says which)."""
    if folder.exists():
        shutil.rmtree(folder)
    shutil.copytree(template, folder, ignore=shutil.ignore_patterns("*.html", "*.js", "jsroot"))
    status = json.loads((folder / "status.json").read_text())
    status["run_number"] = run_number
    (folder / "status.json").write_text(json.dumps(status, indent=1) + "\n")


def record_many(work, count):
    header(f"recording {count} runs into one registry")
    templates, reference = template_runs(work)
    from qxt_monitor.registry.references import folder_reference  # pylint: disable=import-outside-toplevel
    choice = folder_reference(reference)
    registry = work / "registry"
    names = list(templates)
    rng = random.Random(7)
    spent = []
    scratch = work / "scratch"
    started = time.perf_counter()
    with open_registry(registry, writable=True) as writable:
        for index in range(count):
            name = names[index % len(names)]
            folder, identity, checked = templates[name]
            run_number = 100000 + index
            renumbered_copy(folder, scratch, run_number)
            recording = Recording(scratch, "finished", InputIdentity(identity.name, f"{run_number:064x}", identity.bytes),
                                  dict(DEFAULT_DATACARDS), CheckSettings().values, WINDOW,
                                  reference=choice.description if checked else None,
                                  reference_folder=choice.copy_folder if checked else None)
            start = time.perf_counter()
            writable.record(recording)
            spent.append(time.perf_counter() - start)
            if rng.random() < 0.6:
                writable.certify(run_number, None, "bad" if name == "faulty" else "good", "", "bench")
            if (index + 1) % 1000 == 0:
                print(f"  {index + 1} recorded, {time.perf_counter() - started:.0f} s", flush=True)
    total = time.perf_counter() - started
    early, late = spent[:max(1, count // 10)], spent[-max(1, count // 10):]
    database = sum(p.stat().st_size for p in registry.glob("registry.sqlite*"))
    bundles = sum(p.stat().st_size for p in (registry / "bundles").rglob("*") if p.is_file())
    print(f"{count} runs in {total:.0f} s ({count / total:.1f} runs/s, with the copies and sign-offs)")
    print(f"record: median {statistics.median(spent) * 1000:.1f} ms, p99 {quantile(spent, 0.99) * 1000:.1f} ms; "
          f"first tenth median {statistics.median(early) * 1000:.1f} ms, last tenth {statistics.median(late) * 1000:.1f} ms")
    print(f"database {database / 1e6:.1f} MB, bundles {bundles / 1e9:.2f} GB ({bundles / count / 1e3:.0f} kB a run)")
    return registry


def quantile(values, share):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(share * len(ordered)))]


LIST_CASES = {
    "first page (100 newest)": {},
    "flag bad": {"flag": "bad"},
    "certification open": {"certification": "open"},
    "runs 104000-104999": {"first": "104000", "last": "104999"},
    "sorted by match efficiency": {"sort": "match_efficiency", "direction": "ascending"},
    "bad and certified good": {"flag": "bad", "certification": "good"},
    "all versions, last page": {"versions": "all", "page": "100"},
}


def listing(registry, repeats=7):
    header("listing and filtering the recorded runs (the run list page's JSON, 100 runs a page)")
    with open_registry(registry) as reader:
        total = reader.list_runs(RunQuery(limit=1)).total
        worst = 0.0
        for name, query in LIST_CASES.items():
            spent = []
            for _ in range(repeats):
                start = time.perf_counter()
                document = api.runs_document(reader, {key: [value] for key, value in query.items()})
                api.dumps(document)
                spent.append(time.perf_counter() - start)
            worst = max(worst, statistics.median(spent))
            print(f"{name:<30} {statistics.median(spent) * 1000:7.1f} ms median ({document['total']} of {total} runs)")
        start = time.perf_counter()
        history = api.history_document(reader, {})
        print(f"{'history page (500 runs)':<30} {(time.perf_counter() - start) * 1000:7.1f} ms "
              f"({len(history['runs'])} runs)")
    verdict = "met" if worst < LISTING_TARGET_SECONDS else "MISSED"
    print(f"slowest list: {worst * 1000:.1f} ms (target < {LISTING_TARGET_SECONDS:.0f} s: {verdict})")


def served_listing(registry, repeats=7):
    """The run list through `registry serve`: its JSON over HTTP, and the page in chromium from
    its address to the table drawn (when chromium and puppeteer-core are there)."""
    header("the run list served (registry serve, 100 runs a page)")
    sys.path[:0] = [str(HERE.parent / "monitor" / "tests"), str(HERE.parent / "web" / "tests")]
    from monitor_runs import served_registry  # pylint: disable=import-outside-toplevel
    from page_browser import Browser, chromium_missing  # pylint: disable=import-outside-toplevel
    with served_registry(registry) as (address, _):
        for name, query in (("first page", ""), ("flag bad, sorted by mother fraction",
                                                 "?flag=bad&sort=mother_fraction&direction=ascending")):
            spent = []
            for _ in range(repeats):
                start = time.perf_counter()
                with urllib.request.urlopen(f"{address}api/runs{query}") as answer:
                    answer.read()
                spent.append(time.perf_counter() - start)
            print(f"GET /api/runs {name:<36} {statistics.median(spent) * 1000:7.1f} ms median")
        missing = chromium_missing()
        if missing:
            print(f"the page in a browser: not measured ({missing})")
            return
        with urllib.request.urlopen(f"{address}api/runs") as answer:
            page = min(2, json.loads(answer.read())["pages"])
        browser = Browser(1920, 1080)
        try:
            spent = []
            for _ in range(repeats):
                start = time.perf_counter()
                browser.goto(f"{address}index.html?page={page}&sort=match_efficiency&direction=ascending")
                browser.wait_for("document.body.dataset.loaded && document.querySelectorAll('#runs tbody a').length",
                                 timeout=60)
                spent.append(time.perf_counter() - start)
            shown = browser.evaluate("document.querySelectorAll('#runs tbody tr').length")
        finally:
            browser.close()
        loaded = statistics.median(spent)
        print(f"the run list page in chromium (page {page} by match efficiency), from its address to its {shown} rows "
              f"drawn: {loaded * 1000:.0f} ms median "
              f"(target < {LISTING_TARGET_SECONDS:.0f} s: {'met' if loaded < LISTING_TARGET_SECONDS else 'MISSED'})")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--runs", type=int, default=10000,
                        help="runs to record (default 10000; 0 measures the cost of recording alone)")
    parser.add_argument("--rounds", type=int, default=11, help="rounds of the recording-cost runs")
    parser.add_argument("--keep", metavar="DIR", help="work in DIR and keep it (default: a temporary folder)")
    args = parser.parse_args()
    print(f"date: {datetime.datetime.now().isoformat(timespec='seconds')}, cores: {os.cpu_count()}, "
          f"python: {sys.version.split()[0]}, load average: {' '.join(f'{x:.1f}' for x in os.getloadavg())}")
    work = Path(args.keep) if args.keep else Path(tempfile.mkdtemp(prefix="qxt-bench-registry-"))
    work.mkdir(parents=True, exist_ok=True)
    try:
        recording_cost(work, args.rounds)
        if args.runs:
            registry = record_many(work, args.runs)
            listing(registry)
            served_listing(registry)
    finally:
        if not args.keep:
            shutil.rmtree(work, ignore_errors=True)
    print(f"load average at the end: {' '.join(f'{x:.1f}' for x in os.getloadavg())}")


if __name__ == "__main__":
    main()
