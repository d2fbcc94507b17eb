"""The data-quality side of a monitoring run.

At every refresh, and once more at the end when spills came after the last refresh, it takes
the canvases just published (their documents, as parsed from the texts written), computes
the summary figures, publishes the recent window
(window/<identifier>.json) and, given a reference run, checks both views against it. It
records the flags of each evaluation in quality.csv and gives status.json its "quality",
"summary_figures" and "window" objects.
"""

import shutil
from pathlib import Path

from qxt_monitor.quality.assessment import assess
from qxt_monitor.canvas.document import dump_canvas
from qxt_monitor.output.writer import Writer
from qxt_monitor.canvas.figures import MATCH_EFFICIENCY, MOTHER_FRACTION, Figure, figures_status
from qxt_monitor.output.folder import PublishError, csv_rows
from qxt_monitor.quality.checks import BAD, WARNING, CheckSettings, ConsecutiveFlags, QualityReport, at_least
from qxt_monitor.quality.windows import DEFAULT_WINDOW, RecentWindow, window_document

WINDOW_FOLDER = "window"
QUALITY_TABLE = "quality.csv"


class RunQuality:
    """Checks, figures and the recent window of one run; reference and settings are optional."""

    def __init__(self, folder, reference=None, settings=None, window_size=DEFAULT_WINDOW):
        self.folder = Path(folder)
        self.reference = reference
        self.settings = settings or CheckSettings()
        self.recent = RecentWindow(window_size)
        self.report = QualityReport()
        self.figures = {MATCH_EFFICIENCY: Figure(0, 0), MOTHER_FRACTION: Figure(0, 0)}
        self.window = None
        self.window_files = []
        self._reference_histograms = reference.canvases.by_name() if reference else {}
        self._reference_figures = reference.figures() if reference else None
        self._held = ConsecutiveFlags(self.settings.consecutive)
        self._identifiers = []
        self._writer = Writer()
        self._evaluated_at = None
        self._shown_flags = {}
        self._news = []

    @property
    def canvas_decorator(self):
        """What the output folder applies to each canvas it publishes (None: publish as written)."""
        return self._decorate if self.reference else None

    def _decorate(self, _identifier, document):
        # Only a run with a reference draws overlays, and only such a run needs numpy.
        from qxt_monitor.quality.overlays import add_reference_overlays  # pylint: disable=import-outside-toplevel
        return add_reference_overlays(document, self._reference_histograms)

    def start(self, canvases, writer=None):
        """Takes the empty canvases (a CanvasSet) as the first snapshot, so the first window
        starts at spill 1; starts quality.csv afresh. The files are written with `writer`
        (file_writer), the output folder's, so that they come before the status naming them."""
        self._writer = writer or self._writer
        self._identifiers = canvases.identifiers
        self.recent.add_snapshot(0, canvases.histograms, canvases.texts)
        # An earlier run's window in the same folder is not this run's.
        shutil.rmtree(self.folder / WINDOW_FOLDER, ignore_errors=True)
        header = (["spill_number", "physics_spills", "overall"] + self._identifiers
                  + [f"window_{identifier}" for identifier in self._identifiers])
        self._writer.replace(self.folder / QUALITY_TABLE, csv_rows([header]))

    def note_physics_spill(self, spill_number):
        self.recent.note_physics_spill(spill_number)

    def refresh(self, physics_spills, spill_number, canvases):
        self._evaluate(physics_spills, canvases)
        self.recent.add_snapshot(physics_spills, canvases.histograms, canvases.texts)
        self._record(spill_number, physics_spills)

    def finish(self, physics_spills, spill_number, canvases):
        """The final evaluation; nothing new when no physics spill came after the last refresh."""
        if physics_spills == self._evaluated_at:
            return
        self._evaluate(physics_spills, canvases)
        self._record(spill_number, physics_spills)

    def _evaluate(self, physics_spills, canvases):
        self._evaluated_at = physics_spills
        self.figures = canvases.figures()
        checks = []
        if self.reference:
            checks += assess(canvases.histograms, self.figures, self._reference_histograms,
                             self._reference_figures, self.settings, "run")
        if self.reference:
            window = self.recent.window(physics_spills, canvases.histograms)
            if window is not None:
                self._publish_checked_window(window, canvases)
                checks += assess(window.histograms, window.figures(canvases.cuts()),
                                 self._reference_histograms, self._reference_figures,
                                 self.settings, "window")
        else:
            # Without checks nothing here needs the window's histograms: the writer makes its
            # canvases from the texts (in a process of its own once the run is under way).
            base = self.recent.base(physics_spills)
            window = self.recent.span(physics_spills, base) if base is not None else None
            if window is not None:
                self._writer.publish_window(self.folder / WINDOW_FOLDER, window, canvases.texts, base.texts)
        if window is not None:
            self.window = window
            self.window_files = [(identifier, f"{WINDOW_FOLDER}/{identifier}.json")
                                 for identifier in canvases.identifiers]
        self.report = QualityReport(self._held.apply(checks))

    def _publish_checked_window(self, window, canvases):
        """Writes the window's canvases with the reference drawn on them."""
        folder = self.folder / WINDOW_FOLDER
        try:
            folder.mkdir(exist_ok=True)
        except OSError as error:
            raise PublishError(f"cannot create {folder}: {error.strerror or error}") from error
        cuts = canvases.cuts()
        for identifier in canvases.identifiers:
            shown = window_document(canvases.resolved_copy(identifier), window.histograms[identifier],
                                    window, cuts)
            self._writer.replace(folder / f"{identifier}.json", dump_canvas(self._decorate(identifier, shown)))

    def _record(self, spill_number, physics_spills):
        run_flags = self.report.canvas_flags("run")
        window_flags = self.report.canvas_flags("window")
        self._note_changes(spill_number, {"run": run_flags, "window": window_flags})
        self._writer.append(self.folder / QUALITY_TABLE,
                            csv_rows([[spill_number, physics_spills, self.report.overall]
                                      + [run_flags.get(i, "") for i in self._identifiers]
                                      + [window_flags.get(i, "") for i in self._identifiers]]))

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
                "summary_figures": figures_status(self.figures, self._reference_figures),
                "window": self.window.as_status(self.window_files) if self.window else None}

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

