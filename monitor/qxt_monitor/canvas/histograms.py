"""Histograms as the canvas documents carry them.

A TH1 of nx bins has nx + 2 cells (the underflow, the bins, the overflow); a TH2 of nx by ny
bins has (nx + 2)(ny + 2) cells with x running fastest. `values` keeps them all in that
layout, so a histogram can be written back into its document unchanged apart from the
contents.

What a monitoring run does at every refresh (the recent window, the summary figures) is done
on the lists the documents hold; `cells` and the rest of the arrays are numpy's, for the
checks against a reference. numpy is imported only when an array is asked for: a run
without a reference never needs it, and importing it (and tearing it down at the exit) costs
a tenth of a second or more.
"""

import numbers
import operator
from dataclasses import dataclass

from qxt_monitor.canvas.document import document_objects

# The statistics members a difference of two cumulative histograms subtracts.
SUM_MEMBERS = ("fEntries", "fTsumw", "fTsumw2", "fTsumwx", "fTsumwx2", "fTsumwy", "fTsumwy2",
               "fTsumwxy")

# Overlays drawn by this package carry this suffix; they are not the reducer's histograms.
OVERLAY_SUFFIX = "_reference"


def _numpy():
    import numpy  # pylint: disable=import-outside-toplevel
    return numpy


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
        return [self.low + (index - 0.5) * width for index in range(1, self.nbins + 1)]


class Histogram:
    """One histogram of a canvas document: its name, axes and cell contents.

    cells: a list of numbers (as a document holds them) or a numpy array.
    """

    def __init__(self, name, x_axis, y_axis, cells, sums):
        self.name = name
        self.x_axis = x_axis
        self.y_axis = y_axis            # None for a one-dimensional histogram
        self._values = cells if isinstance(cells, list) else None
        self._cells = None if self._values is not None else _numpy().asarray(cells, dtype=float)
        self.sums = dict(sums)          # the SUM_MEMBERS the document has

    @classmethod
    def from_document(cls, histogram):
        """Raises ValueError when the cell array does not fit the axes."""
        x_axis = Axis.from_document(histogram["fXaxis"])
        y_axis = Axis.from_document(histogram["fYaxis"]) if histogram["_typename"].startswith("TH2") else None
        name = str(histogram.get("fName", ""))
        cells = list(histogram.get("fArray", []))
        try:
            sum(cells)
        except TypeError as error:
            raise ValueError(f"histogram {name}: its cells are not all numbers") from error
        made = cls(name, x_axis, y_axis, cells, {key: histogram[key] for key in SUM_MEMBERS if key in histogram})
        if len(made.values) != made.cell_count():
            raise ValueError(f"histogram {made.name}: {len(made.values)} cells for "
                             f"{made.cell_count()} expected")
        return made

    @property
    def values(self):
        """The cells as a list."""
        if self._values is None:
            self._values = self._cells.tolist()
        return self._values

    @property
    def cells(self):
        """The cells as a numpy array of floats."""
        if self._cells is None:
            self._cells = _numpy().asarray(self._values, dtype=float)
        return self._cells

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
        return float(self.sums["fEntries"] if "fEntries" in self.sums else self.total())

    def total(self):
        """The sum of all cells, under- and overflow included."""
        return float(self._cells.sum() if self._cells is not None else sum(self._values))

    def grid(self):
        """The cells as a (ny + 2, nx + 2) array, row iy = 0 the y underflow (2-D only)."""
        return self.cells.reshape(self.y_axis.nbins + 2, self.x_axis.nbins + 2)

    def bins(self):
        """The in-range contents: a vector (1-D) or an (ny, nx) array (2-D)."""
        if self.y_axis is None:
            return self.cells[1:-1]
        return self.grid()[1:-1, 1:-1]

    def highest_bin(self):
        """The highest in-range content of a 1-D histogram, and 0 at least."""
        return float(max([0.0, *self.values[1:-1]]))

    def content_where(self, take_x, take_y):
        """The summed contents of the in-range bins of a 2-D histogram whose centres pass the
        tests take_x(x) and take_y(y)."""
        columns = [column for column, x in enumerate(self.x_axis.centres(), start=1) if take_x(x)]
        width = self.x_axis.nbins + 2
        values = self.values
        total = 0
        for row, y in enumerate(self.y_axis.centres(), start=1):
            if take_y(y):
                start = row * width
                total += sum(values[start + column] for column in columns)
        return total

    def minus(self, earlier):
        """The histogram of what was filled since `earlier`, a snapshot of the same one."""
        if not self.same_binning(earlier):
            raise ValueError(f"histogram {self.name}: the binning changed between snapshots")
        sums = {key: value - earlier.sums.get(key, 0) for key, value in self.sums.items()}
        if self._cells is None and earlier._cells is None:   # pylint: disable=protected-access
            cells = list(map(operator.sub, self._values, earlier._values))  # pylint: disable=protected-access
        else:
            cells = self.cells - earlier.cells
        return Histogram(self.name, self.x_axis, self.y_axis, cells, sums)

    def scaled(self, factor):
        sums = {key: value * factor for key, value in self.sums.items()}
        return Histogram(self.name, self.x_axis, self.y_axis, self.cells * factor, sums)

    def document_members(self):
        """{member: value} of the contents and sums, as a histogram object of a document holds them."""
        cells = _plain_list(self._values) if self._cells is None else _plain_numbers(self._cells)
        members = {"fArray": cells}
        for key, value in self.sums.items():
            members[key] = _plain_number(value)
        return members

    def store_into(self, histogram):
        """Writes contents and sums into a histogram object of a document."""
        histogram.update(self.document_members())


def _plain_numbers(values):
    """Python numbers for JSON from an array: integers when every value is whole (counts), else floats."""
    numpy = _numpy()
    if numpy.all(numpy.mod(values, 1) == 0):
        return values.astype(numpy.int64).tolist()
    return values.astype(float).tolist()


def _plain_list(values):
    """The numbers of a list as _plain_numbers gives those of an array."""
    # A refresh does this for every cell of every histogram: map and set run in C.
    if set(map(type, values)) <= {int}:
        return values
    floats = [float(value) for value in values]
    if all(value.is_integer() for value in floats):
        return [int(value) for value in floats]
    return floats


def _plain_number(value):
    """One number as _plain_numbers gives it: an integer when it is whole."""
    if isinstance(value, numbers.Integral):
        return int(value)
    value = float(value)
    return int(value) if value.is_integer() else value


def is_histogram_object(item):
    return isinstance(item, dict) and str(item.get("_typename", "")).startswith(("TH1", "TH2"))


def histogram_objects(document, objects=None):
    """The reducer's histogram objects of a canvas document (overlays left out), in order.

    objects: the document's objects (document_objects), when they are at hand.
    """
    objects = document_objects(document) if objects is None else objects
    return [item for item in objects
            if is_histogram_object(item) and not str(item.get("fName", "")).endswith(OVERLAY_SUFFIX)]


def canvas_histograms(document, objects=None):
    """The reducer's histograms of a canvas document, in drawing order; raises ValueError."""
    try:
        return [Histogram.from_document(item) for item in histogram_objects(document, objects)]
    except (KeyError, TypeError) as error:
        raise ValueError(f"a histogram lacks its axes or contents ({error})") from error
