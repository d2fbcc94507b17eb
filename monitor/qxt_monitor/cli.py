"""qxt-monitor: run the QXT reducer over spills and publish its plots.

  qxt-monitor run [SPILLS] [--datacards FILE] [--out DIR] [--serve [PORT]] [--bind ADDR] [--png | --no-png]
                  [--stale-after S] [--reference DIR] [--checks FILE] [--window N] [--fail-on bad|warning]
  qxt-monitor generate N [--seed S] [--events-per-spill K] [--run-number N] [--fault KIND[:ARGS]]... > run.jsonl
  qxt-monitor compare DIR_A DIR_B --out DIR [--checks FILE] [--fail-on bad|warning]
  qxt-monitor reprocess FILES... [--registry REG] [--datacards F] [--checks F] [--reference R]
                        [--workers N | --scheduler tcp://HOST:PORT]
  qxt-monitor runs list|show|certify|history|export|backtest ... [--registry DIR]
  qxt-monitor registry serve DIR
"""

import argparse
import os
import re
import signal
import sys
import textwrap

from qxt_monitor import __version__
from qxt_monitor import exit_codes
from qxt_monitor.console import NORMAL, QUIET, VERBOSE, Console, silence
from qxt_monitor.quality.windows import DEFAULT_WINDOW
from qxt_monitor.run.decoding import MAX_DEFAULT_JOBS, MAX_JOBS, default_jobs
from qxt_monitor.run.monitor_run import DEFAULT_STALE_AFTER
from qxt_monitor.run.reducer import DEFAULT_DATACARDS
from qxt_monitor.run.signals import release_stop_signals
from qxt_monitor.registry.backend import BUNDLES_VARIABLE
from qxt_monitor.registry.commands import add_registry_option, add_registry_parser, add_runs_parser
from qxt_monitor.run.sources import DEFAULT_MAX_LINE_BYTES
from qxt_monitor.sample import generator as sample
from qxt_monitor.sample.faults import FaultError, FaultPlan, parse_fault
from qxt_monitor.serve.listener import DEFAULT_ADDRESS, DEFAULT_PORT

DEFAULT_OUT = "qxt-monitor-out"
SAMPLE_SPILLS = 200

FAIL_LEVELS = ("bad", "warning")
MAX_RUN_NUMBER = 2 ** 31 - 1
_SIZE = re.compile(r"(\d+)\s*([KMG]?)(?:i?B)?", re.IGNORECASE)
_SIZE_FACTORS = {"": 1, "K": 1024, "M": 1024 ** 2, "G": 1024 ** 3}


def _integer(text, what):
    try:
        return int(text)
    except ValueError:
        raise argparse.ArgumentTypeError(f"not {what}: {text!r}") from None


def port_number(text):
    """argparse type: a TCP port, 0 (any free port) to 65535."""
    port = _integer(text, "a port number")
    if not 0 <= port <= 65535:
        raise argparse.ArgumentTypeError(f"port {port} is out of range (0 to 65535; 0 picks a free one)")
    return port


def whole_number(least, most=None):
    """An argparse type: a whole number, `least` or more (and `most` or less)."""
    def parse(text):
        value = _integer(text, "a whole number")
        if value < least:
            raise argparse.ArgumentTypeError(f"must be {least} or more, not {value}")
        if most is not None and value > most:
            raise argparse.ArgumentTypeError(f"must be {most} or less, not {value}")
        return value
    return parse


count = whole_number(0)
positive_count = whole_number(1)


def positive_seconds(text):
    """argparse type: a finite number of seconds above 0."""
    try:
        seconds = float(text)
    except ValueError:
        seconds = float("nan")
    if not 0 < seconds < float("inf"):
        raise argparse.ArgumentTypeError(f"expected a number of seconds above 0, got {text!r}")
    return seconds


def run_number(text):
    """argparse type: a run number, 0 to 2**31 - 1 (the reducer reads it as a 32-bit integer)."""
    value = count(text)
    if value > MAX_RUN_NUMBER:
        raise argparse.ArgumentTypeError(f"must be at most {MAX_RUN_NUMBER}, not {value}")
    return value


