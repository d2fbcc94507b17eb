"""Stop signals: the monitor publishes what it read, ends in a true state and exits 128 + signal."""

import json
import os
import re
import signal
import subprocess
import sys
import time
from pathlib import Path

import pytest

from monitor_runs import (canvas_files, monitor_environment, read_status, run_monitor, spill_lines, start_monitor,
                          wait_until)

# Two refreshes (at the 5th and 10th physics spill, lines 6 and 11), two framing records,
# two physics spills that only the final write publishes, and a broken line whose report
# tells that everything before it was processed.
FED = spill_lines(30)[:15] + ["{broken"]
FED_LINES = len(FED)


@pytest.fixture(scope="module")
def reference(reducer_module, tmp_path_factory):
    """The canvases of a finished run over exactly the lines fed before the signal."""
    folder = tmp_path_factory.mktemp("reference")
    spills = folder / "first.jsonl"
    spills.write_text("\n".join(FED) + "\n")
    result = run_monitor("run", spills, "--out", folder / "out", "--no-png")
    assert result.returncode == 1, result.stderr.decode()
    return {path.name: path.read_bytes() for path in canvas_files(folder / "out")}


def monitor_waiting_for_input(out, *options):
    """A monitor that has processed the FED lines from its stdin and waits for more."""
    process = start_monitor("run", "-", "--out", out, "--no-png", *options)
    process.stdin.write(("\n".join(FED) + "\n").encode())
    process.stdin.flush()
    for report in iter(process.stderr.readline, b""):
        if report.startswith(b"line %d:" % FED_LINES):
            return process
    raise AssertionError(f"the monitor ended before reading its input: {process.wait()}")


def finish(process, timeout=60):
    try:
        stdout, stderr = process.communicate(timeout=timeout)
    finally:
        if process.poll() is None:
            process.kill()
            process.wait()
    return stdout.decode(), stderr.decode()


SIGNALS = [
    ("Ctrl-C", signal.SIGINT, 130, "interrupted"),
    ("SIGTERM", signal.SIGTERM, 143, "terminated"),
    ("SIGHUP", signal.SIGHUP, 129, "terminated"),
]


@pytest.mark.parametrize("jobs", [1, 4], ids=["decoded in turn", "decoded ahead"])
@pytest.mark.parametrize("signum, status, state", [c[1:] for c in SIGNALS], ids=[c[0] for c in SIGNALS])
def test_stop_signal_publishes_what_was_read_and_ends_in_its_state(reference, tmp_path, signum, status, state, jobs):
    out = tmp_path / "out"
    process = monitor_waiting_for_input(out, "--jobs", str(jobs))
    assert read_status(out)["refresh"]["count"] == 2, "the last refresh was at line 11"
    process.send_signal(signum)
    stdout, stderr = finish(process)
    assert process.returncode == status, stderr
    assert "Traceback" not in stderr
    assert f"qxt-monitor: {state}" in stderr
    assert f"spills read: {FED_LINES}," in stdout
    final = read_status(out)
    assert final["state"] == state and final["counts"]["read"] == FED_LINES
    # Everything read before the signal is in the final canvases, the spills after the
    # last refresh included.
    assert {name: (out / name).read_bytes() for name in reference} == reference


def test_more_ctrl_c_during_the_final_write_leave_no_traceback_and_no_half_file(reducer_module, tmp_path):
    out = tmp_path / "out"
    process = monitor_waiting_for_input(out)
    process.send_signal(signal.SIGINT)
    # Keep interrupting until the process is gone: some of them land in the final write.
    deadline = time.monotonic() + 30
    while process.poll() is None and time.monotonic() < deadline:
        try:
            process.send_signal(signal.SIGINT)
        except ProcessLookupError:
            break
        time.sleep(0.0005)
    stdout, stderr = finish(process)
    assert process.returncode == 130, stderr
    assert "Traceback" not in stderr and "KeyboardInterrupt" not in stderr
    assert f"spills read: {FED_LINES}," in stdout
    assert [path.name for path in out.rglob("*.tmp*")] == []
    for path in out.glob("*.json"):
        json.loads(path.read_text())
    assert read_status(out)["state"] == "interrupted"


def test_ctrl_c_before_any_spill_still_ends_in_a_true_state(reducer_module, tmp_path):
    out = tmp_path / "out"
    process = start_monitor("run", "-", "--out", out, "--no-png")
    wait_until(lambda: read_status(out), "the first status")
    process.send_signal(signal.SIGINT)
    _, stderr = finish(process)
    assert process.returncode == 130, stderr
    assert read_status(out)["state"] == "interrupted"


def signal_mask(pid, field):
    """The signals of a /proc/PID/status field (SigBlk, SigCgt, ...), as a set of numbers."""
    status = Path(f"/proc/{pid}/status").read_text()
    bits = int(re.search(rf"^{field}:\s+([0-9a-f]+)$", status, re.MULTILINE).group(1), 16)
    return {signum for signum in range(1, 65) if bits >> (signum - 1) & 1}


STOPS = {signal.SIGINT, signal.SIGTERM, signal.SIGHUP}


