"""`qxt-monitor reprocess FILES... --registry REG`: every file monitored again, on a Dask cluster.

Each file is one task that runs `qxt-monitor run` of it on a worker and returns what the run
published; the command records each run into the registry as its result comes in, so that
whatever stops the campaign (Ctrl-C, a lost client) loses no finished run, and the same
command again goes on where it stopped: inputs already recorded with the same datacards and
checks are skipped. A run that fails is recorded as failed with its reason (or, when it never
made a run, noted as a failed input); a run whose worker was lost is retried once.
"""

import os
import signal
import tempfile
import time
import uuid
from collections import deque
from dataclasses import dataclass, field
from pathlib import Path
from statistics import median

from qxt_monitor import exit_codes
from qxt_monitor.campaign.cluster import ClusterError, cluster_client, total_threads
from qxt_monitor.campaign.task import RunJob, identify_file, monitor_file
from qxt_monitor.quality.checks import CheckSettings
from qxt_monitor.registry import NothingToRecord, Recording, RegistryError, open_registry
from qxt_monitor.registry.bundle import value_digest
from qxt_monitor.registry.location import registry_location
from qxt_monitor.registry.references import folder_reference, names_registry_run, registry_reference
from qxt_monitor.run.reducer import DatacardsError, load_datacards
from qxt_monitor.registry.store import FINAL_STATES
from qxt_monitor.states import FAILED, FINISHED

STOP_WAIT_SECONDS = 20
THREADS_REFRESH_SECONDS = 2.0
# A run recorded in one of these states ended by itself, and is not made again; one that was
# interrupted or terminated is.
_DONE_STATES = (FINISHED, FAILED)
_LOST_WORKER_RETRIES = 1


class Refused(Exception):
    def __init__(self, message, status):
        super().__init__(message)
        self.status = status


class Stopped(Exception):
    """A stop signal (Ctrl-C, SIGTERM) ended the campaign."""


@dataclass
class PlannedRun:
    path: str
    identity: object                    # inputs.InputIdentity
    attempts: int = 0


@dataclass
class Campaign:
    """What every run of the campaign is monitored and recorded with."""
    datacards: dict
    checks: dict
    window: int
    reference: object                   # references.ReferenceChoice, or None
    png: bool

    @property
    def datacards_sha256(self):
        return value_digest(self.datacards)

    @property
    def checks_sha256(self):
        return value_digest(self.checks)

    def job(self, path, stop_event):
        reference = str(Path(self.reference.folder).resolve()) if self.reference is not None else None
        return RunJob(path, self.datacards, self.checks, self.window, reference, self.png, stop_event)


@dataclass
class Tally:
    total: int = 0
    finished: int = 0
    failed: int = 0
    skipped: int = 0
    retried: int = 0
    not_run: int = 0
    spills_failed: bool = False
    unrecorded: bool = False
    spills: int = 0
    running_seconds: float = None       # from the first submission to the last result recorded
    # seconds from submission to result beyond the run itself
    overheads: list = field(default_factory=list)
    # each run on its worker, from the task's start to its end
    run_seconds: list = field(default_factory=list)


class _StopGuard:
    """Turns SIGINT and SIGTERM into Stopped, but never in the middle of a recording."""

    def __init__(self):
        self.received = None
        self._recording = False
        self._previous = {}

    def install(self):
        for signum in (signal.SIGINT, signal.SIGTERM):
            self._previous[signum] = signal.signal(signum, self._handle)
        return self

    def restore(self):
        for signum, handler in self._previous.items():
            signal.signal(signum, handler)

    def _handle(self, signum, _frame):
        if self.received is not None:
            return              # stopping already: a second Ctrl-C must not cut the clearing up short
        self.received = signum
        if not self._recording:
            raise Stopped()

    def recording(self):
        guard = self

        class _Recording:
            def __enter__(self):
                guard._recording = True

            def __exit__(self, *exc):
                guard._recording = False
                if guard.received is not None:
                    raise Stopped()
        return _Recording()


