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

It also keeps the histograms' cells at the refreshes, from which the run's spill blocks are
made at its end (spill_blocks()), for a later run that takes this one as its reference.
"""

from dataclasses import dataclass

from qxt_monitor.canvas.figures import MATCH_EFFICIENCY, MOTHER_FRACTION, Figure, figures_status, summary_figures
from qxt_monitor.canvas.writing import CanvasWriter
from qxt_monitor.quality.assessment import assess
from qxt_monitor.quality.checks import BAD, WARNING, ConsecutiveFlags, Evidence, QualityReport, at_least
from qxt_monitor.quality.datacards import incomparable
from qxt_monitor.quality.settings import CheckSettings
from qxt_monitor.quality.spill_blocks import SpillBlockRecorder
from qxt_monitor.quality.statistics import good_band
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


def reference_evidence(reference, settings, datacards):
    """(checks.Evidence, notes) of a reference run: what every check knows of it besides its
    histograms, and what it lacks, in lines for the terminal. datacards: this run's."""
    notes = []
    histograms = reference.canvases.by_name()
    many = [name for name in histograms if settings.for_histogram(name).many_entries_per_particle]
    spreads, missing = reference.spreads(many)
    if many and missing:
        notes.append(f"{missing}: the tests of {', '.join(sorted(set(many) - set(spreads)))} that need it "
                     "are unknown")
    if reference.datacards is None:
        notes.append(f"the reference {reference.path} records no datacards: they are not compared")
    differing = incomparable(datacards, reference.datacards)
    for name, why in sorted(differing.items()):
        notes.append(f"{name} is not checked: {why}")
    return Evidence(reference_spills=reference.physics_spills, spreads=spreads,
                    no_spread=missing or "the reference has no spill blocks", incomparable=differing), notes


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
        self._blocks = SpillBlockRecorder()
        self._evidence = Evidence()

    def _view_evidence(self, spills, grows):
        return Evidence(spills, self._evidence.reference_spills, grows, self._evidence.spreads,
                        self._evidence.no_spread, self._evidence.incomparable, "this run" if grows else "the window")

    def start(self, canvases, datacards=None):
        """Takes the empty canvases (a CanvasSet) as the first snapshot, so the first window
        starts at spill 1, and their documents as the shape of every canvas written; returns
        the header row of quality.csv. datacards: the run's datacards in effect, compared with
        the reference's."""
        self._identifiers = canvases.identifiers
        self._writers = {identifier: CanvasWriter(document) for identifier, document in canvases.documents.items()}
        if self.reference:
            self._evidence, notes = reference_evidence(self.reference, self.settings, datacards)
            self._news += notes
            least = self.settings.values["min_spills"]
            if self.recent.size < least:
                self._news.append(f"the window of {self.recent.size} physics spills is shorter than the {least} "
                                  "a check needs (min_spills): its checks stay unknown")
        self.recent.add_snapshot(0, canvases.histograms)
        self._blocks.add(0, canvases.histograms)
        if self.reference:
            self._count_reference_figures_with_these_cuts(canvases.cuts())
        return quality_table_header(self._identifiers)

    def _count_reference_figures_with_these_cuts(self, cuts):
        """The reference's figures with this run's mother cuts: its chi2-density histogram does
        not depend on them, so the fractions compare even when its datacards set other cuts."""
        own = self.reference.canvases.cuts()
        if cuts is None or own is None:
            return
        self._reference_figures = summary_figures(self._reference_histograms, cuts)
        if own != cuts:
            self._news.append("the reference was made with other mother cuts: its mother fraction is counted "
                              "with this run's")

    def spill_blocks(self):
        """The bytes of this run's spill blocks file (spill_blocks.SPILL_BLOCKS_FILE)."""
        return self._blocks.to_bytes()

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
        self._blocks.add(physics_spills, canvases.histograms)
        return evaluation

    def finish(self, physics_spills, spill_number, canvases):
        """The final Evaluation; None when no physics spill came after the last refresh."""
        self._blocks.add(physics_spills, canvases.histograms)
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
                             self._reference_figures, self.settings, "run",
                             self._view_evidence(physics_spills, grows=True))
            if window is not None:
                self.window_figures = window.figures(canvases.cuts())
                checks += assess(window.histograms, self.window_figures,
                                 self._reference_histograms, self._reference_figures,
                                 self.settings, "window", self._view_evidence(window.spills, grows=False))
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

