"""The summary numbers of a set of canvas documents.

The monitor takes the summary numbers from the documents of the canvas texts it publishes
rather than from the live canvases, so the terminal summary, the trend table and the page
always agree with what was written.
"""

import json

from qxt_monitor.canvas.document import document_objects

MATCH_EFFICIENCY_PREFIX = "Match eff.:"
MOTHER_FRACTION_PREFIX = "Mother frac.:"
PRIMARY_RANGE_HISTOGRAM = "range_primary"
CHI2_DENSITY_HISTOGRAM = "chi2_density"

_TEXT_CLASSES = ("TText", "TLatex")


def _number_after(prefix, text):
    try:
        return float(text[len(prefix):])
    except ValueError:
        return None


class CanvasSummary:
    """The two summary texts and the entry counts found in a set of canvas documents."""

    def __init__(self):
        self.match_efficiency = None
        self.mother_fraction = None
        self.primary_entries = None
        self.chi2_density_entries = None

    def read_document(self, document, objects=None):
        """objects: the document's objects (document_objects), when they are at hand."""
        for item in document_objects(document) if objects is None else objects:
            typename = item.get("_typename", "")
            if typename in _TEXT_CLASSES:
                self._read_text(str(item.get("fTitle", "")))
            elif typename.startswith("TH"):
                self._read_histogram(item)

    def _read_text(self, text):
        if text.startswith(MATCH_EFFICIENCY_PREFIX):
            self.match_efficiency = _number_after(MATCH_EFFICIENCY_PREFIX, text)
        elif text.startswith(MOTHER_FRACTION_PREFIX):
            self.mother_fraction = _number_after(MOTHER_FRACTION_PREFIX, text)

    def _read_histogram(self, histogram):
        # A writer may leave fEntries out when it is 0.
        entries = histogram.get("fEntries", 0)
        if histogram.get("fName") == PRIMARY_RANGE_HISTOGRAM:
            self.primary_entries = entries
        elif histogram.get("fName") == CHI2_DENSITY_HISTOGRAM:
            self.chi2_density_entries = entries


def summarise_documents(documents):
    """The summary of canvas documents (parsed JSON, references resolved or not)."""
    summary = CanvasSummary()
    for document in documents:
        summary.read_document(document)
    return summary


def summarise_canvas_files(paths):
    """Reads the canvas JSON files; raises OSError or ValueError for an unreadable one."""
    documents = []
    for path in paths:
        with open(path, "rb") as stream:
            documents.append(json.load(stream))
    return summarise_documents(documents)
