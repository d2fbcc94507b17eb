"""The canvases of one moment of a run: their documents, histograms and summary figures."""

import json
from collections.abc import Mapping
from pathlib import Path

from qxt_monitor.canvas.document import copy_canvas, document_objects, load_canvas, resolve_references
from qxt_monitor.canvas.figures import cuts_from_canvas, summary_figures
from qxt_monitor.canvas.histograms import canvas_histograms
from qxt_monitor.canvas.names import (CHI2_DENSITY, MATCH_EFFICIENCY_PREFIX, MOTHER_FRACTION_PREFIX, PRIMARY_RANGE,
                                      SECONDARY_RANGE)
from qxt_monitor.canvas.summary import CanvasSummary
from qxt_monitor.input_files import UnsuitableFile

# What the summary and the figures read: a canvas whose text names none of these has no part in them.
SUMMARY_NAMES = (MATCH_EFFICIENCY_PREFIX, MOTHER_FRACTION_PREFIX, PRIMARY_RANGE, CHI2_DENSITY)
FIGURE_NAMES = (PRIMARY_RANGE, SECONDARY_RANGE, CHI2_DENSITY)


class _OnDemand(Mapping):
    """{key: make(key)} over fixed keys, each value made when first asked for."""

    def __init__(self, keys, make):
        self._keys = list(keys)
        self._make = make
        self._made = {}

    def __getitem__(self, key):
        if key not in self._made:
            if key not in self._keys:
                raise KeyError(key)
            self._made[key] = self._make(key)
        return self._made[key]

    def __iter__(self):
        return iter(self._keys)

    def __len__(self):
        return len(self._keys)


class CanvasSet:
    """{canvas identifier: document}, in the reducer's order, with the histograms read out.

    The documents are read only. Those of from_texts() keep their {"$ref": N} as written;
    resolved_copy() gives one to edit. A set made from texts parses each text when something
    of its canvas is first asked for: a refresh without a reference reads two canvases of
    eight (the summary and the figures), and the writing process makes the window.
    """

    def __init__(self, documents, texts=None):
        """texts: {identifier: JSON text} the documents are parsed from, when they are."""
        self.documents = documents if isinstance(documents, Mapping) else dict(documents)
        self._text_of = texts
        # Each document is walked once: what is read from it comes from these lists.
        self.objects = _OnDemand(self.documents, lambda identifier: document_objects(self.documents[identifier]))
        self.histograms = _OnDemand(self.documents, lambda identifier: canvas_histograms(
            self.documents[identifier], self.objects[identifier]))
        if texts is None:
            # Documents read from elsewhere (a reference run) are checked when they are read.
            for identifier in self.documents:
                self.histograms[identifier]  # pylint: disable=pointless-statement

    def _naming(self, names):
        """The identifiers of the canvases whose text names one of `names` (all without texts)."""
        if self._text_of is None:
            return list(self.documents)
        return [identifier for identifier, text in self._text_of.items() if any(name in text for name in names)]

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

    @classmethod
    def from_texts(cls, texts):
        """From (identifier, JSON text) pairs; a text that does not parse raises ValueError when
        something of its canvas is first asked for."""
        text_of = dict(texts)
        return cls(_OnDemand(text_of, lambda identifier: json.loads(text_of[identifier])), text_of)

    @property
    def texts(self):
        """The (identifier, JSON text) pairs the documents were parsed from, or None."""
        return list(self._text_of.items()) if self._text_of is not None else None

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
        for identifier in self._naming([CHI2_DENSITY]):
            if any(h.name == CHI2_DENSITY for h in self.histograms[identifier]):
                return cuts_from_canvas(self.documents[identifier], self.objects[identifier])
        return None

    def summary(self):
        """The reducer's summary texts and entry counts (CanvasSummary) of these canvases."""
        summary = CanvasSummary()
        for identifier in self._naming(SUMMARY_NAMES):
            summary.read_document(self.documents[identifier], self.objects[identifier])
        return summary

    def figures(self):
        named = {h.name: h for identifier in self._naming(FIGURE_NAMES) for h in self.histograms[identifier]}
        return summary_figures(named, self.cuts())
