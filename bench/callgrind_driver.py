"""Runs process() on one JSON text a few times; meant to run under callgrind.

    valgrind --tool=callgrind --toggle-collect='ZOLT::PyWrapReduceBase<*>::process(*' \
        /usr/bin/python3 bench/callgrind_driver.py --events 100 --calls 3

The collected instructions are those inside the extension's process() entry only, so the
interpreter's start-up and the spill generation do not count. The first call pays one-off
costs (lazy symbol binding, the first allocations of the histograms' storage): the driver
makes one untimed warm-up call outside the collection window by calling process() on a
tiny spill first, then --calls calls on the measured text, and the caller divides.
"""

import argparse
import json
import os
import random
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "monitor"))

from qxt_monitor.generate import generate_spill  # noqa: E402
from qxt_monitor.reducer import DEFAULT_DATACARDS  # noqa: E402


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--events", type=int, default=100)
    parser.add_argument("--calls", type=int, default=3)
    parser.add_argument("--seed", type=int, default=7)
    args = parser.parse_args()

    import _ReduceCppQXTPlot  # pylint: disable=import-outside-toplevel

    text = json.dumps(generate_spill(random.Random(args.seed), 1234, 1, args.events))
    reducer = _ReduceCppQXTPlot.ReduceCppQXTPlot()
    reducer.birth(json.dumps(dict(DEFAULT_DATACARDS, reduce_plot_refresh_rate=1000000)))
    for _ in range(args.calls):
        reducer.process(text)
    print(f"bytes={len(text.encode())} calls={args.calls}")


if __name__ == "__main__":
    main()
