"""The heartbeat in status.json: a waiting run goes on beating, an ended one is never revived."""

import json
import re
import subprocess
import sys
import time

import pytest

from monitor_runs import monitor_environment, spill_lines
from qxt_monitor.output.folder import OutputFolder
from qxt_monitor.run.heartbeat import Heartbeat

UTC_ISO = re.compile(r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$")


def read_status(out):
    return json.loads((out / "status.json").read_text())


def wait_for_status(out, predicate, timeout=30):
    deadline = time.monotonic() + timeout
    while True:
        try:
            status = read_status(out)
            if predicate(status):
                return status
        except (OSError, ValueError):
            pass
        if time.monotonic() > deadline:
            raise AssertionError(f"status.json never got there: {read_status(out)}")
        time.sleep(0.1)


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
    first = wait_for_status(out, lambda s: s["counts"]["read"] == 12)
    later = wait_for_status(out, lambda s: s["updated_at"] > first["updated_at"])
    assert later["state"] == "running"
    assert later["last_spill_at"] == first["last_spill_at"], "no spill came in the meantime"
    # The twelfth spill came after the last refresh: only the beat publishes it.
    assert later["refresh"]["count"] == 2 and later["counts"]["read"] == 12
    for key in ("updated_at", "last_spill_at", "started_at"):
        assert UTC_ISO.match(later[key]), (key, later[key])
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
