"""The reducer's canvases read live: the same numbers as their JSON, and a template of their
shape that stays true for the whole run."""

import array
import json

import pytest

from monitor_runs import spill_lines
from qxt_monitor.canvas.canvas_set import CanvasSet
from qxt_monitor.canvas.document import dump_canvas, parse_canvas
from qxt_monitor.canvas.histograms import read_back, read_back_floats
from qxt_monitor.canvas.live import LiveCanvases
from qxt_monitor.canvas.writing import CanvasWriter
from qxt_monitor.run.reducer import DEFAULT_DATACARDS, Reducer


def as_written(canvases, identifier):
    """What the documents of a CanvasSet's canvas hold: its histograms' members and texts, as JSON."""
    return json.dumps([[h.document_members() for h in canvases.histograms[identifier]],
                       [list(text) for text in canvases.texts[identifier]]])


@pytest.fixture(scope="module")
def refreshes(reducer_module):
    """[(the canvases read live, their JSON texts)] at the start and at every refresh of a run,
    and the documents of the start."""
    reducer = Reducer(dict(DEFAULT_DATACARDS, reduce_plot_refresh_rate=3))
    try:
        image = reducer.initial_image
        texts = dict(image.canvas_texts())
        documents = {identifier: parse_canvas(text) for identifier, text in texts.items()}
        live = LiveCanvases(image.canvases(), documents)
        seen = [(live.read(), texts)]
        repaints = reducer.repaint_count()
        for line in spill_lines(40, seed=3, events_per_spill=25):
            image = reducer.process(line.encode())
            if reducer.repaint_count() > repaints:
                repaints = reducer.repaint_count()
                seen.append((live.read(), dict(image.canvas_texts())))
        return seen, documents
    finally:
        reducer.death()


def test_every_refresh_reads_what_its_canvas_json_holds(refreshes):
    seen, _ = refreshes
    assert len(seen) > 5
    for canvases, texts in seen:
        from_json = CanvasSet({identifier: parse_canvas(text) for identifier, text in texts.items()})
        for identifier in texts:
            assert as_written(canvases, identifier) == as_written(from_json, identifier), identifier
        assert canvases.summary().__dict__ == from_json.summary().__dict__
        assert canvases.figures() == from_json.figures()
    assert seen[-1][0].summary().primary_entries > 0


def test_the_start_documents_shape_writes_every_later_refresh_as_its_json_reads(refreshes):
    """What the window and the overlays are written from: the documents parsed at the start,
    filled with a refresh's histograms and texts, are that refresh's JSON as parsed and
    written again, byte for byte."""
    seen, documents = refreshes
    writers = {identifier: CanvasWriter(document) for identifier, document in documents.items()}
    for canvases, texts in seen[1:]:
        for identifier, text in texts.items():
            written = writers[identifier].text(canvases.histograms[identifier], canvases.texts[identifier])
            assert written == dump_canvas(parse_canvas(text)), identifier


def test_a_canvas_that_does_not_hold_what_its_json_shows_is_refused(reducer_module):
    reducer = Reducer(DEFAULT_DATACARDS)
    try:
        image = reducer.initial_image
        texts = dict(image.canvas_texts())
        first, second = list(texts)[:2]
        swapped = {first: parse_canvas(texts[second]), second: parse_canvas(texts[first]),
                   **{identifier: parse_canvas(text) for identifier, text in texts.items()
                      if identifier not in (first, second)}}
        with pytest.raises(ValueError, match="does not hold what its JSON shows"):
            LiveCanvases(image.canvases(), swapped)
    finally:
        reducer.death()


# Doubles as the canvas writer writes them: a whole number reads back as an integer only when
# its text has neither a point nor an exponent, the shorter of the two forms.
DOUBLES = [0.0, 3.0, -3.0, 950.0, 0.950095, 2.85, 10000.0, 100000.0, 120000.0, 1000000.0, 1234567.0,
           -100000.0, 1e16, 2.0 ** 60, 0.0001, 1.5e-7, 123456789012.5]
# Cells as TH1F keeps them (floats): counts, flows of weighted fills, and large ones.
CELLS = [0.0, 1.0, 99999.0, 100000.0, 123000.0, 0.1, 2.5, 1e-3, 16777216.0, 3.4e30, -7.0]


def test_read_back_is_what_a_reader_of_the_canvas_json_gets(reducer_module):
    import ROOT  # pylint: disable=import-outside-toplevel
    # Drawn on a canvas, which gROOT keeps, as the reducer's texts are.
    canvas = ROOT.TCanvas("read_back_canvas", "", 100, 100)
    text = ROOT.TText()
    canvas.cd()
    text.Draw()
    for value in DOUBLES:
        text.SetText(value, -value, "")
        written = json.loads(ROOT.TBufferJSON.ConvertToJSON(text))
        assert [read_back(text.GetX()), read_back(text.GetY())] == [written["fX"], written["fY"]], value
        assert [type(read_back(text.GetX()))] == [type(written["fX"])], value
    histogram = ROOT.TH1F("read_back_cells", "", len(CELLS) - 2, 0, 1)
    for cell, value in enumerate(CELLS):
        histogram.SetBinContent(cell, value)
    cells = array.array("f")
    cells.frombytes(memoryview(histogram.GetArray()).cast("B"))
    written = json.loads(ROOT.TBufferJSON.ConvertToJSON(histogram))["fArray"]
    assert json.dumps(read_back_floats(cells)) == json.dumps(written)
