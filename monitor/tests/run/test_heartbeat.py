"""The heartbeat in status.json: a waiting run goes on beating, an ended one is never revived."""

import re
import subprocess
import sys
import time

import pytest

from monitor_runs import monitor_environment, read_status, spill_lines, wait_until
from qxt_monitor.output.folder import OutputFolder
from qxt_monitor.run.heartbeat import Heartbeat

UTC_ISO = re.compile(r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$")
DATE_START = re.compile(r"^\d{4}-\d\d-\d\d")


def status_once(out, predicate, what):
    """status.json as soon as predicate(status) holds."""
    def ready():
        status = read_status(out)
        return status if status is not None and predicate(status) else None
    return wait_until(ready, what, timeout=30)


def times_in(value, where=""):
    """(where, text) of every string in a status that starts like a date."""
    if isinstance(value, dict):
        return [found for key, item in value.items() for found in times_in(item, f"{where}.{key}".lstrip("."))]
    if isinstance(value, list):
        return [found for index, item in enumerate(value) for found in times_in(item, f"{where}[{index}]")]
    return [(where, value)] if isinstance(value, str) and DATE_START.match(value) else []


@pytest.fixture
def waiting_run(reducer_module, tmp_path):
    """A run on stdin that got 12 spills (two refreshes, and one spill after the last) and waits."""
    out = tmp_path / "out"
    process = subprocess.Popen([sys.executable, "-m", "qxt_monitor", "run", "-", "--out", str(out), "--no-png",
                                "--stale-after", "12.5"],
                               stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                               env=monitor_environment())
    process.stdin.write(("\n".join(spill_lines(12)) + "\n").encode())
    process.stdin.flush()
    yield out, process
    if process.poll() is None:
        process.kill()
    process.wait()


def test_a_run_waiting_on_its_input_keeps_beating_with_its_live_counts(waiting_run):
    out, process = waiting_run
    first = status_once(out, lambda s: s["counts"]["read"] == 12, "the 12 spills read")
    later = status_once(out, lambda s: s["updated_at"] > first["updated_at"], "a beat after them")
    assert later["state"] == "running"
    assert later["last_spill_at"] == first["last_spill_at"], "no spill came in the meantime"
    # The twelfth spill came after the last refresh: only the beat publishes it.
    assert later["refresh"]["count"] == 2 and later["counts"]["read"] == 12
    assert {where for where, _ in times_in(later)} >= {"updated_at", "last_spill_at", "started_at",
                                                       "written", "refresh.time"}
    assert [(where, text) for where, text in times_in(later) if not UTC_ISO.match(text)] == []
    assert later["started_at"] <= later["last_spill_at"] < later["updated_at"]
    assert (later["heartbeat_seconds"], later["stale_after"]) == (2, 12.5)

    process.stdin.close()
    assert process.wait(timeout=60) == 0
    ended = read_status(out)
    assert ended["state"] == "finished"
    time.sleep(2.5)    # longer than a beat: none may follow the end
    assert read_status(out)["updated_at"] == ended["updated_at"]


def test_a_late_beat_cannot_turn_an_ended_run_back_to_running(tmp_path):
    folder = OutputFolder(tmp_path)
    folder.write_status({"state": "running", "counts": {"read": 1}})
    folder.beat_status({"counts": {"read": 2}})
    assert read_status(tmp_path)["counts"] == {"read": 2}
    folder.write_status({"state": "interrupted", "counts": {"read": 3}})
    ended = read_status(tmp_path)
    folder.beat_status({"counts": {"read": 4}})
    assert read_status(tmp_path) == ended


def test_heartbeat_stops_for_good():
    beats = []
    heartbeat = Heartbeat(lambda: beats.append(time.monotonic()), interval=0.01)
    heartbeat.start()
    deadline = time.monotonic() + 10
    while len(beats) < 3 and time.monotonic() < deadline:
        time.sleep(0.01)
    heartbeat.stop()
    count = len(beats)
    assert count >= 3
    time.sleep(0.05)
    assert len(beats) == count
