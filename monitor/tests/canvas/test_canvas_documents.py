"""Canvas documents as the quality modules edit them: references, overlays, summary figures."""

import json

import pytest

from monitor_runs import EXAMPLE_CANVAS, check_canvases, node_tools_missing, run_monitor, spill_lines
from documents import canvas, legend, line, text, th1, th2
from qxt_monitor.canvas.canvas_set import CanvasSet
from qxt_monitor.canvas.document import dump_canvas, parse_canvas
from qxt_monitor.canvas.figures import Cuts, cuts_from_canvas, mother_count, summary_figures
from qxt_monitor.canvas.histograms import Histogram, canvas_histograms
from qxt_monitor.canvas.summary import CanvasSummary
from qxt_monitor.quality.overlays import REFERENCE_LABEL, add_reference_overlays


@pytest.fixture(scope="module")
def finished_out(reducer_module, tmp_path_factory):
    """A run whose last refresh comes with its last physics spill: texts and histograms agree."""
    folder = tmp_path_factory.mktemp("run")
    spills = folder / "run.jsonl"
    spills.write_text("\n".join(spill_lines(30)) + "\n")
    result = run_monitor("run", spills, "--out", folder / "out", "--no-png")
    assert result.returncode == 0, result.stderr.decode()
    return folder / "out"


def test_references_resolve_to_the_objects_and_are_written_back_as_references():
    text_in = EXAMPLE_CANVAS.read_text()
    document = parse_canvas(text_in)
    pad = document["fPrimitives"]["arr"][0]
    histograms = [obj for obj in pad["fPrimitives"]["arr"] if obj["_typename"] == "TH1F"]
    legend_box = next(obj for obj in pad["fPrimitives"]["arr"] if obj["_typename"] == "TLegend")
    assert [entry["fObject"] for entry in legend_box["fPrimitives"]["arr"]] == histograms
    assert legend_box["fPrimitives"]["arr"][0]["fObject"] is histograms[0]
    assert json.loads(dump_canvas(document)) == json.loads(text_in)


def test_an_inserted_object_renumbers_the_later_references():
    first, second = th1("a", [1, 2]), th1("b", [2, 1])
    document = canvas(first, second, legend((first, "a"), (second, "b")))
    document = parse_canvas(dump_canvas(document))
    document["fPrimitives"]["arr"].insert(1, th1("inserted", [5, 5]))
    document["fPrimitives"]["opt"].insert(1, "same")
    reread = parse_canvas(dump_canvas(document))
    entries = reread["fPrimitives"]["arr"][3]["fPrimitives"]["arr"]
    assert [entry["fObject"]["fName"] for entry in entries] == ["a", "b"]


@pytest.mark.parametrize("bad", ['{"a": {"$ref": 0}, "b": {"$ref": 7}}', '{"a": {"$ref": "x"}}'],
                         ids=["reference ahead", "not a number"])
def test_a_reference_that_does_not_point_back_is_refused(bad):
    with pytest.raises(ValueError, match="earlier object"):
        parse_canvas(bad)


def range_canvas(primary, secondary):
    first, second = th1("range_primary", primary), th1("range_secondary", secondary, colour=2)
    return canvas(first, second, legend((first, "Primary"), (second, "Secondary")), text("Match eff.: 0.500"),
                  options=["", "same", "same", "same"])


def references(*histograms):
    return {h["fName"]: Histogram.from_document(h) for h in histograms}


