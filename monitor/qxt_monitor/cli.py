"""qxt-monitor: run the QXT reducer over spills and publish its plots.

  qxt-monitor run [SPILLS] [--datacards FILE] [--out DIR] [--serve [PORT]] [--png | --no-png]
                  [--reference DIR] [--checks FILE] [--window N] [--fail-on bad|warning]
  qxt-monitor generate N [--seed S] [--events-per-spill K] [--fault KIND[:ARGS]]... > run.jsonl
  qxt-monitor compare DIR_A DIR_B --out DIR [--checks FILE] [--fail-on bad|warning]

Exit status of run: 0 all went well, 1 some spills failed, 2 bad arguments, datacards or
input file, 3 canvases or pictures could not be written, 4 the final quality flag is as bad
as --fail-on asks (before 1 and 3), 130 interrupted.
"""

import argparse
import json
import sys
import time
from pathlib import Path

from qxt_monitor import generate as sample
from qxt_monitor.faults import FaultError, FaultPlan, parse_fault
from qxt_monitor.reducer import DEFAULT_DATACARDS
from qxt_monitor.windows import DEFAULT_WINDOW
from qxt_monitor.spills import numbered_spill_lines, open_spill_source

DEFAULT_OUT = "qxt-monitor-out"
DEFAULT_PORT = 8765
SAMPLE_SPILLS = 200
SAMPLE_SEED = 1

EXIT_SPILLS_FAILED = 1
EXIT_USAGE = 2
EXIT_PUBLISH_FAILED = 3
EXIT_QUALITY = 4
EXIT_INTERRUPTED = 130
FAIL_LEVELS = ("bad", "warning")


def _spill_json(spill):
    return json.dumps(spill, separators=(",", ":"))


def _build_parser():
    parser = argparse.ArgumentParser(prog="qxt-monitor", description=__doc__.split("\n\n")[0])
    commands = parser.add_subparsers(dest="command", required=True)

    defaults = ", ".join(f"{key}={value}" for key, value in DEFAULT_DATACARDS.items())
    run = commands.add_parser("run", help="monitor a run of spills",
                              epilog=f"built-in datacards: {defaults}")
    run.add_argument("spills", nargs="?",
                     help="spills, one JSON document per line (.jsonl, .jsonl.gz, or - for stdin); "
                          f"without it, a built-in synthetic run of {SAMPLE_SPILLS} spills")
    run.add_argument("--datacards", metavar="FILE",
                     help="JSON object of datacards; its keys override the built-in defaults")
    run.add_argument("--out", metavar="DIR", default=DEFAULT_OUT,
                     help=f"output folder (default ./{DEFAULT_OUT})")
    run.add_argument("--serve", metavar="PORT", nargs="?", type=int, const=DEFAULT_PORT,
                     help=f"serve the output folder on 127.0.0.1 (default port {DEFAULT_PORT}) "
                          "during the run and afterwards until Ctrl-C")
    png = run.add_mutually_exclusive_group()
    png.add_argument("--png", dest="png", action="store_true", default=None,
                     help="render PNG and SVG pictures at the end (default: when node and jsroot are there)")
    png.add_argument("--no-png", dest="png", action="store_false")
    run.add_argument("--sample-spills", metavar="N", type=int, default=SAMPLE_SPILLS,
                     help="length of the built-in synthetic run")
    _add_quality_options(run)

    gen = commands.add_parser("generate", help="write synthetic spills as JSON lines to stdout")
    gen.add_argument("n_spills", metavar="N", type=int)
    gen.add_argument("--seed", type=int, default=SAMPLE_SEED)
    gen.add_argument("--events-per-spill", metavar="K", type=int, default=None,
                     help="recon events per physics spill (default: random, 20 to 50)")
    gen.add_argument("--fault", metavar="KIND[:ARGS]", action="append", type=_fault, default=[],
                     help="inject a detector fault (repeatable): dead-planes:A-B, hot-bar:P:B, "
                          "gain:F, low-match:F, noisy:F; from:S makes the faults after it "
                          "start at spill S")
    _add_compare_parser(commands)
    return parser


