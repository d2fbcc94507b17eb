"""What the monitor's and the page's tests share: running the command, generated spill files,
the optional tools. The fixtures among them are brought in by each tree's conftest.py."""

import contextlib
import ctypes
import importlib
import importlib.util
import json
import os
import re
import signal
import subprocess
import sys
import time
from pathlib import Path

import pytest

MONITOR_DIR = Path(__file__).resolve().parents[1]
SOURCE_DIR = Path(os.environ.get("QXT_SOURCE_DIR", MONITOR_DIR.parent))
WEB_DIR = SOURCE_DIR / "web"
EXAMPLE_CANVAS = Path(__file__).resolve().parent / "data" / "two-pad-canvas.json"

sys.path.insert(0, str(MONITOR_DIR))

from qxt_monitor.output.pictures import renderer_missing  # noqa: E402  pylint: disable=wrong-import-position
from qxt_monitor.sample.generator import generate_run  # noqa: E402  pylint: disable=wrong-import-position
from qxt_monitor.toolenv import tool_environment  # noqa: E402  pylint: disable=wrong-import-position


def import_without_leak_reports(name):
    """Imports a module whose extension modules leak a little as they start (aiohttp's and
    those it imports), with the sanitizer build's leak checker paused meanwhile, as its
    sitecustomize does for numpy and scipy: what the checker reports at exit is then ours."""
    if not os.environ.get("QXT_SANITIZED"):
        importlib.import_module(name)
        return
    runtime = ctypes.CDLL(None)
    runtime.__lsan_disable()
    try:
        importlib.import_module(name)
    finally:
        runtime.__lsan_enable()


def take_stop_signals_as_at_a_terminal():
    """The monitor keeps ignoring a stop signal it was started ignoring, as a program under
    `nohup` or in a script's `&` should: the tests send Ctrl-C as at a terminal, so they
    must not pass on such an ignore from whatever started them."""
    for signum in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
        if signal.getsignal(signum) == signal.SIG_IGN:
            signal.signal(signum, signal.default_int_handler if signum == signal.SIGINT else signal.SIG_DFL)


take_stop_signals_as_at_a_terminal()


def node_tools_missing():
    """Why the node scripts cannot run, or None: what the monitor itself checks before drawing."""
    return renderer_missing(WEB_DIR)


@pytest.fixture
def node_tools():
    reason = node_tools_missing()
    if reason:
        pytest.skip(reason)
    return WEB_DIR


@pytest.fixture(scope="session")
def reducer_module():
    """The extension module; a build that should provide it and does not is a failure."""
    if importlib.util.find_spec("_ReduceCppQXTPlot") is None:
        if os.environ.get("QXT_BUILD_DIR"):
            pytest.fail("_ReduceCppQXTPlot is not importable from this build's python folder")
        pytest.skip("_ReduceCppQXTPlot is not built (run through CTest, or set PYTHONPATH)")


def monitor_environment():
    env = dict(os.environ)
    env["PYTHONPATH"] = os.pathsep.join(filter(None, [str(MONITOR_DIR), env.get("PYTHONPATH")]))
    env["QXT_WEB_DIR"] = str(WEB_DIR)
    return env


def run_monitor(*args, stdin=None, cwd=None, timeout=300):
    """Runs `python -m qxt_monitor ARGS`; returns the CompletedProcess (text output)."""
    return subprocess.run([sys.executable, "-m", "qxt_monitor", *map(str, args)],
                          input=stdin, capture_output=True, cwd=cwd,
                          env=monitor_environment(), check=False, timeout=timeout)


def start_monitor(*args, cwd=None):
    """Starts `python -m qxt_monitor ARGS` with pipes for stdin, stdout and stderr (bytes)."""
    return subprocess.Popen([sys.executable, "-m", "qxt_monitor", *map(str, args)],
                            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                            cwd=cwd, env=monitor_environment())