def test_reference_overlays_are_scaled_to_the_pads_entries_and_named_in_the_legend():
    document = range_canvas([10, 30, 0, 0], [4, 0, 0, 0])
    refs = references(th1("range_primary", [100, 100, 100, 100]), th1("range_secondary", [50, 50, 0, 0]))
    add_reference_overlays(document, refs)
    primitives = document["fPrimitives"]["arr"]
    names = [obj.get("fName") for obj in primitives]
    assert names[:4] == ["range_primary", "range_secondary", "range_primary_reference", "range_secondary_reference"]
    assert document["fPrimitives"]["opt"][2:4] == ["hist same", "hist same"]
    overlay = primitives[2]
    assert overlay["fArray"] == [0, 10, 10, 10, 10, 0], "400 reference entries scaled to the run's 40"
    assert overlay["fTitle"] == REFERENCE_LABEL and overlay["fLineStyle"] != 1
    assert primitives[3]["fArray"] == [0, 5, 5, 0, 0, 0], \
        "scaled like the primary: a secondary below its reference is a lower match efficiency"
    entries = primitives[4]["fPrimitives"]["arr"]
    assert [e["fLabel"] for e in entries] == ["Primary", "Secondary", REFERENCE_LABEL]
    assert entries[2]["fObject"] is overlay
    assert primitives[4]["fY1NDC"] == pytest.approx(0.88 - 3 * 0.09), "one more row of the same height"
    reread = parse_canvas(dump_canvas(document))
    assert reread["fPrimitives"]["arr"][4]["fPrimitives"]["arr"][2]["fObject"]["fName"] == "range_primary_reference"
    assert [h.name for h in canvas_histograms(reread)] == ["range_primary", "range_secondary"], \
        "the overlays are not histograms of the run"


def test_a_pad_without_a_legend_gets_one_and_room_for_a_taller_reference():
    document = canvas(th1("depth_profile", [6, 6, 0, 0]))
    add_reference_overlays(document, references(th1("depth_profile", [2, 2, 20, 2])))
    first, overlay, made = document["fPrimitives"]["arr"]
    assert made["_typename"] == "TLegend"
    assert [(e["fLabel"], e["fObject"]) for e in made["fPrimitives"]["arr"]] == [("this run", first),
                                                                                (REFERENCE_LABEL, overlay)]
    assert first["fMaximum"] == pytest.approx(1.1 * 20 * 12 / 26), "the scaled reference peaks above the run"


@pytest.mark.parametrize("document, refs", [
    (canvas(th1("depth_profile", [0, 0])), references(th1("depth_profile", [5, 5]))),
    (canvas(th1("depth_profile", [5, 5])), references(th1("depth_profile", [5, 5, 5]))),
    (canvas(th2("beam_profile", [[1, 2], [3, 4]])), references(th2("beam_profile", [[1, 2], [3, 4]]))),
], ids=["empty run", "other binning", "two-dimensional"])
def test_no_overlay_where_it_would_mean_nothing(document, refs):
    before = json.dumps(document)
    add_reference_overlays(document, refs)
    assert json.dumps(document) == before


def test_decorated_canvases_draw_in_jsroot(tmp_path):
    if node_tools_missing():
        pytest.skip(node_tools_missing())
    document = range_canvas([10, 30, 5, 1], [4, 2, 0, 0])
    add_reference_overlays(document, references(th1("range_primary", [100, 100, 100, 100]),
                                                th1("range_secondary", [50, 50, 0, 0])))
    single = canvas(th1("depth_profile", [10, 10, 3, 1]))
    add_reference_overlays(single, references(th1("depth_profile", [10, 10, 10, 10])))
    files = []
    for name, item in (("range", document), ("depth", single)):
        files.append(tmp_path / f"{name}.json")
        files[-1].write_text(dump_canvas(item))
    result = check_canvases(files)
    assert result.returncode == 0, result.stdout + result.stderr


def chi2_density_canvas(rows, density_cut=0.5, chi2_cut_height=1.0):
    histogram = th2("chi2_density", rows, x=(0, 1.0001), y=(0, 3))
    return canvas(histogram, text("Mother frac.: 0.500"), line(density_cut, 0, density_cut, chi2_cut_height),
                  line(density_cut, chi2_cut_height, 1, chi2_cut_height))


