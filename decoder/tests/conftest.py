"""Fixtures of the decoder's Python tests: the module, its test hooks, a reducer."""
import json
import os
import sys
from pathlib import Path

import pytest

SOURCE_DIR = Path(os.environ.get("QXT_SOURCE_DIR", Path(__file__).resolve().parents[2]))
sys.path.insert(0, str(SOURCE_DIR / "monitor"))

DATACARDS = {"QXTnumberOfBars": 60, "reduce_plot_refresh_rate": 5, "QXTchargeThreshold": 10,
             "QXTdensityCut": 0.5, "QXTchi2Cut": 9, "root_batch_mode": 1}


@pytest.fixture(scope="session")
def qxt_decode():
    import qxt_decode as module  # pylint: disable=import-outside-toplevel
    return module


@pytest.fixture(scope="session")
def hooks():
    import _qxt_decode_testing as module  # pylint: disable=import-outside-toplevel
    return module


@pytest.fixture(scope="session")
def ROOT():  # pylint: disable=invalid-name
    import ROOT as module  # pylint: disable=import-outside-toplevel
    return module


@pytest.fixture(scope="session")
def reducer():
    import _ReduceCppQXTPlot  # pylint: disable=import-outside-toplevel
    r = _ReduceCppQXTPlot.ReduceCppQXTPlot()
    r.birth(json.dumps(DATACARDS))
    return r


def outcome(decode, text):
    """("data", dump) or ("error", type name, message) of decode(text)."""
    try:
        return ("data", decode(text))
    except Exception as error:  # pylint: disable=broad-except
        return ("error", type(error).__name__, str(error))