def _fault(text):
    try:
        return parse_fault(text)
    except FaultError as error:
        raise argparse.ArgumentTypeError(f"{text!r}: {error}") from None


def _positive_int(text):
    try:
        value = int(text)
    except ValueError:
        raise argparse.ArgumentTypeError(f"{text!r} is not an integer") from None
    if value < 1:
        raise argparse.ArgumentTypeError(f"{value} is below 1")
    return value


def _add_checks_options(parser):
    parser.add_argument("--checks", metavar="FILE",
                        help="JSON thresholds of the checks; its keys override the built-in defaults")
    parser.add_argument("--fail-on", choices=FAIL_LEVELS,
                        help=f"exit with status {EXIT_QUALITY} when the final overall quality flag "
                             "is this bad or worse")


def _add_quality_options(run):
    quality = run.add_argument_group("data quality")
    quality.add_argument("--reference", metavar="DIR",
                         help="output folder of an earlier finished run: every histogram is "
                              "checked against its canvases at each refresh and at the end")
    quality.add_argument("--window", metavar="N", type=_positive_int, default=DEFAULT_WINDOW,
                         help=f"the recent window: the last N physics spills (default {DEFAULT_WINDOW})")
    _add_checks_options(quality)


def _add_compare_parser(commands):
    compare = commands.add_parser("compare", help="check one finished run against another",
                                  description="Checks every histogram of the run in DIR_A against "
                                              "the finished run in DIR_B, its reference, and "
                                              "writes the checks, overlay canvases and a page.")
    compare.add_argument("run_dir", metavar="DIR_A", help="output folder of the run to check")
    compare.add_argument("reference_dir", metavar="DIR_B", help="output folder of the reference run")
    compare.add_argument("--out", metavar="DIR", required=True, help="folder for the comparison")
    _add_checks_options(compare)
    png = compare.add_mutually_exclusive_group()
    png.add_argument("--png", dest="png", action="store_true", default=None,
                     help="render PNG and SVG pictures (default: when node and jsroot are there)")
    png.add_argument("--no-png", dest="png", action="store_false")


def _generate(args):
    faults = FaultPlan(args.fault)
    for spill in sample.generate_run(args.n_spills, args.seed, args.events_per_spill, faults=faults):
        sys.stdout.write(_spill_json(spill) + "\n")
    return 0


def _sample_lines(n_spills):
    for number, spill in enumerate(sample.generate_run(n_spills, SAMPLE_SEED), start=1):
        yield number, _spill_json(spill).encode()


def _progress(lines, total):
    """Wraps the lines in a progress bar on a terminal; returns (lines, report function)."""
    if not sys.stderr.isatty():
        return lines, lambda text: print(text, file=sys.stderr)
    try:
        from tqdm import tqdm  # pylint: disable=import-outside-toplevel
    except ImportError:
        return lines, lambda text: print(text, file=sys.stderr)
    bar = tqdm(lines, total=total, unit="spill", file=sys.stderr, dynamic_ncols=True)
    return bar, lambda text: tqdm.write(text, file=sys.stderr)


def _serve_until_interrupted(server):
    print(f"still serving at http://127.0.0.1:{server.server_port}/ (Ctrl-C to stop)", flush=True)
    try:
        while True:
            time.sleep(3600)
    except KeyboardInterrupt:
        pass
    finally:
        server.shutdown()


