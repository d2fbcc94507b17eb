"""What the registry's pages ask for, as JSON documents: apart from HTTP, so that it is tested alone.

  runs_document(registry, query)      GET /api/runs?...  a page of the run list
  run_document(registry, run, v)      GET /api/run?run=N[&version=V]  one run version
  history_document(registry, query)   GET /api/history?first=A&last=B  figures, flags, sign-offs over runs
  certify(registry, body)             POST /api/certify  a sign-off from the run page's form

Query values arrive as text and are checked here; anything malformed is an ApiError with the
HTTP status to answer and a message for the page.
"""

import json
from dataclasses import dataclass

from qxt_monitor.registry import bundle as bundles
from qxt_monitor.registry.backend import RegistryError, RegistryUnwritable
from qxt_monitor.registry.certification import CANVAS_GROUPS, SCOPES, SIGN_OFFS, STATUSES, group_of
from qxt_monitor.registry.spill_ranges import parse_ranges
from qxt_monitor.registry.store import RunQuery

PAGE_SIZES = (25, 50, 100, 200, 500)
DEFAULT_PAGE_SIZE = 100
FLAGS = ("good", "warning", "bad", "unknown")
SORTS = ("run", "version", "started", "ended", "spills", "flag", "certification", "match_efficiency",
         "mother_fraction")
HISTORY_RUNS = 500          # the runs the history page shows unless asked for a range
MAX_HISTORY_RUNS = 20000
MAX_COMMENT = 2000
MAX_NAME = 100
BUNDLE_URL = "/bundles"


@dataclass
class ApiError(Exception):
    status: int
    message: str

    def __str__(self):
        return self.message


def _one(query, name, default=None):
    values = query.get(name)
    if values is None:
        return default
    if isinstance(values, (list, tuple)):
        if len(values) != 1:
            raise ApiError(400, f"{name} is given {len(values)} times")
        values = values[0]
    return values if values != "" else default


def _integer(query, name, default=None, low=None, high=None):
    text = _one(query, name)
    if text is None:
        return default
    try:
        value = int(text)
    except (TypeError, ValueError):
        raise ApiError(400, f"{name} must be a whole number, not {text!r}") from None
    if (low is not None and value < low) or (high is not None and value > high):
        raise ApiError(400, f"{name} must be from {low} to {high}, not {value}")
    return value


def _choice(query, name, choices, default=None):
    value = _one(query, name, default)
    if value is not None and value not in choices:
        raise ApiError(400, f"{name} must be one of {', '.join(choices)}, not {value!r}")
    return value


def _figure(value, low, high):
    return None if value is None else {"value": value, "low": low, "high": high}


def run_summary(run):
    """The fields of a run the list shows."""
    return {"run": run.run_number, "version": run.version, "current": bool(run.is_current), "state": run.state,
            "started_at": run.started_at, "ended_at": run.ended_at, "physics_spills": run.physics_spills,
            "flag": run.overall_flag, "certification": run.certification,
            "match_efficiency": _figure(run.match_efficiency, run.match_efficiency_low, run.match_efficiency_high),
            "mother_fraction": _figure(run.mother_fraction, run.mother_fraction_low, run.mother_fraction_high)}


