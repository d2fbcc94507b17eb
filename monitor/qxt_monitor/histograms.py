"""Histograms as the canvas documents carry them, as numpy arrays.

A TH1 of nx bins has nx + 2 cells (the underflow, the bins, the overflow); a TH2 of nx by ny
bins has (nx + 2)(ny + 2) cells with x running fastest. `cells` keeps them all in that layout,
so a histogram can be written back into its document unchanged apart from the contents.
"""

from dataclasses import dataclass

import numpy as np

from qxt_monitor.canvas_json import iter_objects

# The statistics members a difference of two cumulative histograms subtracts.
SUM_MEMBERS = ("fEntries", "fTsumw", "fTsumw2", "fTsumwx", "fTsumwx2", "fTsumwy", "fTsumwy2",
               "fTsumwxy")

# Overlays drawn by this package carry this suffix; they are not the reducer's histograms.
OVERLAY_SUFFIX = "_reference"


@dataclass(frozen=True)
class Axis:
    nbins: int
    low: float
    high: float

    @classmethod
    def from_document(cls, axis):
        return cls(int(axis["fNbins"]), float(axis["fXmin"]), float(axis["fXmax"]))

    def centres(self):
        """The bin centres, computed as ROOT's TAxis::GetBinCenter does (same rounding)."""
        width = (self.high - self.low) / self.nbins
        return self.low + (np.arange(1, self.nbins + 1) - 0.5) * width


class Histogram:
    """One histogram of a canvas document: its name, axes and cell contents."""

    def __init__(self, name, x_axis, y_axis, cells, sums):
        self.name = name
        self.x_axis = x_axis
        self.y_axis = y_axis            # None for a one-dimensional histogram
        self.cells = np.asarray(cells, dtype=float)
        self.sums = dict(sums)          # the SUM_MEMBERS the document has

    @classmethod
    def from_document(cls, histogram):
        """Raises ValueError when the cell array does not fit the axes."""
        x_axis = Axis.from_document(histogram["fXaxis"])
        y_axis = Axis.from_document(histogram["fYaxis"]) if histogram["_typename"].startswith("TH2") else None
        cells = histogram.get("fArray", [])
        made = cls(str(histogram.get("fName", "")), x_axis, y_axis, cells,
                   {key: histogram[key] for key in SUM_MEMBERS if key in histogram})
        if made.cells.size != made.cell_count():
            raise ValueError(f"histogram {made.name}: {made.cells.size} cells for "
                             f"{made.cell_count()} expected")
        return made

    @property
    def dimension(self):
        return 1 if self.y_axis is None else 2

    def cell_count(self):
        count = self.x_axis.nbins + 2
        return count if self.y_axis is None else count * (self.y_axis.nbins + 2)

    def same_binning(self, other):
        return self.x_axis == other.x_axis and self.y_axis == other.y_axis

    @property
    def entries(self):
        """The entry count; the sum of the cells when the document leaves fEntries out."""
        return float(self.sums.get("fEntries", self.cells.sum()))

    def total(self):
        """The sum of all cells, under- and overflow included."""
        return float(self.cells.sum())

    def grid(self):
        """The cells as a (ny + 2, nx + 2) array, row iy = 0 the y underflow (2-D only)."""
        return self.cells.reshape(self.y_axis.nbins + 2, self.x_axis.nbins + 2)

    def bins(self):
        """The in-range contents: a vector (1-D) or an (ny, nx) array (2-D)."""
        if self.y_axis is None:
            return self.cells[1:-1]
        return self.grid()[1:-1, 1:-1]

    def minus(self, earlier):
        """The histogram of what was filled since `earlier`, a snapshot of the same one."""
        if not self.same_binning(earlier):
            raise ValueError(f"histogram {self.name}: the binning changed between snapshots")
        sums = {key: value - earlier.sums.get(key, 0) for key, value in self.sums.items()}
        return Histogram(self.name, self.x_axis, self.y_axis, self.cells - earlier.cells, sums)

    def scaled(self, factor):
        sums = {key: value * factor for key, value in self.sums.items()}
        return Histogram(self.name, self.x_axis, self.y_axis, self.cells * factor, sums)

    def store_into(self, histogram):
        """Writes contents and sums into a histogram object of a document."""
        histogram["fArray"] = _plain_numbers(self.cells)
        for key, value in self.sums.items():
            histogram[key] = _plain_numbers(np.array([value]))[0]


def _plain_numbers(values):
    """Python numbers for JSON: integers when every value is whole (counts), else floats."""
    if np.all(np.mod(values, 1) == 0):
        return values.astype(np.int64).tolist()
    return values.astype(float).tolist()


def is_histogram_object(item):
    return isinstance(item, dict) and str(item.get("_typename", "")).startswith(("TH1", "TH2"))


def histogram_objects(document):
    """The reducer's histogram objects of a canvas document (overlays left out), in order."""
    return [item for item in iter_objects(document)
            if is_histogram_object(item) and not str(item.get("fName", "")).endswith(OVERLAY_SUFFIX)]


def canvas_histograms(document):
    """The reducer's histograms of a canvas document, in drawing order; raises ValueError."""
    try:
        return [Histogram.from_document(item) for item in histogram_objects(document)]
    except (KeyError, TypeError) as error:
        raise ValueError(f"a histogram lacks its axes or contents ({error})") from error
