"""The ROOT classes through the ROOT module: gROOT, histograms, canvases and what is drawn on them."""
import array
import itertools

import pytest

import ROOT

_names = itertools.count()


def unique(prefix):
    return "%s_%d" % (prefix, next(_names))


@pytest.fixture
def drawn_canvas():
    """A canvas with two histograms (the second "same"), a legend, a text and a line."""
    canvas = ROOT.TCanvas(unique("canvas"), "A title", 640, 480)
    first = ROOT.TH1F(unique("first"), "First;x;entries", 10, 0, 10)
    second = ROOT.TH1F(unique("second"), "Second", 10, 0, 10)
    for x in (1.5, 2.5, 2.5, 9.99, -1, 10):
        first.Fill(x)
    second.SetLineWidth(3)
    second.SetLineColor(2)
    legend = ROOT.TLegend(0.6, 0.7, 0.9, 0.9)
    legend.AddEntry(first, "first one", "l")
    legend.AddEntry(second, "second one", "f")
    text = ROOT.TText(0.2, 0.8, "Run 1234")
    text.SetTextAlign(22)
    text.SetTextSize(0.04)
    line = ROOT.TLine(0, 1, 10, 2)
    line.SetLineWidth(2)
    canvas.cd()
    first.Draw("HIST")
    second.Draw("HIST same")
    legend.Draw()
    text.Draw()
    line.Draw()
    return canvas


def test_batch_flag_round_trips():
    original = ROOT.gROOT.IsBatch()
    try:
        for flag in (True, False, True):
            ROOT.gROOT.SetBatch(flag)
            assert ROOT.gROOT.IsBatch() is flag
    finally:
        ROOT.gROOT.SetBatch(original)


def test_primitives_come_in_draw_order_as_their_own_classes_with_options(drawn_canvas):
    primitives = drawn_canvas.GetListOfPrimitives()
    assert [(type(p).__name__, p.GetDrawOption()) for p in primitives] == [
        ("TH1F", "HIST"), ("TH1F", "HIST same"), ("TLegend", ""), ("TText", ""), ("TLine", "")]


def test_draw_options_are_read_for_the_listed_pad_even_when_another_is_current():
    histogram = ROOT.TH1F(unique("shared"), "", 4, 0, 4)
    first = ROOT.TCanvas(unique("c"), "", 100, 100)
    histogram.Draw("HIST")
    second = ROOT.TCanvas(unique("c"), "", 100, 100)
    histogram.Draw("E")
    assert [p.GetDrawOption() for p in first.GetListOfPrimitives()] == ["HIST"]
    assert [p.GetDrawOption() for p in second.GetListOfPrimitives()] == ["E"]


def test_histogram_readings(drawn_canvas):
    first, second = drawn_canvas.GetListOfPrimitives()[:2]
    assert (first.GetTitle(), first.GetXaxis().GetTitle(), first.GetYaxis().GetTitle()) == ("First", "x", "entries")
    assert first.GetEntries() == 6  # out-of-range fills count too
    assert [first.GetBinContent(i) for i in range(12)] == [1, 0, 1, 2, 0, 0, 0, 0, 0, 0, 1, 1]
    assert (first.GetNbinsX(), first.GetMaximum()) == (10, 2)
    assert (second.GetLineWidth(), second.GetLineColor()) == (3, 2)
    axis = first.GetXaxis()
    assert (axis.GetNbins(), axis.GetXmin(), axis.GetXmax()) == (10, 0, 10)
    assert (axis.GetBinCenter(3), axis.FindBin(2.5), axis.FindBin(10)) == (2.5, 3, 11)


def test_two_dimensional_histogram():
    histogram = ROOT.TH2F(unique("h2"), "planes", 48, 0, 48, 60, 0, 60)
    histogram.Fill(3.5, 10.5)
    histogram.Fill(3.5, 10.5)
    histogram.Fill(47.5, 0.5, 0.5)
    assert (histogram.GetNbinsX(), histogram.GetNbinsY()) == (48, 60)
    assert (histogram.GetBinContent(4, 11), histogram.GetBinContent(48, 1), histogram.GetBinContent(4, 12)) == (2, 0.5, 0)
    assert histogram.GetYaxis().GetXmax() == 60
    assert isinstance(histogram, ROOT.TH1)


def test_cells_and_statistics_are_read_in_bulk():
    histogram = ROOT.TH2F(unique("h2"), "", 2, 0, 2, 2, 0, 2)
    for x, y in ((0.5, 0.5), (1.5, 1.5), (1.5, 1.5), (5, 0.5)):
        histogram.Fill(x, y)
    cells = histogram.GetArray()
    assert (cells.format, len(cells), histogram.GetSize()) == ("f", 16, 16)
    assert list(cells) == [histogram.GetBinContent(i) for i in range(16)]
    histogram.Fill(0.5, 0.5)
    assert cells[5] == 2          # a view of the cells, not a copy
    stats = array.array("d", [-1.0] * ROOT.TH1.kNstat)
    histogram.GetStats(stats)
    # sumw, sumw2, sumwx, sumwx2, sumwy, sumwy2, sumwxy of the four fills in range
    assert list(stats[:7]) == [4, 4, 4, 5, 4, 5, 5]


