"""qxt_decode.spill_from_json seen from Python: what it returns, what it raises, what it holds."""
import json
import random
import sys
import threading
from concurrent.futures import ThreadPoolExecutor

import pytest

from qxt_monitor.sample.generator import generate_spill

SPILL = generate_spill(random.Random(3), 1234, 7, 6)
TEXT = json.dumps(SPILL)


class SpillText(str):
    pass


@pytest.mark.parametrize("make", [lambda: TEXT, lambda: TEXT.encode(), lambda: SpillText(TEXT)],
                         ids=["str", "bytes", "str subclass"])
def test_gives_a_data_proxy_of_the_spill(qxt_decode, ROOT, make):
    data = qxt_decode.spill_from_json(make())
    assert isinstance(data, ROOT.ZOLT.Data)
    assert data.Class_Name() == "ZOLT::Data"
    spill = data.GetSpill()
    assert (spill.GetDaqEventType(), spill.GetRunNumber(), spill.GetSpillNumber()) == \
        ("physics_event", 1234, 7)
    events = spill.GetReconEvents()
    assert len(events) == len(SPILL["recon_events"])
    given = next(e["qxt_event"]["mother"] for e in SPILL["recon_events"] if e)
    mother = next(e.GetQXTEvent().GetMotherPtr() for e in events if e.GetQXTEvent())
    assert [h.GetPlane() for h in mother.GetPlaneHits()] == [h["plane"] for h in given["plane_hits"]]
    assert mother.GetTrack().GetRange() == given["track"]["range"]


def test_the_proxy_is_processed_like_the_text_and_owns_its_record(qxt_decode, hooks, reducer):
    data = qxt_decode.spill_from_json(TEXT)
    before = hooks.proxy_dump(data)
    image = reducer.process(data)
    assert image.GetImage().GetSpillNumber() == 7
    assert hooks.proxy_dump(data) == before, "process() changed the caller's record"
    other = qxt_decode.spill_from_json(TEXT)
    assert hooks.proxy_dump(other) == before
    del data  # the second record stands alone
    assert hooks.proxy_dump(other) == before


def test_reference_counts_of_the_text_are_unchanged(qxt_decode):
    text = TEXT + " "  # a fresh object that nothing else refers to
    bad = "{" + text
    before = (sys.getrefcount(text), sys.getrefcount(bad))
    for _ in range(3):
        qxt_decode.spill_from_json(text)
        with pytest.raises(RuntimeError):
            qxt_decode.spill_from_json(bad)
    assert (sys.getrefcount(text), sys.getrefcount(bad)) == before


FAILING_TEXTS = [
    pytest.param("{not json", id="does not parse"),
    pytest.param(TEXT[:-1], id="truncated"),
    pytest.param(TEXT + " x", id="trailing content"),
    pytest.param("", id="empty"),
    pytest.param("[1, 2]", id="not an object"),
    pytest.param('{"run_number": "7"}', id="member of the wrong type"),
    pytest.param('{"recon_events": [{}, {"qxt_event": {"mother": {"plane_hits": [{"charge": "x"}]}}}]}',
                 id="deep member of the wrong type"),
    pytest.param('{"run_number": 2, "run_number": 2.5}', id="duplicate member, the last fails"),
    pytest.param("\ufeff" + TEXT, id="byte order mark"),
    pytest.param(b'{"daq_event_type": "\xff"}', id="bad UTF-8"),
    pytest.param('{"daq_event_type": "\ud800"}', id="str without a UTF-8 form"),
    pytest.param("\0" + TEXT, id="NUL first"),
]


@pytest.mark.parametrize("text", FAILING_TEXTS)
def test_failures_raise_what_process_raises(qxt_decode, reducer, text):
    with pytest.raises(RuntimeError) as from_process:
        reducer.process(text)
    with pytest.raises(RuntimeError) as from_decoder:
        qxt_decode.spill_from_json(text)
    assert str(from_decoder.value) == str(from_process.value)
    assert type(from_decoder.value) is RuntimeError


@pytest.mark.parametrize("text", [
    pytest.param('{"run_number": "x", "run_number": 5}', id="duplicate member, the last wins"),
    pytest.param(TEXT + "\0garbage", id="text up to its first NUL"),
    pytest.param((TEXT + "\0garbage").encode(), id="bytes up to their first NUL"),
    pytest.param('{"u": 18446744073709551616, "run_number": 5}', id="integer beyond 64 bits"),
])
def test_texts_only_the_chain_takes_give_its_data(qxt_decode, hooks, text):
    assert hooks.proxy_dump(qxt_decode.spill_from_json(text)) == hooks.chain_dump(text)