def stop_signals_held(pid):
    """Whether the monitor blocks the three stop signals: `python -m qxt_monitor` holds them
    from its first line until the command takes them. (Before its exec, the child of Popen
    blocks every signal for a moment: that is not the monitor yet.)"""
    if b"qxt_monitor" not in Path(f"/proc/{pid}/cmdline").read_bytes():
        return False
    return STOPS <= signal_mask(pid, "SigBlk")


def stop_signals_taken(pid):
    """Whether the run command has taken the stop signals (its handlers are in, none held)."""
    return STOPS <= signal_mask(pid, "SigCgt") and not STOPS & signal_mask(pid, "SigBlk")


def started_at_its_first_line(*args):
    """The monitor, started with args and caught as soon as its first line has run."""
    process = subprocess.Popen([sys.executable, "-m", "qxt_monitor", *map(str, args)], stdin=subprocess.PIPE,
                               stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, env=monitor_environment())
    deadline = time.monotonic() + 60
    while not stop_signals_held(process.pid):
        if process.poll() is not None or time.monotonic() > deadline:
            process.kill()
            raise AssertionError("the monitor never held the stop signals while it started")
        time.sleep(0.0002)
    return process


EARLY_STOPS = [
    ("run, Ctrl-C", ["run", "-", "--no-png"], signal.SIGINT, 130),
    ("run, SIGTERM", ["run", "-", "--no-png"], signal.SIGTERM, 143),
    ("generate, Ctrl-C", ["generate", "100000"], signal.SIGINT, 130),
]


@pytest.mark.parametrize("delay", [0, 0.02, 0.05, 0.1], ids=["at once", "20 ms", "50 ms", "100 ms"])
@pytest.mark.parametrize("args, signum, status", [c[1:] for c in EARLY_STOPS], ids=[c[0] for c in EARLY_STOPS])
def test_a_stop_signal_while_the_command_starts_ends_it_without_a_traceback(reducer_module, tmp_path, args,
                                                                            signum, status, delay):
    process = started_at_its_first_line(*args, *(["--out", tmp_path / "out"] if args[0] == "run" else []))
    time.sleep(delay)
    process.send_signal(signum)
    _, stderr = process.communicate(timeout=60)
    assert process.returncode == status, stderr.decode()
    assert b"Traceback" not in stderr and b"KeyboardInterrupt" not in stderr, stderr.decode()


IGNORED_AT_THE_START = [
    ("SIGHUP under nohup", ["nohup"], signal.SIGHUP),
    ("Ctrl-C in a script's background job", ["sh", "-c", 'trap "" INT; exec "$@"', "sh"], signal.SIGINT),
]


@pytest.mark.parametrize("launcher, signum", [c[1:] for c in IGNORED_AT_THE_START],
                         ids=[c[0] for c in IGNORED_AT_THE_START])
def test_a_stop_signal_ignored_at_the_start_stays_ignored(reducer_module, tmp_path, launcher, signum):
    out = tmp_path / "out"
    lines = spill_lines(30)
    process = subprocess.Popen([*launcher, sys.executable, "-m", "qxt_monitor", "run", "-", "--out", str(out),
                                "--no-png"], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE, env=monitor_environment())
    process.stdin.write(("\n".join(lines[:12]) + "\n").encode())
    process.stdin.flush()
    wait_until(lambda: (read_status(out) or {}).get("counts", {}).get("read") == 12, "the first 12 spills")
    process.send_signal(signum)
    process.stdin.write(("\n".join(lines[12:]) + "\n").encode())
    stdout, stderr = finish(process)
    assert process.returncode == 0, stderr
    assert f"spills read: {len(lines)}," in stdout
    assert read_status(out)["state"] == "finished"


def opening_a_fifo(pid, seconds=10):
    """Waits until the kernel shows the process opening a FIFO, waiting for its writer (a
    signal that comes before ends the command all the same, so this waits a while at most)."""
    deadline = time.monotonic() + seconds
    while Path(f"/proc/{pid}/wchan").read_text() != "wait_for_partner" and time.monotonic() < deadline:
        time.sleep(0.05)


@pytest.mark.parametrize("signum, status, state", [c[1:] for c in SIGNALS[:2]], ids=[c[0] for c in SIGNALS[:2]])
def test_a_stop_signal_ends_a_run_waiting_for_a_fifo_to_be_opened(reducer_module, tmp_path, signum, status, state):
    """Opening a FIFO of spills waits for its writer, which may never come."""
    fifo = tmp_path / "spills"
    os.mkfifo(fifo)
    process = start_monitor("run", fifo, "--out", tmp_path / "out", "--no-png")
    wait_until(lambda: stop_signals_taken(process.pid), "the command to take the stop signals", 60)
    opening_a_fifo(process.pid)
    process.send_signal(signum)
    stdout, stderr = finish(process, timeout=30)
    assert process.returncode == status, stderr
    assert f"qxt-monitor: {state} before the run started" in stderr and "Traceback" not in stderr
    assert not (tmp_path / "out").exists(), "a run that never started writes nothing"