@pytest.mark.parametrize("stats, error", [
    (array.array("d", [0.0] * 12), TypeError), (array.array("f", [0.0] * 13), TypeError),
    (bytes(8 * 13), BufferError), ([0.0] * 13, TypeError)], ids=["too short", "floats", "read-only", "a list"])
def test_statistics_need_room_for_every_sum(stats, error):
    with pytest.raises(error):
        ROOT.TH1F(unique("h"), "", 4, 0, 4).GetStats(stats)


def test_text_line_and_legend_readings(drawn_canvas):
    first, second, legend, text, line = drawn_canvas.GetListOfPrimitives()
    assert (text.GetTitle(), text.GetX(), text.GetY(), text.GetTextAlign()) == ("Run 1234", 0.2, 0.8, 22)
    assert text.GetTextSize() == pytest.approx(0.04)
    assert (line.GetX1(), line.GetY1(), line.GetX2(), line.GetY2(), line.GetLineWidth()) == (0, 1, 10, 2, 2)
    entries = legend.GetListOfPrimitives()
    assert [(type(e).__name__, e.GetLabel(), e.GetOption()) for e in entries] == [
        ("TLegendEntry", "first one", "l"), ("TLegendEntry", "second one", "f")]
    assert [type(e.GetObject()).__name__ for e in entries] == ["TH1F", "TH1F"]
    assert [ROOT.AddressOf(e.GetObject()) for e in entries] == [ROOT.AddressOf(first), ROOT.AddressOf(second)]


def test_canvas_readings_and_update_bookkeeping(drawn_canvas):
    assert (drawn_canvas.GetName().startswith("canvas"), drawn_canvas.GetTitle()) == (True, "A title")
    assert (drawn_canvas.GetWindowWidth(), drawn_canvas.GetWindowHeight()) == (640, 480)
    assert drawn_canvas.IsModified()
    drawn_canvas.Update()
    assert (drawn_canvas.IsModified(), drawn_canvas.GetUpdateCount()) == (False, 1)
    drawn_canvas.Update()  # not modified: nothing to repaint
    assert drawn_canvas.GetUpdateCount() == 1
    later = ROOT.TCanvas(unique("later"), "", 10, 10)
    later.Update()
    assert later.GetLastUpdateSerial() > drawn_canvas.GetLastUpdateSerial() > 0


def test_save_as_unknown_format_raises(drawn_canvas, tmp_path):
    with pytest.raises(RuntimeError, match="not supported"):
        drawn_canvas.SaveAs(str(tmp_path / "canvas.unknown"))


def test_json_text_in_memory_is_what_save_as_writes(drawn_canvas, tmp_path):
    path = tmp_path / "canvas.json"
    drawn_canvas.SaveAs(str(path))
    text = ROOT.TBufferJSON.ConvertToJSON(drawn_canvas)
    assert isinstance(text, str)
    assert path.read_bytes() == (text + "\n").encode()
    assert ROOT.TBufferJSON.ConvertToJSON(None) == "null"


ROOT_CLASSES = ["TObject", "TNamed", "TAxis", "TH1", "TH1F", "TH2", "TH2F", "TVirtualPad", "TPad", "TCanvas",
                "TLegend", "TLegendEntry", "TText", "TLine", "TVector3", "TROOT"]


@pytest.mark.parametrize("name", ROOT_CLASSES)
def test_class_names_of_root_classes(name):
    cls = getattr(ROOT, name)
    assert getattr(cls, "Class_Name", lambda: name)() == name
    assert cls.__name__ == name


def test_python_never_deletes_root_objects(collect):
    name = unique("kept")
    histogram = ROOT.TH1F(name, "kept alive by gROOT", 3, 0, 3)
    histogram.Fill(1.5)
    address = ROOT.AddressOf(histogram)
    del histogram
    collect()
    found = ROOT.gROOT.FindObject(name)
    assert type(found) is ROOT.TH1F
    assert (ROOT.AddressOf(found), found.GetEntries()) == (address, 1)


def test_canvases_are_listed_by_groot():
    canvas = ROOT.TCanvas(unique("listed"), "", 10, 10)
    assert ROOT.AddressOf(canvas) in [ROOT.AddressOf(c) for c in ROOT.gROOT.GetListOfCanvases()]


def test_vector_is_a_value():
    vector = ROOT.TVector3(3, 4, 12)
    copy = ROOT.TVector3(vector)
    vector.SetX(0)
    assert (copy.X(), copy.Mag(), copy[2]) == (3, 13, 12)
    assert copy != vector and copy == ROOT.TVector3(3, 4, 12)
