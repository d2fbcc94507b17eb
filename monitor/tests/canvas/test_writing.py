"""Canvases written from a template of their shape: what dump_canvas writes of the document."""

import json

import pytest

from monitor_runs import EXAMPLE_CANVAS
from documents import canvas, legend, text, th1, th2
from qxt_monitor.canvas.canvas_set import CanvasSet, Text
from qxt_monitor.canvas.document import copy_canvas, dump_canvas, parse_canvas
from qxt_monitor.canvas.histograms import Histogram, histogram_objects
from qxt_monitor.canvas.writing import CanvasWriter, DocumentTemplate
from qxt_monitor.quality.overlays import ReferenceOverlays, add_reference_overlays


def resolved(document):
    return parse_canvas(dump_canvas(document))


def filled(document, contents):
    """A copy of a document whose histograms hold `contents` (one list of cells for each)."""
    made = copy_canvas(document)
    for item, cells in zip(histogram_objects(made), contents):
        item.update({"fArray": list(cells), "fEntries": sum(cells), "fTsumw": sum(cells)})
    return made


def range_canvas():
    first, second = th1("range_primary", [0, 0, 0, 0]), th1("range_secondary", [0, 0, 0, 0], colour=2)
    return resolved(canvas(first, second, legend((first, "Primary"), (second, "Secondary")),
                           text("Match eff.: 0.000", 950, 3), options=["", "same", "same", "same"]))


def references(*histograms):
    return {h["fName"]: Histogram.from_document(h) for h in histograms}


RANGE_REFERENCES = references(th1("range_primary", [100, 100, 100, 100]), th1("range_secondary", [50, 50, 0, 0]))
FLOWS = [0, 0]

# (canvas, references, the contents of its histograms one refresh after another): each refresh
# is written by the same writer, whose templates change with the shape the overlays give.
SHAPES = [
    ("range canvas", range_canvas, RANGE_REFERENCES, [
        [[0] * 6, [0] * 6],                                   # empty: no overlay
        [[0, 10, 30, 0, 0, 0], [0, 4, 0, 0, 0, 0]],           # both overlaid, no room needed
        [[0, 1, 1, 1, 0, 0], [0, 0, 0, 0, 0, 0]],             # the references stick out: room made
        [[0, 10, 30, 0, 0, 0], [0, 4, 0, 0, 0, 0]],           # back to the first shape
    ]),
    ("a reference missing", range_canvas, references(th1("range_primary", [5, 5, 5, 5])), [
        [[0, 3, 3, 3, 3, 0], [0, 1, 0, 0, 0, 0]],
        [[0, 1, 0, 0, 0, 0], [0, 1, 0, 0, 0, 0]],
    ]),
    ("no legend", lambda: resolved(canvas(th1("depth_profile", [0, 0, 0, 0]))),
     references(th1("depth_profile", [2, 2, 20, 2])), [
        [[0, 6, 6, 0, 0, 0]], [[0] * 6], [[0, 6, 6, 30, 1, 0]]]),
    ("another binning", lambda: resolved(canvas(th1("depth_profile", [0, 0]))),
     references(th1("depth_profile", [5, 5, 5])), [[[0, 5, 5, 0]]]),
    ("two-dimensional", lambda: resolved(canvas(th2("beam_profile", [[0, 0], [0, 0]]))),
     references(th2("beam_profile", [[1, 2], [3, 4]])), [[[0] * 5 + [1, 2] + [0, 0] + [3, 4] + [0] * 5]]),
    ("two pads", lambda: parse_canvas(EXAMPLE_CANVAS.read_text()), None, None),
]


def refreshes_of(make, refs, contents):
    document = make()
    if contents is None:        # the example's own contents, and half of them
        own = [h.values for h in CanvasSet({"c": document}).histograms["c"]]
        contents = [own, [[value // 2 for value in cells] for cells in own]]
        refs = {h.name: h for h in CanvasSet({"c": document}).histograms["c"]}
    return document, refs, contents


@pytest.mark.parametrize("make, refs, contents", [case[1:] for case in SHAPES], ids=[case[0] for case in SHAPES])
def test_a_written_canvas_is_the_document_drawn_over_as_dump_canvas_writes_it(make, refs, contents):
    document, refs, contents = refreshes_of(make, refs, contents)
    before = json.dumps(document)
    writer = CanvasWriter(document)
    overlays = ReferenceOverlays(refs)
    for cells in contents:
        now = filled(document, cells)
        canvases = CanvasSet({"c": now})
        expected = dump_canvas(add_reference_overlays(copy_canvas(now), refs))
        assert writer.text(canvases.histograms["c"], canvases.texts["c"], decoration=overlays) == expected
        assert writer.text(canvases.histograms["c"], canvases.texts["c"]) == dump_canvas(now)
    assert json.dumps(document) == before, "the writer's document is its shape, left as it was"


def test_texts_and_the_first_title_are_written_where_they_were():
    document = range_canvas()
    canvases = CanvasSet({"c": document})
    written = parse_canvas(CanvasWriter(document).text(canvases.histograms["c"], [Text("Match eff.: 0.250", 950, 1.5)],
                                                      first_title="range (last 5 spills)"))
    shown = written["fPrimitives"]["arr"]
    assert (shown[0]["fTitle"], shown[1]["fTitle"]) == ("range (last 5 spills)", "range_secondary")
    assert (shown[3]["fTitle"], shown[3]["fX"], shown[3]["fY"]) == ("Match eff.: 0.250", 950, 1.5)


def test_a_number_json_cannot_hold_is_refused():
    document = range_canvas()
    canvases = CanvasSet({"c": document})
    with pytest.raises(ValueError):
        CanvasWriter(document).text(canvases.histograms["c"], [Text("Match eff.: 0.250", float("nan"), 1)])


def test_a_template_fills_each_slot_once_wherever_the_object_is_written():
    first = th1("h", [1, 2])
    document = resolved(canvas(first, legend((first, "h"))))
    target = document["fPrimitives"]["arr"][0]
    template = DocumentTemplate(copy_canvas(document), [])
    assert template.fill([]) == dump_canvas(document)
    marked = copy_canvas(document)
    template = DocumentTemplate(marked, [(marked["fPrimitives"]["arr"][0], "fArray"),
                                         (marked["fPrimitives"]["arr"][0], "fEntries")])
    target = dict(target, fArray=[0, 7, 7, 0], fEntries=14)
    expected = copy_canvas(document)
    expected["fPrimitives"]["arr"][0].update(fArray=[0, 7, 7, 0], fEntries=14)
    assert template.fill([[0, 7, 7, 0], 14]) == dump_canvas(expected)
    assert '"$ref"' in template.fill([[0, 7, 7, 0], 14]), "the legend's entry still refers to it"