def _campaign(args):
    """The Campaign of the options; raises Refused."""
    try:
        datacards = load_datacards(args.datacards)
    except DatacardsError as error:
        raise Refused(str(error), exit_codes.USAGE) from error
    try:
        checks = CheckSettings.load_or_defaults(args.checks).values
    except (OSError, ValueError) as error:
        raise Refused(str(error), exit_codes.USAGE) from error
    return Campaign(datacards, checks, args.window, None, bool(args.png))


def _reference(args, registry, campaign):
    if args.reference is None:
        return None
    try:
        if names_registry_run(args.reference):
            return registry_reference(registry, args.reference, campaign.datacards_sha256)
        return folder_reference(args.reference)
    except (ValueError, RegistryError) as error:
        raise Refused(f"--reference {args.reference}: {error}", exit_codes.USAGE) from error


def _identities(client, paths):
    """[(path, InputIdentity or the reason it cannot be read)], each file hashed by a worker,
    where it is read: a farm's inputs are not all read through the client."""
    futures = [client.submit(identify_file, os.path.abspath(path), str(path), key=f"qxt-identify-{uuid.uuid4().hex}",
                             pure=False) for path in paths]
    identities = []
    for path, future in zip(paths, futures):
        try:
            identities.append((path, future.result()))
        except Exception as error:  # pylint: disable=broad-except
            # A worker lost while hashing: the file is tried again by the next campaign.
            identities.append((path, f"cannot hash it on the cluster: {type(error).__name__}: {error}"))
    return identities


def _plan(identities, registry, campaign, tally, console):
    """The runs to make, in the order given; says what it skips and what it cannot read."""
    planned, seen = [], set()
    for path, identity in identities:
        if isinstance(identity, str):
            tally.failed += 1
            console.error(f"{path}: failed: {identity}")
            continue
        if identity.sha256 in seen:
            console.warn(f"{path}: skipped: the same input was given before in this campaign")
            tally.skipped += 1
            continue
        seen.add(identity.sha256)
        recorded = registry.find_recorded(identity.sha256, campaign.datacards_sha256, campaign.checks_sha256)
        if recorded is not None and recorded.state in _DONE_STATES:
            tally.skipped += 1
            console.detail(f"{path}: skipped: run {recorded.label} holds it ({recorded.state})")
            continue
        failure = registry.find_final_failure(identity.sha256, campaign.datacards_sha256, campaign.checks_sha256)
        if failure is not None:
            tally.skipped += 1
            console.detail(f"{path}: skipped: it failed before ({failure[1]})")
            continue
        planned.append(PlannedRun(os.path.abspath(path), identity))
    return planned


def _write_files(files, folder):
    for relative, content in files.items():
        target = folder / relative
        target.parent.mkdir(parents=True, exist_ok=True)
        target.write_bytes(content)


def _record_result(registry, campaign, planned, result, tally, console):
    """Records one run's result; returns the spills it read."""
    status = result.status
    if status is None:
        reason = result.reason or f"qxt-monitor run ended with exit status {result.exit_status}"
        _note_failed_input(registry, campaign, planned, reason, True, tally, console)
        return 0
    state, error = status.get("state"), status.get("error")
    if state not in FINAL_STATES:
        # The run's process died before it could end its run (killed, out of memory).
        reason = f"the run ended in state {state!r} with exit status {result.exit_status}: {result.reason}"
        _note_failed_input(registry, campaign, planned, reason, False, tally, console)
        return 0
    with tempfile.TemporaryDirectory(prefix="qxt-reprocess-") as scratch:
        folder = Path(scratch)
        _write_files(result.files, folder)
        recording = Recording(folder, state, planned.identity, campaign.datacards, campaign.checks,
                              campaign.window, error=error,
                              reference=campaign.reference.description if campaign.reference else None,
                              reference_folder=campaign.reference.copy_folder if campaign.reference else None)
        try:
            recorded = registry.record(recording)
        except NothingToRecord as nothing:
            _note_failed_input(registry, campaign, planned, str(nothing), True, tally, console)
            return (status.get("counts") or {}).get("read", 0)
        except RegistryError as failure:
            tally.unrecorded = True
            tally.failed += 1
            console.error(f"{planned.identity.name}: not recorded: {failure}")
            return 0
    counts = status.get("counts") or {}
    if state == FINISHED:
        tally.finished += 1
        tally.spills_failed |= bool(counts.get("failed"))
        console.detail(f"{planned.identity.name}: run {recorded.label} {state}")
    else:
        tally.failed += 1
        console.error(f"{planned.identity.name}: run {recorded.label} {state}: {error or result.reason}")
    return counts.get("read", 0)


