"""The recent window: what the last N physics spills filled, beside the run-long histograms.

The reducer's histograms only ever grow. A snapshot of them is kept at every refresh; the
window is the difference between the histograms now and the newest snapshot taken at least N
physics spills ago, so it covers N spills when N is a multiple of the refresh rate and up to
one refresh more otherwise. Snapshots older than that are dropped.
"""

import json
from collections import deque
from dataclasses import dataclass, field

from qxt_monitor.canvas.canvas_set import CanvasSet
from qxt_monitor.canvas.document import copy_canvas, document_objects, dump_document
from qxt_monitor.canvas.figures import MATCH_EFFICIENCY, MOTHER_FRACTION, summary_figures
from qxt_monitor.canvas.histograms import histogram_objects
from qxt_monitor.canvas.names import MATCH_EFFICIENCY_PREFIX, MOTHER_FRACTION_PREFIX, PRIMARY_RANGE

DEFAULT_WINDOW = 50


@dataclass
class Snapshot:
    physics_spills: int                 # physics spills processed when it was taken
    histograms: dict                    # {canvas identifier: [Histogram]}
    next_spill: int = None              # the number of the first physics spill after it
    texts: list = None                  # the (identifier, JSON text) pairs it was read from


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

    def add_snapshot(self, physics_spills, histograms, texts=None):
        """Keeps a snapshot; drops those that no window ending now or later starts from."""
        if self._snapshots and self._snapshots[-1].physics_spills == physics_spills:
            self._snapshots.pop()       # the same spills again (the final write after a refresh)
        self._snapshots.append(Snapshot(physics_spills, histograms, texts=texts))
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

    def span(self, physics_spills, base):
        """The Window from the snapshot `base` to now, without its histograms."""
        return Window(physics_spills - base.physics_spills, base.next_spill, self._last_spill)

    def window(self, physics_spills, histograms):
        """The Window ending now, or None until `size` physics spills are behind the first snapshot."""
        base = self.base(physics_spills)
        if base is None:
            return None
        window = self.span(physics_spills, base)
        window.histograms = difference(histograms, base.histograms)
        return window


def _format_fraction(figure):
    return f"{figure.value:.3f}" if figure.n else "-1.000"


def window_edits(document, window_histograms, window, figures, objects=None):
    """What turns a canvas document into the window's: (object, key, value) triples that set
    the window's histogram contents, its spills in the first title and its summary texts.

    figures: the window's summary figures ({name: Figure}); objects: the document's objects
    (document_objects), when they are at hand. Only members the reducer writes are set, so the
    document keeps its shape (and the numbering of its objects).
    """
    objects = document_objects(document) if objects is None else objects
    edits = []
    shown = histogram_objects(document, objects)
    for item, histogram in zip(shown, window_histograms):
        edits += [(item, key, value) for key, value in histogram.document_members().items()]
    if shown:
        edits.append((shown[0], "fTitle", f"{shown[0].get('fTitle', '')} ({window.title()})"))
    primary = window.by_name().get(PRIMARY_RANGE)
    for item in objects:
        if item.get("_typename") not in ("TText", "TLatex"):
            continue
        text = str(item.get("fTitle", ""))
        if text.startswith(MATCH_EFFICIENCY_PREFIX):
            edits.append((item, "fTitle", f"{MATCH_EFFICIENCY_PREFIX} {_format_fraction(figures[MATCH_EFFICIENCY])}"))
            if primary is not None:
                # As the reducer places it: at 0.65 of the highest bin.
                edits.append((item, "fY", 0.65 * primary.highest_bin()))
        elif text.startswith(MOTHER_FRACTION_PREFIX):
            edits.append((item, "fTitle", f"{MOTHER_FRACTION_PREFIX} {_format_fraction(figures[MOTHER_FRACTION])}"))
    return edits


def window_document(document, window_histograms, window, cuts):
    """A copy of a canvas document holding the window's histograms, texts and title."""
    shown = copy_canvas(document)
    for item, key, value in window_edits(shown, window_histograms, window, window.figures(cuts)):
        item[key] = value
    return shown


_ABSENT = object()


def window_text(document, window_histograms, window, figures, objects=None):
    """The window's canvas as the compact JSON text dump_canvas writes, made from a document
    as parsed from the reducer's text (its {"$ref": N} left in place, which stay right since
    the window changes no object); the document is left as it was."""
    edits = window_edits(document, window_histograms, window, figures, objects)
    kept = [(item, key, item.get(key, _ABSENT)) for item, key, _ in edits]
    try:
        for item, key, value in edits:
            item[key] = value
        return dump_document(document)
    finally:
        for item, key, value in reversed(kept):
            if value is _ABSENT:
                del item[key]
            else:
                item[key] = value


def window_texts(window, texts, base_texts):
    """The window's canvases, (identifier, JSON text) pairs as window_text makes them, from the
    reducer's canvas texts now and at the window's base snapshot: all that a process of its own
    needs to make them.

    window: the Window's span (its histograms are made here). Raises ValueError for a text
    that does not parse or a binning that changed.
    """
    canvases = CanvasSet.from_texts(texts)
    histograms = difference(canvases.histograms, CanvasSet.from_texts(base_texts).histograms)
    shown = Window(window.spills, window.first_spill, window.last_spill, histograms)
    figures = shown.figures(canvases.cuts())
    return [(identifier, window_text(document, histograms[identifier], shown, figures, canvases.objects[identifier]))
            for identifier, document in canvases.documents.items()]


class WindowFiles:
    """The recent window's canvas files, made from the reducer's canvas texts now and at the
    window's start: what an output writer makes (files()), at once or in its writing process,
    to which as_bytes() and from_bytes() carry it.

    window: the Window's span (its histograms are made when the files are).
    """

    def __init__(self, window, texts, base_texts):
        self.window = window
        self.texts = texts
        self.base_texts = base_texts

    def files(self):
        """(file name, JSON text) of each canvas; raises ValueError for texts that make no window."""
        return [(f"{identifier}.json", text)
                for identifier, text in window_texts(self.window, self.texts, self.base_texts)]

    def as_bytes(self):
        window = self.window
        return json.dumps({"spills": window.spills, "first_spill": window.first_spill,
                           "last_spill": window.last_spill, "texts": self.texts,
                           "base_texts": self.base_texts}).encode()

    @classmethod
    def from_bytes(cls, data):
        fields = json.loads(data)
        return cls(Window(fields["spills"], fields["first_spill"], fields["last_spill"]),
                   fields["texts"], fields["base_texts"])
