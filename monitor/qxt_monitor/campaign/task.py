"""One run of a reprocessing, as a worker does it: `qxt-monitor run` of one file, and what it published.

The run is a process of its own (`python -m qxt_monitor run`), exactly the command a user
would type, so that a reprocessed run is the run the shift would have seen, and a crash of
the reducer costs that run alone, not the worker. It writes into a folder of its own that
goes when the task ends; what the task returns is the bundle's content, the bytes of every
file the run published, so that the client can record it wherever the worker ran. The input
and the reference are read where they are: every worker must reach them (on a farm, a
shared file system, as for the registry's bundles).

Nothing here may touch the registry: a worker on a farm may have no access to it.
"""

import ctypes
import json
import os
import signal
import socket
import subprocess
import sys
import tempfile
import time
from dataclasses import dataclass, field
from pathlib import Path

_PR_SET_PDEATHSIG = 1
_POLL_SECONDS = 1.0
# How often a run asks the scheduler whether the campaign was stopped: a farm's thousands of
# runs must not keep its scheduler busy with the question.
_STOP_CHECK_SECONDS = 5.0
_REASON_LINES = 3
_STOP_GRACE_SECONDS = 10


@dataclass
class RunJob:
    """What a worker needs to monitor one file; everything but the file itself travels with it."""
    path: str                      # the input, as every worker reaches it
    datacards: dict
    checks: dict
    window: int
    reference: str = None          # the reference's output folder, as every worker reaches it
    png: bool = False
    stop_event: str = None         # the name of a Dask Event that, once set, stops the run


@dataclass
class RunResult:
    path: str
    exit_status: int
    files: dict = field(default_factory=dict)      # {path in the output folder: bytes}
    reason: str = ""                               # the run's last error lines, when it said any
    seconds: float = 0.0
    worker: str = ""                               # host and process that ran it
    stopped: bool = False                          # the campaign stopped it before its end

    @property
    def status(self):
        """The run's status.json, or None when the run never started."""
        raw = self.files.get("status.json")
        if raw is None:
            return None
        try:
            status = json.loads(raw)
        except ValueError:
            return None
        return status if isinstance(status, dict) else None


def _libc_prctl():
    try:
        return ctypes.CDLL(None, use_errno=True).prctl
    except (OSError, AttributeError):
        return None


# Looked up once here: between fork and exec the child may only call it, not load anything.
_PRCTL = _libc_prctl()


def _die_with_parent():
    """In the run's process before it starts: a killed worker takes its run along rather than
    leaving it to finish for no one."""
    if _PRCTL is not None:
        _PRCTL(_PR_SET_PDEATHSIG, signal.SIGKILL)


def _command(job, folder):
    datacards = folder / "datacards.json"
    checks = folder / "checks.json"
    datacards.write_text(json.dumps(job.datacards))
    checks.write_text(json.dumps(job.checks))
    command = [sys.executable, "-m", "qxt_monitor", "run", job.path, "--out", str(folder / "out"),
               "--no-registry", "--png" if job.png else "--no-png", "--jobs", "1", "-q",
               "--datacards", str(datacards), "--checks", str(checks), "--window", str(job.window)]
    if job.reference is not None:
        command += ["--reference", job.reference]
    return command


def _published(folder):
    # pylint: disable=import-outside-toplevel
    from qxt_monitor.registry.bundle import published_files
    if not (folder / "status.json").is_file():
        return {}
    return {relative: (folder / relative).read_bytes() for relative in published_files(folder)}


def _reason(stderr):
    lines = [line.strip() for line in stderr.decode("utf-8", "replace").splitlines() if line.strip()]
    return " / ".join(line.removeprefix("qxt-monitor: ") for line in lines[-_REASON_LINES:])


def _stop_requested(job):
    if job.stop_event is None:
        return False
    # pylint: disable=import-outside-toplevel
    from distributed import Event
    try:
        return Event(job.stop_event).is_set()
    except (OSError, RuntimeError, ValueError):
        return False


def _wait(process, job):
    """Waits for the run, and stops it (SIGTERM: it ends its state and publishes) when the
    campaign was stopped; returns (stdout, stderr, stopped)."""
    stopped = False
    next_check = time.monotonic() + _STOP_CHECK_SECONDS
    while True:
        try:
            stdout, stderr = process.communicate(timeout=_STOP_GRACE_SECONDS if stopped else _POLL_SECONDS)
            return stdout, stderr, stopped
        except subprocess.TimeoutExpired:
            if stopped:
                process.kill()
            elif time.monotonic() >= next_check:
                next_check = time.monotonic() + _STOP_CHECK_SECONDS
                if _stop_requested(job):
                    stopped = True
                    process.terminate()


def identify_file(path, name):
    """The registry's identity of an input, read where it is by a worker, or the reason it
    cannot be read; name: the file as the user gave it."""
    # pylint: disable=import-outside-toplevel
    from qxt_monitor.registry.inputs import InputIdentity, file_identity
    try:
        identity = file_identity(path)
    except OSError as error:
        return f"cannot read it: {error.strerror or error}"
    return InputIdentity(name, identity.sha256, identity.bytes)


def monitor_file(job):
    """Runs `qxt-monitor run` of job.path; returns its RunResult (never raises for the run's
    own failures: they are in its exit status and reason)."""
    started = time.monotonic()
    with tempfile.TemporaryDirectory(prefix="qxt-reprocess-") as scratch:
        folder = Path(scratch)
        process = subprocess.Popen(_command(job, folder), stdin=subprocess.DEVNULL,
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                   preexec_fn=_die_with_parent)  # pylint: disable=subprocess-popen-preexec-fn
        _, stderr, stopped = _wait(process, job)
        return RunResult(job.path, process.returncode, _published(folder / "out"), _reason(stderr),
                         time.monotonic() - started, f"{socket.gethostname()}:{os.getpid()}", stopped)
