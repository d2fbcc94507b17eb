"""Runs checked against a reference run, end to end: each generator fault turns its canvases bad."""

import csv
import json
import shutil

import pytest

from monitor_runs import (QUALITY_RUN_SPILLS, canvas_files, generated_spills, read_status, run_monitor)
from qxt_monitor.canvas.document import load_canvas

IDENTIFIERS = ["QXT_occupancy_xz", "QXT_occupancy_yz", "QXT_profile_xy", "QXT_profile_z", "QXT_range",
               "QXT_total_charge", "QXT_charge_ratio", "QXT_chi2_density"]
RUN_SEED = 202


def checked_run(folder, reference, *faults, n_spills=QUALITY_RUN_SPILLS, seed=RUN_SEED, extra=()):
    spills = generated_spills(folder, "run", n_spills, seed, *faults)
    out = folder / "out"
    result = run_monitor("run", spills, "--out", out, "--no-png", "--reference", reference, *extra)
    return result, out


def quality_rows(out):
    with open(out / "quality.csv", newline="") as stream:
        return list(csv.DictReader(stream))


def flagged(flags, flag):
    return {identifier for identifier, value in flags.items() if value == flag}


# fault, the canvases it turns bad, those it turns at least warning; all others stay good. Noise
# in 30% of the events of a run this short is a few per cent of the occupancies' hits, scattered
# over them: their spread from spill to spill hides all but the yz view's.
FAULTS = [
    ("dead-planes:20-23", {"QXT_occupancy_xz", "QXT_occupancy_yz", "QXT_profile_z"}, set(),
     "planes 20-23 have no hits"),
    ("hot-bar:11:45", {"QXT_occupancy_yz"}, set(), "bar 45 of plane 11 fires where the reference has no hits"),
    ("hot-bar:11:45:0.2", {"QXT_occupancy_yz"}, set(), "bar 45 of plane 11 fires where the reference has no hits"),
    ("gain:0.7", {"QXT_total_charge"}, set(), "the MAPMT total charge is 31% lower than the reference"),
    ("low-match:0.5", {"QXT_range"}, set(), "match efficiency 0.1"),
    ("noisy:0.3", {"QXT_occupancy_yz"}, {"QXT_occupancy_xz"}, "the cells the reference rarely fills have"),
]


@pytest.mark.parametrize("fault, bad, warned, words", FAULTS, ids=[f[0] for f in FAULTS])
def test_each_fault_turns_the_canvases_it_touches_bad_and_no_other(quality_reference, tmp_path, fault, bad, warned,
                                                                   words):
    result, out = checked_run(tmp_path, quality_reference, fault, extra=["--fail-on", "bad"])
    assert result.returncode == 4, result.stderr.decode()
    quality = read_status(out)["quality"]
    assert quality["overall"] == "bad"
    run_flags = quality["canvas_flags"]["run"]
    assert flagged(run_flags, "bad") == bad
    assert flagged(run_flags, "warning") <= warned
    assert flagged(run_flags, "good") >= set(IDENTIFIERS) - bad - warned, run_flags
    worst = [check for check in quality["checks"] if check["flag"] == "bad" and check["view"] == "run"]
    for check in worst:
        assert check["identifier"] in bad and check["p_value"] < 1e-8
        assert check["reason"].startswith(check["headline"]), "what and where first"
    assert any(check["headline"].startswith(words) for check in worst), [c["headline"] for c in worst]


@pytest.fixture(scope="module")
def clean_run(quality_reference, tmp_path_factory):
    folder = tmp_path_factory.mktemp("clean")
    return checked_run(folder, quality_reference, seed=203, extra=["--fail-on", "warning"])


def test_a_clean_run_of_another_seed_raises_no_warning_at_any_refresh(clean_run):
    result, out = clean_run
    assert result.returncode == 0, result.stderr.decode()
    rows = quality_rows(out)
    assert len(rows) == read_status(out)["refresh"]["count"]
    raised = [(row["spill_number"], column, flag) for row in rows for column, flag in row.items()
              if flag in ("warning", "bad")]
    assert raised == []
    final = read_status(out)["quality"]
    assert set(final["canvas_flags"]["run"].values()) == {"good"}


