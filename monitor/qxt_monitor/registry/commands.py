"""`qxt-monitor runs ...` and `qxt-monitor registry serve`: the registry from the command line.

  runs list      [--flag F] [--certification C] [--runs A-B] [--all-versions] [--sort KEY] [--limit N]
  runs show      RUN[/vV]
  runs certify   RUN[/vV] --as good|bad|unusable [--comment TEXT] [--by NAME] [--spills A-B] [--group G]
  runs history   RUN
  runs export    --good [--group G] [--runs A-B] [--out FILE]   (JSON, with or without --json)
  runs backtest  --checks FILE [--runs A-B]

Each takes --registry DIR (else QXT_REGISTRY, else the user's data folder) and --json.
"""

import argparse
import json
import sys

from qxt_monitor import exit_codes
from qxt_monitor.registry.backend import BUNDLES_VARIABLE, RegistryError, RegistryUnwritable
from qxt_monitor.registry.certification import CANVAS_GROUPS, SIGN_OFFS, STATUSES
from qxt_monitor.registry.location import ENVIRONMENT_VARIABLE, registry_location
from qxt_monitor.registry.references import parse_run_version
from qxt_monitor.registry.spill_ranges import format_ranges, parse_ranges, spills_in
from qxt_monitor.registry.store import RunQuery, open_registry

FLAGS = ("good", "warning", "bad", "unknown")
SERVE_PORT = 8766
SORT_KEYS = ("run", "version", "started", "ended", "spills", "flag", "certification",
             "match_efficiency", "mother_fraction")


def _run_version(text):
    try:
        return parse_run_version(text)
    except ValueError as error:
        raise argparse.ArgumentTypeError(str(error)) from None


def _run_range(text):
    """argparse type: A-B (or A) as (first, last) run numbers."""
    try:
        ranges = parse_ranges(text)
    except ValueError as error:
        raise argparse.ArgumentTypeError(str(error).replace("spill", "run")) from None
    if len(ranges) != 1:
        raise argparse.ArgumentTypeError(f"one run range, not {text!r}")
    return tuple(ranges[0])


def _spill_ranges(text):
    try:
        return parse_ranges(text)
    except ValueError as error:
        raise argparse.ArgumentTypeError(str(error)) from None


def _port(text):
    try:
        port = int(text)
    except ValueError:
        raise argparse.ArgumentTypeError(f"not a port number: {text!r}") from None
    if not 0 <= port <= 65535:
        raise argparse.ArgumentTypeError(f"port {port} is out of range (0 to 65535; 0 picks a free one)")
    return port


def _page_size(text):
    try:
        value = int(text)
    except ValueError:
        raise argparse.ArgumentTypeError(f"not a whole number: {text!r}") from None
    if value < 0:
        raise argparse.ArgumentTypeError(f"must be 0 (all) or more, not {value}")
    return value


def add_registry_option(parser, what="the registry"):
    parser.add_argument("--registry", metavar="DIR|postgresql://...",
                        help=f"{what}: a folder, or a PostgreSQL database's address (default: "
                             f"${ENVIRONMENT_VARIABLE}, else $XDG_DATA_HOME/qxt-monitor/registry)")
    add_bundles_option(parser)


def add_bundles_option(parser):
    parser.add_argument("--bundles", metavar="DIR",
                        help="where a registry on a database server keeps the runs' bundles, a folder "
                             f"every recording host reaches (default: ${BUNDLES_VARIABLE})")


def _common(parser):
    add_registry_option(parser)
    parser.add_argument("--json", action="store_true", help="print JSON for scripts")


