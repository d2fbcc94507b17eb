"""One monitoring run: spills in, canvases, trend and status out."""

import signal
import threading
import time
from dataclasses import dataclass, field
from datetime import datetime, timezone

from qxt_monitor.canvas.document import dump_canvas, parse_canvas
from qxt_monitor.canvas.live import LiveCanvases
from qxt_monitor.clock import utc_timestamp
from qxt_monitor.output.folder import PublishError, trend_row
from qxt_monitor.quality.reference import REDUCER_FOLDER
from qxt_monitor.quality.run_quality import QUALITY_TABLE, WINDOW_FOLDER, RunQuality
from qxt_monitor.quality.spill_blocks import SPILL_BLOCKS_FILE
from qxt_monitor.run.heartbeat import HEARTBEAT_SECONDS, Heartbeat
from qxt_monitor.run.reducer import PHYSICS_EVENT, with_event_type
from qxt_monitor.run.sources import OverlongLine
from qxt_monitor.serve.acknowledgements import read_acknowledgements
from qxt_monitor.states import FAILED, FINISHED, INTERRUPTED, RUNNING, STATES, TERMINATED

# The reference run's canvases, published once beside the run's for the page to draw them.
REFERENCE_FOLDER = "reference"

DEFAULT_STALE_AFTER = 30    # seconds without a spill before the page warns
RECENT_FAILURES = 20        # failed spills listed in status.json
# Seconds at least between two publications of the canvases: the page polls every 2 s.
PUBLISH_INTERVAL = 0.5


class StatusNotWritten(PublishError):
    """A run failed, and its final state could not be written either: status.json says what
    it said last (that the run goes on), if it is there at all. Its message is the failure;
    note() says what the page makes of it."""

    def __init__(self, failure, status_failure):
        super().__init__(failure)
        self.status_failure = status_failure

    def note(self):
        return f"{self.status_failure}: the page will show the run as not responding, not as failed"


def state_after_signal(signum):
    return INTERRUPTED if signum == signal.SIGINT else TERMINATED


@dataclass
class RunCounts:
    read: int = 0
    processed: int = 0     # physics spills the reducer filled from
    skipped: int = 0       # other spills: the reducer ignores them
    failed: int = 0
    failures: list = field(default_factory=list)   # (line number, error text)

    def as_dict(self):
        return {"read": self.read, "processed": self.processed, "skipped": self.skipped,
                "failed": self.failed}


@dataclass
class RefreshState:
    count: int = 0
    spill_number: int = None        # the spill at which the summary texts were computed
    time: str = None
    match_efficiency: float = None
    mother_fraction: float = None


