"""A run's spill blocks: what each stretch of its spills added to every histogram.

A run that is later taken as a reference lends its spill-to-spill spread to the checks
(spread.py): how much its histograms' shapes moved from one block of spills to the next. The
run keeps the cells of the reducer's histograms at its start and at every refresh,
and at its end writes them to `spill_blocks.json.gz` in its output folder, a gzip-compressed
JSON object:

    {"format": "qxt-spill-blocks", "version": 1,
     "physics_spills": [0, S1, S2, ...],              # physics spills processed at each moment
     "histograms": {NAME: {"x": [NBINS, LOW, HIGH], "y": [NBINS, LOW, HIGH] or null,
                           "cumulative": [[C0, C1, ...], ...]}}}   # its cells at each moment

A row holds the histogram's cells at one moment in the layout of the canvas JSON's fArray
(under- and overflow included); the first moment is the run's start (empty histograms), the
last its end, so the last row is its final contents. Block k is what came between moments
k and k + 1: 5 physics spills with the default datacards. A run with more than MAX_BLOCKS
refreshes keeps every other moment, so its blocks grow longer instead of more numerous. A
moment is kept as whole numbers, four bytes a cell (a run keeps at most about 8 MB of them).

A reference folder without the file (made by an older monitor) still serves: the checks
that need the spread say that they cannot be made (quality/checks.py).
"""

import json
import zlib
from array import array
from pathlib import Path

SPILL_BLOCKS_FILE = "spill_blocks.json.gz"
FORMAT = "qxt-spill-blocks"
VERSION = 1
MAX_BLOCKS = 256
# A reference's file is read only up to these sizes (a 1000-spill run writes about 1 MiB).
MAX_FILE_BYTES = 64 * 1024 * 1024
MAX_TEXT_BYTES = 1024 * 1024 * 1024


class SpillBlocksError(ValueError):
    """A spill blocks file that cannot be used."""


class SpillBlockRecorder:
    """The cell arrays of a run at its start and refreshes, thinned to at most MAX_BLOCKS blocks."""

    def __init__(self, max_blocks=MAX_BLOCKS):
        self.max_blocks = max_blocks
        self._moments = []          # (physics spills, {name: cell array}) in order
        self._final = {}            # {name: Histogram} of the last moment, for the binning

    def add(self, physics_spills, histograms):
        """Keeps the cells of a moment's histograms ({canvas identifier: [Histogram]})."""
        final = {histogram.name: histogram for listed in histograms.values() for histogram in listed}
        # Whole numbers of entries: four bytes a cell keep 257 moments of a run small, and a
        # run without a reference needs no numpy for them.
        arrays = {name: array("i", map(round, histogram.values)) for name, histogram in final.items()}
        self._final = final
        if self._moments and self._moments[-1][0] == physics_spills:
            self._moments[-1] = (physics_spills, arrays)
            return
        self._moments.append((physics_spills, arrays))
        if len(self._moments) > self.max_blocks + 1:
            # Every other inner moment goes: neighbouring blocks merge, the ends stay.
            self._moments = self._moments[:-1:2] + self._moments[-1:]

    def to_bytes(self):
        """The spill blocks file's bytes, compressed piece by piece (no copy of the whole text)."""
        spills = [physics_spills for physics_spills, _ in self._moments]
        packer = zlib.compressobj(1, zlib.DEFLATED, 16 + zlib.MAX_WBITS)      # a gzip stream
        out = [packer.compress(f'{{"format":"{FORMAT}","version":{VERSION},'
                               f'"physics_spills":{json.dumps(spills)},"histograms":{{'.encode())]
        first = True
        for name, histogram in self._final.items():
            rows = [arrays[name] for _, arrays in self._moments if name in arrays]
            if len(rows) != len(self._moments):
                continue
            y_axis = json.dumps(_axis(histogram.y_axis)) if histogram.y_axis else "null"
            out.append(packer.compress(f'{"" if first else ","}{json.dumps(name)}:{{"x":'
                                       f'{json.dumps(_axis(histogram.x_axis))},"y":{y_axis},"cumulative":['.encode()))
            for index, row in enumerate(rows):
                text = json.dumps(row.tolist(), separators=(",", ":"))
                out.append(packer.compress((text if index == 0 else "," + text).encode()))
            out.append(packer.compress(b"]}"))
            first = False
        out.append(packer.compress(b"}}"))
        out.append(packer.flush())
        return b"".join(out)


def _axis(axis):
    return [axis.nbins, axis.low, axis.high]


