"""The reducer as the framework's driver uses it: birth, process per spill, death.

The extension modules are imported lazily so that `qxt-monitor generate` works without a build.
"""

import json

from qxt_monitor.input_files import UnreadableJson, parse_json, read_regular_file

DEFAULT_DATACARDS = {
    "QXTnumberOfBars": 60,            # bars per plane: the bar is the channel modulo this
    "reduce_plot_refresh_rate": 5,    # repaint every 5th physics spill
    "QXTchargeThreshold": 10,         # ADC; planes above it enter the depth profile
    "QXTdensityCut": 0.5,             # plane density at or above it counts as a mother
    "QXTchi2Cut": 9,                  # log10(1 + 9) = 1 on the chi2 axis
    "root_batch_mode": 1,
}

PHYSICS_EVENT = "physics_event"

# A record the reducer skips (it is not a physics spill): it changes nothing, and its answer
# shows the canvases before any refresh.
_PROBE_SPILL = {"daq_event_type": "qxt_monitor_probe", "run_number": 0, "spill_number": 0,
                "recon_events": []}


class DatacardsError(ValueError):
    """A datacards file that cannot be read or is not a JSON object."""


def load_datacards(path=None):
    """The defaults, overridden key by key by a JSON file; raises DatacardsError."""
    datacards = dict(DEFAULT_DATACARDS)
    if path is not None:
        datacards.update(_read_datacards_file(path))
    return datacards


def _read_datacards_file(path):
    try:
        raw = read_regular_file(path)
    except OSError as error:
        raise DatacardsError(f"cannot read the datacards {path}: {error.strerror or error}") from error
    try:
        text = raw.decode("utf-8-sig")
    except UnicodeDecodeError as error:
        line = raw.count(b"\n", 0, error.start) + 1
        raise DatacardsError(f"{path}, line {line}: the datacards are not UTF-8 text") from error
    try:
        overrides = parse_json(text)
    except json.JSONDecodeError as error:
        raise DatacardsError(f"{path}, line {error.lineno}, column {error.colno}: "
                             f"the datacards do not parse: {error.msg}") from error
    except UnreadableJson as error:
        raise DatacardsError(f"{path}: the datacards do not parse: {error}") from error
    if not isinstance(overrides, dict):
        raise DatacardsError(f"{path}: datacards must be a JSON object")
    return overrides


class ImageView:
    """The parts of a returned ZOLT::ImageData proxy that the monitor uses.

    The reducer returns one for every spill; what the monitor reads of most of them is the
    spill number, so the rest is read when first asked for.
    """

    def __init__(self, image_data):
        self._data = image_data          # keeps the copy (and its wrappers) alive
        self._image = image_data.GetImage()
        self._wrapper_list = None

    @property
    def _wrappers(self):
        if self._wrapper_list is None:
            self._wrapper_list = list(self._image.GetCanvasWrappers())
        return self._wrapper_list

    @property
    def run_number(self):
        return int(self._image.GetRunNumber())

    @property
    def spill_number(self):
        return int(self._image.GetSpillNumber())

    def canvases(self):
        """(identifier, canvas) pairs in the reducer's order."""
        return [(str(w.GetIdentifier()), w.GetCanvas()) for w in self._wrappers]

    def canvas_texts(self):
        """(identifier, JSROOT JSON text) pairs in the reducer's order: each canvas as
        SaveAs(".json") would write it, made in memory."""
        import ROOT  # pylint: disable=import-outside-toplevel
        to_json = ROOT.TBufferJSON.ConvertToJSON
        return [(identifier, str(to_json(canvas))) for identifier, canvas in self.canvases()]

    def identifiers(self):
        return [str(w.GetIdentifier()) for w in self._wrappers]

    def descriptions(self):
        return [{"identifier": str(w.GetIdentifier()), "description": str(w.GetDescription()),
                 "title": str(w.GetCanvas().GetTitle())} for w in self._wrappers]

    def first_canvas(self):
        """The first canvas, or None: the wrappers of every image refer to the same live ones."""
        return self._wrappers[0].GetCanvas() if self._wrappers else None


def with_event_type(data):
    """(the Data proxy, its spill's DAQ event type or None when it has no spill): the event
    type is the one the reducer itself reads."""
    spill = data.GetSpill()
    return data, (str(spill.GetDaqEventType()) if spill else None)


class Reducer:
    """One ReduceCppQXTPlot for one run."""

    def __init__(self, datacards):
        import _ReduceCppQXTPlot  # pylint: disable=import-outside-toplevel
        self.datacards = dict(datacards)       # in effect: what status.json records
        self._reducer = _ReduceCppQXTPlot.ReduceCppQXTPlot()
        self._reducer.birth(json.dumps(datacards, sort_keys=True))
        self.initial_image = self._probe()
        # The canvases are the reducer's own, alive for the whole run: one tells of them all.
        self._repainted = self.initial_image.first_canvas()

    def _probe(self):
        return ImageView(self._reducer.process(json.dumps(_PROBE_SPILL).encode()))

    def process(self, spill):
        """Processes one spill (a Data proxy or JSON bytes); raises what the module raises."""
        return ImageView(self._reducer.process(spill))

    def repaint_count(self):
        """How often the reducer repainted its canvases: it repaints all of them at every refresh."""
        return int(self._repainted.GetUpdateCount()) if self._repainted is not None else 0

    def death(self):
        self._reducer.death()
