"""The data-quality side of a monitoring run: it computes, and the run publishes what it gives.

At every refresh, and once more at the end when spills came after the last refresh, it takes
the canvases of that moment (a CanvasSet: the reducer's histograms as arrays), computes the
summary figures and the recent window (window/<identifier>.json) and, given a reference run,
checks both views against it. Each evaluation gives its row of quality.csv (the flags);
status.json gets its "quality", "summary_figures" and "window" objects. The canvases it
publishes are made when they are published, as JSON texts written from templates
(canvas.writing): the window's of the last evaluation (window_canvases) and, with a
reference, the run's canvases with the reference drawn over them (shown_canvases), the
reducer's own then going into .reducer/.
"""

from dataclasses import dataclass

from qxt_monitor.canvas.figures import MATCH_EFFICIENCY, MOTHER_FRACTION, Figure, figures_status
from qxt_monitor.canvas.writing import CanvasWriter
from qxt_monitor.quality.assessment import assess
from qxt_monitor.quality.checks import (BAD, WARNING, CheckSettings, ConsecutiveFlags, QualityReport, at_least,
                                        good_band)
from qxt_monitor.quality.windows import DEFAULT_WINDOW, RecentWindow, window_text

WINDOW_FOLDER = "window"
QUALITY_TABLE = "quality.csv"


def quality_table_header(identifiers):
    """The header row of quality.csv: the flags of each canvas, of the run and of the window."""
    return (["spill_number", "physics_spills", "overall"] + list(identifiers)
            + [f"window_{identifier}" for identifier in identifiers])


def quality_table_row(spill_number, physics_spills, report, identifiers):
    """The row of quality.csv of one evaluation (a QualityReport); a canvas with no check is empty."""
    run_flags = report.canvas_flags("run")
    window_flags = report.canvas_flags("window")
    return ([spill_number, physics_spills, report.overall]
            + [run_flags.get(identifier, "") for identifier in identifiers]
            + [window_flags.get(identifier, "") for identifier in identifiers])


@dataclass
class Evaluation:
    """What one evaluation gives: its row of quality.csv, and whether it has a recent window
    (whose canvases window_canvases() then gives)."""
    row: list
    has_window: bool = False


