"""The run registry: runs recorded with their bundles, versions, certifications and history.

Recording a run (record) copies its bundle and commits its row under the registry's write
lock, in this order: the bundle is staged in bundles/.staging/, every file synced; a marker
names the place it moves to; it is moved there; the row is inserted; the transaction
commits; the marker goes. A writer killed at any moment leaves either the whole run or
nothing that a reader can see: before the commit the run has no row, and the next writer
clears the staging folder and any bundle whose marker names it without a row. Writers
take turns (two monitors recording at once both succeed, one after the other); readers
never wait for them.
"""

import errno
import getpass
import json
import os
import shutil
import socket
import uuid
from contextlib import contextmanager
from dataclasses import dataclass, field, fields
from pathlib import Path

from qxt_monitor.clock import utc_timestamp
from qxt_monitor.states import FINISHED, RUNNING, STATES
from qxt_monitor.registry import bundle as bundles
from qxt_monitor.registry import schema, statements
from qxt_monitor.registry.backend import RegistryError, RegistryUnwritable, backend_for
from qxt_monitor.registry.certification import (CANVAS_GROUPS, GOOD, OPEN, OVERALL, SCOPES,
                                                SIGN_OFFS)
from qxt_monitor.registry.spill_ranges import (judge_spills, normalised, read_quality_table,
                                               spills_in)

STAGING = ".staging"
MOVING_SUFFIX = ".moving"
FINAL_STATES = tuple(state for state in STATES if state != RUNNING)


class NothingToRecord(RegistryError):
    """A run that processed no physics spill: it has no run number to be recorded under."""


def _column_names(columns):
    return [part.strip().split(".")[-1] for part in columns.split(",")]


@dataclass
class RunRow:
    """One recorded run version, as its row stands."""
    id: int
    run_number: int
    version: int
    is_current: int
    state: str
    error: str
    started_at: str
    ended_at: str
    recorded_at: str
    recorded_by: str
    host: str
    spills_read: int
    physics_spills: int
    skipped_spills: int
    failed_spills: int
    final_spill: int
    overall_flag: str
    match_efficiency: float
    match_efficiency_low: float
    match_efficiency_high: float
    mother_fraction: float
    mother_fraction_low: float
    mother_fraction_high: float
    input_name: str
    input_sha256: str
    input_bytes: int
    datacards_sha256: str
    checks_sha256: str
    window_spills: int
    reference_run_id: int
    reference_label: str
    reference_sha256: str
    reference_match_efficiency: float
    reference_match_efficiency_low: float
    reference_match_efficiency_high: float
    reference_mother_fraction: float
    reference_mother_fraction_low: float
    reference_mother_fraction_high: float
    good_ranges: str
    judged: int
    bundle_path: str
    bundle_sha256: str
    certification: str

    @property
    def label(self):
        return f"{self.run_number}/v{self.version}"

    def ranges(self):
        return json.loads(self.good_ranges)

    def as_dict(self):
        document = {f.name: getattr(self, f.name) for f in fields(self)}
        document["good_ranges"] = self.ranges()
        document["judged"] = bool(self.judged)
        document["is_current"] = bool(self.is_current)
        return document


assert [f.name for f in fields(RunRow)] == _column_names(statements.RUN_COLUMNS)


@dataclass
class Certification:
    id: int
    run_id: int
    scope: str
    status: str
    previous_status: str
    spill_ranges: list
    signed_by: str
    signed_at: str
    comment: str
    version: int = None         # the run version, where the query gives it
    run_number: int = None

    @classmethod
    def from_row(cls, row, extra=None):
        certification = cls(*row[:5], json.loads(row[5]), *row[6:9])
        if extra is not None:
            setattr(certification, extra, row[9])
        return certification

    def as_dict(self):
        return {f.name: getattr(self, f.name) for f in fields(self) if getattr(self, f.name) is not None}


