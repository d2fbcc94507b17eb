"""One monitoring run: spills in, canvases, trend and status out."""

import signal
import threading
from dataclasses import dataclass, field

from qxt_monitor.canvas.canvas_set import CanvasSet
from qxt_monitor.clock import utc_timestamp
from qxt_monitor.output.folder import PublishError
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
    """Feeds numbered, decoded spills to a reducer and publishes after every refresh.

    A refresh is seen as a rise of the canvases' update count: the reducer repaints every
    canvas when it recomputes the summary texts, and at no other time.

    The run's state is explicit (`state`, `error`); `publish_status` assembles status.json
    from it in one place and may be called from any thread. Between refreshes a heartbeat
    keeps the status's live fields (counts, last spill) and "updated_at" fresh. The run's
    quality computes; what it gives is published here, with the canvases.
    """

    def __init__(self, reducer, output, console, stale_after=DEFAULT_STALE_AFTER, quality=None,
                 vouch_for_failed_line=None):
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
        self._image = reducer.initial_image
        self._canvas_entries = [dict(entry, file=f"{entry['identifier']}.json")
                                for entry in self._image.descriptions()]
        self._seen_updates = self._image.update_count()
        self._final_spill = None
        self._alive = True
        self._status_lock = threading.Lock()
        self.stale_after = stale_after
        self._started_at = None
        self._last_spill_at = None
        self._recent_failures = []
        self._reference = None
        self._live = self._live_fields()
        self._heartbeat = Heartbeat(self._beat)
        # Where the registry's pages of this run's earlier versions and reference are (status.json
        # "registry"), when the run was told where the registry is served.
        self.registry_links = None

    @property
    def run_number(self):
        """The run number of the last physics spill processed (the reducer's initial one before)."""
        return self._image.run_number

    def start(self):
        self._started_at = utc_timestamp()
        # The empty canvases go out at once, so the page has something to show.
        header = self.quality.start(self._write_canvases(), self.reducer.datacards)
        # An earlier run's window, reference and spill blocks in the same folder are not this run's.
        self.output.remove_folder(WINDOW_FOLDER)
        self.output.remove_folder(REFERENCE_FOLDER)
        self.output.remove_file(SPILL_BLOCKS_FILE)
        self._reference = self._publish_reference()
        self.output.start_table(QUALITY_TABLE, header)
        self.publish_status()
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
        updates = image.update_count()
        if updates > self._seen_updates:
            self._seen_updates = updates
            self._publish_refresh(image)

    def _count_read(self):
        self.counts.read += 1
        self._last_spill_at = utc_timestamp()

    def _count_failure(self, line_number, message, kind=None):
        self.counts.failed += 1
        self.counts.failures.append((line_number, message))
        # What was published before the failed line is on disk when it is reported.
        self.output.flush()
        self.console.report(f"line {line_number}: {kind}: {message}" if kind else f"line {line_number}: {message}")
        self._recent_failures = [{"line": line, "message": text}
                                 for line, text in self.counts.failures[-RECENT_FAILURES:]]
        self._note_live_fields()

    def _publish_refresh(self, image):
        # From the first refresh on, files come in bulk: a process of their own writes them.
        self.output.writer.in_background()
        canvases = self._write_canvases()
        summary = canvases.summary()
        self.refresh.count += 1
        self.refresh.spill_number = image.spill_number
        self.refresh.time = utc_timestamp()
        self.refresh.match_efficiency = summary.match_efficiency
        self.refresh.mother_fraction = summary.mother_fraction
        self._publish_evaluation(self.quality.refresh(self.counts.processed, image.spill_number, canvases))
        for line in self.quality.take_news():
            self.console.report(line)
        self.output.add_trend_row(image.spill_number, summary, self.quality.interval_row())
        self.publish_status()
        self.console.detail(f"refresh {self.refresh.count} at spill {image.spill_number}: "
                            f"match efficiency {_format(summary.match_efficiency)}, "
                            f"mother fraction {_format(summary.mother_fraction)}")

    def _write_canvases(self):
        """Publishes the canvases of the image in hand, as the quality shows them; returns
        them as a CanvasSet of the documents parsed from the reducer's texts (nothing is read
        back)."""
        texts = self._image.canvas_texts()
        canvases = CanvasSet.from_texts(texts)
        self.output.write_canvases(texts, self.quality.shown_canvases(canvases), REDUCER_FOLDER)
        return canvases

    def _publish_reference(self):
        """Writes the reference run's canvases into the output folder; returns what status.json
        says of them (None without a reference): the page draws the reference and the ratio
        beside a map, showing only the cells with at least least_entries entries in the two."""
        reference = self.quality.reference
        if reference is None:
            return None
        documents = reference.canvases.documents
        self.output.write_documents(REFERENCE_FOLDER, documents)
        counts = reference.status.get("counts") or {}
        return {"run_number": reference.run_number, "physics_spills": counts.get("processed"),
                "least_entries": self.quality.settings.values["pool_below"],
                "canvases": [{"identifier": identifier, "file": f"{REFERENCE_FOLDER}/{identifier}.json"}
                             for identifier in documents]}

    def _publish_evaluation(self, evaluation):
        """Writes the window's canvases and the row of quality.csv of an Evaluation (or nothing)."""
        if evaluation is None:
            return
        if evaluation.window_documents is not None:
            self.output.write_documents(WINDOW_FOLDER, evaluation.window_documents)
        if evaluation.window_files is not None:
            self.output.publish_made(WINDOW_FOLDER, evaluation.window_files)
        self.output.append_rows(QUALITY_TABLE, [evaluation.row])

    def finish(self, state=FINISHED, error=None):
        """Writes the canvases as they stand, so spills after the last refresh are not lost,
        then the final state; the reducer's run ends (death) whatever happens.

        Raises PublishError when the final write fails, with the state then "failed" if it
        can still be written (StatusNotWritten when it cannot).
        """
        self._heartbeat.stop()
        try:
            canvases = self._write_canvases()
            self._final_spill = self._image.spill_number
            self._publish_evaluation(self.quality.finish(self.counts.processed, self._final_spill, canvases))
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

    def _live_fields(self):
        """What changes with every spill, also between refreshes."""
        return {
            "spill_number": self._image.spill_number,
            "counts": self.counts.as_dict(),
            "last_spill_at": self._last_spill_at,
            "recent_failures": self._recent_failures,
        }

    def _note_live_fields(self):
        # One assignment, so that the heartbeat thread sees the fields of one spill, never a mix.
        self._live = self._live_fields()

    def _beat(self):
        try:
            # The shifters' acknowledgements come in through the web server, into their own file.
            self.output.beat_status(dict(self._live, acknowledgements=read_acknowledgements(self.output.path)))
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


def _format(value):
    return "unknown" if value is None else f"{value:.3f}"
