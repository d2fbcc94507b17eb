"""A run's spill blocks: kept at its refreshes, written at its end, read back from a reference."""

import gzip
import json

import numpy as np
import pytest

from documents import th1, th2
from qxt_monitor.canvas.histograms import Histogram
from qxt_monitor.quality.spill_blocks import (SPILL_BLOCKS_FILE, SpillBlockRecorder, SpillBlocks,
                                             SpillBlocksError)


def texts(depth, occupancy):
    """The histograms of a moment of a run with a 1-D and a 2-D histogram, by canvas."""
    return {"QXT_profile_z": [Histogram.from_document(th1("depth_profile", depth))],
            "QXT_occupancy_xz": [Histogram.from_document(th2("occupancy_xz", occupancy))]}


MOMENTS = [(0, [0, 0, 0], [[0, 0], [0, 0]]), (5, [4, 5, 6], [[1, 0], [2, 3]]),
           (10, [9, 9, 9], [[1, 1], [4, 3]]), (12, [10, 12, 9], [[2, 1], [4, 5]])]


def recorded(moments=MOMENTS, max_blocks=256):
    recorder = SpillBlockRecorder(max_blocks)
    for spills, depth, occupancy in moments:
        recorder.add(spills, texts(depth, occupancy))
    return SpillBlocks.from_bytes(recorder.to_bytes())


def test_blocks_are_what_each_stretch_of_spills_added():
    blocks = recorded()
    assert blocks.physics_spills == [5, 5, 2]
    assert blocks.blocks("depth_profile").tolist() == [[0, 4, 5, 6, 0], [0, 5, 4, 3, 0], [0, 1, 3, 0, 0]]
    assert blocks.blocks("occupancy_xz").shape == (3, 16)
    assert blocks.blocks("occupancy_xz").sum(axis=0).reshape(4, 4)[1:3, 1:3].tolist() == [[2, 1], [4, 5]]
    assert blocks.blocks("beam_profile") is None


def test_a_long_run_keeps_every_other_boundary():
    moments = [(5 * i, [i, i, i], [[i, 0], [0, i]]) for i in range(11)]
    blocks = recorded(moments, max_blocks=4)
    assert sum(blocks.physics_spills) == 50 and blocks.count <= 4
    assert blocks.blocks("depth_profile").sum(axis=0).tolist() == [0, 10, 10, 10, 0]


def test_the_same_spills_again_replace_the_last_moment():
    blocks = recorded(MOMENTS + [(12, [11, 12, 9], [[2, 1], [4, 5]])])
    assert blocks.physics_spills == [5, 5, 2]
    assert blocks.blocks("depth_profile")[-1].tolist() == [0, 2, 3, 0, 0]


def test_blocks_match_only_the_histogram_they_add_up_to():
    blocks = recorded()
    final = Histogram.from_document(th1("depth_profile", [10, 12, 9]))
    assert blocks.matches(final)
    assert not blocks.matches(Histogram.from_document(th1("depth_profile", [10, 12, 8]))), "another run's"
    assert not blocks.matches(Histogram.from_document(th1("depth_profile", [10, 12, 9], high=6))), "other bins"
    assert not blocks.matches(Histogram.from_document(th1("range_primary", [10, 12, 9])))


def packed(document):
    return gzip.compress(json.dumps(document).encode())


GOOD = {"format": "qxt-spill-blocks", "version": 1, "physics_spills": [0, 5, 10],
        "histograms": {"h": {"x": [1, 0, 1], "y": None, "cumulative": [[0, 0, 0], [0, 1, 0], [0, 3, 0]]}}}


def changed_histogram(cumulative):
    return packed(dict(GOOD, histograms={"h": {"x": [1, 0, 1], "y": None, "cumulative": cumulative}}))


BROKEN = [
    ("not gzip", b"{}", "not a spill blocks file"),
    ("cut short", packed(GOOD)[:-12], "not a spill blocks file"),
    ("another format", packed(dict(GOOD, format="other")), "not a spill blocks file"),
    ("a later version", packed(dict(GOOD, version=2)), "version 2"),
    ("spills that go back", packed(dict(GOOD, physics_spills=[0, 10, 5])), "go back"),
    ("a moment too few", packed(dict(GOOD, physics_spills=[0, 5, 10, 15])), "has 3 moments, not 4"),
    ("ragged moments", changed_histogram([[0, 0, 0], [0, 1], [0, 3, 0]]), "different sizes"),
    ("a cell that is text", changed_histogram([[0, 0, 0], [0, "1", 0], [0, 3, 0]]), "not a number"),
]


@pytest.mark.parametrize("data, message", [c[1:] for c in BROKEN], ids=[c[0] for c in BROKEN])
def test_an_unusable_file_is_refused_with_the_reason(data, message):
    with pytest.raises(SpillBlocksError, match=message):
        SpillBlocks.from_bytes(data)


def test_a_file_that_unpacks_without_bound_is_refused(monkeypatch):
    import qxt_monitor.quality.spill_blocks as module
    monkeypatch.setattr(module, "MAX_TEXT_BYTES", 1000)
    with pytest.raises(SpillBlocksError, match="unpacks to more than"):
        SpillBlocks.from_bytes(gzip.compress(b" " * 100_000))


def test_loading_from_a_folder(tmp_path):
    assert SpillBlocks.load(tmp_path / SPILL_BLOCKS_FILE) is None, "an older run has none"
    (tmp_path / SPILL_BLOCKS_FILE).write_bytes(packed(GOOD))
    loaded = SpillBlocks.load(tmp_path / SPILL_BLOCKS_FILE)
    assert np.array_equal(loaded.blocks("h"), [[0, 1, 0], [0, 2, 0]]) and loaded.physics_spills == [5, 5]
    (tmp_path / "folder").mkdir()
    with pytest.raises(SpillBlocksError, match="not a regular file"):
        SpillBlocks.load(tmp_path / "folder")