def grid_with(entries, nx=20, ny=30):
    """In-range contents of the chi2-density binning with entries at (x, y) values."""
    rows = [[0] * nx for _ in range(ny)]
    for x, y in entries:
        rows[int(y / 0.1)][int(x / (1.0001 / nx))] += 1
    return rows


@pytest.mark.parametrize("entries, cuts, mothers", [
    ([(0.9, 0.5), (0.2, 0.5)], Cuts(0.5, 1.0), 1),
    ([(0.9, 0.5), (0.48, 0.5)], Cuts(0.5, 1.0), 1),            # bin 10's centre 0.475 is below the cut
    ([(0.51, 0.5), (0.9, 1.04)], Cuts(0.5, 1.0), 1),           # Y bin 11's centre 1.05 is above 1
    ([(0.99, 0.0), (0.99, 2.25)], Cuts(0.5, 2.3032), 2),       # chi2 cut 200: Y bins 1 to 23
    ([(0.99, 0.0)], Cuts(0.98, 1.0), 0),                       # above the last X centre, 0.9751
], ids=["one of two", "density bin centre", "chi2 bin centre", "chi2 cut 200", "cut above every bin"])
def test_mother_count_takes_bins_by_their_centres_as_the_reducer(entries, cuts, mothers):
    histogram = Histogram.from_document(th2("chi2_density", grid_with(entries), x=(0, 1.0001), y=(0, 3)))
    assert mother_count(histogram, cuts) == mothers


def test_summary_figures_come_from_the_histograms_and_the_cut_lines():
    documents = {"QXT_range": range_canvas([1, 2, 1, 0], [1, 0, 0, 0]),
                 "QXT_chi2_density": chi2_density_canvas(grid_with([(0.9, 0.5), (0.2, 0.5)]), 0.5, 1.0)}
    canvases = CanvasSet(documents)
    assert canvases.cuts() == Cuts(0.5, 1.0)
    figures = canvases.figures()
    assert (figures["match_efficiency"].k, figures["match_efficiency"].n) == (1, 4)
    assert (figures["mother_fraction"].k, figures["mother_fraction"].n) == (1, 2)
    assert cuts_from_canvas(canvas(th1("x", [1]))) is None
    assert summary_figures({}, None)["match_efficiency"].n == 0


def test_figures_agree_with_the_reducers_texts_in_a_real_run(finished_out):
    canvases = CanvasSet.load(sorted(finished_out.glob("QXT_*.json")))
    texts = CanvasSummary()
    for document in canvases.documents.values():
        texts.read_document(document)
    figures = canvases.figures()
    assert f"{figures['match_efficiency'].value:.3f}" == f"{texts.match_efficiency:.3f}"
    assert f"{figures['mother_fraction'].value:.3f}" == f"{texts.mother_fraction:.3f}"
    assert figures["mother_fraction"].k > 0


def test_every_histogram_of_the_published_canvases_is_read(finished_out):
    canvases = CanvasSet.load(sorted(finished_out.glob("QXT_*.json")))
    assert len(canvases.by_name()) == 11
    assert all(h.total() == h.entries for h in canvases.by_name().values()), "weights are 1"


@pytest.mark.parametrize("take_x", [lambda x: x >= 0.5, lambda x: int(x * 20) % 2 == 0, lambda x: False],
                         ids=["a band of columns", "every other column", "no column"])
def test_content_where_sums_the_bins_it_takes_however_they_lie(take_x):
    rows = [[(3 * ix + 7 * iy) % 5 for ix in range(20)] for iy in range(30)]
    histogram = Histogram.from_document(th2("chi2_density", rows, x=(0, 1.0001), y=(0, 3)))
    take_y = lambda y: y <= 1.4   # noqa: E731
    expected = sum(rows[iy][ix] for iy, y in enumerate(histogram.y_axis.centres()) if take_y(y)
                   for ix, x in enumerate(histogram.x_axis.centres()) if take_x(x))
    assert histogram.content_where(take_x, take_y) == expected
