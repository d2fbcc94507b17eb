"""The canvases of one moment of a run: their documents, histograms and summary figures."""

from pathlib import Path

from qxt_monitor.canvas_json import load_canvas
from qxt_monitor.figures import CHI2_DENSITY, cuts_from_canvas, summary_figures
from qxt_monitor.histograms import canvas_histograms


class CanvasSet:
    """{canvas identifier: document}, in the reducer's order, with the histograms read out."""

    def __init__(self, documents):
        self.documents = dict(documents)
        self.histograms = {identifier: canvas_histograms(document)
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
                return cuts_from_canvas(self.documents[identifier])
        return None

    def figures(self):
        return summary_figures(self.by_name(), self.cuts())
