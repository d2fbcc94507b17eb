"""Acknowledgements of the page's alarms, kept with the run in acknowledgements.json.

A shifter acknowledges a canvas's flag (with a name and a comment) or shelves it for a while;
the page posts {"canvas", "flag", "action", "name", "comment"[, "seconds"]} and this handler
appends the record, with the server's time and the run's spill, to the output folder's
acknowledgements.json. The file is a JSON array, oldest first; the monitor puts it in
status.json as "acknowledgements" and the page reads it too.

The web server runs in two processes: the file is changed under an exclusive lock on a lock
file beside it and replaced atomically, so that neither process loses the other's record.
"""

import fcntl
import json
import os
import re
import time
from datetime import datetime, timezone

ACKNOWLEDGEMENTS_FILE = "acknowledgements.json"
LOCK_FILE = ".acknowledgements.lock"
ACTIONS = ("acknowledge", "shelve")
FLAGS = ("unknown", "warning", "bad")
LONGEST_NAME = 80
LONGEST_COMMENT = 500
SHELVE_SECONDS = (60, 7 * 24 * 3600)      # a minute to a week
KEPT = 1000                               # the newest records kept

_CANVAS = re.compile(r"^[A-Za-z0-9_]{1,64}$")


class AcknowledgementRefused(ValueError):
    """A request that cannot become a record; the message says why."""


def _utc(seconds):
    return datetime.fromtimestamp(seconds, timezone.utc).isoformat(timespec="milliseconds").replace("+00:00", "Z")


def _text(document, key, longest, required):
    value = document.get(key, "")
    if not isinstance(value, str):
        raise AcknowledgementRefused(f"{key} must be a text")
    value = " ".join(value.split())
    if required and not value:
        raise AcknowledgementRefused(f"no {key} given")
    if len(value) > longest:
        raise AcknowledgementRefused(f"{key} is longer than {longest} characters")
    return value


def record_from(document, now, spill_number=None):
    """The record of a request (a dict from JSON); raises AcknowledgementRefused."""
    unknown = set(document) - {"canvas", "flag", "action", "name", "comment", "seconds"}
    if unknown:
        raise AcknowledgementRefused(f"unknown member {sorted(unknown)[0]}")
    canvas = document.get("canvas")
    if not isinstance(canvas, str) or not _CANVAS.match(canvas):
        raise AcknowledgementRefused("canvas must be a canvas identifier")
    flag = document.get("flag")
    if flag not in FLAGS:
        raise AcknowledgementRefused(f"flag must be one of {', '.join(FLAGS)}")
    action = document.get("action", "acknowledge")
    if action not in ACTIONS:
        raise AcknowledgementRefused(f"action must be one of {', '.join(ACTIONS)}")
    record = {"canvas": canvas, "flag": flag, "action": action,
              "name": _text(document, "name", LONGEST_NAME, True),
              "comment": _text(document, "comment", LONGEST_COMMENT, False),
              "at": _utc(now), "spill_number": spill_number}
    seconds = document.get("seconds")
    if action == "shelve":
        low, high = SHELVE_SECONDS
        if isinstance(seconds, bool) or not isinstance(seconds, int) or not low <= seconds <= high:
            raise AcknowledgementRefused(f"seconds must be a whole number from {low} to {high}")
        record["until"] = _utc(now + seconds)
    elif seconds is not None:
        raise AcknowledgementRefused("seconds are for shelving")
    return record


def read_acknowledgements(folder):
    """The records of a folder, oldest first; [] when there are none (or the file is unusable)."""
    try:
        records = json.loads((folder / ACKNOWLEDGEMENTS_FILE).read_text(encoding="utf-8"))
    except (OSError, ValueError):
        return []
    return records if isinstance(records, list) else []


def _spill_number(folder):
    try:
        status = json.loads((folder / "status.json").read_text(encoding="utf-8"))
    except (OSError, ValueError):
        return None
    spill = status.get("spill_number") if isinstance(status, dict) else None
    return spill if isinstance(spill, int) else None


def append_acknowledgement(folder, record):
    """Adds a record to the folder's file under its lock; returns every record kept."""
    with open(folder / LOCK_FILE, "a", encoding="utf-8") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        records = (read_acknowledgements(folder) + [record])[-KEPT:]
        temporary = folder / f"{ACKNOWLEDGEMENTS_FILE}.tmp{os.getpid()}"
        temporary.write_text(json.dumps(records, indent=1) + "\n", encoding="utf-8")
        os.replace(temporary, folder / ACKNOWLEDGEMENTS_FILE)
    return records


def acknowledge(document, folder):
    """The POST handler of /acknowledge: the record appended and every record, or a refusal."""
    # Imported here: the server's processes import this module before the route is called.
    from qxt_monitor.serve.json_post import PostRefused  # pylint: disable=import-outside-toplevel
    try:
        record = record_from(document, time.time(), _spill_number(folder))
    except AcknowledgementRefused as error:
        raise PostRefused(400, str(error)) from error
    return {"acknowledged": record, "acknowledgements": append_acknowledgement(folder, record)}
