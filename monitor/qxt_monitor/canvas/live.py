"""The reducer's canvases read from its live ROOT objects, without making their JSON.

The reducer keeps its canvases, histograms and texts for the whole run, and repaints them at
every refresh. Their objects are found once, by walking the canvases' primitives in the
order their JSON lists them; after that a refresh reads each histogram in two calls (its
cells as a buffer, its statistics as an array) and each text in three. What is read is what
the canvas JSON written at that moment holds (the same floats and doubles): the documents
parsed from that JSON once, at the start, give the canvases' shape.
"""

import array

from qxt_monitor.canvas.canvas_set import TEXT_CLASSES, CanvasSet, Text, text_objects
from qxt_monitor.canvas.document import document_objects
from qxt_monitor.canvas.histograms import Histogram, canvas_histograms, histogram_objects, read_back

# Where each statistics sum is in the array TH1::GetStats fills.
STATS_INDEX = {"fTsumw": 0, "fTsumw2": 1, "fTsumwx": 2, "fTsumwx2": 3, "fTsumwy": 4, "fTsumwy2": 5, "fTsumwxy": 6}
_STATS_SIZE = 13            # TH1::kNstat
_PAD_CLASSES = ("TCanvas", "TPad")


def _drawn_objects(canvas):
    """Every object drawn on a canvas once, the canvas first, depth first in list order (the
    order the canvas's JSON writes them in), as (class name, proxy) pairs."""
    found, seen = [], set()

    def visit(item):
        # The walk holds every proxy, so an object met twice comes back as the same proxy.
        if id(item) in seen:
            return
        seen.add(id(item))
        name = str(item.ClassName())
        found.append((name, item))
        if name in _PAD_CLASSES:
            for primitive in item.GetListOfPrimitives():
                visit(primitive)

    visit(canvas)
    return found


class _LiveCanvas:
    """One canvas: its histogram and text proxies, matched with its document's objects."""

    def __init__(self, identifier, canvas, document, objects):
        drawn = _drawn_objects(canvas)
        self.histograms = [item for name, item in drawn if name.startswith(("TH1", "TH2"))]
        self.texts = [item for name, item in drawn if name in TEXT_CLASSES]
        names = [str(item.GetName()) for item in self.histograms]
        if names != [str(item.get("fName", "")) for item in histogram_objects(document, objects)] or \
                len(self.texts) != len(text_objects(objects)):
            raise ValueError(f"the canvas {identifier} does not hold what its JSON shows")
        self.shapes = [(h.name, h.x_axis, h.y_axis, tuple(key for key in STATS_INDEX if key in h.sums))
                       for h in canvas_histograms(document, objects)]
        self._stats = array.array("d", bytes(8 * _STATS_SIZE))

    def read_histograms(self):
        histograms = []
        stats = self._stats
        for proxy, (name, x_axis, y_axis, sum_keys) in zip(self.histograms, self.shapes):
            cells = array.array("f")
            cells.frombytes(memoryview(proxy.GetArray()).cast("B"))
            proxy.GetStats(stats)
            sums = {"fEntries": proxy.GetEntries(), **{key: stats[STATS_INDEX[key]] for key in sum_keys}}
            histograms.append(Histogram(name, x_axis, y_axis, cells, sums, as_written=True))
        return histograms

    def read_texts(self):
        return [Text(str(text.GetTitle()), read_back(text.GetX()), read_back(text.GetY())) for text in self.texts]


class LiveCanvases:
    """Reads the reducer's canvases as they are now, as a CanvasSet.

    canvases: (identifier, canvas proxy) pairs in the reducer's order; documents:
    {identifier: resolved document} parsed from the same canvases' JSON, which give their
    shape. Raises ValueError when a canvas does not hold what its document shows.
    """

    def __init__(self, canvases, documents):
        self.documents = dict(documents)
        self._objects = {identifier: document_objects(document) for identifier, document in self.documents.items()}
        self._canvases = {identifier: _LiveCanvas(identifier, canvas, self.documents[identifier],
                                                  self._objects[identifier])
                          for identifier, canvas in canvases}

    def read(self):
        """The CanvasSet of the canvases as they stand."""
        return CanvasSet(self.documents,
                         {identifier: canvas.read_histograms() for identifier, canvas in self._canvases.items()},
                         {identifier: canvas.read_texts() for identifier, canvas in self._canvases.items()},
                         objects=self._objects)
