"""A run's spill blocks: what each stretch of its spills added to every histogram.

A run that is later taken as a reference lends its spill-to-spill spread to the checks
(spread.py): how much its histograms' shapes moved from one block of spills to the next. The
run keeps the reducer's canvas texts of its refreshes as they come, and at its end writes
the blocks to `spill_blocks.json.gz` in its output folder: a gzip-compressed JSON object

    {"format": "qxt-spill-blocks", "version": 1,
     "physics_spills": [S1, S2, ...],                   # physics spills in each block, in order
     "histograms": {NAME: {"x": [NBINS, LOW, HIGH], "y": [NBINS, LOW, HIGH] or null,
                           "blocks": [[C0, C1, ...], ...]}}}   # one row of cells per block

where a row holds a block's cell contents in the layout of the canvas JSON's fArray (under-
and overflow included), and the rows of a histogram add up to its final contents. A block is
the spills between two refreshes (5 physics spills with the default datacards); a run with
more than MAX_BLOCKS refreshes keeps every other boundary, so its blocks grow longer instead
of more numerous. Keeping the texts costs a refresh nothing (they are made for the canvas
files anyway), and the few megabytes they take are bounded by MAX_BLOCKS.

A reference folder without the file (made by an older monitor) still serves: the checks
that need the spread say that they cannot be made (quality/checks.py).
"""

import gzip
import json
import operator
import zlib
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
    """The canvas texts of a run at its refreshes, thinned to at most MAX_BLOCKS blocks."""

    def __init__(self, max_blocks=MAX_BLOCKS):
        self.max_blocks = max_blocks
        self._boundaries = []          # (physics spills, canvas texts) in order

    def add(self, physics_spills, texts):
        """Keeps the canvas texts, (identifier, JSON text) pairs, of a moment of the run."""
        if self._boundaries and self._boundaries[-1][0] == physics_spills:
            self._boundaries[-1] = (physics_spills, texts)
            return
        self._boundaries.append((physics_spills, texts))
        if len(self._boundaries) > self.max_blocks + 1:
            # Every other inner boundary goes: neighbouring blocks merge, the ends stay.
            self._boundaries = self._boundaries[:-1:2] + self._boundaries[-1:]

    def to_bytes(self):
        """The spill blocks file's bytes."""
        # Imported here: the texts are parsed only once, at the end of the run.
        from qxt_monitor.canvas.canvas_set import CanvasSet  # pylint: disable=import-outside-toplevel
        moments = [(spills, CanvasSet.from_texts(texts).by_name()) for spills, texts in self._boundaries]
        histograms = {}
        spills = [later[0] - earlier[0] for earlier, later in zip(moments, moments[1:])]
        for name, last in (moments[-1][1] if moments else {}).items():
            rows = []
            for earlier, later in zip(moments, moments[1:]):
                before = earlier[1].get(name)
                now = later[1][name].values
                rows.append(list(map(operator.sub, now, before.values)) if before is not None else list(now))
            histograms[name] = {"x": _axis(last.x_axis), "y": _axis(last.y_axis) if last.y_axis else None,
                                "blocks": rows}
        document = {"format": FORMAT, "version": VERSION, "physics_spills": spills, "histograms": histograms}
        return gzip.compress(json.dumps(document, separators=(",", ":")).encode(), compresslevel=6, mtime=0)


def _axis(axis):
    return [axis.nbins, axis.low, axis.high]


class SpillBlocks:
    """The spill blocks of a finished run, as read from its file."""

    def __init__(self, physics_spills, histograms):
        self.physics_spills = list(physics_spills)
        self._histograms = histograms      # {name: {"x", "y", "blocks"}}

    @property
    def count(self):
        return len(self.physics_spills)

    def names(self):
        return list(self._histograms)

    def blocks(self, name):
        """The (blocks, cells) numpy array of a histogram, or None when it has none."""
        entry = self._histograms.get(name)
        if entry is None:
            return None
        import numpy  # pylint: disable=import-outside-toplevel
        return numpy.asarray(entry["blocks"], dtype=float).reshape(len(entry["blocks"]), -1)

    def matches(self, histogram):
        """True when the blocks of this histogram have its binning and add up to its cells."""
        entry = self._histograms.get(histogram.name)
        if entry is None or entry["x"] != _axis(histogram.x_axis):
            return False
        if entry["y"] != (_axis(histogram.y_axis) if histogram.y_axis else None):
            return False
        import numpy  # pylint: disable=import-outside-toplevel
        blocks = self.blocks(histogram.name)
        if blocks.shape[1] != histogram.cell_count():
            return False
        return bool(numpy.array_equal(blocks.sum(axis=0), histogram.cells))

    @classmethod
    def from_bytes(cls, data):
        """Reads the file's bytes; raises SpillBlocksError saying what is wrong."""
        try:
            text = _bounded_gunzip(data)
            document = json.loads(text)
        except (OSError, EOFError, zlib.error, UnicodeDecodeError, ValueError) as error:
            raise SpillBlocksError(f"not a spill blocks file ({error})") from error
        if not isinstance(document, dict) or document.get("format") != FORMAT:
            raise SpillBlocksError("not a spill blocks file")
        if document.get("version") != VERSION:
            raise SpillBlocksError(f"version {document.get('version')!r} (this monitor reads {VERSION})")
        spills = document.get("physics_spills")
        histograms = document.get("histograms")
        if not isinstance(spills, list) or not isinstance(histograms, dict):
            raise SpillBlocksError("its physics_spills or histograms are missing")
        for name, entry in histograms.items():
            _check_entry(name, entry, len(spills))
        return cls(spills, histograms)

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
    if not isinstance(entry, dict) or not isinstance(entry.get("blocks"), list):
        raise SpillBlocksError(f"histogram {name!r} has no blocks")
    blocks = entry["blocks"]
    if len(blocks) != count:
        raise SpillBlocksError(f"histogram {name!r} has {len(blocks)} blocks, not {count}")
    widths = {len(row) if isinstance(row, list) else -1 for row in blocks}
    if len(widths) > 1 or -1 in widths:
        raise SpillBlocksError(f"histogram {name!r} has blocks of different sizes")
    for row in blocks:
        if not all(isinstance(value, (int, float)) and not isinstance(value, bool) for value in row):
            raise SpillBlocksError(f"histogram {name!r} has a cell that is not a number")