class RunQuality:
    """Checks, figures and the recent window of one run; reference and settings are optional."""

    def __init__(self, reference=None, settings=None, window_size=DEFAULT_WINDOW):
        self.reference = reference
        self.settings = settings or CheckSettings()
        self.recent = RecentWindow(window_size)
        self.report = QualityReport()
        self.figures = {MATCH_EFFICIENCY: Figure(0, 0), MOTHER_FRACTION: Figure(0, 0)}
        self.window = None
        self.window_figures = None
        self.window_files = []
        self._reference_histograms = reference.canvases.by_name() if reference else {}
        self._reference_figures = reference.figures() if reference else None
        self._overlays = None
        if reference:
            # Only a run with a reference draws overlays, and only such a run needs numpy.
            from qxt_monitor.quality.overlays import ReferenceOverlays  # pylint: disable=import-outside-toplevel
            self._overlays = ReferenceOverlays(self._reference_histograms)
        self._held = ConsecutiveFlags(self.settings.consecutive)
        self._identifiers = []
        self._writers = {}
        self._evaluated_at = None
        self._window_canvases = None       # (the CanvasSet the window was evaluated with, its texts or None)
        self._shown_flags = {}
        self._news = []

    def start(self, canvases):
        """Takes the empty canvases (a CanvasSet) as the first snapshot, so the first window
        starts at spill 1, and their documents as the shape of every canvas written; returns
        the header row of quality.csv."""
        self._identifiers = canvases.identifiers
        self._writers = {identifier: CanvasWriter(document) for identifier, document in canvases.documents.items()}
        self.recent.add_snapshot(0, canvases.histograms)
        return quality_table_header(self._identifiers)

    def shown_canvases(self, canvases):
        """{identifier: JSON text} to publish in place of the reducer's canvases (a CanvasSet of
        them as they are written): the reference drawn over them; None without a reference
        (publish them as written). Raises ValueError for a number JSON cannot hold."""
        if not self.reference:
            return None
        return {identifier: self._writers[identifier].text(canvases.histograms[identifier],
                                                           canvases.texts[identifier], decoration=self._overlays)
                for identifier in canvases.identifiers}

    def window_canvases(self):
        """{identifier: JSON text} of the recent window's canvases at the last evaluation, made
        when first asked for; None before there is a window. Raises ValueError for a number
        JSON cannot hold."""
        if self._window_canvases is None:
            return None
        canvases, texts = self._window_canvases
        if texts is None:
            figures = self.window.figures(canvases.cuts())
            texts = {identifier: window_text(self._writers[identifier], identifier, self.window,
                                             canvases.texts[identifier], figures, self._overlays)
                     for identifier in canvases.identifiers}
            self._window_canvases = (canvases, texts)
        return texts

    def note_physics_spill(self, spill_number):
        self.recent.note_physics_spill(spill_number)

    def refresh(self, physics_spills, spill_number, canvases):
        """Evaluates the canvases of a refresh (a CanvasSet); returns the Evaluation to publish."""
        evaluation = self._evaluate(physics_spills, spill_number, canvases)
        self.recent.add_snapshot(physics_spills, canvases.histograms)
        return evaluation

    def finish(self, physics_spills, spill_number, canvases):
        """The final Evaluation; None when no physics spill came after the last refresh."""
        if physics_spills == self._evaluated_at:
            return None
        return self._evaluate(physics_spills, spill_number, canvases)

    def _evaluate(self, physics_spills, spill_number, canvases):
        self._evaluated_at = physics_spills
        self.figures = canvases.figures()
        checks = []
        # Without checks nothing here needs the window's histograms: they are made when its
        # canvases are written.
        window = self.recent.window(physics_spills, canvases.histograms)
        if self.reference:
            checks += assess(canvases.histograms, self.figures, self._reference_histograms,
                             self._reference_figures, self.settings, "run")
            if window is not None:
                self.window_figures = window.figures(canvases.cuts())
                checks += assess(window.histograms, self.window_figures,
                                 self._reference_histograms, self._reference_figures,
                                 self.settings, "window")
        if window is not None:
            self.window = window
            self.window_files = [(identifier, f"{WINDOW_FOLDER}/{identifier}.json")
                                 for identifier in canvases.identifiers]
            self._window_canvases = (canvases, None)
        self.report = QualityReport(self._held.apply(checks))
        return Evaluation(self._row(spill_number, physics_spills), window is not None)

    def _row(self, spill_number, physics_spills):
        """The evaluation's row of quality.csv; notes the flags that changed."""
        self._note_changes(spill_number, {view: self.report.canvas_flags(view) for view in ("run", "window")})
        return quality_table_row(spill_number, physics_spills, self.report, self._identifiers)

    def _note_changes(self, spill_number, flags):
        """Keeps a line for each canvas whose flag became warning or bad, or recovered."""
        for view, canvas_flags in flags.items():
            for identifier, flag in canvas_flags.items():
                before = self._shown_flags.get((view, identifier), "good")
                self._shown_flags[(view, identifier)] = flag
                if flag == before or not (at_least(flag, WARNING) or at_least(before, WARNING)):
                    continue
                worst = [c for c in self.report.checks
                         if c.view == view and c.identifier == identifier and c.flag == flag]
                why = f": {worst[0].histogram} {worst[0].test}, {worst[0].reason}" if at_least(flag, WARNING) else ""
                self._news.append(f"spill {spill_number}: {identifier} ({view}) {before} -> {flag}{why}")

    def take_news(self):
        """The flag changes since the last call, one line each, for the terminal."""
        news, self._news = self._news, []
        return news

    def interval_row(self):
        """(low, high) of the match efficiency, then of the mother fraction; None when unknown."""
        row = []
        for name in (MATCH_EFFICIENCY, MOTHER_FRACTION):
            row += list(self.figures[name].interval() or (None, None))
        return row

    def status(self):
        return {"quality": self.report.as_status(),
                "summary_figures": self._figures_status(),
                "window": self.window.as_status(self.window_files) if self.window else None}

    def _figures_status(self):
        """The figures, with the reference: the band each stays good in, and the window's figures."""
        status = figures_status(self.figures, self._reference_figures)
        if self._reference_figures:
            for name, figure in self.figures.items():
                reference = self._reference_figures.get(name)
                if reference is not None:
                    limits = self.settings.for_histogram(name).limits("interval")
                    status[name]["good_band"] = good_band(figure.k, figure.n, reference.k, reference.n, limits)
            status["window"] = ({name: figure.as_dict() for name, figure in self.window_figures.items()}
                                if self.window_figures else None)
        return status

    def fails(self, level):
        """True when the overall flag is `level` ("bad" or "warning") or worse."""
        return at_least(self.report.overall, level)

    def summary_lines(self):
        if not self.reference:
            return []
        lines = [f"quality against {self.reference.path}: {self.report.overall}"]
        for level in (BAD, WARNING):
            for view in ("run", "window"):
                names = [i for i, flag in self.report.canvas_flags(view).items() if flag == level]
                if names:
                    lines.append(f"  {level} ({view}): {', '.join(names)}")
        return lines

