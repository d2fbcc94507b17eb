"""Texts nested deeper than the parser's limit, through every entry point that parses one.

The tree builder used to recurse once per level without limit: '[' * 100000 killed the
interpreter with SIGSEGV in the optimised build, and simdjson's own assertion aborted the
sanitizer build from 1025 levels. Now 1024 levels parse in every build and a deeper text
fails like any text that does not parse.
"""
import json
import threading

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
    "process(capsule)": (lambda env, levels: env["reducer"].process(
        env["ROOT"].ZOLT.JsonCapsule(spill_holding(levels))), RuntimeError),
    "qxt_decode.spill_from_json": (lambda env, levels: env["qxt_decode"].spill_from_json(
        spill_holding(levels)), RuntimeError),
    "qxt_decode.DecodingPool": (lambda env, levels: decode_in_a_pool(env, spill_holding(levels)),
                                RuntimeError),
}


def decode_in_a_pool(env, text):
    pool = env["qxt_decode"].DecodingPool(1)
    try:
        return pool.take(pool.submit(text))
    finally:
        pool.close()


@pytest.fixture
def env(module, ROOT, reducer):
    import qxt_decode  # pylint: disable=import-outside-toplevel
    return {"module": module, "ROOT": ROOT, "reducer": reducer, "qxt_decode": qxt_decode}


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


# A thread with a 256 KiB stack crashed at the limit even in the optimised build
# (the tree was built recursively), and the sanitizer build's main thread from
# 768 levels. jsoncpp's own copy and destructor recurse too (about 100 KiB at the
# limit): the stack here is smaller than that, so that none of it may recurse.
SMALL_STACK = 64 * 1024


def on_a_small_stack(call):
    """Runs call() on a thread with a SMALL_STACK stack; raises what it raised."""
    raised = []

    def run():
        try:
            call()
        except BaseException as error:  # pylint: disable=broad-except
            raised.append(error)

    previous = threading.stack_size(SMALL_STACK)
    try:
        thread = threading.Thread(target=run)
        thread.start()
        thread.join()
    finally:
        threading.stack_size(previous)
    if raised:
        raise raised[0]


@pytest.mark.parametrize("entry", list(ENTRY_POINTS))
def test_nesting_at_the_limit_fits_a_small_stack(env, entry):
    call, error = ENTRY_POINTS[entry]
    on_a_small_stack(lambda: call(env, LIMIT))
    with pytest.raises(error) as raised:
        on_a_small_stack(lambda: call(env, LIMIT + 1))
    assert str(raised.value).startswith(TOO_DEEP)
