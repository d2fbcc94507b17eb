"""`qxt-monitor compare`: two finished runs checked offline, with overlays and a page."""

import csv
import json
import re
from pathlib import Path

import pytest

from qxt_monitor.compare.page import side_names
from monitor_runs import (QUALITY_RUN_SPILLS, check_canvases, generated_spills, node_tools_missing, read_status,
                      run_monitor)

DEAD_PLANES = {"QXT_occupancy_xz", "QXT_occupancy_yz", "QXT_profile_z"}


@pytest.fixture(scope="module")
def faulty_run(quality_reference, tmp_path_factory):
    folder = tmp_path_factory.mktemp("faulty")
    spills = generated_spills(folder, "run", QUALITY_RUN_SPILLS, 202, "dead-planes:20-23")
    # A reference of its own: its published canvases carry overlays the comparison must not take.
    result = run_monitor("run", spills, "--out", folder / "out", "--no-png", "--reference", quality_reference)
    assert result.returncode == 0, result.stderr.decode()
    return folder / "out"


@pytest.fixture(scope="module")
def comparison(faulty_run, quality_reference, tmp_path_factory):
    out = tmp_path_factory.mktemp("comparison") / "out"
    result = run_monitor("compare", faulty_run, quality_reference, "--out", out)
    return result, out


def test_comparison_flags_the_faulty_canvases(comparison, faulty_run):
    result, out = comparison
    assert result.returncode == 0, result.stderr.decode()
    status = read_status(out)
    assert status["kind"] == "comparison" and status["window"] is None
    flags = status["quality"]["canvas_flags"]["run"]
    assert {i for i, flag in flags.items() if flag == "bad"} == DEAD_PLANES
    assert {i for i, flag in flags.items() if flag == "good"} == set(flags) - DEAD_PLANES
    final = read_status(faulty_run)["quality"]["canvas_flags"]["run"]
    assert final == flags, "the same checks as at the end of the run"
    with open(out / "quality.csv", newline="") as stream:
        rows = list(csv.DictReader(stream))
    assert len(rows) == 1 and rows[0]["overall"] == "bad" and rows[0]["QXT_profile_z"] == "bad"
    stdout = result.stdout.decode()
    assert "QXT_profile_z: bad (depth_profile chi2:" in stdout


def test_comparison_writes_overlays_side_by_side_pictures_and_a_page(comparison):
    out = comparison[1]
    status = read_status(out)
    page = (out / "index.html").read_text()
    for entry in status["canvases"]:
        for key in ("file", "run_file", "reference_file"):
            assert (out / entry[key]).is_file(), entry[key]
            assert entry[key].replace(".json", ".png") in page
    links = set(re.findall(r'src="([^"]+)"', page))
    assert len(links) == 3 * len(status["canvases"])
    if node_tools_missing():
        pytest.skip(node_tools_missing())
    for link in links:
        assert (out / link).read_bytes().startswith(b"\x89PNG"), link
    result = check_canvases([out / entry["file"] for entry in status["canvases"]])
    assert result.returncode == 0, result.stdout + result.stderr


def test_overlay_canvas_has_the_reference_over_a_ratio_panel(comparison):
    document = json.loads((comparison[1] / "QXT_profile_z.json").read_text())
    upper, lower = document["fPrimitives"]["arr"]
    assert (upper["_typename"], lower["_typename"]) == ("TPad", "TPad")
    names = [obj.get("fName") for obj in upper["fPrimitives"]["arr"]]
    assert names[:2] == ["depth_profile", "depth_profile_reference"]
    ratio = lower["fPrimitives"]["arr"][0]
    assert ratio["fName"] == "depth_profile_ratio"
    dead = ratio["fArray"][21:25]                       # planes 20 to 23 (cell 0 is the underflow)
    assert dead == [0, 0, 0, 0]
    assert all(0.8 < value < 1.25 for value in ratio["fArray"][1:20])
    run_side = json.loads((comparison[1] / "run" / "QXT_profile_z.json").read_text())
    assert [obj.get("fName") for obj in run_side["fPrimitives"]["arr"]] == ["depth_profile"], \
        "the run's own canvas, without the overlay of its run-time reference"