def runs_document(registry, query):
    size = _integer(query, "size", DEFAULT_PAGE_SIZE, 1, max(PAGE_SIZES))
    page = _integer(query, "page", 1, 1, 10 ** 9)
    listing = RunQuery(flag=_choice(query, "flag", FLAGS),
                       certification=_choice(query, "certification", STATUSES),
                       first_run=_integer(query, "first", None, 0, 2 ** 62),
                       last_run=_integer(query, "last", None, 0, 2 ** 62),
                       all_versions=_choice(query, "versions", ("current", "all"), "current") == "all",
                       order=_choice(query, "sort", SORTS, "run"),
                       direction=_choice(query, "direction", ("ascending", "descending"), "descending"),
                       limit=size, offset=(page - 1) * size)
    result = registry.list_runs(listing)
    live = [{"run": live.run_number, "host": live.host, "started_at": live.started_at}
            for live in registry.live_runs() if live.run_number is not None]
    return {"total": result.total, "page": page, "size": size, "pages": max(1, -(-result.total // size)),
            "runs": [run_summary(run) for run in result.runs], "running": live}


def _bundle_status(registry, run):
    try:
        return bundles.read_json(registry.bundle_folder(run) / bundles.OUTPUT / "status.json")
    except (OSError, ValueError):
        return {}


def run_document(registry, query):
    run_number = _integer(query, "run", None, 0, 2 ** 62)
    if run_number is None:
        raise ApiError(400, "which run? (run=N)")
    version = _integer(query, "version", None, 1, 2 ** 62)
    try:
        run = registry.run(run_number, version)
    except RegistryError as error:
        raise ApiError(404, str(error)) from None
    status = _bundle_status(registry, run)
    base = f"{BUNDLE_URL}/{run.bundle_path}/{bundles.OUTPUT}"
    canvases = [{"identifier": entry.get("identifier"), "title": entry.get("title") or entry.get("description"),
                 "file": f"{base}/{entry.get('file')}", "group": group_of(entry.get("identifier"))}
                for entry in status.get("canvases", []) if isinstance(entry, dict)]
    window = status.get("window") or {}
    window_canvases = {entry.get("identifier"): f"{base}/{entry.get('file')}"
                       for entry in window.get("canvases", []) if isinstance(entry, dict)}
    reference = None
    if run.reference_run_id is not None:
        row = registry.run_by_id(run.reference_run_id)
        reference = {"run": row.run_number, "version": row.version, "label": row.label}
    elif run.reference_label:
        reference = {"label": run.reference_label}
    certifications = registry.certifications(run.id)
    latest = {}
    for certification in certifications:
        latest[certification.scope] = certification
    return {
        **run_summary(run), "label": run.label, "error": run.error, "recorded_at": run.recorded_at,
        "counts": {"read": run.spills_read, "processed": run.physics_spills, "skipped": run.skipped_spills,
                   "failed": run.failed_spills},
        "final_spill": run.final_spill, "input": {"name": run.input_name, "sha256": run.input_sha256},
        "bundle_sha256": run.bundle_sha256, "reference": reference,
        "canvases": canvases, "window": {"first_spill": window.get("first_spill"),
                                         "last_spill": window.get("last_spill"), "files": window_canvases}
        if window_canvases else None,
        "canvas_flags": registry.canvas_flags(run.id),
        "checks": [check for check in (status.get("quality") or {}).get("checks", []) if isinstance(check, dict)],
        "judged": bool(run.judged), "good_ranges": run.ranges(), "spill_losses": registry.spill_losses(run.id),
        "default_ranges": {status_: registry.default_ranges(run, status_) for status_ in SIGN_OFFS},
        "versions": [{"version": v.version, "state": v.state, "flag": v.overall_flag,
                      "certification": v.certification, "recorded_at": v.recorded_at}
                     for v in registry.versions(run.run_number)],
        "certifications": {scope: latest[scope].as_dict() if scope in latest else {"status": "open"}
                           for scope in SCOPES},
        "history": [c.as_dict() for c in certifications],
        "groups": {group: list(identifiers) for group, identifiers in CANVAS_GROUPS.items()},
        "running": bool(registry.running(run.run_number)),
    }


def history_document(registry, query):
    lowest, highest, _ = registry.run_range()
    last = _integer(query, "last", highest, 0, 2 ** 62)
    if lowest is None:
        return {"first": None, "last": None, "runs": [], "certifications": []}
    first = _integer(query, "first", None, 0, 2 ** 62)
    if first is None:
        runs = registry.last_current_runs(last, HISTORY_RUNS)
    else:
        runs = registry.current_runs(first, last)
        if len(runs) > MAX_HISTORY_RUNS:
            raise ApiError(400, f"{len(runs)} runs in {first}-{last}: ask for at most {MAX_HISTORY_RUNS} at once")
    if not runs:
        return {"first": first, "last": last, "runs": [], "certifications": []}
    low, high = runs[0].run_number, runs[-1].run_number
    flags = registry.canvas_flags_of_runs(low, high)
    return {
        "first": low, "last": high,
        "runs": [{"run": run.run_number, "version": run.version, "flag": run.overall_flag,
                  "certification": run.certification, "physics_spills": run.physics_spills,
                  "match_efficiency": _figure(run.match_efficiency, run.match_efficiency_low,
                                              run.match_efficiency_high),
                  "mother_fraction": _figure(run.mother_fraction, run.mother_fraction_low, run.mother_fraction_high),
                  "reference": None if run.reference_sha256 is None else {
                      "label": run.reference_label,
                      "match_efficiency": _figure(run.reference_match_efficiency, run.reference_match_efficiency_low,
                                                  run.reference_match_efficiency_high),
                      "mother_fraction": _figure(run.reference_mother_fraction, run.reference_mother_fraction_low,
                                                 run.reference_mother_fraction_high)},
                  "canvas_flags": flags.get(run.run_number, {})} for run in runs],
        "certifications": [c.as_dict() for c in registry.certifications_of_runs(low, high)],
    }


def _text_member(body, name, limit, required=False):
    value = body.get(name, "")
    if value is None:
        value = ""
    if not isinstance(value, str):
        raise ApiError(400, f"{name} must be text")
    value = value.strip()
    if len(value) > limit:
        raise ApiError(400, f"{name} is longer than {limit} characters")
    if required and not value:
        raise ApiError(400, f"{name} is needed")
    return value


def certify(registry, body):
    """A sign-off from the form: {"run", "version"?, "status", "comment", "by", "spills"?, "group"?}."""
    if not isinstance(body, dict):
        raise ApiError(400, "the sign-off must be a JSON object")
    known = {"run", "version", "status", "comment", "by", "spills", "group"}
    unknown = sorted(set(body) - known)
    if unknown:
        raise ApiError(400, f"unknown member {unknown[0]!r} of the sign-off")
    run_number, version = body.get("run"), body.get("version")
    if isinstance(run_number, bool) or not isinstance(run_number, int):
        raise ApiError(400, "run must be a run number")
    if version is not None and (isinstance(version, bool) or not isinstance(version, int) or version < 1):
        raise ApiError(400, "version must be a version number")
    status = body.get("status")
    if status not in SIGN_OFFS:
        raise ApiError(400, f"status must be one of {', '.join(SIGN_OFFS)}")
    group = body.get("group") or None
    if group is not None and group not in CANVAS_GROUPS:
        raise ApiError(400, f"group must be one of {', '.join(CANVAS_GROUPS)}")
    spills = _text_member(body, "spills", 1000)
    try:
        ranges = parse_ranges(spills) if spills else None
    except ValueError as error:
        raise ApiError(400, str(error)) from None
    try:
        certification = registry.certify(run_number, version, status, _text_member(body, "comment", MAX_COMMENT),
                                         _text_member(body, "by", MAX_NAME, required=True), ranges, group)
    except RegistryUnwritable as error:
        raise ApiError(503, str(error)) from None
    except RegistryError as error:
        raise ApiError(409, str(error)) from None
    return certification.as_dict()


def dumps(document):
    return json.dumps(document, separators=(",", ":"), allow_nan=False)
