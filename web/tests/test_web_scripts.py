"""The node scripts that check and render canvas JSON with JSROOT."""

import json
import re
import subprocess

import pytest

from monitor_runs import EXAMPLE_CANVAS, WEB_DIR, check_canvases
from qxt_monitor.toolenv import tool_environment

PNG_MAGIC = b"\x89PNG\r\n\x1a\n"


def example():
    return json.loads(EXAMPLE_CANVAS.read_text())


def legend_entries(document):
    legend = document["fPrimitives"]["arr"][0]["fPrimitives"]["arr"][2]
    return legend["fPrimitives"]["arr"]


def entry_at_axis(document):
    legend_entries(document)[0]["fObject"] = {"$ref": 5}      # 5 is the first histogram's x axis
    return json.dumps(document)


def entry_ahead(document):
    legend_entries(document)[1]["fObject"] = {"$ref": 999}    # only back references resolve
    return json.dumps(document)


def not_a_canvas(document):
    return json.dumps(document["fPrimitives"]["arr"][1])


# Each of these draws without an error in JSROOT (or not at all) and must still be caught.
BROKEN = [
    ("legend entry at an axis", entry_at_axis, "not a histogram"),
    ("unresolved forward reference", entry_ahead, "unresolved reference"),
    ("a pad, not a canvas", not_a_canvas, "not a TCanvas"),
    ("truncated text", lambda d: json.dumps(d)[:-40], "JSON"),
]


# Runs page/drawing.js on a canvas file in node, as the page and render.mjs do, and reports
# what it changed: per pad the histograms' maxima, stat-box bits and boxes, and the notes.
PREPARE = """
import { readFileSync } from 'node:fs';
import { parse, create } from 'jsroot';
import { prepareCanvas, padsOf, histogramsOf } from './page/drawing.js';
const canvas = parse(readFileSync(process.argv[1], 'utf8'));
const notes = prepareCanvas({ create }, canvas, JSON.parse(process.argv[2]));
const boxesOf = h => (h.fFunctions?.arr || []).filter(f => f._typename === 'TPaveStats');
console.log(JSON.stringify({ notes, pads: padsOf(canvas).map(pad => ({
  maxima: histogramsOf(pad).map(h => h.fMaximum),
  hidden: histogramsOf(pad).map(h => (h.fBits & 512) !== 0),
  boxes: histogramsOf(pad).flatMap(boxesOf).map(b => [b.fY1NDC, b.fY2NDC]),
  texts: pad.fPrimitives.arr.filter(p => p._typename === 'TLatex').map(p => p.fTitle) })) }));
"""


def prepared(tmp_path, document, options=None):
    path = tmp_path / "canvas.json"
    path.write_text(json.dumps(document))
    result = subprocess.run(["node", "--input-type=module", "-e", PREPARE, str(path), json.dumps(options or {})],
                            cwd=WEB_DIR, capture_output=True, text=True, check=False, timeout=120,
                            env=tool_environment())
    assert result.returncode == 0, result.stderr
    return json.loads(result.stdout)


def overlay_pad(document):
    return document["fPrimitives"]["arr"][0]


def taller_overlay(document, log=False):
    pad = overlay_pad(document)
    overlay = pad["fPrimitives"]["arr"][1]
    overlay["fArray"] = [2 * content for content in overlay["fArray"]]    # tallest bin 140 over 99
    pad["fLogy"] = int(log)
    return document


def writer_maximum(document):
    taller_overlay(document)["fPrimitives"]["arr"][0]["fPrimitives"]["arr"][0]["fMaximum"] = 50
    return document


FRAMES = [
    # Set also when the first is the tallest: JSROOT would keep an earlier refresh's maximum.
    ("shorter overlay: the first's own tallest bin", lambda d: d, 99 * 1.05),
    ("taller overlay raises the first maximum", taller_overlay, 140 * 1.05),
    ("on a log axis with log headroom", lambda d: taller_overlay(d, log=True), 140 * 2 * 0.9 / 0.95),
    ("a maximum the writer set is kept", writer_maximum, 50),
]


@pytest.mark.parametrize("make, first_maximum", [f[1:] for f in FRAMES], ids=[f[0] for f in FRAMES])
def test_the_frame_holds_the_tallest_histogram_of_a_pad(node_tools, tmp_path, make, first_maximum):
    pads = prepared(tmp_path, make(example()))["pads"]
    assert pads[0]["maxima"][0] == pytest.approx(first_maximum)
    assert pads[0]["maxima"][1] == -1111


