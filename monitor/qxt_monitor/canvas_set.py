"""The canvases of one moment of a run: their documents, histograms and summary figures."""

import json
from pathlib import Path

from qxt_monitor.canvas_json import copy_canvas, document_objects, load_canvas, resolve_references
from qxt_monitor.canvases import CanvasSummary
from qxt_monitor.figures import CHI2_DENSITY, cuts_from_canvas, summary_figures
from qxt_monitor.histograms import canvas_histograms


class CanvasSet:
    """{canvas identifier: document}, in the reducer's order, with the histograms read out.

    The documents are read only. Those of from_texts() keep their {"$ref": N} as written;
    resolved_copy() gives one to edit.
    """

    def __init__(self, documents, texts=None):
        self.documents = dict(documents)
        self.texts = texts              # the (identifier, JSON text) pairs parsed, if any
        # Each document is walked once: what is read from it comes from these lists.
        self.objects = {identifier: document_objects(document) for identifier, document in self.documents.items()}
        self.histograms = {identifier: canvas_histograms(document, self.objects[identifier])
                           for identifier, document in self.documents.items()}

    @classmethod
    def load(cls, files):
        """Reads canvas files named <identifier>.json; raises OSError or ValueError."""
        documents = {}
        for path in map(Path, files):
            try:
                documents[path.stem] = load_canvas(path)
            except ValueError as error:
                raise ValueError(f"{path}: {error}") from error
        return cls(documents)

    @classmethod
    def from_texts(cls, texts):
        """From (identifier, JSON text) pairs; raises ValueError for a text that does not parse."""
        texts = list(texts)
        return cls(((identifier, json.loads(text)) for identifier, text in texts), texts)

    def resolved_copy(self, identifier):
        """A copy of a document to edit, its references resolved into the objects."""
        return resolve_references(copy_canvas(self.documents[identifier]))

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
                return cuts_from_canvas(self.documents[identifier], self.objects[identifier])
        return None

    def summary(self):
        """The reducer's summary texts and entry counts (CanvasSummary) of these canvases."""
        summary = CanvasSummary()
        for identifier, document in self.documents.items():
            summary.read_document(document, self.objects[identifier])
        return summary

    def figures(self):
        return summary_figures(self.by_name(), self.cuts())