def _note_failed_input(registry, campaign, planned, reason, final, tally, console):
    tally.failed += 1
    console.error(f"{planned.identity.name}: failed: {reason}")
    try:
        registry.record_failure(planned.identity, campaign.datacards_sha256, campaign.checks_sha256, reason, final)
    except RegistryError as failure:
        tally.unrecorded = True
        console.error(f"{planned.identity.name}: the failure is not recorded: {failure}")


class _Runner:
    """Keeps as many runs in flight as the cluster has threads, and harvests them as they end."""

    def __init__(self, client, registry, campaign, tally, console, guard):
        self.client = client
        self.registry = registry
        self.campaign = campaign
        self.tally = tally
        self.console = console
        self.guard = guard
        self.stop_name = f"qxt-reprocess-stop-{uuid.uuid4().hex}"
        self.in_flight = {}             # future -> (PlannedRun, submitted at)
        self.arrived = {}               # future's key -> when its result came (not when harvested)
        self.started = time.monotonic()
        self._threads_known, self._threads_asked = 0, -THREADS_REFRESH_SECONDS

    def run(self, runs):
        # pylint: disable=import-outside-toplevel
        from distributed import as_completed
        waiting = deque(runs)
        completed = as_completed()
        bar = self.console.progress(len(runs), "run", "reprocessing")
        try:
            self._fill(waiting, completed)
            for future in completed:
                planned, submitted = self.in_flight.pop(future)
                # The freed thread takes the next run while this one is recorded.
                self._fill(waiting, completed)
                self._harvest(future, planned, submitted, waiting)
                self._fill(waiting, completed)
                bar.move_to(len(runs) - len(waiting) - len(self.in_flight))
                bar.note(self._rate())
            self.tally.running_seconds = time.monotonic() - self.started
        except Stopped:
            self._stop()
            raise
        finally:
            self.console.close_progress()

    def _rate(self):
        elapsed = time.monotonic() - self.started
        return f"{self.tally.spills / elapsed:.0f} spills/s" if elapsed > 0 else ""

    def _fill(self, waiting, completed):
        room = max(1, self._threads()) - len(self.in_flight)
        while waiting and room > 0:
            self._submit(waiting.popleft(), completed)
            room -= 1

    def _threads(self):
        """The cluster's threads, asked of the scheduler at most every few seconds (workers come
        and go, but every question is a round trip)."""
        now = time.monotonic()
        if now >= self._threads_asked + THREADS_REFRESH_SECONDS:
            self._threads_known, self._threads_asked = total_threads(self.client), now
        return self._threads_known

    def _submit(self, planned, completed):
        planned.attempts += 1
        future = self.client.submit(monitor_file, self.campaign.job(planned.path, self.stop_name),
                                    key=f"qxt-run-{uuid.uuid4().hex}", pure=False)
        self.in_flight[future] = (planned, time.monotonic())
        future.add_done_callback(self._arrived)
        completed.add(future)

    def _arrived(self, future):
        self.arrived[future.key] = time.monotonic()

    def _harvest(self, future, planned, submitted, waiting):
        # pylint: disable=import-outside-toplevel
        from distributed import KilledWorker
        if future.status == "finished":
            fetching = time.monotonic()
            result = future.result()
            fetched = time.monotonic() - fetching
            arrived = self.arrived.pop(future.key, fetching)
            self.tally.overheads.append(max(0.0, arrived - submitted - result.seconds) + fetched)
            self.tally.run_seconds.append(result.seconds)
            with self.guard.recording():
                self.tally.spills += _record_result(self.registry, self.campaign, planned, result,
                                                    self.tally, self.console)
            return
        error = future.exception() if future.status == "error" else None
        if isinstance(error, KilledWorker) and planned.attempts <= _LOST_WORKER_RETRIES:
            self.tally.retried += 1
            self.console.warn(f"{planned.identity.name}: the worker running it was lost: running it again")
            waiting.appendleft(planned)
            return
        if future.status == "cancelled":
            reason = "the cluster cancelled its task"
        elif isinstance(error, KilledWorker):
            reason = f"the worker running it was lost {planned.attempts} times"
        else:
            reason = f"the task failed on its worker: {type(error).__name__}: {error}"
        with self.guard.recording():
            # Not final: a later campaign may well run it.
            _note_failed_input(self.registry, self.campaign, planned, reason, False, self.tally, self.console)

    def _stop(self):
        """Stops the runs in flight (they end as terminated and are not recorded) and waits a
        little for them to clear up after themselves."""
        # pylint: disable=import-outside-toplevel
        from concurrent.futures import CancelledError
        from distributed import Event, wait
        futures = list(self.in_flight)
        try:
            Event(self.stop_name, client=self.client).set()
            wait(futures, timeout=STOP_WAIT_SECONDS)
        except (OSError, TimeoutError, RuntimeError, CancelledError):
            pass            # what has not ended by now ends with its worker
        self.client.cancel(futures)