def test_out_of_range_entries_are_noted_in_each_pad(node_tools, tmp_path):
    result = prepared(tmp_path, example())
    # The example's overlay has 3 entries below its axis and 5 above; the 8 x 6 TH2 has 999
    # in each of its 32 border cells.
    assert result["notes"] == ["out of range, not drawn: reference 3 below (0.3%), 5 above (0.6%)",
                               "out of range, not drawn: h_chi2 31968 outside (97.4%)"]
    assert [pad["texts"] for pad in result["pads"]] == [[note] for note in result["notes"]]

    # Still one note, empty, when all is drawn (the pad keeps its shape for JSROOT's update in
    # place), and when only a normalised overlay has entries outside: it counts nobody's entries.
    for contents in (lambda a: [0] + a[1:-1] + [0], lambda a: [0.25 * c for c in a]):
        document = example()
        overlay = overlay_pad(document)["fPrimitives"]["arr"][1]
        overlay["fArray"] = contents(overlay["fArray"])
        assert prepared(tmp_path, document)["pads"][0]["texts"] == [""]


@pytest.mark.parametrize("entries_boxes, hidden", [(None, [False, True]), (False, [True, True]), (True, [False, False])],
                         ids=["left to the writer", "hidden", "shown"])
def test_entries_boxes_one_per_histogram_stacked(node_tools, tmp_path, entries_boxes, hidden):
    document = example()
    first, overlay = overlay_pad(document)["fPrimitives"]["arr"][:2]
    first["fBits"], overlay["fBits"] = 0, 512     # kNoStats (512) only on the overlay
    options = {} if entries_boxes is None else {"entriesBoxes": entries_boxes}
    pad = prepared(tmp_path, document, options)["pads"][0]
    assert pad["hidden"] == hidden
    boxes = pad["boxes"]
    assert len(boxes) == (2 if entries_boxes else 0)
    if boxes:
        (low1, high1), (low2, high2) = boxes
        assert high2 <= low1 < high1, "the second box sits under the first"


def test_check_accepts_a_good_canvas(node_tools):
    result = check_canvases([EXAMPLE_CANVAS])
    assert result.returncode == 0, result.stdout + result.stderr
    assert result.stdout.startswith("ok ")


@pytest.mark.parametrize("make, reason", [b[1:] for b in BROKEN], ids=[b[0] for b in BROKEN])
def test_check_refuses_a_broken_canvas(node_tools, tmp_path, make, reason):
    broken = tmp_path / "broken.json"
    broken.write_text(make(example()))
    result = check_canvases([EXAMPLE_CANVAS, broken])
    assert result.returncode == 1
    assert result.stdout.splitlines()[0].startswith("ok ")
    assert "FAIL" in result.stdout and reason in result.stdout


def test_render_writes_png_and_identical_svg_every_time(node_tools, tmp_path):
    copies = []
    for name in ("first", "second"):
        path = tmp_path / f"{name}.json"
        path.write_bytes(EXAMPLE_CANVAS.read_bytes())
        copies.append(path)
    result = subprocess.run(["node", str(WEB_DIR / "render.mjs"), *map(str, copies)],
                            cwd=WEB_DIR, capture_output=True, text=True, check=False, timeout=300,
                            env=tool_environment())
    assert result.returncode == 0, result.stderr
    for path in copies:
        assert path.with_suffix(".png").read_bytes().startswith(PNG_MAGIC)
    svgs = [path.with_suffix(".svg").read_text() for path in copies]
    assert svgs[0] == svgs[1]
    assert 'width="1196"' in svgs[0], "the picture takes the canvas's own size"
    assert "out of range, not drawn: reference 3 below" in svgs[0], "the pictures note what the page notes"


# Every reading of Date#getTime 1.5 s after the last, loaded before the script: JSROOT then
# takes each drawing for a slow one and says so with console.log, as it does on a loaded machine.
SLOW_CLOCK = """let t = 0;
Date.prototype.getTime = function () { t += 1500; return t; };
"""


@pytest.mark.parametrize("script, answer", [("check-canvas.mjs", r"ok \S+two-pad-canvas\.json"),
                                            ("render.mjs", r"\S+canvas\.png")], ids=["check", "render"])
def test_slow_drawings_leave_the_scripts_answer_on_standard_output_alone(node_tools, tmp_path, script, answer):
    clock = tmp_path / "slow-clock.cjs"
    clock.write_text(SLOW_CLOCK)
    canvas = tmp_path / "canvas.json"
    canvas.write_bytes(EXAMPLE_CANVAS.read_bytes())
    target = EXAMPLE_CANVAS if script == "check-canvas.mjs" else canvas
    result = subprocess.run(["node", "-r", str(clock), str(WEB_DIR / script), str(target)],
                            cwd=WEB_DIR, capture_output=True, text=True, check=False, timeout=300,
                            env=tool_environment())
    assert result.returncode == 0, result.stderr
    assert re.fullmatch(answer, result.stdout.strip()), result.stdout
    assert "drawing took" in result.stderr
