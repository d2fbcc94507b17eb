"""Histograms as the canvas documents carry them.

A TH1 of nx bins has nx + 2 cells (the underflow, the bins, the overflow); a TH2 of nx by ny
bins has (nx + 2)(ny + 2) cells with x running fastest. A Histogram keeps them all in that
layout, so that it can be written into a canvas document unchanged apart from the contents.

The cells come as a document holds them (a list), as the reducer's histogram stores them
(an array.array of floats, read from the live histogram in one call) or as a numpy array.
`values` gives a list and `cells` numpy's array of floats, for the checks against a
reference. numpy is imported only when an array is asked for: a run without a reference
never needs it, and importing it (and tearing it down at the exit) costs a tenth of a second
or more.

A histogram read from the reducer's own (live, or from its canvas file) is `as_written`: put
into a document it gives the numbers its canvas file holds, read back as a JSON reader reads
them (read_back). Any other (a difference, a scaled reference) gives plain numbers: integers
where they are whole.
"""

import array
import numbers
import operator
import struct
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
    """One histogram of a canvas: its name, axes and cell contents.

    cells: a list of numbers (as a document holds them), an array.array (as the reducer
    stores them) or a numpy array. sums: {member of SUM_MEMBERS: value}.
    """

    def __init__(self, name, x_axis, y_axis, cells, sums, as_written=False):
        self.name = name
        self.x_axis = x_axis
        self.y_axis = y_axis            # None for a one-dimensional histogram
        self._stored = cells if isinstance(cells, array.array) else None
        self._values = cells if isinstance(cells, list) else None
        self._cells = None
        if self._values is None and self._stored is None:
            self._cells = _numpy().asarray(cells, dtype=float)
        self.sums = dict(sums)          # the SUM_MEMBERS the document has
        self.as_written = as_written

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
        made = cls(name, x_axis, y_axis, cells, {key: histogram[key] for key in SUM_MEMBERS if key in histogram},
                   as_written=True)
        if len(made.values) != made.cell_count():
            raise ValueError(f"histogram {made.name}: {len(made.values)} cells for "
                             f"{made.cell_count()} expected")
        return made

    @property
    def values(self):
        """The cells as a list."""
        if self._values is None:
            self._values = (self._stored if self._stored is not None else self._cells).tolist()
        return self._values

    @property
    def cells(self):
        """The cells as a numpy array of floats."""
        if self._cells is None:
            numpy = _numpy()
            if self._stored is not None:
                self._cells = numpy.frombuffer(self._stored, dtype=self._stored.typecode).astype(float)
            else:
                self._cells = numpy.asarray(self._values, dtype=float)
        return self._cells

    def _has_array(self):
        """True when numpy's array is at hand (or numpy is, and the cells are stored)."""
        return self._cells is not None or (self._values is None and _numpy_loaded())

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
        return float(self.cells.sum() if self._has_array() else sum(self.values))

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
        rows = [row for row, y in enumerate(self.y_axis.centres(), start=1) if take_y(y)]
        width = self.x_axis.nbins + 2
        values = self._stored if self._stored is not None else self.values
        if columns and columns[-1] - columns[0] == len(columns) - 1:
            # A band of columns, as the cuts give: each row's part is one slice.
            first, end = columns[0], columns[-1] + 1
            return sum(sum(values[row * width + first:row * width + end]) for row in rows)
        return sum(values[row * width + column] for row in rows for column in columns)

    def minus(self, earlier):
        """The histogram of what was filled since `earlier`, a snapshot of the same one."""
        if not self.same_binning(earlier):
            raise ValueError(f"histogram {self.name}: the binning changed between snapshots")
        sums = {key: value - earlier.sums.get(key, 0) for key, value in self.sums.items()}
        if self._has_array() or earlier._has_array():   # pylint: disable=protected-access
            cells = self.cells - earlier.cells
        else:
            cells = list(map(operator.sub, self.values, earlier.values))
        return Histogram(self.name, self.x_axis, self.y_axis, cells, sums)

    def scaled(self, factor):
        sums = {key: value * factor for key, value in self.sums.items()}
        return Histogram(self.name, self.x_axis, self.y_axis, self.cells * factor, sums)

    def written_sum(self, key):
        """A sum as the histogram's document holds it (see document_members); 0 when absent."""
        value = self.sums.get(key, 0)
        return read_back(value) if self.as_written and self._stored is not None else value

    def document_members(self):
        """{member: value} of the contents and sums, as a histogram object of a document holds
        them: as its canvas file has them when it is as_written, else as plain numbers."""
        if self.as_written:
            if self._stored is not None:
                return {"fArray": read_back_floats(self._stored),
                        **{key: read_back(value) for key, value in self.sums.items()}}
            return {"fArray": self.values, **self.sums}
        cells = _plain_numbers(self._cells) if self._has_array() else _plain_list(self.values)
        members = {"fArray": cells}
        for key, value in self.sums.items():
            members[key] = _plain_number(value)
        return members

    def store_into(self, histogram):
        """Writes contents and sums into a histogram object of a document."""
        histogram.update(self.document_members())


def _numpy_loaded():
    import sys  # pylint: disable=import-outside-toplevel
    return "numpy" in sys.modules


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


def read_back(value):
    """A double as a JSON reader gets it back from the shortest text that round-trips it, as
    the reducer's canvas writer writes it (C++'s to_chars): a whole number comes back as an
    integer when that text has neither a point nor an exponent, that is when its digits are
    no longer than its scientific form ("100000" is written "1e+05", and read as a float)."""
    value = float(value)
    if not value.is_integer():
        return value
    written = repr(abs(value))
    if "e" in written:
        mantissa, _, exponent = written.partition("e")
        significant, exponent = mantissa.replace(".", ""), int(exponent)
    else:
        whole = written.partition(".")[0]
        significant, exponent = whole.rstrip("0") or "0", len(whole) - 1
    scientific = len(significant) + (len(significant) > 1) + 2 + max(2, len(str(abs(exponent))))
    fixed = len(str(int(abs(value))))
    return int(value) if fixed <= scientific else value


def read_back_floats(cells):
    """The numbers a JSON reader gets back from float cells (an array.array of 'f') as the
    reducer's canvas writer writes them: each with the fewest digits that give the float."""
    values = cells.tolist()
    # Counts below 100000 are written as they are, and they are nearly all a run has.
    if all(map(float.is_integer, values)) and max(values, default=0.0) < 1e5 and min(values, default=0.0) > -1e5:
        return list(map(int, values))
    return [_read_back_float(value) for value in values]


def _read_back_float(value):
    if value.is_integer() and abs(value) < 2**24:
        return read_back(value)
    # The shortest decimal that rounds to the same float (single precision).
    packed = struct.pack("f", value)
    for digits in range(1, 10):
        text = f"{value:.{digits}g}"
        if struct.pack("f", float(text)) == packed:
            break
    return read_back(float(text)) if float(text).is_integer() else float(text)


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