def _summary(tally, elapsed, console):
    parts = [f"{tally.finished} finished", f"{tally.failed} failed", f"{tally.skipped} skipped"]
    if tally.not_run:
        parts.append(f"{tally.not_run} not run (stopped)")
    if tally.retried:
        parts.append(f"{tally.retried} retried after a lost worker")
    console.result(f"{tally.total} runs in {elapsed:.1f} s: {', '.join(parts)}")
    if tally.running_seconds is not None:
        console.detail(f"the runs took {tally.running_seconds:.2f} s from the first submission to the last "
                       f"recording ({tally.spills / max(tally.running_seconds, 1e-9):.0f} spills/s)")
    if tally.running_seconds is not None and tally.overheads:
        # The client's own processor time (its workers are processes of their own): what one
        # client recording every run costs, the part of a campaign that does not spread.
        cpu = os.times()
        console.detail(f"the client's own processor time: {(cpu.user + cpu.system) / len(tally.overheads) * 1e3:.0f} ms a run")
    if tally.run_seconds:
        console.detail(f"a run took {median(tally.run_seconds):.2f} s on its worker (median)")
    if tally.overheads:
        console.detail(f"the cluster's cost per run (submission to result, beyond the run): median "
                       f"{median(tally.overheads) * 1e3:.1f} ms, most {max(tally.overheads) * 1e3:.1f} ms "
                       f"over {len(tally.overheads)} runs")


def _exit_status(tally, guard):
    if guard.received is not None:
        return 128 + guard.received
    if tally.unrecorded:
        return exit_codes.OUTPUT_FAILED
    if tally.failed or tally.spills_failed:
        return exit_codes.SPILLS_FAILED
    return exit_codes.OK


def reprocess_command(args, console):
    guard = _StopGuard().install()
    started = time.monotonic()
    tally = Tally(total=len(args.files))
    try:
        campaign = _campaign(args)
        location = registry_location(args.registry)
        try:
            registry = open_registry(location, writable=True)
        except RegistryError as error:
            raise Refused(str(error), exit_codes.OUTPUT_FAILED) from error
        with registry:
            campaign.reference = _reference(args, registry, campaign)
            _run_all(args, registry, campaign, tally, console, guard)
    except Refused as refusal:
        console.error(str(refusal))
        return refusal.status
    except ClusterError as error:
        console.error(str(error))
        return exit_codes.USAGE
    except Stopped:
        tally.not_run = tally.total - tally.finished - tally.failed - tally.skipped
        console.error("stopped: the runs that finished are recorded; the same command goes on with the rest")
    finally:
        guard.restore()
    _summary(tally, time.monotonic() - started, console)
    return _exit_status(tally, guard)


def _run_all(args, registry, campaign, tally, console, guard):
    where = args.scheduler or f"a local cluster of {args.workers or 'one worker per core'}"
    with cluster_client(args.scheduler, args.workers, verbose=console.verbosity > 1) as client:
        planned = _plan(_identities(client, args.files), registry, campaign, tally, console)
        if planned:
            console.detail(f"reprocessing {len(planned)} runs on {where}")
            _Runner(client, registry, campaign, tally, console, guard).run(planned)
