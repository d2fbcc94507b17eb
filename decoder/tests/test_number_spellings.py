"""Every spelling of a number is read at Python's own value of it, by every path that reads a text.

The paths: process(text) of a str and of bytes (PyObjectWrapper, JsonWrapper::StringToJson,
JsonCppSpillConverter), a "JsonCpp" capsule, a dict read by Python's json (the value then
travels as json.dumps writes it), qxt_decode.spill_from_json of a str and of bytes, its
DecodingPool, and the datacards at birth (QXTdensityCut, where the cut line is drawn).

A number member (a particle's plane_density) must hold float() of the token; an integer
spelling is an integer, as jsoncpp keeps it, so it holds float(int(token)) and "-0" is 0. An
integer member (spill_number) takes int() of an integer spelling and an integral float() of
any other, in the 32-bit range. What rounds beyond the largest double is refused by every
path alike, as simdjson refuses it; what is below half the smallest subnormal is a zero of its
sign.
"""
import json
import math
import re

import pytest

from conftest import DATACARDS
from number_spellings import GROUPS

def spelling_id(group, token):
    shown = token if len(token) <= 40 else f"{token[:12]}...{token[-8:]} ({len(token)} chars)"
    return f"{group}: {shown}"


SPELLINGS = [pytest.param(token, id=spelling_id(group, token))
             for group, tokens in GROUPS.items() for token in tokens]

INTEGER_SPELLING = re.compile(r"-?\d+\Z")
INT32 = range(-2 ** 31, 2 ** 31)


def python_double(token):
    """The double a number member holds, or None when the token must be refused."""
    if INTEGER_SPELLING.match(token):
        try:
            return float(int(token))
        except OverflowError:
            return None
    value = float(token)
    return value if math.isfinite(value) else None


def python_int(token):
    """The int an integer member holds, or None when the converter must refuse it."""
    if INTEGER_SPELLING.match(token):
        value = int(token)
    else:
        value = float(token)
        if not math.isfinite(value) or not value.is_integer():
            return None
        value = int(value)
    return value if value in INT32 else None


def same_double(a, b):
    return a == b and math.copysign(1, a) == math.copysign(1, b)


DOUBLE_SPILL = ('{"daq_event_type": "calibration_event", "recon_events": '
                '[{"qxt_event": {"mother": {"plane_density": %s}}}]}')
INTEGER_SPILL = '{"daq_event_type": "calibration_event", "spill_number": %s}'


def read_double(dump):
    return float.fromhex(re.search(r"mother plane_density=(\S+)", dump).group(1))


def read_int(dump):
    return int(re.search(r"spill_number=(-?\d+)", dump).group(1))


@pytest.fixture(scope="module")
def paths(qxt_decode, hooks, ROOT):
    """name: text -> dump of the Data that path makes of it; each raises what the path raises."""
    pool = qxt_decode.DecodingPool(2)
    yield {
        "process(str)": hooks.chain_dump,
        "process(bytes)": lambda text: hooks.chain_dump(text.encode()),
        "capsule": lambda text: hooks.chain_dump(ROOT.ZOLT.JsonCapsule(text)),
        "spill_from_json(str)": lambda text: hooks.proxy_dump(qxt_decode.spill_from_json(text)),
        "spill_from_json(bytes)":
            lambda text: hooks.proxy_dump(qxt_decode.spill_from_json(text.encode())),
        "DecodingPool": lambda text: hooks.proxy_dump(pool.take(pool.submit(text))),
    }
    pool.close()


def outcomes(paths, text, read):
    """{path: ("value", v) or ("error", message)} of every path on text."""
    found = {}
    for name, dump in paths.items():
        try:
            found[name] = ("value", read(dump(text)))
        except RuntimeError as error:
            found[name] = ("error", str(error))
    return found


def check_every_path(paths, text, read, expected, same):
    found = outcomes(paths, text, read)
    if expected is None:
        errors = {outcome for outcome in found.values()}
        assert len(errors) == 1 and next(iter(errors))[0] == "error", found
        return next(iter(errors))[1]
    wrong = {name: outcome for name, outcome in found.items()
             if outcome[0] != "value" or not same(outcome[1], expected)}
    assert not wrong, f"expected {expected!r}"
    return None


@pytest.mark.parametrize("token", SPELLINGS)
def test_a_number_member_holds_pythons_float(paths, hooks, token):
    expected = python_double(token)
    text = DOUBLE_SPILL % token
    error = check_every_path(paths, text, read_double, expected, same_double)
    if expected is None:
        assert "Problem while parsing a number" in error
    # A dict holds the number as Python's json read it, and is written back by json.dumps.
    value = json.loads(text)
    if expected is None:
        with pytest.raises(RuntimeError):
            hooks.chain_dump(value)
    else:
        assert same_double(read_double(hooks.chain_dump(value)), expected)


@pytest.mark.parametrize("token", SPELLINGS)
def test_an_integer_member_holds_pythons_int(paths, token):
    expected = python_int(token)
    error = check_every_path(paths, INTEGER_SPILL % token, read_int, expected, int.__eq__)
    if expected is None:
        assert ("Problem while parsing a number" if python_double(token) is None
                else "spill_number: expected an integer") in error


@pytest.fixture(scope="module")
def cut_reducer():
    import _ReduceCppQXTPlot  # pylint: disable=import-outside-toplevel
    return _ReduceCppQXTPlot.ReduceCppQXTPlot()


def drawn_density_cut(reducer, token):
    """Where birth with QXTdensityCut written as token draws the cut line."""
    cards = json.dumps(dict(DATACARDS, QXTdensityCut="@")).replace('"@"', token)
    reducer.birth(cards)
    image = reducer.process('{"daq_event_type": "calibration_event"}')
    for wrapper in image.GetImage().GetCanvasWrappers():
        for primitive in wrapper.GetCanvas().GetListOfPrimitives():
            if primitive.ClassName() == "TLine":
                return primitive.GetX1()
    raise AssertionError("no cut line drawn")


@pytest.mark.parametrize("token", SPELLINGS)
def test_the_density_cut_is_drawn_at_pythons_float(cut_reducer, token):
    expected = python_double(token)
    if expected is None:
        with pytest.raises(ValueError, match="Problem while parsing a number"):
            drawn_density_cut(cut_reducer, token)
    else:
        assert same_double(drawn_density_cut(cut_reducer, token), expected)