def http_url(text):
    """argparse type: an http:// or https:// address."""
    if not re.match(r"https?://[^\s/]+", text):
        raise argparse.ArgumentTypeError(f"not an http:// or https:// address: {text!r}")
    return text


def fault(text):
    """argparse type: a generator fault, KIND[:ARGS]."""
    try:
        return parse_fault(text)
    except FaultError as error:
        raise argparse.ArgumentTypeError(f"{text!r}: {error}") from None


def byte_size(text):
    """argparse type: a size in bytes, 1 or more, optionally with K, M or G (powers of 1024)."""
    match = _SIZE.fullmatch(text.strip())
    if match is None:
        raise argparse.ArgumentTypeError(f"not a size: {text!r} (use e.g. 1048576, 512K, 256M, 1G)")
    value = int(match.group(1)) * _SIZE_FACTORS[match.group(2).upper()]
    if value < 1:
        raise argparse.ArgumentTypeError("must be at least 1 byte")
    return value


def _add_run_parser(commands):
    defaults = ", ".join(f"{key}={value}" for key, value in DEFAULT_DATACARDS.items())
    run = commands.add_parser(
        "run", help="monitor a run of spills",
        description=textwrap.fill("Runs the QXT reducer over a run's spills and publishes its canvases, "
                                  "trend and status in the output folder as it refreshes them (at most "
                                  "twice a second, and at the end).", 78),
        epilog=textwrap.fill(f"built-in datacards: {defaults}.", 78) + "\n\n" + exit_codes.HELP,
        formatter_class=argparse.RawDescriptionHelpFormatter)
    run.add_argument("spills", nargs="?",
                     help="spills, one JSON document per line (.jsonl, .jsonl.gz, or - for stdin); "
                          f"without it, a built-in synthetic run of {SAMPLE_SPILLS} spills")
    run.add_argument("--datacards", metavar="FILE",
                     help="JSON object of datacards; its keys override the built-in defaults")
    run.add_argument("--out", metavar="DIR", default=DEFAULT_OUT,
                     help=f"output folder (default ./{DEFAULT_OUT}); created when missing")
    run.add_argument("--serve", metavar="PORT", nargs="?", type=port_number, const=DEFAULT_PORT,
                     help=f"serve the output folder over HTTP (default port {DEFAULT_PORT}; 0 picks a free one) "
                          "during the run and afterwards until Ctrl-C")
    run.add_argument("--bind", metavar="ADDR",
                     help=f"the address to serve on (default {DEFAULT_ADDRESS}, this machine only); "
                          "implies --serve. Anyone who can reach ADDR can read the run")
    png = run.add_mutually_exclusive_group()
    png.add_argument("--png", dest="png", action="store_true", default=None,
                     help="draw PNG and SVG pictures at the end and fail (exit 3) if that is not possible "
                          "(default: draw them when node and jsroot are there)")
    png.add_argument("--no-png", dest="png", action="store_false",
                     help="draw no pictures (those of an earlier run in the folder are removed)")
    run.add_argument("--stale-after", metavar="S", type=positive_seconds, default=DEFAULT_STALE_AFTER,
                     help="the page warns when no spill came for longer than S seconds "
                          f"(default {DEFAULT_STALE_AFTER})")
    run.add_argument("--sample-spills", metavar="N", type=count, default=SAMPLE_SPILLS,
                     help=f"length of the built-in synthetic run (default {SAMPLE_SPILLS})")
    run.add_argument("--jobs", metavar="N", type=whole_number(1, MAX_JOBS), default=None,
                     help="threads that decode the next spills of 128 KiB or more while one is "
                          "processed, 1 to "
                          f"{MAX_JOBS} (default: the cores, up to {MAX_DEFAULT_JOBS}); 1 decodes each "
                          "spill in turn")
    run.add_argument("--max-line-bytes", metavar="SIZE", type=byte_size, default=DEFAULT_MAX_LINE_BYTES,
                     help="longest spill line read (default 256M); a longer line is reported as a "
                          "failed spill and skipped without being held in memory")
    _add_quality_options(run)
    registry = run.add_argument_group("run registry")
    add_registry_option(registry, "the registry the run is recorded into at its end, and --reference run:N "
                                  "and latest-good are read from")
    registry.add_argument("--no-registry", action="store_true",
                          help="record nothing (--reference run:N and latest-good still read the registry)")
    registry.add_argument("--registry-url", metavar="URL", type=http_url,
                          help="where `registry serve` serves the registry's pages (default: $QXT_REGISTRY_URL): "
                               "the page then links to this run's earlier versions and its reference there")
    talk = run.add_mutually_exclusive_group()
    talk.add_argument("-q", "--quiet", dest="verbosity", action="store_const", const=QUIET, default=NORMAL,
                      help="no progress and no per-spill reports: the summary and errors only")
    talk.add_argument("-v", "--verbose", dest="verbosity", action="store_const", const=VERBOSE,
                      help="also a line per refresh and per step of the run")