def _run_quality(args):
    """The run's checks and window; raises OSError or ValueError for unusable options."""
    # pylint: disable=import-outside-toplevel
    from qxt_monitor.quality import CheckSettings
    from qxt_monitor.reference import FinishedRun
    from qxt_monitor.run_quality import RunQuality
    settings = CheckSettings.load_or_defaults(args.checks)
    reference = None
    if args.reference is not None:
        if Path(args.reference).resolve() == Path(args.out).resolve():
            raise ValueError(f"--reference {args.reference} is the output folder itself: "
                             "the run would overwrite its own reference")
        reference = FinishedRun.load(args.reference, "--reference")
    return RunQuality(args.out, reference, settings, args.window)


def _run(args):
    # Imported here so that `generate` works without the C++ build.
    from qxt_monitor.monitor import MonitorRun  # pylint: disable=import-outside-toplevel
    from qxt_monitor.publish import OutputFolder, PublishError  # pylint: disable=import-outside-toplevel
    from qxt_monitor.reducer import Reducer, load_datacards  # pylint: disable=import-outside-toplevel
    from qxt_monitor.serve import serve_folder  # pylint: disable=import-outside-toplevel

    try:
        datacards = load_datacards(args.datacards)
        quality = _run_quality(args)
        stream = open_spill_source(args.spills) if args.spills else None
    except (OSError, ValueError) as error:
        print(f"qxt-monitor: {error}", file=sys.stderr)
        return EXIT_USAGE

    try:
        reducer = Reducer(datacards)
    except (RuntimeError, ValueError, TypeError, SystemError) as error:
        print(f"qxt-monitor: the reducer refused the datacards: {error}", file=sys.stderr)
        return EXIT_USAGE

    out = OutputFolder(args.out)
    if not out.prepare():
        print("qxt-monitor: jsroot is not installed in web/node_modules; "
              "the page will not draw (run scripts/bootstrap.sh)", file=sys.stderr)
    try:
        server = serve_folder(out.path, args.serve) if args.serve is not None else None
    except OSError as error:
        reducer.death()
        print(f"qxt-monitor: cannot serve on port {args.serve}: {error}", file=sys.stderr)
        return EXIT_USAGE
    if server:
        print(f"serving {out.path} at http://127.0.0.1:{server.server_port}/", flush=True)

    if stream is None:
        lines, total = _sample_lines(args.sample_spills), args.sample_spills
    else:
        lines, total = numbered_spill_lines(stream), None
    lines, report = _progress(lines, total)

    run = MonitorRun(reducer, out, report, quality)
    try:
        run.start()
        for line_number, line in lines:
            run.feed(line_number, line)
        run.finish()
    except KeyboardInterrupt:
        # What was filled so far is published before leaving.
        run.finish("interrupted")
        print("qxt-monitor: interrupted", file=sys.stderr)
        return EXIT_INTERRUPTED
    except PublishError as error:
        run.close()
        print(f"qxt-monitor: {error}", file=sys.stderr)
        return EXIT_PUBLISH_FAILED
    finally:
        if hasattr(lines, "close"):
            lines.close()
        if stream is not None and stream is not sys.stdin.buffer:
            stream.close()

    for text in run.summary_lines() + quality.summary_lines():
        print(text)
    print(f"output: {out.path}")
    pictures_ok = True
    if args.png is not False:
        from qxt_monitor.render import draw_pictures  # pylint: disable=import-outside-toplevel
        window_files = [out.path / name for _, name in quality.window_files]
        pictures_ok = draw_pictures([*out.canvas_files, *window_files], out.path, explicit=args.png is True)
    if server:
        _serve_until_interrupted(server)
    if args.fail_on and quality.fails(args.fail_on):
        return EXIT_QUALITY
    if run.counts.failed:
        return EXIT_SPILLS_FAILED
    return 0 if pictures_ok else EXIT_PUBLISH_FAILED


def main(argv=None):
    args = _build_parser().parse_args(argv)
    if args.command == "generate":
        return _generate(args)
    if args.command == "compare":
        return _compare(args)
    return _run(args)


def _compare(args):
    from qxt_monitor.compare import compare_command  # pylint: disable=import-outside-toplevel
    return compare_command(args)
