"""What the monitor reads back from the canvas files it has written.

The summary numbers come from the published files rather than from the live canvases, so the
terminal summary, the trend table and the page always agree with what was written.
"""

import contextlib
import json
import os

MATCH_EFFICIENCY_PREFIX = "Match eff.:"
MOTHER_FRACTION_PREFIX = "Mother frac.:"
PRIMARY_RANGE_HISTOGRAM = "range_primary"
CHI2_DENSITY_HISTOGRAM = "chi2_density"

_TEXT_CLASSES = ("TText", "TLatex")


def _objects(value):
    """Every JSON object in a document, depth first."""
    stack = [value]
    while stack:
        item = stack.pop()
        if isinstance(item, dict):
            yield item
            stack.extend(reversed(list(item.values())))
        elif isinstance(item, list):
            stack.extend(reversed(item))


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

    def read_document(self, document):
        for item in _objects(document):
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


def summarise_canvas_files(paths):
    """Reads the canvas JSON files; raises OSError or ValueError for an unreadable one."""
    summary = CanvasSummary()
    for path in paths:
        with open(path, "rb") as stream:
            summary.read_document(json.load(stream))
    return summary


def write_atomically(path, data):
    """Writes bytes or text under a temporary name and renames it over path."""
    tmp = f"{path}.tmp{os.getpid()}"
    mode = "wb" if isinstance(data, bytes) else "w"
    try:
        with open(tmp, mode) as stream:
            stream.write(data)
        os.replace(tmp, path)
    except BaseException:
        # A full disk or an interrupt must not leave the half-written file behind.
        with contextlib.suppress(OSError):
            os.unlink(tmp)
        raise
