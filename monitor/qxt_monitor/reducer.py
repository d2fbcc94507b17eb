"""The reducer as the framework's driver uses it: birth, process per spill, death.

The extension module is imported lazily so that `qxt-monitor generate` works without a build.
"""

import json

DEFAULT_DATACARDS = {
    "QXTnumberOfBars": 60,            # bars per plane: the bar is the channel modulo this
    "reduce_plot_refresh_rate": 5,    # repaint every 5th physics spill
    "QXTchargeThreshold": 10,         # ADC; planes above it enter the depth profile
    "QXTdensityCut": 0.5,             # plane density at or above it counts as a mother
    "QXTchi2Cut": 9,                  # log10(1 + 9) = 1 on the chi2 axis
    "root_batch_mode": 1,
}

# A record the reducer skips (it is not a physics spill): it changes nothing, and its answer
# shows the canvases before any refresh.
_PROBE_SPILL = {"daq_event_type": "qxt_monitor_probe", "run_number": 0, "spill_number": 0,
                "recon_events": []}


def load_datacards(path=None):
    """The defaults, overridden key by key by a JSON file; raises OSError or ValueError."""
    datacards = dict(DEFAULT_DATACARDS)
    if path is not None:
        with open(path, "rb") as stream:
            overrides = json.load(stream)
        if not isinstance(overrides, dict):
            raise ValueError(f"{path}: datacards must be a JSON object")
        datacards.update(overrides)
    return datacards


class ImageView:
    """The parts of a returned ZOLT::ImageData proxy that the monitor uses."""

    def __init__(self, image_data):
        self._data = image_data          # keeps the copy (and its wrappers) alive
        self._image = image_data.GetImage()
        self._wrappers = list(self._image.GetCanvasWrappers())

    @property
    def run_number(self):
        return int(self._image.GetRunNumber())

    @property
    def spill_number(self):
        return int(self._image.GetSpillNumber())

    def canvases(self):
        """(identifier, canvas) pairs in the reducer's order."""
        return [(str(w.GetIdentifier()), w.GetCanvas()) for w in self._wrappers]

    def descriptions(self):
        return [{"identifier": str(w.GetIdentifier()), "description": str(w.GetDescription()),
                 "title": str(w.GetCanvas().GetTitle())} for w in self._wrappers]

    def update_count(self):
        """How often the canvases were repainted: all of them are at every refresh."""
        return max((int(c.GetUpdateCount()) for _, c in self.canvases()), default=0)


class Reducer:
    """One ReduceCppQXTPlot for one run."""

    def __init__(self, datacards):
        import _ReduceCppQXTPlot  # pylint: disable=import-outside-toplevel
        self._reducer = _ReduceCppQXTPlot.ReduceCppQXTPlot()
        self._reducer.birth(json.dumps(datacards, sort_keys=True))
        self.initial_image = self._probe()

    def _probe(self):
        return ImageView(self._reducer.process(json.dumps(_PROBE_SPILL).encode()))

    def process(self, line):
        """Processes one spill given as JSON bytes; raises what the module raises (RuntimeError)."""
        return ImageView(self._reducer.process(line))

    def death(self):
        self._reducer.death()
