"""qxt-monitor: run the QXT reducer over spills and publish its plots.

  qxt-monitor run [SPILLS] [--datacards FILE] [--out DIR] [--serve [PORT]] [--png | --no-png]
                  [--stale-after S]
  qxt-monitor generate N [--seed S] [--events-per-spill K] > run.jsonl

Exit status of run: 0 all went well, 1 some spills failed, 2 bad arguments, datacards or
input file, 3 canvases or pictures could not be written, 130 interrupted.
"""

import argparse
import json
import sys
import time

from qxt_monitor import generate as sample
from qxt_monitor.monitor import DEFAULT_STALE_AFTER
from qxt_monitor.reducer import DEFAULT_DATACARDS
from qxt_monitor.spills import numbered_spill_lines, open_spill_source

DEFAULT_OUT = "qxt-monitor-out"
DEFAULT_PORT = 8765
SAMPLE_SPILLS = 200
SAMPLE_SEED = 1

EXIT_SPILLS_FAILED = 1
EXIT_USAGE = 2
EXIT_PUBLISH_FAILED = 3
EXIT_INTERRUPTED = 130


def _positive_seconds(text):
    try:
        seconds = float(text)
    except ValueError:
        seconds = float("nan")
    if not seconds > 0 or seconds == float("inf"):
        raise argparse.ArgumentTypeError(f"expected a number of seconds above 0, got {text!r}")
    return seconds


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
    run.add_argument("--stale-after", metavar="S", type=_positive_seconds, default=DEFAULT_STALE_AFTER,
                     help="the page warns when no spill came for longer than S seconds "
                          f"(default {DEFAULT_STALE_AFTER})")
    run.add_argument("--sample-spills", metavar="N", type=int, default=SAMPLE_SPILLS,
                     help="length of the built-in synthetic run")

    gen = commands.add_parser("generate", help="write synthetic spills as JSON lines to stdout")
    gen.add_argument("n_spills", metavar="N", type=int)
    gen.add_argument("--seed", type=int, default=SAMPLE_SEED)
    gen.add_argument("--events-per-spill", metavar="K", type=int, default=None,
                     help="recon events per physics spill (default: random, 20 to 50)")
    return parser


def _generate(args):
    for spill in sample.generate_run(args.n_spills, args.seed, args.events_per_spill):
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


def _render_pictures(out, explicit):
    """Renders the canvases; returns False only when the user asked for it and it failed."""
    from qxt_monitor.render import RenderUnavailable, render_canvases  # pylint: disable=import-outside-toplevel
    try:
        pictures = render_canvases([f.resolve() for f in out.canvas_files])
    except RenderUnavailable as error:
        print(f"qxt-monitor: no pictures: {error}", file=sys.stderr)
        return not explicit
    except RuntimeError as error:
        print(f"qxt-monitor: {error}", file=sys.stderr)
        return False
    print(f"pictures: {len(pictures)} PNG files (and SVG) in {out.path}")
    return True


def _serve_until_interrupted(server):
    print(f"still serving at http://127.0.0.1:{server.server_port}/ (Ctrl-C to stop)", flush=True)
    try:
        while True:
            time.sleep(3600)
    except KeyboardInterrupt:
        pass
    finally:
        server.shutdown()


def _run(args):
    # Imported here so that `generate` works without the C++ build.
    from qxt_monitor.monitor import MonitorRun  # pylint: disable=import-outside-toplevel
    from qxt_monitor.publish import OutputFolder, PublishError  # pylint: disable=import-outside-toplevel
    from qxt_monitor.reducer import Reducer, load_datacards  # pylint: disable=import-outside-toplevel
    from qxt_monitor.serve import serve_folder  # pylint: disable=import-outside-toplevel

    try:
        datacards = load_datacards(args.datacards)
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

    run = MonitorRun(reducer, out, report, stale_after=args.stale_after)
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

    for text in run.summary_lines():
        print(text)
    print(f"output: {out.path}")
    pictures_ok = True
    if args.png is not False:
        pictures_ok = _render_pictures(out, explicit=args.png is True)
    if server:
        _serve_until_interrupted(server)
    if run.counts.failed:
        return EXIT_SPILLS_FAILED
    return 0 if pictures_ok else EXIT_PUBLISH_FAILED


def main(argv=None):
    args = _build_parser().parse_args(argv)
    if args.command == "generate":
        return _generate(args)
    return _run(args)