class MonitorRun:
    """Feeds numbered, decoded spills to a reducer, records every refresh and publishes.

    A refresh is seen as a rise of the canvases' update count: the reducer repaints every
    canvas when it recomputes the summary texts, and at no other time. At a refresh the
    reducer's histograms are read as arrays (canvas.live), and what the run records of it is
    kept in order: its rows of summary.csv and quality.csv, the flags and the recent window
    are the same whatever the machine's speed. Publishing (the canvases' JSON, the window's,
    the rows kept, status.json) is what costs, and it is done at most every
    `publish_interval` seconds: at a refresh when that long has passed, at a later spill
    when one is still unpublished, when the input has nothing more for now (publish_pending),
    before a failed spill is reported, and always at the end. What is published is the
    canvases as they stand, with the last evaluation's window and quality; status.json's
    "version" counts the canvases' states (the start, each refresh, the end), published or
    not, so the page redraws whenever it changes and a finished run's is the same however
    often it published.

    The run's state is explicit (`state`, `error`); `publish_status` assembles status.json
    from it in one place and may be called from any thread. Between publications a heartbeat
    keeps the status's live fields (counts, last spill) and "updated_at" fresh. The run's
    quality computes; what it gives is published here, with the canvases.
    """

    def __init__(self, reducer, output, console, stale_after=DEFAULT_STALE_AFTER, quality=None,
                 publish_interval=PUBLISH_INTERVAL, vouch_for_failed_line=None):
        """vouch_for_failed_line(line number): called for a line that does not convert
        before it is counted; it raises when the line is no spill at all (damaged input)."""
        self.reducer = reducer
        self._vouch_for_failed_line = vouch_for_failed_line or (lambda _number: None)
        self.output = output
        self.console = console
        self.quality = quality or RunQuality()
        self.counts = RunCounts()
        self.refresh = RefreshState()
        self.state = RUNNING
        self.error = None
        self.publish_interval = publish_interval
        self._image = reducer.initial_image
        self._canvas_entries = [dict(entry, file=f"{entry['identifier']}.json")
                                for entry in self._image.descriptions()]
        self._seen_updates = reducer.repaint_count()
        self._canvases = None           # LiveCanvases, from the start on
        self._final_spill = None
        self._alive = True
        self._status_lock = threading.Lock()
        self.stale_after = stale_after
        self._started_at = None
        self._last_spill_at = None
        self._recent_failures = []
        self._reference = None
        self._live = self._live_values()
        self._heartbeat = Heartbeat(self._beat)
        # What is recorded and not yet published.
        self._version = 0               # the canvases' state: the start, each refresh, the end
        self._trend_rows = []
        self._quality_rows = []
        self._window_changed = False
        self._unpublished = False
        self._published_at = None
        # Where the registry's pages of this run's earlier versions and reference are (status.json
        # "registry"), when the run was told where the registry is served.
        self.registry_links = None

    @property
    def run_number(self):
        """The run number of the last physics spill processed (the reducer's initial one before)."""
        return self._image.run_number

    def start(self):
        self._started_at = utc_timestamp()
        # Files come in bulk from now on: a process of their own writes them.
        self.output.writer.in_background()
        texts = self._image.canvas_texts()
        # The canvases' shape, read once from their JSON; their contents are read live.
        self._canvases = LiveCanvases(self._image.canvases(),
                                      {identifier: parse_canvas(text) for identifier, text in texts})
        canvases = self._canvases.read()
        header = self.quality.start(canvases, self.reducer.datacards)
        # An earlier run's window, reference and spill blocks in the same folder are not this run's.
        self.output.remove_folder(WINDOW_FOLDER)
        self.output.remove_folder(REFERENCE_FOLDER)
        self.output.remove_file(SPILL_BLOCKS_FILE)
        self._reference = self._publish_reference()
        self.output.start_table(QUALITY_TABLE, header)
        # The empty canvases go out at once, so the page has something to show.
        self._version += 1
        self._publish(canvases, texts)
        self._heartbeat.start()

    def feed(self, line_number, spill):
        """Processes one spill; a failed spill is reported and counted, never raised.

        spill: an OverlongLine, or the decode of the line (DecodingPipeline), a function that
        gives its Data proxy or raises the conversion's error.
        Raises PublishError when the canvases or the status cannot be written, and what
        vouch_for_failed_line raises for a line that is no spill (it is not counted).
        """
        if isinstance(spill, OverlongLine):
            self._vouch_for_failed_line(line_number)
            self._count_read()
            self._count_failure(line_number, spill.message())
            return
        try:
            data, event_type = with_event_type(spill())
            image = self.reducer.process(data)
        except Exception as error:  # pylint: disable=broad-except
            # The reducer keeps what it filled before; the run goes on with the next spill.
            # The reducer's messages can span lines; one line per failed spill reads better.
            self._vouch_for_failed_line(line_number)
            self._count_read()
            self._count_failure(line_number, " ".join(str(error).split()), type(error).__name__)
            return
        self._count_read()
        if event_type == PHYSICS_EVENT:
            self.counts.processed += 1
            self.quality.note_physics_spill(image.spill_number)
        else:
            self.counts.skipped += 1
        self._image = image
        self._note_live_fields()
        updates = self.reducer.repaint_count()
        if updates > self._seen_updates:
            self._seen_updates = updates
            self._record_refresh(image)
        elif self._unpublished and self._publication_due():
            self._publish()

    def _count_read(self):
        self.counts.read += 1
        self._last_spill_at = datetime.now(timezone.utc)

    def _count_failure(self, line_number, message, kind=None):
        self.counts.failed += 1
        self.counts.failures.append((line_number, message))
        # What was recorded before the failed line is published, and on disk, when it is reported.
        self.publish_pending()
        self.output.flush()
        self.console.report(f"line {line_number}: {kind}: {message}" if kind else f"line {line_number}: {message}")
        self._recent_failures = [{"line": line, "message": text}
                                 for line, text in self.counts.failures[-RECENT_FAILURES:]]
        self._note_live_fields()

    def _record_refresh(self, image):
        """Records a refresh (its summary, evaluation and rows) and publishes when it is due."""
        canvases = self._canvases.read()
        summary = canvases.summary()
        self.refresh.count += 1
        self.refresh.spill_number = image.spill_number
        self.refresh.time = utc_timestamp()
        self.refresh.match_efficiency = summary.match_efficiency
        self.refresh.mother_fraction = summary.mother_fraction
        self._note_evaluation(self.quality.refresh(self.counts.processed, image.spill_number, canvases))
        for line in self.quality.take_news():
            self.console.report(line)
        self._trend_rows.append(trend_row(image.spill_number, summary, self.quality.interval_row()))
        self._version += 1
        self._unpublished = True
        if self._publication_due():
            self._publish(canvases)
        self.console.detail(f"refresh {self.refresh.count} at spill {image.spill_number}: "
                            f"match efficiency {_format(summary.match_efficiency)}, "
                            f"mother fraction {_format(summary.mother_fraction)}")

    def _publish_reference(self):
        """Writes the reference run's canvases into the output folder; returns what status.json
        says of them (None without a reference): the page draws the reference and the ratio
        beside a map, showing only the cells with at least least_entries entries in the two."""
        reference = self.quality.reference
        if reference is None:
            return None
        documents = reference.canvases.documents
        self.output.write_texts(REFERENCE_FOLDER, self._made("the reference's canvases", _dumped, documents))
        counts = reference.status.get("counts") or {}
        return {"run_number": reference.run_number, "physics_spills": counts.get("processed"),
                "least_entries": self.quality.settings.values["pool_below"],
                "canvases": [{"identifier": identifier, "file": f"{REFERENCE_FOLDER}/{identifier}.json"}
                             for identifier in documents]}

    def _note_evaluation(self, evaluation):
        """Keeps the row of quality.csv of an Evaluation (or nothing) until it is published."""
        if evaluation is None:
            return
        self._quality_rows.append(evaluation.row)
        self._window_changed = self._window_changed or evaluation.has_window

    def _publication_due(self):
        return self._published_at is None or time.monotonic() - self._published_at >= self.publish_interval

    def publish_pending(self):
        """Publishes what was recorded and not yet published (the input waits for more)."""
        if self._unpublished:
            self._publish()

    def _publish(self, canvases=None, texts=None, status=True):
        """Publishes the canvases as they stand (canvases: them as a CanvasSet, texts: their
        JSON, when they are at hand), the last window when it changed, the rows recorded since
        the last publication and, unless told not to, status.json, in that order: status.json
        names the canvases' version."""
        texts = texts if texts is not None else self._image.canvas_texts()
        shown = None
        if self.quality.reference:
            canvases = canvases if canvases is not None else self._canvases.read()
            shown = self._made("the reference's overlays", self.quality.shown_canvases, canvases)
        self.output.write_canvases(texts, shown, REDUCER_FOLDER)
        if self._window_changed:
            self.output.write_texts(WINDOW_FOLDER, self._made("the recent window", self.quality.window_canvases))
            self._window_changed = False
        if self._quality_rows:
            self.output.append_rows(QUALITY_TABLE, self._quality_rows)
        if self._trend_rows:
            self.output.add_trend_rows(self._trend_rows)
        self._quality_rows, self._trend_rows = [], []
        self.output.version = self._version
        self._unpublished = False
        self._published_at = time.monotonic()
        if status:
            self.publish_status()

    @staticmethod
    def _made(what, make, *arguments):
        """What make(*arguments) makes of canvases to publish; PublishError when it cannot."""
        try:
            return make(*arguments)
        except ValueError as error:
            raise PublishError(f"cannot write {what}: {error}") from error

    def finish(self, state=FINISHED, error=None):
        """Writes the canvases as they stand, so spills after the last refresh are not lost,
        then the final state; the reducer's run ends (death) whatever happens.

        Raises PublishError when the final write fails, with the state then "failed" if it
        can still be written (StatusNotWritten when it cannot).
        """
        self._heartbeat.stop()
        try:
            canvases = self._canvases.read()
            self._final_spill = self._image.spill_number
            self._note_evaluation(self.quality.finish(self.counts.processed, self._final_spill, canvases))
            self._version += 1
            self._publish(canvases, status=False)
            self.output.write_file(SPILL_BLOCKS_FILE, self.quality.spill_blocks())
            self._set_state(state, error)
        except PublishError as failure:
            self.fail(str(failure))
            raise
        finally:
            self.close()

    def fail(self, error):
        """Records a run that cannot go on: "failed" with the error and the counts as they
        stand, once the files asked for before are written (or have failed).

        Raises StatusNotWritten when status.json itself cannot be written: the page then
        shows the run as not responding.
        """
        self._heartbeat.stop()
        try:
            try:
                self.output.settle()
            except PublishError:
                pass    # the failure being recorded, or one before it
            self._set_state(FAILED, error)
        except PublishError as failure:
            raise StatusNotWritten(error, str(failure)) from failure
        finally:
            self.close()

    def _set_state(self, state, error=None):
        """Writes the final state, told only once every file of the run is written; raises
        PublishError for the first that was not, or for status.json itself."""
        assert state in STATES, state
        self._heartbeat.stop()
        self.output.settle()
        with self._status_lock:
            self.state, self.error = state, error
            self.output.write_last_status(self.status_document())

    def close(self):
        """Ends the reducer's run (death), once."""
        self._heartbeat.stop()
        if self._alive:
            self._alive = False
            self.reducer.death()

    def publish_status(self):
        """Writes status.json from the run as it stands; safe to call from any thread."""
        with self._status_lock:
            self.output.write_status(self.status_document())

    def status_document(self):
        """Everything status.json says about the run, assembled in this one place."""
        image = self._image
        document = {
            "state": self.state,
            "run_number": image.run_number,
            "final_spill_number": self._final_spill,
            "refresh": vars(self.refresh).copy(),
            "canvases": self._canvas_entries,
            "started_at": self._started_at,
            "heartbeat_seconds": HEARTBEAT_SECONDS,
            "stale_after": self.stale_after,
            "datacards": self.reducer.datacards,
            **self._live_fields(),
            **self.quality.status(),
            "reference": self._reference,
            "acknowledgements": read_acknowledgements(self.output.path),
        }
        if self.registry_links is not None:
            document["registry"] = self.registry_links
        if self.state == FAILED:
            document["error"] = self.error
        return document

    def _live_fields(self, live=None):
        """What changes with every spill, also between refreshes: of the spill in hand, or of
        what _note_live_fields noted."""
        image, read, processed, skipped, failed, last_spill_at, recent_failures = live or self._live_values()
        return {
            "spill_number": image.spill_number,
            "counts": RunCounts(read, processed, skipped, failed).as_dict(),
            "last_spill_at": utc_timestamp(last_spill_at) if last_spill_at is not None else None,
            "recent_failures": recent_failures,
        }

    def _live_values(self):
        counts = self.counts
        return (self._image, counts.read, counts.processed, counts.skipped, counts.failed, self._last_spill_at,
                self._recent_failures)

    def _note_live_fields(self):
        # One assignment, so that the heartbeat thread sees the fields of one spill, never a mix;
        # they are put into words only when a status is written.
        self._live = self._live_values()

    def _beat(self):
        try:
            # The shifters' acknowledgements come in through the web server, into their own file.
            self.output.beat_status(dict(self._live_fields(self._live),
                                         acknowledgements=read_acknowledgements(self.output.path)))
        except PublishError:
            # The main thread meets the same folder problem at its next write and reports it;
            # a missed beat is only retried.
            pass

    def summary_lines(self):
        counts = self.counts
        lines = [f"spills read: {counts.read}, physics spills processed: {counts.processed}, "
                 f"skipped (not physics): {counts.skipped}, failed: {counts.failed}"]
        if self.refresh.spill_number is None:
            lines.append("no refresh happened: the summary texts were never computed")
        else:
            lines.append(f"match efficiency: {_format(self.refresh.match_efficiency)}, "
                         f"mother fraction: {_format(self.refresh.mother_fraction)} "
                         f"(computed at spill {self.refresh.spill_number})")
        return lines


def _dumped(documents):
    """{identifier: JSON text} of canvas documents; raises ValueError for a number JSON cannot hold."""
    return {identifier: dump_canvas(document) for identifier, document in documents.items()}


def _format(value):
    return "unknown" if value is None else f"{value:.3f}"
