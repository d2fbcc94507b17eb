"""One monitoring run: spills in, canvases, trend and status out."""

import sys
import time
from dataclasses import dataclass, field

from qxt_monitor.run_quality import RunQuality
from qxt_monitor.spills import is_physics_spill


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
    """Feeds numbered spill lines to a reducer and publishes after every refresh.

    A refresh is seen as a rise of the canvases' update count: the reducer repaints every
    canvas when it recomputes the summary texts, and at no other time.
    """

    def __init__(self, reducer, output, report=None, quality=None):
        self.reducer = reducer
        self.output = output
        self.quality = quality or RunQuality(output.path)
        output.canvas_decorator = self.quality.canvas_decorator
        self.counts = RunCounts()
        self.refresh = RefreshState()
        self._report = report or (lambda text: print(text, file=sys.stderr))
        self._image = reducer.initial_image
        self._seen_updates = self._image.update_count()
        self._final_spill = None
        self._alive = True

    def start(self):
        # The empty canvases go out at once, so the page has something to show.
        self.output.write_canvases(self._image.canvases())
        self.quality.start(self.output.reducer_canvas_files)
        self._publish_status("running")

    def feed(self, line_number, line):
        """Processes one spill line; a failure is reported and counted, never raised."""
        self.counts.read += 1
        try:
            image = self.reducer.process(line)
        except Exception as error:  # pylint: disable=broad-except
            # The reducer keeps what it filled before; the run goes on with the next spill.
            # The reducer's messages can span lines; one line per failed spill reads better.
            message = " ".join(str(error).split())
            self.counts.failed += 1
            self.counts.failures.append((line_number, message))
            self._report(f"line {line_number}: {type(error).__name__}: {message}")
            return
        if is_physics_spill(line):
            self.counts.processed += 1
            self.quality.note_physics_spill(image.spill_number)
        else:
            self.counts.skipped += 1
        self._image = image
        updates = image.update_count()
        if updates > self._seen_updates:
            self._seen_updates = updates
            self._publish_refresh(image)

    def _publish_refresh(self, image):
        summary = self.output.write_canvases(image.canvases())
        self.refresh.count += 1
        self.refresh.spill_number = image.spill_number
        self.refresh.time = time.strftime("%Y-%m-%d %H:%M:%S")
        self.refresh.match_efficiency = summary.match_efficiency
        self.refresh.mother_fraction = summary.mother_fraction
        self.quality.refresh(self.counts.processed, image.spill_number, self.output.reducer_canvas_files)
        for line in self.quality.take_news():
            self._report(line)
        self.output.add_trend_row(image.spill_number, summary, self.quality.interval_row())
        self._publish_status("running")

    def finish(self, state="finished"):
        """Writes the canvases as they stand, so spills after the last refresh are not lost."""
        try:
            self.output.write_canvases(self._image.canvases())
            self._final_spill = self._image.spill_number
            self.quality.finish(self.counts.processed, self._final_spill, self.output.reducer_canvas_files)
            self._publish_status(state)
        finally:
            self.close()

    def close(self):
        """Ends the reducer's run (death), once."""
        if self._alive:
            self._alive = False
            self.reducer.death()

    def _publish_status(self, state):
        image = self._image
        self.output.write_status({
            "state": state,
            "run_number": image.run_number,
            "spill_number": image.spill_number,
            "final_spill_number": self._final_spill,
            "refresh": vars(self.refresh),
            "counts": self.counts.as_dict(),
            "canvases": [dict(entry, file=f"{entry['identifier']}.json")
                         for entry in image.descriptions()],
            **self.quality.status(),
        })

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