@dataclass
class Recording:
    """What a recorder hands the registry at the end of a run."""
    output_folder: Path
    state: str
    input: object                       # inputs.InputIdentity
    datacards: dict
    checks: dict                        # the check settings' values
    window_spills: int
    error: str = None
    reference: dict = None              # ReferenceChoice.description(), or None
    reference_folder: Path = None       # a reference folder outside the registry, to copy
    live_id: int = None                 # the note_live() of this run, ended with the record


@dataclass
class Recorded:
    run_id: int
    run_number: int
    version: int
    bundle: Path
    bundle_sha256: str
    new: bool                           # False: the very same recording was there already

    @property
    def label(self):
        return f"{self.run_number}/v{self.version}"


@dataclass
class RunQuery:
    flag: str = None
    certification: str = None
    first_run: int = None
    last_run: int = None
    all_versions: bool = False
    order: str = "run"
    direction: str = "descending"
    limit: int = 50
    offset: int = 0

    def filters(self):
        chosen = [] if self.all_versions else [("current", ())]
        for name in ("flag", "certification", "first_run", "last_run"):
            value = getattr(self, name)
            if value is not None:
                chosen.append((name, (value,)))
        return chosen


@dataclass
class RunPage:
    total: int
    runs: list = field(default_factory=list)


@dataclass
class LiveRun:
    id: int
    host: str
    process: str
    started_at: str
    output_folder: str
    run_number: int


def _status_of(folder):
    """The status.json of an output folder; without one that reads, the run left nothing to keep."""
    try:
        status = json.loads((Path(folder) / "status.json").read_text())
    except (OSError, ValueError) as error:
        raise NothingToRecord(f"nothing to record from {folder}: its status.json cannot be read "
                              f"({getattr(error, 'strerror', None) or error})") from error
    if not isinstance(status, dict):
        raise NothingToRecord(f"nothing to record from {folder}: its status.json is not a status object")
    return status


def _figure(status, name, reference=False):
    """(value, low, high) of a summary figure of status.json, the run's or its reference's."""
    figures = status.get("summary_figures") or {}
    if reference:
        figures = figures.get("reference") or {}
    figure = figures.get(name) or {}
    return figure.get("value"), figure.get("low"), figure.get("high")


def _process_identity(pid=None):
    """This host's boot, a process id and its start time: a process that ended is not
    taken for a later one that got the same id."""
    pid = pid or os.getpid()
    try:
        with open("/proc/sys/kernel/random/boot_id", encoding="ascii") as stream:
            boot = stream.read().strip()
        with open(f"/proc/{pid}/stat", encoding="ascii", errors="replace") as stream:
            started = stream.read().rsplit(")", 1)[1].split()[19]
    except (OSError, IndexError):
        return f"-:{pid}:-"
    return f"{boot}:{pid}:{started}"


def _process_alive(host, process):
    if host != socket.gethostname():
        return True         # another host's monitor: only it can say it ended
    boot, _, rest = process.partition(":")
    pid, _, _ = rest.partition(":")
    try:
        return _process_identity(int(pid)) == process and boot != "-"
    except ValueError:
        return False


def _login_name():
    try:
        return getpass.getuser()
    except (KeyError, OSError):
        return f"uid {os.getuid()}"


def _os_reason(error):
    return error.strerror or str(error)


