"""The node scripts that check and render canvas JSON with JSROOT."""

import json
import subprocess

import pytest

from conftest import EXAMPLE_CANVAS, WEB_DIR, check_canvases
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
