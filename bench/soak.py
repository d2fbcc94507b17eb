"""Soak: many small spills through every representation, good and bad mixed.

    PYTHONPATH=<build>/python /usr/bin/python3 bench/soak.py [--spills 100000]

Each spill goes through process() as a dict, a JSON text (str and bytes), a JsonCpp capsule
and a Data proxy from qxt_decode.spill_from_json, cycling; one in five is bad (a text that does not parse, members of the
wrong type, a refused record, None, a non-physics record). Prints the resident memory after
the first 1 000 spills and at the end, and the reference counts of the inputs, of json and
of json.dumps at the start and the end (bad texts also go through spill_from_json): a leak or a reference taken and not released on
some path shows as growth.
"""

import argparse
import gc
import json
import os
import random
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "monitor"))

from qxt_monitor.run.reducer import DEFAULT_DATACARDS  # noqa: E402
from qxt_monitor.sample.generator import generate_spill  # noqa: E402

FIRST_CHECKPOINT = 1000


def resident_kb():
    with open("/proc/self/status", encoding="ascii") as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    raise RuntimeError("no VmRSS in /proc/self/status")


def bad_inputs(good_spill):
    """(label, input) pairs that process() must refuse or skip without leaking."""
    wrong_type = dict(good_spill, run_number="1234")
    wrong_member = json.loads(json.dumps(good_spill))
    if wrong_member["recon_events"] and wrong_member["recon_events"][0].get("qxt_event"):
        wrong_member["recon_events"][0]["qxt_event"]["mother"]["plane_hits"] = {"x": 1}
    return [
        ("text that does not parse", '{"daq_event_type": "physics_event", "recon_events": [1,'),
        ("bytes that do not parse", b"\xff\xfe not json"),
        ("wrong-type member (dict)", wrong_type),
        ("wrong-type member (text)", json.dumps(wrong_member)),
        ("null event list", json.dumps(dict(good_spill, recon_events=None))),
        ("not an object", "[1, 2, 3]"),
        ("None", None),
        ("refused record", 3.5),
        ("refused record", ["not", "a", "spill"]),
        ("non-physics record", dict(good_spill, daq_event_type="start_of_burst")),
    ]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--spills", type=int, default=100_000)
    parser.add_argument("--events", type=int, default=10)
    args = parser.parse_args()

    import _ReduceCppQXTPlot  # pylint: disable=import-outside-toplevel
    import ROOT  # pylint: disable=import-outside-toplevel
    import qxt_decode  # pylint: disable=import-outside-toplevel

    rng = random.Random(5)
    pool = [generate_spill(rng, 1234, i + 1, args.events) for i in range(20)]
    texts = [json.dumps(s) for s in pool]
    bads = bad_inputs(pool[0])
    reducer = _ReduceCppQXTPlot.ReduceCppQXTPlot()
    reducer.birth(json.dumps(DEFAULT_DATACARDS))

    watched = {"spill dict": pool[0], "spill text": texts[0], "json module": json,
               "json.dumps": json.dumps}
    gc.collect()
    refs_start = {name: sys.getrefcount(obj) for name, obj in watched.items()}

    kinds = ("dict", "str", "bytes", "capsule", "Data proxy")
    refused = processed = 0
    rss_first = None
    for n in range(args.spills):
        if n % 5 == 4:
            _, given = bads[(n // 5) % len(bads)]
        else:
            index = n % len(pool)
            kind = kinds[(n // 5) % len(kinds)]
            if kind == "dict":
                given = pool[index]
            elif kind == "str":
                given = texts[index]
            elif kind == "bytes":
                given = texts[index].encode()
            elif kind == "capsule":
                given = ROOT.ZOLT.JsonCapsule(texts[index])
            else:
                given = qxt_decode.spill_from_json(texts[index])
        if n % 5 == 4 and isinstance(given, (str, bytes)):
            try:
                qxt_decode.spill_from_json(given)
            except RuntimeError:
                pass
        try:
            reducer.process(given)
            processed += 1
        except (RuntimeError, TypeError, ValueError):
            refused += 1
        given = None
        if n + 1 == FIRST_CHECKPOINT:
            gc.collect()
            rss_first = resident_kb()
    gc.collect()
    rss_end = resident_kb()
    refs_end = {name: sys.getrefcount(obj) for name, obj in watched.items()}
    reducer.death()

    print(f"spills: {args.spills} of {args.events} events ({processed} processed, {refused} refused)")
    if rss_first is not None:
        print(f"resident memory after {FIRST_CHECKPOINT} spills: {rss_first / 1024:.1f} MB, "
              f"at the end: {rss_end / 1024:.1f} MB, growth {(rss_end - rss_first) / 1024:+.2f} MB "
              f"(target: within 5 MB)")
    else:
        print(f"resident memory at the end: {rss_end / 1024:.1f} MB")
    for name in watched:
        verdict = "unchanged" if refs_start[name] == refs_end[name] else "CHANGED"
        print(f"refcount of {name}: {refs_start[name]} -> {refs_end[name]} {verdict}")
    ok = all(refs_start[k] == refs_end[k] for k in watched) and (
        rss_first is None or rss_end - rss_first <= 5 * 1024)
    sys.exit(0 if ok else 1)


if __name__ == "__main__":
    main()