class Registry:
    """A registry opened for reading, or for writing (recording and certifying).

    Use as a context manager, or call close(). Every failure is a RegistryError whose
    message is one line.
    """

    def __init__(self, backend, connection, writable):
        self.backend = backend
        self.connection = connection
        self.writable = writable
        self.bundles = backend.bundles
        self.staging = self.bundles / STAGING

    # -- opening

    @classmethod
    def open(cls, location, writable=False, bundles=None):
        """The registry at a location; bundles: where its bundles are, when not in it."""
        backend = backend_for(location, bundles)
        if writable:
            connection = backend.connect(writable=True)
            try:
                schema.migrate(backend, connection)
            except backend.driver_errors() as error:
                connection.close()
                raise backend.error(error, "open") from error
            except BaseException:
                connection.close()
                raise
            return cls(backend, connection, True)
        connection = backend.connect(writable=False)
        try:
            version = schema.stored_version(backend, connection)
            if version < schema.LATEST:
                # An older schema is brought up to date, if the registry can be written; so is a
                # database without the tables, which a writer killed while making it leaves.
                connection.close()
                cls.open(location, writable=True, bundles=bundles).close()
                connection = backend.connect(writable=False)
            schema.check_readable(backend, connection)
        except backend.driver_errors() as error:
            connection.close()
            raise backend.error(error, "read") from error
        except BaseException:
            connection.close()
            raise
        return cls(backend, connection, False)

    def close(self):
        self.connection.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def __str__(self):
        return str(self.backend)

    # -- low-level

    def _query(self, statement, parameters=()):
        try:
            return self.connection.execute(self.backend.sql(statement), parameters).fetchall()
        except self.backend.driver_errors() as error:
            raise self.backend.error(error, "read") from error

    def _run_rows(self, statement, parameters=()):
        return [RunRow(*row) for row in self._query(statement, parameters)]

    @contextmanager
    def _writing(self, what):
        """The write lock, with every failure turned into one line that says what failed."""
        if not self.writable:
            raise RegistryError(f"the registry {self} was opened for reading only")
        try:
            with self.backend.write_lock(self.connection):
                yield
        except NothingToRecord:
            raise
        except RegistryError as error:
            raise type(error)(f"cannot {what}: {error}") from error
        except self.backend.driver_errors() as error:
            raise RegistryUnwritable(f"cannot {what}: {self.backend.reason(error)}") from error
        except OSError as error:
            # Where a full or read-only disk is met does not matter; a file it could not write may.
            where = f" ({error.filename})" if error.filename and error.errno not in (errno.ENOSPC, errno.EROFS) else ""
            raise RegistryUnwritable(f"cannot {what}: {_os_reason(error)}{where}") from error

    def _execute(self, statement, parameters=()):
        return self.connection.execute(self.backend.sql(statement), parameters)

    # -- what killed writers left

    def _clear_leftovers(self):
        """Under the write lock: no other writer is between staging and commit now, so every
        staged folder is a dead writer's, and so is a moved bundle without a row."""
        try:
            entries = sorted(self.staging.iterdir())
        except FileNotFoundError:
            return
        for entry in entries:
            if entry.name.endswith(MOVING_SUFFIX):
                try:
                    moved_to = entry.read_text().strip()
                except FileNotFoundError:
                    # Its writer removes it once it has committed, outside the lock: gone now.
                    continue
                if moved_to and not self._query(statements.BUNDLE_IS_RECORDED, (moved_to,))[0][0]:
                    shutil.rmtree(self.bundles / moved_to, ignore_errors=True)
                entry.unlink(missing_ok=True)
        for entry in entries:
            if entry.is_dir():
                shutil.rmtree(entry, ignore_errors=True)
        for live in self.live_runs():
            if not _process_alive(live.host, live.process):
                self._execute(statements.DELETE_LIVE_RUN, (live.id,))

    def clear_leftovers(self):
        """Clears what killed writers left (recording does it too, before it writes)."""
        with self._writing("clear what killed writers left"):
            self._clear_leftovers()

    # -- recording

    def record(self, recording):
        """Records a run's bundle; returns a Recorded. Raises NothingToRecord for a run with no
        physics spill, RegistryError for anything that prevents the recording (nothing of it
        is then left visible)."""
        folder = Path(recording.output_folder)
        status = _status_of(folder)
        counts = status.get("counts") or {}
        if not counts.get("processed"):
            raise NothingToRecord(f"nothing to record from {folder}: no physics spill was processed, "
                                  "so the run has no run number")
        if recording.state not in FINAL_STATES:
            raise RegistryError(f"cannot record a run in state {recording.state!r}: only a run that ended is recorded")
        run_number = int(status["run_number"])
        try:
            files = bundles.published_files(folder)
            evaluations = read_quality_table(folder / "quality.csv") if (folder / "quality.csv").is_file() else []
        except (OSError, ValueError) as error:
            raise RegistryError(f"cannot record {folder}: {getattr(error, 'strerror', None) or error}") from error
        judgement = judge_spills(evaluations, recording.window_spills, counts.get("failed", 0))
        datacards_sha256 = bundles.value_digest(recording.datacards)
        checks_sha256 = bundles.value_digest(recording.checks)
        reference_sha256 = (recording.reference or {}).get("sha256")
        identity = (recording.input.sha256, datacards_sha256, checks_sha256, recording.window_spills,
                    reference_sha256 or "", recording.state, counts.get("read", 0), run_number)
        left = {}           # what this recording has put on disk so far: "staged", "marker", "moved"
        try:
            with self._writing(f"record run {run_number} into the registry {self}"):
                self._clear_leftovers()
                same = self._query(statements.FIND_SAME_RECORDING, identity)
                if same:
                    return self._recorded_before(same[0], run_number, recording)
                version = self._query(statements.NEWEST_VERSION, (run_number,))[0][0] + 1
                staged = self._stage(folder, files, recording, run_number, datacards_sha256, checks_sha256)
                left["staged"] = staged.folder
                place = f"{run_number}/v{version}"
                left["marker"] = self.staging / (staged.folder.name + MOVING_SUFFIX)
                left["marker"].write_text(place + "\n")
                (self.bundles / str(run_number)).mkdir(exist_ok=True)
                os.rename(staged.folder, self.bundles / place)
                left["moved"] = self.bundles / place
                bundles.sync_folder(self.bundles / str(run_number))
                run_id = self._insert_run(run_number, version, status, recording, judgement, place,
                                          staged.sha256, datacards_sha256, checks_sha256)
        except BaseException:
            # Nothing of it was committed (a failed commit rolls back too): what it left goes now,
            # rather than at the next writer's clearing up.
            made = left.get("moved") or left.get("staged")
            if made is not None:
                shutil.rmtree(made, ignore_errors=True)
            if "marker" in left:
                left["marker"].unlink(missing_ok=True)
            raise
        left["marker"].unlink(missing_ok=True)
        return Recorded(run_id, run_number, version, self.bundles / place, staged.sha256, new=True)

    def _recorded_before(self, found, run_number, recording):
        """The Recorded of the very same recording, found in the registry (nothing is written
        but the end of the run's note as running)."""
        run_id, _, version = found
        if recording.live_id is not None:
            self._execute(statements.DELETE_LIVE_RUN, (recording.live_id,))
        row = self._run_rows(statements.RUN_BY_ID, (run_id,))[0]
        return Recorded(run_id, run_number, version, self.bundles / row.bundle_path, row.bundle_sha256, new=False)

    def _stage(self, folder, files, recording, run_number, datacards_sha256, checks_sha256):
        self.staging.mkdir(parents=True, exist_ok=True)
        staging = self.staging / f"{socket.gethostname()}-{os.getpid()}-{uuid.uuid4().hex[:12]}"
        writer = bundles.BundleWriter(staging)
        try:
            staging.mkdir()
            for relative in files:
                writer.copy_file(f"{bundles.OUTPUT}/{relative}", folder / relative)
            writer.write_json(bundles.DATACARDS, recording.datacards)
            writer.write_json(bundles.CHECKS, recording.checks)
            writer.write_json(bundles.REFERENCE, recording.reference)
            if recording.reference_folder is not None:
                for relative in bundles.reference_files(recording.reference_folder):
                    writer.copy_file(f"{bundles.REFERENCE_COPY}/{relative}", Path(recording.reference_folder) / relative)
            return writer.finish({"run_number": run_number, "state": recording.state,
                                  "input": recording.input.as_dict(), "datacards_sha256": datacards_sha256,
                                  "checks_sha256": checks_sha256, "window_spills": recording.window_spills,
                                  "reference": recording.reference})
        except BaseException:
            writer.discard()
            shutil.rmtree(staging, ignore_errors=True)
            raise

    def _insert_run(self, run_number, version, status, recording, judgement, place, bundle_sha256,
                    datacards_sha256, checks_sha256):
        counts = status.get("counts") or {}
        quality = status.get("quality") or {}
        reference = recording.reference or {}
        self._execute(statements.RETIRE_CURRENT, (run_number,))
        run_id = self._execute(statements.INSERT_RUN, (
            run_number, version, recording.state, recording.error, status.get("started_at"),
            status.get("updated_at"), utc_timestamp(), _login_name(), socket.gethostname(),
            counts.get("read", 0), counts.get("processed", 0), counts.get("skipped", 0),
            counts.get("failed", 0), status.get("final_spill_number"), quality.get("overall", "unknown"),
            *_figure(status, "match_efficiency"), *_figure(status, "mother_fraction"),
            recording.input.name, recording.input.sha256, recording.input.bytes,
            datacards_sha256, checks_sha256, recording.window_spills,
            reference.get("run_id"), reference.get("label"), reference.get("sha256"),
            *_figure(status, "match_efficiency", reference=True), *_figure(status, "mother_fraction", reference=True),
            json.dumps(judgement.good_ranges), int(judgement.judged), place, bundle_sha256, OPEN,
        )).fetchone()[0]
        for view, flags in (quality.get("canvas_flags") or {}).items():
            for identifier, flag in flags.items():
                self._execute(statements.INSERT_CANVAS_FLAG, (run_id, view, identifier, flag))
        for reason, spills in judgement.losses.items():
            self._execute(statements.INSERT_SPILL_LOSS, (run_id, reason, spills))
        if recording.live_id is not None:
            self._execute(statements.DELETE_LIVE_RUN, (recording.live_id,))
        return run_id

    # -- runs being monitored now

    def note_live(self, output_folder):
        """Notes a run that has started; returns its id for set_live_run_number and record."""
        with self._writing("note the run as running"):
            return self._execute(statements.INSERT_LIVE_RUN, (
                socket.gethostname(), _process_identity(), utc_timestamp(), str(output_folder))).fetchone()[0]

    def set_live_run_number(self, live_id, run_number):
        with self._writing("note the run's number"):
            self._execute(statements.SET_LIVE_RUN_NUMBER, (run_number, live_id))

    def end_live(self, live_id):
        with self._writing("note the run's end"):
            self._execute(statements.DELETE_LIVE_RUN, (live_id,))

    def live_runs(self, run_number=None):
        """The runs being monitored now (those whose monitor on this host has gone are left out)."""
        rows = (self._query(statements.LIVE_RUNS) if run_number is None
                else self._query(statements.LIVE_RUNS_OF_NUMBER, (run_number,)))
        return [LiveRun(*row) for row in rows]

    def running(self, run_number):
        return [live for live in self.live_runs(run_number) if _process_alive(live.host, live.process)]

    # -- reading runs

    def run(self, run_number, version=None):
        """The run version (the current one when version is None); raises RegistryError."""
        if version is None:
            rows = self._run_rows(statements.CURRENT_RUN, (run_number,))
        else:
            rows = self._run_rows(statements.RUN_BY_NUMBER_AND_VERSION, (run_number, version))
        if not rows:
            known = self.versions(run_number)
            if not known:
                raise RegistryError(f"run {run_number} is not in the registry {self}")
            raise RegistryError(f"run {run_number} has no version {version} in the registry {self} "
                                f"(versions 1 to {known[-1].version})")
        return rows[0]

    def run_by_id(self, run_id):
        rows = self._run_rows(statements.RUN_BY_ID, (run_id,))
        return rows[0] if rows else None

    def versions(self, run_number):
        return self._run_rows(statements.VERSIONS_OF_RUN, (run_number,))

    def find_recorded(self, input_sha256, datacards_sha256, checks_sha256):
        """The newest run version recorded from this input with these datacards and checks, or None."""
        rows = self._query(statements.FIND_BY_INPUT, (input_sha256, datacards_sha256, checks_sha256))
        return self.run_by_id(rows[0][0]) if rows else None

    def record_failure(self, identity, datacards_sha256, checks_sha256, reason, final):
        """Notes an input of which no run could be recorded (it has no run number, or no run
        ended); `final` when the same input, datacards and checks would fail the same way."""
        with self._writing(f"record the failure of {identity.name} into the registry {self}"):
            self._execute(statements.INSERT_FAILED_INPUT, (
                identity.name, identity.sha256, identity.bytes, datacards_sha256, checks_sha256, reason,
                int(bool(final)), utc_timestamp(), socket.gethostname(), _login_name()))

    def find_final_failure(self, input_sha256, datacards_sha256, checks_sha256):
        """(input name, reason, when) of the latest final failure of this input with these
        datacards and checks, or None."""
        rows = self._query(statements.FIND_FINAL_FAILURE, (input_sha256, datacards_sha256, checks_sha256))
        return tuple(rows[0]) if rows else None

    def list_runs(self, query=None):
        """A page of runs (RunPage): the total that pass the filters and the runs of the page."""
        query = query or RunQuery()
        try:
            sql, parameters = statements.list_runs_query(query.filters(), query.order, query.direction,
                                                         query.limit, query.offset)
        except KeyError as error:
            raise RegistryError(f"no such order of the run list: {error}") from None
        total = self._query(*statements.count_runs_query(query.filters()))[0][0]
        return RunPage(total, self._run_rows(sql, parameters))

    def canvas_flags(self, run_id):
        """{view: {canvas identifier: flag}} of a run version's final evaluation."""
        flags = {}
        for view, identifier, flag in self._query(statements.CANVAS_FLAGS_OF_RUN, (run_id,)):
            flags.setdefault(view, {})[identifier] = flag
        return flags

    def spill_losses(self, run_id):
        return dict(self._query(statements.SPILL_LOSSES_OF_RUN, (run_id,)))

    def bundle_folder(self, row):
        return self.bundles / row.bundle_path

    def run_range(self):
        """(lowest, highest run number, runs) of the current versions."""
        return tuple(self._query(statements.RUN_RANGE)[0])

    def current_runs(self, first_run, last_run):
        """The current versions of the runs first_run to last_run, in run order."""
        return self._run_rows(statements.HISTORY_OF_CURRENT_RUNS, (first_run, last_run))

    def last_current_runs(self, last_run, count):
        """The current versions of the `count` highest run numbers up to last_run, in run order."""
        return self._run_rows(statements.LAST_CURRENT_RUNS, (last_run, count))[::-1]

    def canvas_flags_of_runs(self, first_run, last_run):
        """{run number: {view: {identifier: flag}}} of the current versions in a range."""
        flags = {}
        for run_number, view, identifier, flag in self._query(statements.CANVAS_FLAGS_OF_CURRENT_RUNS,
                                                               (first_run, last_run)):
            flags.setdefault(run_number, {}).setdefault(view, {})[identifier] = flag
        return flags

    def latest_good(self, datacards_sha256):
        """The newest current run certified good, finished, with these datacards; or None."""
        rows = self._run_rows(statements.LATEST_GOOD, (GOOD, FINISHED, datacards_sha256))
        return rows[0] if rows else None

    # -- certification

    def certifications(self, run_id):
        return [Certification.from_row(row) for row in self._query(statements.CERTIFICATIONS_OF_RUN, (run_id,))]

    def current_certifications(self, run_id):
        """{scope: the latest Certification} of a run version (scopes never signed are absent)."""
        latest = {}
        for certification in self.certifications(run_id):
            latest[certification.scope] = certification
        return latest

    def certifications_of_runs(self, first_run, last_run):
        """Every sign-off of the current versions in a run range, in the order they were given."""
        return [Certification.from_row(row, "run_number")
                for row in self._query(statements.CERTIFICATIONS_OF_CURRENT_RUNS, (first_run, last_run))]

    def history(self, run_number):
        """(versions, certifications of every version, in the order they were given)."""
        versions = self.versions(run_number)
        if not versions:
            raise RegistryError(f"run {run_number} is not in the registry {self}")
        certifications = [Certification.from_row(row, "version")
                          for row in self._query(statements.CERTIFICATIONS_OF_RUN_NUMBER, (run_number,))]
        return versions, certifications

    def certify(self, run_number, version, status, comment="", by=None, spill_ranges=None, group=None):
        """Signs a run version off (the current one when version is None); returns the new
        Certification. Raises RegistryError when the sign-off is refused."""
        if status not in SIGN_OFFS:
            raise RegistryError(f"a run is certified good, bad or unusable, not {status!r}")
        scope = group or OVERALL
        if scope not in SCOPES:
            raise RegistryError(f"no canvas group {group!r} (the groups: {', '.join(CANVAS_GROUPS)})")
        comment = (comment or "").strip()
        by = (by or "").strip() or _login_name()
        with self._writing(f"certify run {run_number}{'' if version is None else f'/v{version}'}"):
            row = self.run(run_number, version)
            if version is None and self.running(run_number):
                raise RegistryError(f"run {run_number} is still running (a monitor is recording a new "
                                    f"version of it): certify it when it has ended, or name a version "
                                    f"({row.label})")
            latest = self._query(statements.LATEST_CERTIFICATION, (row.id, scope))
            previous = latest[0][3] if latest else OPEN
            if previous != OPEN and not comment:
                raise RegistryError(f"run {row.label} is signed off as {previous}"
                                    f"{'' if scope == OVERALL else ' for ' + scope}: "
                                    "a change needs a comment (--comment) that says why")
            ranges = self._checked_ranges(row, status, spill_ranges)
            signed_at = utc_timestamp()
            certification_id = self._execute(statements.INSERT_CERTIFICATION, (
                row.id, scope, status, previous, json.dumps(ranges), by, signed_at, comment)).fetchone()[0]
            if scope == OVERALL:
                self._execute(statements.SET_RUN_CERTIFICATION, (status, row.id))
        return Certification(certification_id, row.id, scope, status, previous, ranges, by, signed_at,
                             comment, version=row.version, run_number=row.run_number)

    @staticmethod
    def default_ranges(row, status=GOOD):
        """The spills a sign-off covers unless told: for good, those the window flags judged
        good (the whole run when nothing was judged, as without a reference); else the run."""
        whole = [[1, row.final_spill]] if row.final_spill else []
        if status == GOOD and row.judged:
            return row.ranges()
        return whole

    def _checked_ranges(self, row, status, spill_ranges):
        if spill_ranges is None:
            return self.default_ranges(row, status)
        ranges = normalised(spill_ranges)
        if not ranges:
            raise RegistryError("no spill range given")
        last = row.final_spill or 0
        outside = [f"{a}-{b}" for a, b in ranges if a < 1 or b > last]
        if outside:
            raise RegistryError(f"spill range {', '.join(outside)} lies outside run {row.label} "
                                f"(spills 1 to {last})")
        return ranges

    # -- what analysis may use

    def export_good(self, group=None, first_run=None, last_run=None):
        """The current versions certified good (and, with group, not signed off otherwise for
        that group), each with its spill ranges, as a list of dicts."""
        if group is not None and group not in CANVAS_GROUPS:
            raise RegistryError(f"no canvas group {group!r} (the groups: {', '.join(CANVAS_GROUPS)})")
        low = first_run if first_run is not None else -(2 ** 62)
        high = last_run if last_run is not None else 2 ** 62
        latest = {}             # {run id: {scope: its latest Certification}}
        for certification in self.certifications_of_runs(low, high):
            latest.setdefault(certification.run_id, {})[certification.scope] = certification
        exported = []
        for run in self._run_rows(statements.CERTIFIED_CURRENT_RUNS, (GOOD, low, high)):
            signed = latest.get(run.id, {})
            overall = signed[OVERALL]
            groups = {scope: c.status for scope, c in signed.items() if scope != OVERALL}
            if group is not None and groups.get(group, GOOD) != GOOD:
                continue
            exported.append({
                "run": run.run_number, "version": run.version, "spills": overall.spill_ranges,
                "physics_spills": run.physics_spills, "spills_in_ranges": spills_in(overall.spill_ranges),
                "groups": groups, "certified_by": overall.signed_by, "certified_at": overall.signed_at,
                "comment": overall.comment, "datacards_sha256": run.datacards_sha256,
                "bundle_sha256": run.bundle_sha256,
            })
        return exported


def open_registry(location, writable=False, bundles=None):
    return Registry.open(location, writable, bundles)