def add_runs_parser(commands):
    runs = commands.add_parser("runs", help="the recorded runs: list, show, certify, history, export, backtest",
                               description="The runs recorded in a registry.")
    actions = runs.add_subparsers(dest="runs_action", required=True,
                                  metavar="{list,show,certify,history,export,backtest}")

    listing = actions.add_parser("list", help="the recorded runs, newest first")
    _common(listing)
    listing.add_argument("--flag", choices=FLAGS, help="only runs whose overall flag is this")
    listing.add_argument("--certification", choices=STATUSES, help="only runs certified so (or open)")
    listing.add_argument("--runs", metavar="A-B", type=_run_range, help="only run numbers A to B")
    listing.add_argument("--all-versions", action="store_true", help="every version, not only the current ones")
    listing.add_argument("--sort", choices=SORT_KEYS, default="run", help="the column to sort by (default run)")
    listing.add_argument("--ascending", action="store_true", help="lowest first (default: highest first)")
    listing.add_argument("--limit", metavar="N", type=_page_size, default=50,
                         help="runs to list (default 50; 0 lists all)")
    listing.add_argument("--offset", metavar="N", type=_page_size, default=0, help="runs to pass over first")

    show = actions.add_parser("show", help="one run version: counts, flags, figures, certification, spills")
    show.add_argument("run", metavar="RUN[/vV]", type=_run_version,
                      help="a run number (its current version) or RUN/vV for version V")
    _common(show)

    certify = actions.add_parser("certify", help="sign a run version off as good, bad or unusable")
    certify.add_argument("run", metavar="RUN[/vV]", type=_run_version,
                         help="a run number (its current version) or RUN/vV for version V")
    certify.add_argument("--as", dest="status", required=True, choices=SIGN_OFFS, help="the sign-off")
    certify.add_argument("--comment", metavar="TEXT", default="",
                         help="why; needed when it changes an earlier sign-off")
    certify.add_argument("--by", metavar="NAME", help="who signs (default: the login name)")
    certify.add_argument("--spills", metavar="A-B", type=_spill_ranges,
                         help="the spill ranges it covers, A-B or A-B,C-D (default for good: the spills "
                              "the window flags judged good, or the whole run when nothing was judged)")
    certify.add_argument("--group", choices=list(CANVAS_GROUPS),
                         help="sign off one canvas group rather than the run as a whole")
    _common(certify)

    history = actions.add_parser("history", help="a run's versions and every sign-off, oldest first")
    history.add_argument("run", metavar="RUN", type=int, help="a run number")
    _common(history)

    export = actions.add_parser("export", help="the good runs and their spill ranges, as JSON for analysis")
    export.add_argument("--good", action="store_true", required=True,
                        help="the current versions certified good, with their spill ranges")
    export.add_argument("--group", choices=list(CANVAS_GROUPS),
                        help="only runs not signed off otherwise for this canvas group")
    export.add_argument("--runs", metavar="A-B", type=_run_range, help="only run numbers A to B")
    export.add_argument("--out", metavar="FILE", help="write to FILE instead of standard output")
    _common(export)

    backtest = actions.add_parser("backtest", help="what new check thresholds would have flagged on the "
                                                   "runs certified good and bad")
    backtest.add_argument("--checks", metavar="FILE", required=True,
                          help="JSON thresholds, as for `run --checks`")
    backtest.add_argument("--runs", metavar="A-B", type=_run_range, help="only run numbers A to B")
    _common(backtest)


def add_registry_parser(commands):
    registry = commands.add_parser("registry", help="serve a registry's pages",
                                   description="The registry's pages: the run list, a page per run, the history.")
    actions = registry.add_subparsers(dest="registry_action", required=True, metavar="{serve}")
    serve = actions.add_parser("serve", help="serve the run list, run pages and history over HTTP",
                               description="Serves the registry's pages until Ctrl-C, and prints their "
                                           "address with the key that sign-offs need.")
    serve.add_argument("folder", metavar="DIR|postgresql://...", help="the registry: its folder, or its database's address")
    add_bundles_option(serve)
    serve.add_argument("--port", metavar="PORT", type=_port, default=SERVE_PORT,
                       help=f"the port (default {SERVE_PORT}; 0 picks a free one)")
    serve.add_argument("--bind", metavar="ADDR",
                       help="the address to serve on (default 127.0.0.1, this machine only); anyone who "
                            "can reach ADDR can read the registry")
    return serve


# -- the actions


def _print_json(value):
    print(json.dumps(value, indent=1, sort_keys=False))


def _time(text):
    """An ISO UTC timestamp, shortened for a table ("2026-12-21 08:09Z")."""
    return f"{text[:10]} {text[11:16]}Z" if text and len(text) >= 16 else (text or "-")


def _figure(value, low, high):
    if value is None:
        return "-"
    return f"{value:.3f} [{low:.3f}, {high:.3f}]" if low is not None and high is not None else f"{value:.3f}"


