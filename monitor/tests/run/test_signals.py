"""Stop signals: the monitor publishes what it read, ends in a true state and exits 128 + signal."""

import json
import signal
import time

import pytest

from monitor_runs import canvas_files, read_status, run_monitor, spill_lines, start_monitor, wait_until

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
    assert read_status(out)["counts"]["read"] == 11, "the last refresh was at line 11"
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
