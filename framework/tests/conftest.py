"""Fixtures shared by the tests of the Python face of the reducer."""
import json

import pytest

CARDS = {
    "QXTnumberOfBars": 60,
    "reduce_plot_refresh_rate": 1,
    "QXTchargeThreshold": 10,
    "QXTdensityCut": 0.5,
    "QXTchi2Cut": 9,
    "root_batch_mode": 1,
}


def particle(range_mm=350.0, chi2=0.4, density=0.93, plane=3, channel=125):
    return {
        "plane_hits": [{"plane": plane, "orientation": 0, "charge": 12.5,
                        "bar_hits": [{"channel": channel, "signal": 1}]}],
        "space_points": [{"x": 0, "y": 0, "z": 0}],
        "track": {"origin": {"x": 1.5, "y": -2, "z": 0}, "chi2": chi2, "range": range_mm},
        "plane_density": density,
        "total_charge_ma": 1200, "total_charge_sa": 900,
        "charge_ratio_ma": 0.8, "charge_ratio_sa": 0.7,
    }


def data_proxy(text):
    """A ROOT.ZOLT.Data proxy of a spill's JSON text, as the monitor makes them."""
    import qxt_decode  # pylint: disable=import-outside-toplevel
    return qxt_decode.spill_from_json(text)


def spill(run=1234, number=7, daq_event_type="physics_event", events=None):
    if events is None:
        events = [{"qxt_event": {"mother": particle(), "daughter": particle(range_mm=60)}}, {}]
    return {"daq_event_type": daq_event_type, "run_number": run, "spill_number": number,
            "recon_events": events}


@pytest.fixture(scope="session")
def module():
    import _ReduceCppQXTPlot
    return _ReduceCppQXTPlot


@pytest.fixture(scope="session")
def ROOT():
    import ROOT as root
    return root


@pytest.fixture
def cards():
    return json.dumps(CARDS)


@pytest.fixture
def reducer(module, cards):
    r = module.ReduceCppQXTPlot()
    r.birth(cards)
    return r


def canvases(image_data):
    return [w.GetCanvas() for w in image_data.GetImage().GetCanvasWrappers()]


def histogram(image_data, canvas_index, name):
    for obj in canvases(image_data)[canvas_index].GetListOfPrimitives():
        if obj.GetName() == name:
            return obj
    raise KeyError(name)