def _list(registry, args):
    first, last = args.runs if args.runs else (None, None)
    query = RunQuery(flag=args.flag, certification=args.certification, first_run=first, last_run=last,
                     all_versions=args.all_versions, order=args.sort,
                     direction="ascending" if args.ascending else "descending",
                     limit=args.limit or 2 ** 62, offset=args.offset)
    page = registry.list_runs(query)
    if args.json:
        _print_json({"total": page.total, "offset": args.offset, "runs": [run.as_dict() for run in page.runs]})
        return exit_codes.OK
    header = (f"{'run':>8} {'version':>7}  {'state':<11} {'started':<17}  {'spills':>6}  {'flag':<8} "
              f"{'certification':<13} {'match efficiency':<21} {'mother fraction':<21}")
    print(header)
    for run in page.runs:
        print(f"{run.run_number:>8} {'v' + str(run.version):>7}  {run.state:<11} {_time(run.started_at):<17}  "
              f"{run.physics_spills:>6}  {run.overall_flag:<8} {run.certification:<13} "
              f"{_figure(run.match_efficiency, run.match_efficiency_low, run.match_efficiency_high):<21} "
              f"{_figure(run.mother_fraction, run.mother_fraction_low, run.mother_fraction_high):<21}")
    shown = f"{args.offset + 1}-{args.offset + len(page.runs)} of " if page.runs and (
        args.offset or len(page.runs) < page.total) else ""
    print(f"{shown}{page.total} run{'s' if page.total != 1 else ''}"
          f"{'' if args.all_versions else ' (current versions)'} in {registry}")
    return exit_codes.OK


def _show_document(registry, run):
    certifications = registry.current_certifications(run.id)
    return {**run.as_dict(),
            "label": run.label,
            "bundle": str(registry.bundle_folder(run)),
            "canvas_flags": registry.canvas_flags(run.id),
            "spill_losses": registry.spill_losses(run.id),
            "certifications": {scope: c.as_dict() for scope, c in certifications.items()},
            "default_good_ranges": registry.default_ranges(run),
            "versions": [v.version for v in registry.versions(run.run_number)],
            "running": bool(registry.running(run.run_number))}


def _show(registry, args):
    run = registry.run(*args.run)
    document = _show_document(registry, run)
    if args.json:
        _print_json(document)
        return exit_codes.OK
    versions = document["versions"]
    print(f"run {run.label}{' (current)' if run.is_current else ''} of versions "
          f"{', '.join(f'v{v}' for v in versions)}: {run.state}{': ' + run.error if run.error else ''}")
    print(f"  from {_time(run.started_at)} to {_time(run.ended_at)}, recorded {_time(run.recorded_at)} "
          f"by {run.recorded_by} on {run.host}")
    print(f"  spills read {run.spills_read}, physics {run.physics_spills}, skipped {run.skipped_spills}, "
          f"failed {run.failed_spills}; last spill {run.final_spill}")
    print(f"  match efficiency {_figure(run.match_efficiency, run.match_efficiency_low, run.match_efficiency_high)}, "
          f"mother fraction {_figure(run.mother_fraction, run.mother_fraction_low, run.mother_fraction_high)}")
    print(f"  quality: {run.overall_flag}"
          + (f" against {run.reference_label}" if run.reference_label else " (no reference)"))
    for view, flags in document["canvas_flags"].items():
        shown = ", ".join(f"{identifier} {flag}" for identifier, flag in flags.items())
        print(f"    {view}: {shown}")
    good = run.ranges()
    if run.judged:
        print(f"  spills judged good by the window flags: {format_ranges(good)}")
    else:
        print("  the window flags judged no spill (no reference)")
    for reason, spills in document["spill_losses"].items():
        print(f"    lost: {spills} physics spill{'s' if spills != 1 else ''}: {reason}")
    print(f"  certification: {run.certification}")
    for scope, certification in document["certifications"].items():
        print(f"    {scope}: {certification['status']} by {certification['signed_by']} at "
              f"{_time(certification['signed_at'])}, spills {format_ranges(certification['spill_ranges'])}"
              + (f": {certification['comment']}" if certification["comment"] else ""))
    if document["running"]:
        print(f"  run {run.run_number} is being monitored again now")
    print(f"  input {run.input_name} (sha256 {run.input_sha256[:16]}..., {run.input_bytes} bytes)")
    print(f"  bundle {document['bundle']} (sha256 {run.bundle_sha256[:16]}...)")
    return exit_codes.OK


