"""Texts nested deeper than the parser's limit, through every entry point that parses one.

The tree builder used to recurse once per level without limit: '[' * 100000 killed the
interpreter with SIGSEGV in the optimised build, and simdjson's own assertion aborted the
sanitizer build from 1025 levels. Now 1024 levels parse in every build and a deeper text
fails like any text that does not parse.
"""
import json

import pytest

from conftest import CARDS

LIMIT = 1024
TOO_DEEP = ("JsonWrapper::StringToJson: Failed to parse Json: The JSON document was too deep "
            "(too many nested objects and arrays) at byte ")


def nested(levels):
    return "[" * levels + "]" * levels


# Objects whose member "extra" holds the nested arrays: the object is level 1.
CARDS_PREFIX = json.dumps(CARDS)[:-1] + ', "extra": '
SPILL_PREFIX = '{"daq_event_type": "calibration_event", "extra": '


def datacards_holding(levels):
    """Datacards that parse into a good configuration plus one deeply nested extra card."""
    return CARDS_PREFIX + nested(levels - 1) + "}"


def spill_holding(levels):
    """A spill the reducer skips, once it parses."""
    return SPILL_PREFIX + nested(levels - 1) + "}"


ENTRY_POINTS = {
    "process(str)": (lambda env, levels: env["reducer"].process(spill_holding(levels)),
                     RuntimeError),
    "process(bytes)": (lambda env, levels: env["reducer"].process(spill_holding(levels).encode()),
                       RuntimeError),
    "birth": (lambda env, levels: env["module"].ReduceCppQXTPlot().birth(datacards_holding(levels)),
              ValueError),
    "ROOT.ZOLT.JsonCapsule": (lambda env, levels: env["ROOT"].ZOLT.JsonCapsule(spill_holding(levels)),
                              RuntimeError),
}


@pytest.fixture
def env(module, ROOT, reducer):
    return {"module": module, "ROOT": ROOT, "reducer": reducer}


@pytest.mark.parametrize("entry", list(ENTRY_POINTS))
def test_nesting_at_the_limit_parses(env, entry):
    call, _ = ENTRY_POINTS[entry]
    call(env, LIMIT)


@pytest.mark.parametrize("levels", [LIMIT + 1, 30000, 100000], ids=["1025", "30000", "100000"])
@pytest.mark.parametrize("entry", list(ENTRY_POINTS))
def test_nesting_beyond_the_limit_fails_like_a_bad_text(env, entry, levels):
    call, error = ENTRY_POINTS[entry]
    with pytest.raises(error) as raised:
        call(env, levels)
    # Level LIMIT + 1 is the LIMIT-th array, whatever the total depth.
    prefix = CARDS_PREFIX if entry == "birth" else SPILL_PREFIX
    assert str(raised.value) == TOO_DEEP + str(len(prefix) + LIMIT - 1)
    env["reducer"].process({"daq_event_type": "physics_event", "recon_events": []})
