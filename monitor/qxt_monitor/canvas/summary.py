"""The summary numbers of a set of canvas documents.

The monitor takes the summary numbers from the documents of the canvas texts it publishes
rather than from the live canvases, so the terminal summary, the trend table and the page
always agree with what was written.
"""

from qxt_monitor.canvas.document import document_objects
from qxt_monitor.canvas.names import CHI2_DENSITY, MATCH_EFFICIENCY_PREFIX, MOTHER_FRACTION_PREFIX, PRIMARY_RANGE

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
                self.read_text(str(item.get("fTitle", "")))
            elif typename.startswith("TH"):
                # A writer may leave fEntries out when it is 0.
                self.read_entries(item.get("fName"), item.get("fEntries", 0))

    def read_text(self, text):
        """Takes the value of a summary text; any other text is passed over."""
        if text.startswith(MATCH_EFFICIENCY_PREFIX):
            self.match_efficiency = _number_after(MATCH_EFFICIENCY_PREFIX, text)
        elif text.startswith(MOTHER_FRACTION_PREFIX):
            self.mother_fraction = _number_after(MOTHER_FRACTION_PREFIX, text)

    def read_entries(self, name, entries):
        """Takes the entry count of a histogram, when it is one the summary counts."""
        if name == PRIMARY_RANGE:
            self.primary_entries = entries
        elif name == CHI2_DENSITY:
            self.chi2_density_entries = entries