def test_status_carries_quality_figures_and_window(clean_run, quality_reference):
    status = read_status(clean_run[1])
    quality = status["quality"]
    assert set(quality) == {"overall", "checks", "canvas_flags"}
    assert {c["view"] for c in quality["checks"]} == {"run", "window"}
    tests = {(c["identifier"], c["histogram"], c["test"]) for c in quality["checks"] if c["view"] == "run"}
    assert ("QXT_range", "match_efficiency", "interval") in tests
    assert ("QXT_chi2_density", "mother_fraction", "interval") in tests
    assert ("QXT_profile_xy", "beam_profile", "ks") not in tests, "two-dimensional: chi2 only"
    assert ("QXT_occupancy_xz", "occupancy_xz", "cells") in tests
    assert ("QXT_profile_z", "depth_profile", "cells") in tests
    assert len(tests) == 7 * 2 + 4 + 2 + 3
    for check in quality["checks"]:
        assert set(check) == {"identifier", "histogram", "test", "statistic", "p_value", "flag", "reason", "view",
                              "headline", "spills_needed"}
    assert status["datacards"] == {"QXTnumberOfBars": 60, "reduce_plot_refresh_rate": 5, "QXTchargeThreshold": 10,
                                   "QXTdensityCut": 0.5, "QXTchi2Cut": 9, "root_batch_mode": 1}
    figures = status["summary_figures"]
    reference = read_status(quality_reference)["summary_figures"]
    assert figures["reference"] == {key: reference[key] for key in ("match_efficiency", "mother_fraction")}
    match = figures["match_efficiency"]
    assert match["low"] < match["value"] == match["k"] / match["n"] < match["high"]
    window = status["window"]
    assert window["spills"] == 50 and window["last_spill"] == status["final_spill_number"]
    for entry in window["canvases"]:
        assert load_canvas(clean_run[1] / entry["file"])["_typename"] == "TCanvas"
    trend = (clean_run[1] / "summary.csv").read_text().splitlines()
    assert trend[0].endswith(",match_efficiency_low,match_efficiency_high,mother_fraction_low,mother_fraction_high")


def test_published_canvases_carry_the_reference_and_the_reducers_own_stay_as_without_it(
        clean_run, quality_reference, tmp_path):
    out = clean_run[1]
    plain = tmp_path / "plain"
    spills = tmp_path / "run.jsonl"
    generated_spills(tmp_path, "run", QUALITY_RUN_SPILLS, 203)
    result = run_monitor("run", spills, "--out", plain, "--no-png")
    assert result.returncode == 0, result.stderr.decode()
    for published in canvas_files(plain):
        assert (out / ".reducer" / published.name).read_bytes() == published.read_bytes(), published.name
    decorated = json.loads((out / "QXT_range.json").read_text())
    names = [obj.get("fName") for obj in decorated["fPrimitives"]["arr"]]
    assert "range_primary_reference" in names and "range_secondary_reference" in names
    status = read_status(plain)
    assert status["quality"] == {"overall": "unknown", "checks": [], "canvas_flags": {"run": {}, "window": {}}}
    assert status["summary_figures"]["reference"] is None
    assert not (plain / ".reducer").exists()


def test_a_fault_that_starts_mid_run_turns_the_window_bad_first(quality_reference, tmp_path):
    result, out = checked_run(tmp_path, quality_reference, "from:61", "dead-planes:20-23", n_spills=108,
                              extra=["--window", "20"])
    assert result.returncode == 0, result.stderr.decode()
    rows = quality_rows(out)
    before = [row for row in rows if int(row["spill_number"]) < 61]
    assert all("bad" not in row.values() for row in before)
    window_bad = [i for i, row in enumerate(rows) if row["window_QXT_profile_z"] == "bad"]
    run_bad = [i for i, row in enumerate(rows) if row["QXT_profile_z"] == "bad"]
    assert window_bad and run_bad and window_bad[0] < run_bad[0]
    assert rows[window_bad[0]]["QXT_profile_z"] == "good"
    assert rows[window_bad[0]]["overall"] == "bad", "the overall flag counts the window"
    window = json.loads((out / "window" / "QXT_profile_z.json").read_text())
    assert "(last 20 physics spills:" in window["fPrimitives"]["arr"][0]["fTitle"]
    first_news = f"spill {rows[window_bad[0]]['spill_number']}: QXT_profile_z (window) good -> bad: depth_profile"
    assert first_news in result.stderr.decode(), "the terminal hears of it as it happens"


@pytest.mark.parametrize("make, message", [
    (lambda tmp, ref: ["--reference", tmp / "nowhere"], "is not a folder"),
    (lambda tmp, ref: ["--reference", tmp], "has no status.json"),
    (lambda tmp, ref: ["--reference", ref, "--out", ref], "is the output folder itself"),
    (lambda tmp, ref: ["--checks", tmp / "missing.json"], "missing.json"),
], ids=["no folder", "not an output folder", "reference is the output", "missing checks file"])
def test_unusable_quality_options_stop_the_run_before_any_spill(quality_reference, tmp_path, make, message):
    args = make(tmp_path, quality_reference)
    if "--out" not in args:
        args += ["--out", tmp_path / "out"]
    result = run_monitor("run", "--sample-spills", 3, "--no-png", *args)
    assert result.returncode == 2
    assert message in result.stderr.decode()