def _certify(registry, args):
    run_number, version = args.run
    certification = registry.certify(run_number, version, args.status, args.comment, args.by,
                                     args.spills, args.group)
    if args.json:
        _print_json(certification.as_dict())
        return exit_codes.OK
    scope = "" if certification.scope == "overall" else f" ({certification.scope})"
    print(f"run {run_number}/v{certification.version}{scope}: {certification.previous_status} -> "
          f"{certification.status} by {certification.signed_by}, spills "
          f"{format_ranges(certification.spill_ranges)} ({spills_in(certification.spill_ranges)} spill numbers)")
    return exit_codes.OK


def _history(registry, args):
    versions, certifications = registry.history(args.run)
    events = [(v.recorded_at, {"event": "recorded", "version": v.version, "state": v.state,
                               "overall_flag": v.overall_flag, "recorded_by": v.recorded_by,
                               "reference": v.reference_label}) for v in versions]
    events += [(c.signed_at, {"event": "certified", **c.as_dict()}) for c in certifications]
    events.sort(key=lambda pair: pair[0])
    if args.json:
        _print_json({"run": args.run, "history": [{"at": at, **event} for at, event in events]})
        return exit_codes.OK
    for at, event in events:
        if event["event"] == "recorded":
            print(f"{_time(at)}  v{event['version']} recorded by {event['recorded_by']}: {event['state']}, "
                  f"quality {event['overall_flag']}"
                  + (f" against {event['reference']}" if event["reference"] else ""))
        else:
            scope = "" if event["scope"] == "overall" else f" {event['scope']}"
            print(f"{_time(at)}  v{event['version']}{scope} {event['previous_status']} -> {event['status']} by "
                  f"{event['signed_by']}, spills {format_ranges(event['spill_ranges'])}"
                  + (f": {event['comment']}" if event["comment"] else ""))
    return exit_codes.OK


def _export(registry, args):
    first, last = args.runs if args.runs else (None, None)
    runs = registry.export_good(args.group, first, last)
    document = {"registry": str(registry), "group": args.group, "runs": runs}
    text = json.dumps(document, indent=1) + "\n"
    if args.out:
        try:
            with open(args.out, "w", encoding="utf-8") as stream:
                stream.write(text)
        except OSError as error:
            print(f"qxt-monitor: cannot write {args.out}: {error.strerror or error}", file=sys.stderr)
            return exit_codes.OUTPUT_FAILED
        print(f"{len(runs)} good run{'s' if len(runs) != 1 else ''} written to {args.out}")
    else:
        sys.stdout.write(text)
    return exit_codes.OK


def _backtest(registry, args):
    # pylint: disable=import-outside-toplevel
    from qxt_monitor.quality.settings import CheckSettings
    from qxt_monitor.registry.backtest import backtest, report_lines
    try:
        settings = CheckSettings.load(args.checks)
    except (OSError, ValueError) as error:
        print(f"qxt-monitor: {getattr(error, 'strerror', None) or error}", file=sys.stderr)
        return exit_codes.USAGE
    first, last = args.runs if args.runs else (None, None)
    result = backtest(registry, settings, first, last)
    if args.json:
        _print_json(result.as_dict())
    else:
        for line in report_lines(result, args.checks):
            print(line)
    return exit_codes.OK


_ACTIONS = {"list": (_list, False), "show": (_show, False), "certify": (_certify, True),
            "history": (_history, False), "export": (_export, False), "backtest": (_backtest, False)}


def runs_command(args):
    """`qxt-monitor runs ACTION`; returns the exit status."""
    action, writes = _ACTIONS[args.runs_action]
    try:
        with open_registry(registry_location(args.registry), writable=writes) as registry:
            return action(registry, args)
    except RegistryUnwritable as error:
        print(f"qxt-monitor: {error}", file=sys.stderr)
        return exit_codes.OUTPUT_FAILED
    except RegistryError as error:
        print(f"qxt-monitor: {error}", file=sys.stderr)
        return exit_codes.USAGE