def run_into_trouble(out, lines, trouble, *options):
    """Runs the monitor on lines from its stdin into out, and calls trouble() once it has
    refreshed twice (after the 12th line), then feeds it the rest; returns the finished
    process and its stdout and stderr (bytes)."""
    process = start_monitor("run", "-", "--out", out, "--no-png", *options)
    try:
        process.stdin.write(("\n".join(lines[:12]) + "\n").encode())
        process.stdin.flush()
        wait_until(lambda: (read_status(out) or {}).get("refresh", {}).get("count") == 2, "two refreshes")
        trouble()
        try:
            process.stdin.write(("\n".join(lines[12:]) + "\n").encode())
        except BrokenPipeError:
            pass            # it stopped at a refresh, before reading everything
        # communicate() closes the input, whether or not the monitor still reads it.
        stdout, stderr = process.communicate(timeout=120)
    finally:
        if process.poll() is None:
            process.kill()
            process.wait()
    return process, stdout, stderr


def read_status(out_dir):
    """status.json of an output folder, or None while there is none."""
    try:
        return json.loads((Path(out_dir) / "status.json").read_text())
    except FileNotFoundError:
        return None


def wait_until(condition, what, timeout=120):
    """Polls condition() until it returns something true; returns that."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        result = condition()
        if result:
            return result
        time.sleep(0.05)
    raise AssertionError(f"timed out waiting for {what}")


def written(path, data):
    """Writes text or bytes to path; returns path."""
    if isinstance(data, bytes):
        path.write_bytes(data)
    else:
        path.write_text(data)
    return path


def spill_lines(n_spills, seed=5, events_per_spill=8):
    return [json.dumps(spill) for spill in generate_run(n_spills, seed, events_per_spill)]


@pytest.fixture
def spill_file(tmp_path):
    """A file of 30 generated spills (25 physics, 5 framing records)."""
    path = tmp_path / "run.jsonl"
    path.write_text("\n".join(spill_lines(30)) + "\n")
    return path


def canvas_files(out_dir):
    status = json.loads((Path(out_dir) / "status.json").read_text())
    return [Path(out_dir) / entry["file"] for entry in status["canvases"]]


def check_canvases(files):
    """Runs web/check-canvas.mjs; returns the CompletedProcess."""
    return subprocess.run(["node", str(WEB_DIR / "check-canvas.mjs"), *map(str, files)],
                          cwd=WEB_DIR, capture_output=True, text=True, check=False, timeout=300,
                          env=tool_environment())


# The reference run of the data-quality tests, and the runs compared with it: small enough
# for the sanitizer build, large enough for each fault to show at the end of a run.
REFERENCE_SPILLS = 120
QUALITY_RUN_SPILLS = 60
QUALITY_EVENTS_PER_SPILL = 30


def generated_spills(folder, name, n_spills, seed, *faults):
    """Writes a generated run (through the command, faults included) to folder/name.jsonl."""
    fault_args = [arg for fault in faults for arg in ("--fault", fault)]
    result = run_monitor("generate", n_spills, "--seed", seed, "--events-per-spill",
                         QUALITY_EVENTS_PER_SPILL, *fault_args)
    assert result.returncode == 0, result.stderr.decode()
    path = Path(folder) / f"{name}.jsonl"
    path.write_bytes(result.stdout)
    return path


@pytest.fixture(scope="session")
def quality_reference(reducer_module, tmp_path_factory):
    """The output folder of a finished clean run, the reference of the quality tests."""
    folder = tmp_path_factory.mktemp("reference")
    spills = generated_spills(folder, "reference", REFERENCE_SPILLS, 101)
    result = run_monitor("run", spills, "--out", folder / "out", "--no-png")
    assert result.returncode == 0, result.stderr.decode()
    return folder / "out"


@contextlib.contextmanager
def served_registry(registry):
    """`qxt-monitor registry serve REGISTRY` on a free port: yields (the pages' address, the
    address with the sign-off key); Ctrl-C ends it, with exit status 130 and nothing on stderr."""
    process = subprocess.Popen([sys.executable, "-m", "qxt_monitor", "registry", "serve", str(registry), "--port", "0"],
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, env=monitor_environment())
    try:
        address = re.search(r" at (http://\S+)", process.stdout.readline()).group(1)
        signing = re.search(r"open (http://\S+#key=\S+)", process.stdout.readline()).group(1)
        yield address, signing
    finally:
        process.send_signal(signal.SIGINT)
        _, errors = process.communicate(timeout=30)
    assert (process.returncode, errors) == (128 + signal.SIGINT, "")