class SpillBlocks:
    """The spill blocks of a finished run, as read from its file."""

    def __init__(self, physics_spills, histograms):
        self.moments = list(physics_spills)
        self._histograms = histograms      # {name: {"x", "y", "cumulative"}}

    @property
    def physics_spills(self):
        """The physics spills of each block."""
        return [later - earlier for earlier, later in zip(self.moments, self.moments[1:])]

    @property
    def count(self):
        return max(len(self.moments) - 1, 0)

    def names(self):
        return list(self._histograms)

    def blocks(self, name):
        """The (blocks, cells) numpy array of what each block added to a histogram, or None."""
        entry = self._histograms.get(name)
        if entry is None:
            return None
        import numpy  # pylint: disable=import-outside-toplevel
        return numpy.diff(numpy.asarray(entry["cumulative"], dtype=float), axis=0)

    def matches(self, histogram):
        """True when the blocks of this histogram have its binning and add up to its cells."""
        entry = self._histograms.get(histogram.name)
        if entry is None or entry["x"] != _axis(histogram.x_axis):
            return False
        if entry["y"] != (_axis(histogram.y_axis) if histogram.y_axis else None):
            return False
        import numpy  # pylint: disable=import-outside-toplevel
        cumulative = numpy.asarray(entry["cumulative"], dtype=float)
        if cumulative.shape[1] != histogram.cell_count():
            return False
        return bool(numpy.array_equal(cumulative[-1] - cumulative[0], histogram.cells))

    @classmethod
    def from_bytes(cls, data):
        """Reads the file's bytes; raises SpillBlocksError saying what is wrong."""
        try:
            document = json.loads(_bounded_gunzip(data))
        except (OSError, EOFError, zlib.error, UnicodeDecodeError, ValueError) as error:
            raise SpillBlocksError(f"not a spill blocks file ({error})") from error
        if not isinstance(document, dict) or document.get("format") != FORMAT:
            raise SpillBlocksError("not a spill blocks file")
        if document.get("version") != VERSION:
            raise SpillBlocksError(f"version {document.get('version')!r} (this monitor reads {VERSION})")
        moments = document.get("physics_spills")
        histograms = document.get("histograms")
        if not isinstance(moments, list) or not isinstance(histograms, dict):
            raise SpillBlocksError("its physics_spills or histograms are missing")
        if not all(isinstance(value, int) and not isinstance(value, bool) for value in moments):
            raise SpillBlocksError("its physics_spills are not all whole numbers")
        if any(later < earlier for earlier, later in zip(moments, moments[1:])):
            raise SpillBlocksError("its physics_spills go back")
        for name, entry in histograms.items():
            _check_entry(name, entry, len(moments))
        return cls(moments, histograms)

    @classmethod
    def load(cls, path):
        """Reads a spill blocks file: None when there is none; raises SpillBlocksError."""
        path = Path(path)
        if not path.exists():
            return None
        if not path.is_file():
            raise SpillBlocksError(f"{path} is not a regular file")
        if path.stat().st_size > MAX_FILE_BYTES:
            raise SpillBlocksError(f"{path} is larger than {MAX_FILE_BYTES // (1024 * 1024)} MiB")
        try:
            data = path.read_bytes()
        except OSError as error:
            raise SpillBlocksError(f"cannot read {path}: {error.strerror or error}") from error
        try:
            return cls.from_bytes(data)
        except SpillBlocksError as error:
            raise SpillBlocksError(f"{path}: {error}") from None


def _bounded_gunzip(data):
    inflater = zlib.decompressobj(wbits=16 + zlib.MAX_WBITS)
    text = inflater.decompress(data, MAX_TEXT_BYTES)
    if inflater.unconsumed_tail:
        raise ValueError(f"it unpacks to more than {MAX_TEXT_BYTES // (1024 * 1024)} MiB")
    if not inflater.eof:
        raise EOFError("it ends before its end")
    return text.decode("utf-8")


def _check_entry(name, entry, count):
    if not isinstance(entry, dict) or not isinstance(entry.get("cumulative"), list):
        raise SpillBlocksError(f"histogram {name!r} has no cumulative cells")
    rows = entry["cumulative"]
    if len(rows) != count:
        raise SpillBlocksError(f"histogram {name!r} has {len(rows)} moments, not {count}")
    widths = {len(row) if isinstance(row, list) else -1 for row in rows}
    if len(widths) > 1 or -1 in widths:
        raise SpillBlocksError(f"histogram {name!r} has moments of different sizes")
    for row in rows:
        if not all(isinstance(value, (int, float)) and not isinstance(value, bool) for value in row):
            raise SpillBlocksError(f"histogram {name!r} has a cell that is not a number")
