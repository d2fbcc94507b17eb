"""The canvases of one moment of a run: their shape, histograms, texts and summary figures.

A CanvasSet is the one model of a run's canvases that the summary, the checks, the recent
window and the overlays read. Its documents give the canvases' shape (pads, styles, axes,
legends, cut lines); its histograms and texts the contents. A set read from canvas files
takes both from the documents; the canvases of a running reducer are read from its live
ROOT objects instead (canvas.live), with documents parsed once at the start of the run, and
become JSON only where they are written (canvas.writing).
"""

from collections import namedtuple
from pathlib import Path

from qxt_monitor.canvas.document import document_objects, load_canvas
from qxt_monitor.canvas.figures import cuts_from_canvas, summary_figures
from qxt_monitor.canvas.histograms import canvas_histograms
from qxt_monitor.canvas.names import CHI2_DENSITY, PRIMARY_RANGE
from qxt_monitor.canvas.summary import CanvasSummary
from qxt_monitor.input_files import UnsuitableFile

TEXT_CLASSES = ("TText", "TLatex")

# A text drawn on a canvas, its members as a document holds them.
Text = namedtuple("Text", "title x y")


def text_objects(objects):
    """The text objects among a document's objects (document_objects), in order."""
    return [item for item in objects if item.get("_typename") in TEXT_CLASSES]


def document_texts(objects):
    """The Texts of a document's objects, in order."""
    return [Text(str(item.get("fTitle", "")), item.get("fX", 0), item.get("fY", 0)) for item in text_objects(objects)]


class CanvasSet:
    """{canvas identifier: document}, in the reducer's order, with what the canvases hold.

    documents: resolved canvas documents, read only. histograms: {identifier: [Histogram]},
    one for each of the reducer's histogram objects of the document, in document order;
    texts: {identifier: [Text]}, one for each text object. Both are read from the documents
    when not given.
    """

    def __init__(self, documents, histograms=None, texts=None, objects=None):
        """objects: {identifier: the document's objects (document_objects)} when they are at hand."""
        self.documents = dict(documents)
        self._objects = objects if objects is not None else {}
        self.histograms = histograms if histograms is not None else {
            identifier: canvas_histograms(document, self.objects(identifier))
            for identifier, document in self.documents.items()}
        self.texts = texts if texts is not None else {
            identifier: document_texts(self.objects(identifier)) for identifier in self.documents}

    @classmethod
    def load(cls, files):
        """Reads canvas files named <identifier>.json; raises OSError or ValueError."""
        documents = {}
        for path in map(Path, files):
            try:
                documents[path.stem] = load_canvas(path)
            except (UnsuitableFile, ValueError) as error:
                # The system's own errors name the file already.
                raise ValueError(f"{path}: {error}") from error
        return cls(documents)

    def objects(self, identifier):
        """Every object of a canvas's document once, in document order (walked once)."""
        if identifier not in self._objects:
            self._objects[identifier] = document_objects(self.documents[identifier])
        return self._objects[identifier]

    @property
    def identifiers(self):
        return list(self.documents)

    def by_name(self):
        """{histogram name: Histogram} over all canvases."""
        return {histogram.name: histogram for histograms in self.histograms.values()
                for histogram in histograms}

    def cuts(self):
        for identifier, histograms in self.histograms.items():
            if any(h.name == CHI2_DENSITY for h in histograms):
                return cuts_from_canvas(self.documents[identifier], self.objects(identifier))
        return None

    def summary(self):
        """The reducer's summary texts and entry counts (CanvasSummary) of these canvases."""
        summary = CanvasSummary()
        for texts in self.texts.values():
            for text in texts:
                summary.read_text(text.title)
        for histograms in self.histograms.values():
            for histogram in histograms:
                if histogram.name in (PRIMARY_RANGE, CHI2_DENSITY):
                    summary.read_entries(histogram.name, histogram.written_sum("fEntries"))
        return summary

    def figures(self):
        return summary_figures(self.by_name(), self.cuts())