@pytest.mark.parametrize("value", [None, 42, {"run_number": 1}, bytearray(b"{}"), [TEXT]],
                         ids=["None", "int", "dict", "bytearray", "list"])
def test_anything_but_a_text_is_a_type_error(qxt_decode, value):
    with pytest.raises(TypeError, match="JSON text"):
        qxt_decode.spill_from_json(value)


def test_threads_decode_at_the_same_time(qxt_decode, hooks):
    texts = [json.dumps(generate_spill(random.Random(seed), 1, seed, 30)) for seed in range(8)]
    expected = [hooks.chain_dump(t) for t in texts]
    with ThreadPoolExecutor(max_workers=4) as pool:
        got = list(pool.map(lambda t: hooks.proxy_dump(qxt_decode.spill_from_json(t)), texts * 4))
    assert got == expected * 4


# ---------------------------------------------------------------- DecodingPool

def outcome(decode, hooks, text):
    """The dump of what decode(text) gives, or the type and text of what it raises."""
    try:
        return hooks.proxy_dump(decode(text))
    except (RuntimeError, TypeError) as error:
        return type(error).__name__, str(error)


@pytest.mark.parametrize("threads", [1, 3])
def test_a_pool_gives_what_spill_from_json_gives_in_the_order_given(qxt_decode, hooks, threads):
    good = [json.dumps(generate_spill(random.Random(seed), 1, seed, 20)) for seed in range(6)]
    texts = [t for pair in zip(good, [p.values[0] for p in FAILING_TEXTS]) for t in pair]
    pool = qxt_decode.DecodingPool(threads)
    tickets = [pool.submit(text) for text in texts]
    assert pool.pending == len(texts)
    got = [outcome(lambda _text, t=ticket: pool.take(t), hooks, None) for ticket in tickets]
    assert got == [outcome(qxt_decode.spill_from_json, hooks, text) for text in texts]
    assert pool.pending == 0


def test_a_pool_takes_only_texts_and_results_only_in_turn(qxt_decode):
    pool = qxt_decode.DecodingPool(2)
    with pytest.raises(TypeError, match="JSON text"):
        pool.submit(42)
    first, second = pool.submit(TEXT), pool.submit(TEXT)
    with pytest.raises(ValueError, match="out of turn"):
        pool.take(second)
    assert pool.take(first).GetSpill().GetSpillNumber() == 7
    assert pool.take(second).GetSpill().GetSpillNumber() == 7
    with pytest.raises(ValueError, match="out of turn"):
        pool.take(second + 1)       # nothing is pending
    with pytest.raises(ValueError, match="at least 1 thread"):
        qxt_decode.DecodingPool(0)


def test_closing_a_pool_drops_its_texts_and_refuses_more(qxt_decode):
    text = TEXT + "  "      # a fresh object that nothing else refers to
    before = sys.getrefcount(text)
    pool = qxt_decode.DecodingPool(2)
    for _ in range(5):
        pool.submit(text)
    assert sys.getrefcount(text) == before + 5, "each text is held while it is pending"
    pool.take(0)
    pool.close()
    assert (sys.getrefcount(text), pool.pending) == (before, 0)
    with pytest.raises(ValueError, match="closed"):
        pool.submit(text)
    pool.close()            # once closed, closing again does nothing
    other = qxt_decode.DecodingPool(2)
    other.submit(text)
    del other               # dropped with texts pending: they are let go too
    assert sys.getrefcount(text) == before


def test_a_pool_is_not_closed_under_a_take_that_waits(qxt_decode):
    """A take waits without the interpreter lock; a close from another thread meanwhile is
    refused, so the take never waits on a pool that is gone (the sanitizer build would say)."""
    big = json.dumps(generate_spill(random.Random(5), 1, 1, 3000))
    pool = qxt_decode.DecodingPool(1)
    ticket = pool.submit(big)
    taken = []

    def take():
        try:
            taken.append(pool.take(ticket).GetSpill().GetSpillNumber())
        except ValueError as error:     # the close came first
            taken.append(str(error))

    taker = threading.Thread(target=take)
    taker.start()
    while True:
        try:
            pool.close()
            break
        except ValueError as error:
            assert "while another thread takes" in str(error)
    taker.join()
    assert taken in ([1], ["the decoding pool is closed"])
    with pytest.raises(ValueError, match="closed"):
        pool.submit(TEXT)
