"""Runs process() or spill_from_json() on one spill a few times; meant to run under callgrind.

    valgrind --tool=callgrind --toggle-collect='ZOLT::PyWrapReduceBase<*>::process(*' \
        /usr/bin/python3 bench/callgrind_driver.py --events 100 --calls 3
    valgrind --tool=callgrind --toggle-collect='*qxt_decode_spill_from_json*' \
        /usr/bin/python3 bench/callgrind_driver.py --events 100 --calls 3 --input decode

The collected instructions are those inside the extension's entry only, so the
interpreter's start-up and the spill generation do not count. The first call also pays
one-off costs (lazy symbol binding, the first allocations of the parser's buffers), so the
caller runs this twice, with --calls 1 and --calls 4, and takes the difference over 3.
The spill is the one bench_representations.py times for the same event count.
"""

import argparse
import json
import os
import random
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "monitor"))

from qxt_monitor.run.reducer import DEFAULT_DATACARDS  # noqa: E402
from qxt_monitor.sample.generator import generate_spill  # noqa: E402


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--events", type=int, default=100)
    parser.add_argument("--calls", type=int, default=3)
    parser.add_argument("--input", choices=("text", "proxy", "decode"), default="text",
                        help="what process() is given: the JSON text or a Data proxy of it; "
                             "decode: spill_from_json of the text instead of process()")
    args = parser.parse_args()

    import _ReduceCppQXTPlot  # pylint: disable=import-outside-toplevel

    text = json.dumps(generate_spill(random.Random(1000 + args.events), 1234, 7, args.events),
                      separators=(",", ":")).encode()
    reducer = _ReduceCppQXTPlot.ReduceCppQXTPlot()
    reducer.birth(json.dumps(dict(DEFAULT_DATACARDS, reduce_plot_refresh_rate=1000000)))
    given = text
    if args.input == "proxy":
        import qxt_decode  # pylint: disable=import-outside-toplevel
        given = qxt_decode.spill_from_json(text)
    if args.input == "decode":
        import qxt_decode  # pylint: disable=import-outside-toplevel
        for _ in range(args.calls):
            qxt_decode.spill_from_json(text)
    else:
        for _ in range(args.calls):
            reducer.process(given)
    print(f"bytes={len(text)} calls={args.calls}")


if __name__ == "__main__":
    main()
