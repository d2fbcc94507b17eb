"""The recent window: snapshots at refreshes and the difference of cumulative histograms."""

import json

import numpy as np
import pytest

from monitor_runs import EXAMPLE_CANVAS
from documents import canvas, legend, text, th1
from qxt_monitor.canvas.canvas_set import CanvasSet
from qxt_monitor.canvas.document import dump_canvas, parse_canvas
from qxt_monitor.canvas.figures import Cuts
from qxt_monitor.canvas.histograms import Axis, Histogram, canvas_histograms, histogram_objects
from qxt_monitor.canvas.writing import CanvasWriter
from qxt_monitor.quality.windows import RecentWindow, difference, window_text


def range_document(primary, secondary, match="Match eff.: 0.000"):
    first, second = th1("range_primary", primary), th1("range_secondary", secondary, colour=2)
    return canvas(first, second, legend((first, "Primary"), (second, "Secondary")), text(match, 950, 1),
                  options=["", "same", "same", "same"])


def snapshot(primary, secondary=(0, 0, 0)):
    return {"QXT_range": canvas_histograms(range_document(list(primary), list(secondary)))}


def fed(window, spills):
    """Feeds physics spills numbered like a generated run: spill i + 1 is the i-th physics one."""
    for number in spills:
        window.note_physics_spill(number)


def test_difference_is_what_was_filled_between_two_snapshots():
    before, after = snapshot([1, 2, 3], [0, 1, 0]), snapshot([4, 2, 9], [2, 1, 0])
    window = difference(after, before)["QXT_range"]
    assert [h.bins().tolist() for h in window] == [[3, 0, 6], [2, 0, 0]]
    assert [h.entries for h in window] == [9, 2]


def test_window_starts_from_the_newest_snapshot_old_enough():
    window = RecentWindow(size=10)
    window.add_snapshot(0, snapshot([0, 0, 0]))
    shown = {}
    for count in range(1, 31):
        fed(window, [100 + count])
        cumulative = snapshot([count, 2 * count, 0])
        if count % 5 == 0 or count == 27:
            shown[count] = window.window(count, cumulative)
        if count % 5 == 0:
            window.add_snapshot(count, cumulative)
    assert [count for count, item in shown.items() if item is None] == [5]
    at_27 = shown[27]
    assert (at_27.spills, at_27.first_spill, at_27.last_spill) == (12, 116, 127), "from the snapshot at 15"
    assert at_27.histograms["QXT_range"][0].bins().tolist() == [12, 24, 0]
    assert (shown[30].spills, shown[30].first_spill) == (10, 121)
    assert shown[30].title() == "last 10 physics spills: 121-130"


def test_asking_for_the_window_changes_nothing_and_only_snapshots_no_window_needs_go():
    window = RecentWindow(size=10)
    window.add_snapshot(0, snapshot([0, 0, 0]))
    for count in range(1, 31):
        fed(window, [100 + count])
        if count % 5 == 0:
            window.add_snapshot(count, snapshot([count, 0, 0]))
    cumulative = snapshot([33, 0, 0])
    asked = [window.window(33, cumulative) for _ in range(2)] + [window.window(30, cumulative)]
    assert [(w.spills, w.first_spill) for w in asked] == [(13, 121), (13, 121), (10, 121)]
    # The snapshot at 20 starts every window from now on; those before it are gone.
    assert [s.physics_spills for s in window._snapshots] == [20, 25, 30]  # pylint: disable=protected-access


def test_a_repeated_snapshot_of_the_same_spills_replaces_the_last():
    window = RecentWindow(size=2)
    window.add_snapshot(0, snapshot([0, 0, 0]))
    fed(window, [1, 2])
    window.add_snapshot(2, snapshot([1, 1, 0]))
    window.add_snapshot(2, snapshot([1, 1, 0]))
    fed(window, [3, 4])
    assert window.window(4, snapshot([2, 2, 0])).first_spill == 3


def test_window_sizes_below_one_are_refused():
    with pytest.raises(ValueError, match="at least 1"):
        RecentWindow(0)


def window_of(earlier, cumulative, spills):
    """The window of a RecentWindow of size 1 between two sets of documents of the same canvases."""
    window = RecentWindow(size=1)
    window.add_snapshot(0, CanvasSet(earlier).histograms)
    fed(window, spills)
    return window.window(len(spills), CanvasSet(cumulative).histograms)


def test_window_canvas_shows_the_window_with_its_own_texts():
    cumulative = parse_canvas(dump_canvas(range_document([10, 30, 0], [5, 5, 0], "Match eff.: 0.250")))
    before = json.dumps(cumulative)
    shown_window = window_of({"QXT_range": range_document([9, 10, 0], [5, 1, 0])}, {"QXT_range": cumulative}, [7, 8])
    now = CanvasSet({"QXT_range": cumulative})
    shown = parse_canvas(window_text(CanvasWriter(cumulative), "QXT_range", shown_window, now.texts["QXT_range"],
                                     shown_window.figures(Cuts(0.5, 1.0))))
    primary, secondary = shown["fPrimitives"]["arr"][:2]
    assert (primary["fArray"], primary["fEntries"]) == ([0, 1, 20, 0, 0], 21)
    assert secondary["fArray"] == [0, 0, 4, 0, 0]
    assert primary["fTitle"] == "range_primary (last 2 physics spills: 7-8)"
    match = shown["fPrimitives"]["arr"][3]
    assert match["fTitle"] == "Match eff.: 0.190"              # 4 of 21
    assert match["fY"] == pytest.approx(0.65 * 20)
    assert json.dumps(cumulative) == before, "the run-long document stays"


def test_window_canvas_is_the_document_with_the_windows_members_written_as_they_stand():
    """The window's canvas is written from a template of the reducer's document: it must be
    what dump_canvas writes of the document with the window's members put in, references
    (a legend's entries) and all."""
    raw = EXAMPLE_CANVAS.read_text()
    earlier = parse_canvas(raw)
    for item in histogram_objects(earlier):
        item["fArray"] = [value // 2 for value in item["fArray"]]
    now = CanvasSet({"c": parse_canvas(raw)})
    shown_window = window_of({"c": earlier}, {"c": parse_canvas(raw)}, [4, 5])
    figures = shown_window.figures(now.cuts())
    text = window_text(CanvasWriter(parse_canvas(raw)), "c", shown_window, now.texts["c"], figures)
    expected = parse_canvas(raw)
    for item, histogram in zip(histogram_objects(expected), shown_window.histograms["c"]):
        item.update(histogram.document_members())
    first = histogram_objects(expected)[0]
    first["fTitle"] += " (last 2 physics spills: 4-5)"
    assert text == dump_canvas(expected)
    assert "$ref" in text


@pytest.mark.parametrize("values", [
    [0, 3, 12, 0], [0.0, 3.0, -2.0], [0, 1.5, 2], [2.0 ** 40, 2.0], [True, 2], [],
], ids=["counts", "whole floats", "a fraction", "large", "a boolean", "empty"])
def test_a_list_of_cells_is_written_as_its_array_would_be(values):
    as_list = Histogram("h", Axis(max(len(values) - 2, 1), 0, 1), None, list(values), {}).document_members()
    as_array = Histogram("h", Axis(max(len(values) - 2, 1), 0, 1), None, np.array(values, dtype=float), {})
    assert json.dumps(as_list) == json.dumps(as_array.document_members())
