import ctypes
import gc
import json

import pytest

import ROOT
import qxt_decode

PARTICLE = {
    "plane_hits": [
        {"plane": 3, "orientation": 0, "charge": 12.5, "bar_hits": [{"channel": 125, "signal": 1}, {"channel": 126, "signal": 4}]},
        {"plane": 4, "orientation": 1, "charge": 7.25, "bar_hits": []},
    ],
    "space_points": [{"x": 0, "y": 0, "z": 0}, {"x": 1, "y": 2, "z": 3}],
    "track": {"origin": {"x": 1.5, "y": -2, "z": 0}, "chi2": 0.4, "range": 350},
    "plane_density": 0.93,
    "total_charge_ma": 1200,
    "total_charge_sa": 900,
    "charge_ratio_ma": 0.8,
    "charge_ratio_sa": 0.7,
}

SPILL = {
    "daq_event_type": "physics_event",
    "run_number": 1234,
    "spill_number": 7,
    "recon_events": [{"qxt_event": {"mother": PARTICLE, "daughter": None}}, {}],
}


@pytest.fixture
def spill_text():
    return json.dumps(SPILL)


@pytest.fixture
def data(spill_text):
    return qxt_decode.spill_from_json(spill_text)


@pytest.fixture
def collect():
    """Runs the garbage collector, so that dropped proxies are really gone."""
    def run():
        gc.collect()
    return run


def capsule_name(capsule):
    get_name = ctypes.pythonapi.PyCapsule_GetName
    get_name.restype = ctypes.c_char_p
    get_name.argtypes = [ctypes.py_object]
    return get_name(capsule).decode()