def test_an_unfinished_reference_is_refused(quality_reference, tmp_path):
    unfinished = tmp_path / "unfinished"
    unfinished.mkdir()
    status = dict(read_status(quality_reference), state="interrupted")
    (unfinished / "status.json").write_text(json.dumps(status))
    result = run_monitor("run", "--sample-spills", 3, "--out", tmp_path / "out", "--reference", unfinished)
    assert result.returncode == 2
    assert "'interrupted', not finished" in result.stderr.decode()


def test_the_first_refreshes_are_unknown_until_there_are_enough_spills(quality_reference, tmp_path):
    result, out = checked_run(tmp_path, quality_reference, n_spills=18)
    assert result.returncode == 0, result.stderr.decode()
    rows = quality_rows(out)
    assert rows and all(set(row[i] for i in IDENTIFIERS) == {"unknown"} for row in rows)
    checks = read_status(out)["quality"]["checks"]
    assert {c["flag"] for c in checks} == {"unknown"}
    processed = read_status(out)["counts"]["processed"]
    assert {c["spills_needed"] for c in checks} == {20 - processed}
    assert {c["reason"] for c in checks} == {f"not enough data yet: this run has {processed} physics spills "
                                             "of the 20 needed"}


def run_datacards(tmp_path, **cards):
    path = tmp_path / "datacards.json"
    path.write_text(json.dumps(cards))
    return ["--datacards", path]


def test_a_reference_made_with_other_datacards_is_unknown_where_they_matter(quality_reference, tmp_path):
    """30 bars against 60 moves every hit of the occupancies: that is the datacards, not the
    detector. Before, both occupancies were flagged bad."""
    result, out = checked_run(tmp_path, quality_reference, extra=run_datacards(tmp_path, QXTnumberOfBars=30))
    assert result.returncode == 0, result.stderr.decode()
    status = read_status(out)
    assert status["datacards"]["QXTnumberOfBars"] == 30
    why = "the reference was made with QXTnumberOfBars 60, this run with 30"
    for check in status["quality"]["checks"]:
        if check["histogram"] in ("occupancy_xz", "occupancy_yz"):
            assert (check["flag"], check["reason"], check["spills_needed"]) == ("unknown", why, None)
        else:
            assert check["flag"] == "good", check
    assert f"occupancy_xz is not checked: {why}" in result.stderr.decode()


def test_other_mother_cuts_count_the_reference_s_fraction_with_this_run_s(quality_reference, tmp_path):
    result, out = checked_run(tmp_path, quality_reference, extra=run_datacards(tmp_path, QXTchi2Cut=1))
    assert result.returncode == 0, result.stderr.decode()
    status = read_status(out)
    mother = next(c for c in status["quality"]["checks"]
                  if c["histogram"] == "mother_fraction" and c["view"] == "run")
    assert mother["flag"] == "good"
    own = read_status(quality_reference)["summary_figures"]["mother_fraction"]["value"]
    recounted = status["summary_figures"]["reference"]["mother_fraction"]["value"]
    assert recounted < own - 0.1, "fewer mothers pass the tighter cut, in the reference too"
    assert "its mother fraction is counted with this run's" in result.stderr.decode()


def test_an_older_reference_without_spill_blocks_still_serves(quality_reference, tmp_path):
    older = tmp_path / "older"
    shutil.copytree(quality_reference, older)
    (older / "spill_blocks.json.gz").unlink()
    status = json.loads((older / "status.json").read_text())
    del status["datacards"]
    (older / "status.json").write_text(json.dumps(status))
    result, out = checked_run(tmp_path, older, "dead-planes:20-23")
    assert result.returncode == 0, result.stderr.decode()
    checks = read_status(out)["quality"]["checks"]
    why = ("cannot tell yet: the reference has no spill blocks to measure its spill-to-spill spread from "
           "(it was made by an older monitor: run it again to have them)")
    for check in checks:
        if check["histogram"] in ("occupancy_xz", "occupancy_yz", "depth_profile") and check["test"] != "cells":
            assert (check["flag"], check["reason"]) == ("unknown", why), check
    cells = {c["histogram"]: c["flag"] for c in checks if c["test"] == "cells" and c["view"] == "run"}
    assert cells == {"occupancy_xz": "bad", "occupancy_yz": "bad", "depth_profile": "bad"}
    assert {c["flag"] for c in checks if c["histogram"] == "range_primary"} == {"good"}
    news = result.stderr.decode()
    assert "the tests of depth_profile, occupancy_xz, occupancy_yz that need it are unknown" in news
    assert "records no datacards: they are not compared" in news


def test_every_finished_run_leaves_its_spill_blocks(quality_reference):
    from qxt_monitor.quality.spill_blocks import SpillBlocks
    blocks = SpillBlocks.load(quality_reference / "spill_blocks.json.gz")
    assert sum(blocks.physics_spills) == read_status(quality_reference)["counts"]["processed"]
    assert blocks.count == 20, "a block for each refresh of 5 physics spills"