def test_a_run_against_itself_is_good_and_fail_on_reports_quality(quality_reference, faulty_run, tmp_path):
    same = run_monitor("compare", quality_reference, quality_reference, "--out", tmp_path / "same",
                       "--no-png", "--fail-on", "warning")
    assert same.returncode == 0, same.stderr.decode()
    checks = read_status(tmp_path / "same")["quality"]["checks"]
    assert {c["flag"] for c in checks} == {"good"} and {c["p_value"] for c in checks} == {1.0}
    faulty = run_monitor("compare", faulty_run, quality_reference, "--out", tmp_path / "faulty",
                         "--no-png", "--fail-on", "bad")
    assert faulty.returncode == 4


def test_compare_refuses_unusable_folders(quality_reference, tmp_path):
    unfinished = tmp_path / "unfinished"
    unfinished.mkdir()
    (unfinished / "status.json").write_text(json.dumps(dict(read_status(quality_reference), state="running")))
    result = run_monitor("compare", unfinished, quality_reference, "--out", tmp_path / "out")
    assert result.returncode == 2 and "DIR_A: the run in" in result.stderr.decode()
    result = run_monitor("compare", quality_reference, quality_reference, "--out", quality_reference)
    assert result.returncode == 2 and "would be overwritten" in result.stderr.decode()
    assert not (tmp_path / "out").exists()


def test_a_comparison_with_other_datacards_leaves_the_histograms_they_change_unknown(quality_reference, tmp_path):
    cards = tmp_path / "datacards.json"
    cards.write_text(json.dumps({"QXTchargeThreshold": 20}))
    spills = generated_spills(tmp_path, "run", QUALITY_RUN_SPILLS, 204)
    result = run_monitor("run", spills, "--out", tmp_path / "run", "--no-png", "--datacards", cards)
    assert result.returncode == 0, result.stderr.decode()
    result = run_monitor("compare", tmp_path / "run", quality_reference, "--out", tmp_path / "out", "--no-png")
    assert result.returncode == 0, result.stderr.decode()
    status = read_status(tmp_path / "out")
    assert status["run"]["datacards"]["QXTchargeThreshold"] == 20
    assert status["reference"]["datacards"]["QXTchargeThreshold"] == 10
    why = "the reference was made with QXTchargeThreshold 10, this run with 20"
    depth = [c for c in status["quality"]["checks"] if c["histogram"] == "depth_profile"]
    assert [(c["test"], c["flag"], c["reason"]) for c in depth] == [
        ("chi2", "unknown", why), ("ks", "unknown", why), ("cells", "unknown", why)]
    assert f"depth_profile is not checked: {why}" in result.stdout.decode()


def test_the_page_opens_with_the_checks_that_are_not_good_worst_first_each_a_link(comparison):
    out = comparison[1]
    status = read_status(out)
    page = (out / "index.html").read_text()
    summary = page[page.index('<table class="summary">'):]
    summary = summary[:summary.index("</table>")]
    assert page.index('<table class="summary">') < page.index("<section"), "before the canvases"
    rows = re.findall(r'<tr><td><span class="flag"[^>]*>[^<]*</span></td><td><a href="#(\w+)">([^<]+)</a>', summary)
    expected = [c for c in status["quality"]["checks"] if c["flag"] != "good"]
    assert len(rows) == len(expected) and expected, "every check that is not good"
    flags = re.findall(r'<span class="flag"[^>]*>\S+ (\w+)</span>', summary)
    order = ["good", "unknown", "warning", "bad"]
    assert [order.index(f) for f in flags] == sorted((order.index(f) for f in flags), reverse=True), "worst first"
    descriptions = {entry["identifier"]: entry["description"] for entry in status["canvases"]}
    for identifier, shown in rows:
        assert f'<section id="{identifier}">' in page and shown == descriptions[identifier]
    # Headings say what each canvas shows; the runs are told apart by their folders.
    assert "<h2>QXT z depth profile <small>QXT_profile_z</small>" in page
    run, reference = status["run"], status["reference"]
    names = [f"{Path(side['path']).parent.name}/out" for side in (run, reference)]
    assert names[0] != names[1]
    for name in names:
        assert f"<b>{name}</b>" in page
    assert run["run_number"] == reference["run_number"] == 1234
    assert f"Both runs carry run number 1234: they are told apart by their folders, <b>{names[0]}</b>" in page


@pytest.mark.parametrize("run, reference, names", [
    ("/data/a/out", "/data/b/out", ("a/out", "b/out")),
    ("/data/run7", "/data/run8", ("run7", "run8")),
    ("x/out", "/y/x/out", ("x/out", "y/x/out")),
], ids=["same folder name", "different names", "one path ends the other"])
def test_two_runs_are_named_by_the_shortest_ends_of_their_paths_that_differ(run, reference, names):
    assert side_names(run, reference) == names
