"""Replays the committed regression corpus through process() and birth() from Python.

The same inputs go through the fuzz target in the C++ test; here they take the road a
user's text takes (str and bytes through the Python process path, and the datacards
through birth): each must either be processed or refused with the usual error, and
leave the reducer usable.
"""
import json
import os

import pytest

CORPUS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "regression")
CARDS = {"QXTnumberOfBars": 60, "reduce_plot_refresh_rate": 1, "QXTchargeThreshold": 10,
         "QXTdensityCut": 0.5, "QXTchi2Cut": 9, "root_batch_mode": 1}
EMPTY_PHYSICS_SPILL = {"daq_event_type": "physics_event", "recon_events": []}


def corpus():
    names = sorted(os.listdir(CORPUS))
    assert names, "the regression corpus is empty"
    return names


def read(name):
    with open(os.path.join(CORPUS, name), "rb") as source:
        return source.read()


@pytest.fixture(scope="module")
def module():
    import _ReduceCppQXTPlot
    return _ReduceCppQXTPlot


@pytest.fixture
def reducer(module):
    r = module.ReduceCppQXTPlot()
    r.birth(json.dumps(CARDS))
    return r


def as_texts(raw):
    texts = [raw]
    try:
        texts.append(raw.decode("utf-8"))
    except UnicodeDecodeError:
        pass
    return texts


@pytest.mark.parametrize("name", corpus())
def test_process_answers_every_input(reducer, name):
    for text in as_texts(read(name)):
        try:
            result = reducer.process(text)
        except RuntimeError:
            continue
        assert result.Class_Name() == "ZOLT::ImageData"
    reducer.process(EMPTY_PHYSICS_SPILL)


@pytest.mark.parametrize("name", corpus())
def test_birth_answers_every_input(module, name):
    r = module.ReduceCppQXTPlot()
    for text in as_texts(read(name))[1:]:  # birth takes a str only
        if "\0" in text:
            continue  # refused by the argument parser before the module sees it
        try:
            r.birth(text)
        except ValueError:
            continue
    r.birth(json.dumps(CARDS))
    r.process(EMPTY_PHYSICS_SPILL)