def _add_checks_options(parser):
    parser.add_argument("--checks", metavar="FILE",
                        help="JSON thresholds of the checks; its keys override the built-in defaults")
    parser.add_argument("--fail-on", choices=FAIL_LEVELS,
                        help=f"exit with status {exit_codes.QUALITY} when the final overall quality flag "
                             "is this bad or worse")


def _add_quality_options(run):
    quality = run.add_argument_group("data quality")
    quality.add_argument("--reference", metavar="DIR|run:N[/vV]|latest-good",
                         help="an earlier finished run: every histogram is checked against its canvases "
                              "at each refresh and at the end. DIR: its output folder; run:N or run:N/vV: "
                              "run N (version V) of the registry; latest-good: the registry's newest run "
                              "certified good with the same datacards")
    quality.add_argument("--window", metavar="N", type=positive_count, default=DEFAULT_WINDOW,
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
    png.add_argument("--no-png", dest="png", action="store_false", help="render no pictures")


def _add_generate_parser(commands):
    gen = commands.add_parser("generate", help="write synthetic spills as JSON lines to stdout",
                              description="Writes a synthetic run, one spill JSON document per line.")
    gen.add_argument("n_spills", metavar="N", type=count, help="number of spills (records) to write")
    gen.add_argument("--seed", type=int, default=sample.SAMPLE_SEED,
                     help=f"random seed; a seed always gives the same run (default {sample.SAMPLE_SEED})")
    gen.add_argument("--events-per-spill", metavar="K", type=count, default=None,
                     help="recon events per physics spill (default: random, 20 to 50)")
    gen.add_argument("--run-number", metavar="N", type=run_number, default=sample.DEFAULT_RUN_NUMBER,
                     help=f"the run number of every spill (default {sample.DEFAULT_RUN_NUMBER})")
    gen.add_argument("--fault", metavar="KIND[:ARGS]", action="append", type=fault, default=[],
                     help="inject a detector fault (repeatable): dead-planes:A-B, hot-bar:P:B[:R] "
                          "(R: the share of events in which the bar fires, default 1), "
                          "gain:F, low-match:F, noisy:F; from:S makes the faults after it "
                          "start at spill S")


def _add_reprocess_parser(commands):
    reprocess = commands.add_parser(
        "reprocess", help="monitor many run files again on a Dask cluster, recording every run",
        description=textwrap.fill("Runs `qxt-monitor run` of every file as one task on a Dask cluster (a local "
                                  "one of worker processes, or a running one) and records each run into the "
                                  "registry as it ends. Files already recorded with the same datacards and "
                                  "checks are skipped, so the same command resumes a stopped campaign.", 78),
        epilog=textwrap.fill("exit status: as for `run` (2 bad options, 3 a run that could not be recorded, "
                             "130 Ctrl-C after keeping what finished), and 1 when any run failed.", 78),
        formatter_class=argparse.RawDescriptionHelpFormatter)
    reprocess.add_argument("files", metavar="FILES", nargs="+",
                           help="run files (.jsonl or .jsonl.gz), each one run; every worker must reach them")
    reprocess.add_argument("--datacards", metavar="FILE", help="datacards of every run, as for `run`")
    reprocess.add_argument("--checks", metavar="FILE", help="check thresholds of every run, as for `run`")
    reprocess.add_argument("--reference", metavar="DIR|run:N[/vV]|latest-good",
                           help="what every run is checked against, as for `run` (chosen once, at the start)")
    reprocess.add_argument("--window", metavar="N", type=positive_count, default=DEFAULT_WINDOW,
                           help=f"the recent window of every run (default {DEFAULT_WINDOW})")
    reprocess.add_argument("--png", action="store_true", default=False,
                           help="draw every run's pictures too (default: none)")
    cluster = reprocess.add_mutually_exclusive_group()
    cluster.add_argument("--workers", metavar="N", type=positive_count,
                         help="worker processes of the local cluster (default: one per core)")
    cluster.add_argument("--scheduler", metavar="ADDRESS",
                         help="a running Dask scheduler (tcp://HOST:PORT), whose workers run the runs")
    add_registry_option(reprocess, "the registry the runs are recorded into")
    talk = reprocess.add_mutually_exclusive_group()
    talk.add_argument("-q", "--quiet", dest="verbosity", action="store_const", const=QUIET, default=NORMAL,
                      help="no progress: the summary and errors only")
    talk.add_argument("-v", "--verbose", dest="verbosity", action="store_const", const=VERBOSE,
                      help="also a line per run recorded or skipped")


def build_parser():
    parser = argparse.ArgumentParser(prog="qxt-monitor", description=__doc__.split("\n\n")[0])
    parser.add_argument("--version", action="version", version=f"qxt-monitor {__version__}")
    commands = parser.add_subparsers(dest="command", required=True,
                                     metavar="{run,generate,compare,reprocess,runs,registry}")
    _add_run_parser(commands)
    _add_generate_parser(commands)
    _add_compare_parser(commands)
    _add_reprocess_parser(commands)
    add_runs_parser(commands)
    add_registry_parser(commands)
    return parser


def _generate(args):
    faults = FaultPlan(args.fault)
    for spill in sample.generate_run(args.n_spills, args.seed, args.events_per_spill, run=args.run_number,
                                     faults=faults):
        sys.stdout.write(sample.spill_line(spill) + "\n")
    sys.stdout.flush()
    return exit_codes.OK


def _use_bundles_option(args):
    """--bundles holds for everything the command opens (and the processes it starts)."""
    if getattr(args, "bundles", None):
        os.environ[BUNDLES_VARIABLE] = os.path.abspath(args.bundles)


def main(argv=None):
    args = build_parser().parse_args(argv)
    _use_bundles_option(args)
    try:
        if args.command == "reprocess":
            # It takes the stop signals itself, to keep what finished.
            from qxt_monitor.campaign.command import reprocess_command  # pylint: disable=import-outside-toplevel
            return reprocess_command(args, Console(args.verbosity))
        if args.command != "run":
            # `run` takes the stop signals itself; these two stop at the first.
            release_stop_signals()
        if args.command == "generate":
            return _generate(args)
        if args.command == "registry":
            from qxt_monitor.registry.serving import serve_command  # pylint: disable=import-outside-toplevel
            return serve_command(args)
        if args.command == "runs":
            from qxt_monitor.registry.commands import runs_command  # pylint: disable=import-outside-toplevel
            return runs_command(args)
        if args.command == "compare":
            from qxt_monitor.compare.command import compare_command  # pylint: disable=import-outside-toplevel
            return compare_command(args)
        from qxt_monitor.run.command import run_command  # pylint: disable=import-outside-toplevel
        if args.jobs is None:
            args.jobs = default_jobs()
        return run_command(args, Console(args.verbosity))
    except BrokenPipeError:
        # The reader went away (`generate | head`): it has what it wanted.
        silence(sys.stdout)
        return exit_codes.OK
    except KeyboardInterrupt:
        # `generate` has nothing to save; `run` handles its signals itself.
        return 128 + signal.SIGINT
    finally:
        try:
            sys.stdout.flush()
        except OSError:
            silence(sys.stdout)
