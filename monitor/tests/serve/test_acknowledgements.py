"""Acknowledgements of alarms: what a request may say, and the file two server processes share."""

import json
import multiprocessing
from pathlib import Path

import pytest

from qxt_monitor.serve.acknowledgements import (ACKNOWLEDGEMENTS_FILE, AcknowledgementRefused,
                                                append_acknowledgement, read_acknowledgements, record_from)

NOW = 1_800_000_000.0          # 2027-01-15T08:00:00Z
GOOD = {"canvas": "QXT_range", "flag": "bad", "name": "A. Shifter", "comment": "beam tuning, expert called"}

REFUSED = [
    ("no canvas", {k: v for k, v in GOOD.items() if k != "canvas"}, "canvas must be"),
    ("a path for a canvas", dict(GOOD, canvas="../status"), "canvas must be"),
    ("a flag that alarms nothing", dict(GOOD, flag="good"), "flag must be one of"),
    ("no name", dict(GOOD, name="   "), "no name given"),
    ("a name of another type", dict(GOOD, name=7), "name must be a text"),
    ("an overlong comment", dict(GOOD, comment="x" * 501), "comment is longer than 500"),
    ("an unknown action", dict(GOOD, action="delete"), "action must be one of"),
    ("a shelf without a time", dict(GOOD, action="shelve"), "seconds must be a whole number"),
    ("a shelf of a year", dict(GOOD, action="shelve", seconds=365 * 86400), "seconds must be a whole number"),
    ("a shelf of true seconds", dict(GOOD, action="shelve", seconds=True), "seconds must be a whole number"),
    ("seconds on an acknowledgement", dict(GOOD, seconds=600), "seconds are for shelving"),
    ("a member of its own", dict(GOOD, until="2030-01-01"), "unknown member until"),
]


@pytest.mark.parametrize("document, why", [c[1:] for c in REFUSED], ids=[c[0] for c in REFUSED])
def test_requests_that_cannot_become_a_record_are_refused_with_the_reason(document, why):
    with pytest.raises(AcknowledgementRefused, match=why):
        record_from(document, NOW)


def test_a_record_has_the_servers_time_the_spill_and_a_shelfs_end():
    record = record_from(dict(GOOD, comment="  two\nlines  "), NOW, spill_number=412)
    assert record == {"canvas": "QXT_range", "flag": "bad", "action": "acknowledge", "name": "A. Shifter",
                      "comment": "two lines", "at": "2027-01-15T08:00:00.000Z", "spill_number": 412}
    shelf = record_from(dict(GOOD, action="shelve", seconds=3600), NOW)
    assert shelf["until"] == "2027-01-15T09:00:00.000Z"


def _append_many(folder, writer, count):
    for index in range(count):
        append_acknowledgement(Path(folder), record_from(dict(GOOD, name=f"{writer} {index}"), NOW))


def test_two_processes_appending_at_once_lose_no_record(tmp_path):
    workers = [multiprocessing.get_context("fork").Process(target=_append_many, args=(str(tmp_path), name, 40))
               for name in ("first", "second")]
    for worker in workers:
        worker.start()
    for worker in workers:
        worker.join(60)
        assert worker.exitcode == 0
    names = [record["name"] for record in read_acknowledgements(tmp_path)]
    assert sorted(names) == sorted(f"{w} {i}" for w in ("first", "second") for i in range(40))
    assert not list(tmp_path.glob("*.tmp*")), "no temporary file left behind"


@pytest.mark.parametrize("text", ["", "{not json", "{}", "null"], ids=["empty", "broken", "an object", "null"])
def test_an_unusable_file_reads_as_no_acknowledgement(tmp_path, text):
    (tmp_path / ACKNOWLEDGEMENTS_FILE).write_text(text)
    assert read_acknowledgements(tmp_path) == []
    assert read_acknowledgements(tmp_path / "missing") == []
    records = append_acknowledgement(tmp_path, record_from(GOOD, NOW))
    assert json.loads((tmp_path / ACKNOWLEDGEMENTS_FILE).read_text()) == records and len(records) == 1
