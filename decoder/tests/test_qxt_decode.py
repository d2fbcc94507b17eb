"""qxt_decode.spill_from_json seen from Python: what it returns, what it raises, what it holds."""
import json
import random
import sys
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
