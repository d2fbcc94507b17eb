"""The recent window: what the last N physics spills filled, beside the run-long histograms.

The reducer's histograms only ever grow. A snapshot of them is kept at every refresh; the
window is the difference between the histograms now and the newest snapshot taken at least N
physics spills ago, so it covers N spills when N is a multiple of the refresh rate and up to
one refresh more otherwise. Snapshots older than that are dropped. The snapshots are the
refreshes' histograms as read (canvas.live): arrays, never JSON. The window's canvases are
the reducer's with the window's histograms, summary texts and spills in the first title,
written when they are published (window_text).
"""

from collections import deque
from dataclasses import dataclass

from qxt_monitor.canvas.canvas_set import Text
from qxt_monitor.canvas.figures import MATCH_EFFICIENCY, MOTHER_FRACTION, summary_figures
from qxt_monitor.canvas.names import MATCH_EFFICIENCY_PREFIX, MOTHER_FRACTION_PREFIX, PRIMARY_RANGE

DEFAULT_WINDOW = 50


@dataclass
class Snapshot:
    physics_spills: int                 # physics spills processed when it was taken
    histograms: dict                    # {canvas identifier: [Histogram]}
    next_spill: int = None              # the number of the first physics spill after it


class Window:
    """The physics spills first_spill to last_spill, `spills` of them, and their histograms
    ({canvas identifier: [Histogram]}): given, or the difference of two snapshots' histograms,
    made when first asked for."""

    def __init__(self, spills, first_spill, last_spill, histograms=None, current=None, earlier=None):
        self.spills = spills
        self.first_spill = first_spill
        self.last_spill = last_spill
        self._histograms = histograms
        self._current, self._earlier = current, earlier

    @property
    def histograms(self):
        if self._histograms is None:
            self._histograms = difference(self._current, self._earlier) if self._current is not None else {}
            self._current = self._earlier = None
        return self._histograms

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
        """Keeps a snapshot; drops those that no window ending now or later starts from."""
        if self._snapshots and self._snapshots[-1].physics_spills == physics_spills:
            self._snapshots.pop()       # the same spills again (the final write after a refresh)
        self._snapshots.append(Snapshot(physics_spills, histograms))
        while len(self._snapshots) > 1 and self._snapshots[1].physics_spills <= physics_spills - self.size:
            self._snapshots.popleft()

    def base(self, physics_spills):
        """The snapshot the window ending at physics_spills starts from: the newest taken at
        least `size` physics spills before; None until there is one."""
        base = None
        for snapshot in self._snapshots:
            if snapshot.physics_spills > physics_spills - self.size:
                break
            base = snapshot
        return base if base is not None and base.next_spill is not None else None

    def window(self, physics_spills, histograms):
        """The Window ending now, whose histograms are those given less the base snapshot's
        (made when asked for); None until `size` physics spills are behind the first snapshot."""
        base = self.base(physics_spills)
        if base is None:
            return None
        return Window(physics_spills - base.physics_spills, base.next_spill, self._last_spill,
                      current=histograms, earlier=base.histograms)


def _format_fraction(figure):
    return f"{figure.value:.3f}" if figure.n else "-1.000"


def window_texts(texts, window, figures):
    """A canvas's texts (Texts) as the window shows them: the summary texts with the window's
    figures ({name: Figure}), the match efficiency placed as the reducer places it, at 0.65
    of the highest bin of the window's primary range; any other text as it is."""
    primary = window.by_name().get(PRIMARY_RANGE)
    shown = []
    for text in texts:
        if text.title.startswith(MATCH_EFFICIENCY_PREFIX):
            text = Text(f"{MATCH_EFFICIENCY_PREFIX} {_format_fraction(figures[MATCH_EFFICIENCY])}", text.x,
                        0.65 * primary.highest_bin() if primary is not None else text.y)
        elif text.title.startswith(MOTHER_FRACTION_PREFIX):
            text = Text(f"{MOTHER_FRACTION_PREFIX} {_format_fraction(figures[MOTHER_FRACTION])}", text.x, text.y)
        shown.append(text)
    return shown


def window_text(writer, identifier, window, texts, figures, decoration=None):
    """The JSON text of the window's canvas `identifier`: the reducer's canvas (a
    canvas.writing.CanvasWriter) with the window's histograms, its texts (window_texts of
    the canvas's texts now) and its spills in the first title; raises ValueError for a
    number JSON cannot hold."""
    first_title = writer.first_title()
    return writer.text(window.histograms[identifier], window_texts(texts, window, figures),
                       first_title=f"{first_title} ({window.title()})" if first_title is not None else None,
                       decoration=decoration)
