"""The recent window: what the last N physics spills filled, beside the run-long histograms.

The reducer's histograms only ever grow. A snapshot of them is kept at every refresh; the
window is the difference between the histograms now and the newest snapshot taken at least N
physics spills ago, so it covers N spills when N is a multiple of the refresh rate and up to
one refresh more otherwise. Snapshots older than that are dropped.
"""

from collections import deque
from dataclasses import dataclass, field

from qxt_monitor.canvas_json import copy_canvas, iter_objects
from qxt_monitor.canvases import MATCH_EFFICIENCY_PREFIX, MOTHER_FRACTION_PREFIX
from qxt_monitor.figures import MATCH_EFFICIENCY, MOTHER_FRACTION, PRIMARY_RANGE, summary_figures
from qxt_monitor.histograms import histogram_objects

DEFAULT_WINDOW = 50


@dataclass
class Snapshot:
    physics_spills: int                 # physics spills processed when it was taken
    histograms: dict                    # {canvas identifier: [Histogram]}
    next_spill: int = None              # the number of the first physics spill after it


@dataclass
class Window:
    spills: int                         # physics spills it covers
    first_spill: int
    last_spill: int
    histograms: dict = field(default_factory=dict)   # {canvas identifier: [Histogram]}

    def by_name(self):
        return {h.name: h for histograms in self.histograms.values() for h in histograms}

    def figures(self, cuts):
        return summary_figures(self.by_name(), cuts)

    def title(self):
        return f"last {self.spills} physics spills: {self.first_spill}-{self.last_spill}"

    def as_status(self, files):
        return {"spills": self.spills, "first_spill": self.first_spill, "last_spill": self.last_spill,
                "canvases": [{"identifier": identifier, "file": name} for identifier, name in files]}


def difference(current, earlier):
    """{canvas: [Histogram]} of what was filled between two snapshots of the same canvases."""
    window = {}
    for identifier, histograms in current.items():
        before = {h.name: h for h in earlier.get(identifier, [])}
        window[identifier] = [h.minus(before[h.name]) if h.name in before else h for h in histograms]
    return window


class RecentWindow:
    """Snapshots at refreshes, and the window of the last `size` physics spills."""

    def __init__(self, size=DEFAULT_WINDOW):
        if size < 1:
            raise ValueError(f"a window needs at least 1 spill, not {size}")
        self.size = size
        self._snapshots = deque()
        self._last_spill = None

    def note_physics_spill(self, spill_number):
        """Records a processed physics spill (its number starts the window of a fresh snapshot)."""
        self._last_spill = spill_number
        for snapshot in reversed(self._snapshots):
            if snapshot.next_spill is not None:
                break
            snapshot.next_spill = spill_number

    def add_snapshot(self, physics_spills, histograms):
        if self._snapshots and self._snapshots[-1].physics_spills == physics_spills:
            self._snapshots.pop()       # the same spills again (the final write after a refresh)
        self._snapshots.append(Snapshot(physics_spills, histograms))

    def window(self, physics_spills, histograms):
        """The Window ending now, or None until `size` physics spills are behind the first snapshot."""
        base = None
        while self._snapshots and self._snapshots[0].physics_spills <= physics_spills - self.size:
            base = self._snapshots.popleft()
        if base is None:
            return None
        # The base stays: the next window may start from it again.
        self._snapshots.appendleft(base)
        if base.next_spill is None:
            return None
        return Window(physics_spills - base.physics_spills, base.next_spill, self._last_spill,
                      difference(histograms, base.histograms))


def _format_fraction(figure):
    return f"{figure.value:.3f}" if figure.n else "-1.000"


def window_document(document, window_histograms, window, cuts):
    """A copy of a canvas document holding the window's histograms, texts and title."""
    shown = copy_canvas(document)
    objects = histogram_objects(shown)
    for item, histogram in zip(objects, window_histograms):
        histogram.store_into(item)
    if objects:
        objects[0]["fTitle"] = f"{objects[0].get('fTitle', '')} ({window.title()})"
    figures = window.figures(cuts)
    primary = window.by_name().get(PRIMARY_RANGE)
    for item in iter_objects(shown):
        if item.get("_typename") not in ("TText", "TLatex"):
            continue
        text = str(item.get("fTitle", ""))
        if text.startswith(MATCH_EFFICIENCY_PREFIX):
            item["fTitle"] = f"{MATCH_EFFICIENCY_PREFIX} {_format_fraction(figures[MATCH_EFFICIENCY])}"
            if primary is not None:
                # As the reducer places it: at 0.65 of the highest bin.
                item["fY"] = 0.65 * float(max(primary.bins().max(initial=0.0), 0.0))
        elif text.startswith(MOTHER_FRACTION_PREFIX):
            item["fTitle"] = f"{MOTHER_FRACTION_PREFIX} {_format_fraction(figures[MOTHER_FRACTION])}"
    return shown
