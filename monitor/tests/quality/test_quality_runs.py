"""Runs checked against a reference run, end to end: each generator fault turns its canvases bad."""

import csv
import json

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


# fault, the canvases it touches (and must turn bad); all others stay good.
FAULTS = [
    ("dead-planes:20-23", {"QXT_occupancy_xz", "QXT_occupancy_yz", "QXT_profile_z"}),
    ("hot-bar:11:45", {"QXT_occupancy_yz"}),
    ("gain:0.7", {"QXT_total_charge"}),
    ("low-match:0.5", {"QXT_range"}),
    ("noisy:0.3", {"QXT_occupancy_xz", "QXT_occupancy_yz"}),
]


@pytest.mark.parametrize("fault, touched", FAULTS, ids=[f for f, _ in FAULTS])
def test_each_fault_turns_the_canvases_it_touches_bad_and_no_other(quality_reference, tmp_path, fault, touched):
    result, out = checked_run(tmp_path, quality_reference, fault, extra=["--fail-on", "bad"])
    assert result.returncode == 4, result.stderr.decode()
    quality = read_status(out)["quality"]
    assert quality["overall"] == "bad"
    run_flags = quality["canvas_flags"]["run"]
    assert flagged(run_flags, "bad") == touched
    assert flagged(run_flags, "good") == set(IDENTIFIERS) - touched, run_flags
    for check in quality["checks"]:
        if check["flag"] == "bad":
            assert check["identifier"] in touched and check["p_value"] < 1e-8 and check["reason"]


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
    assert len(tests) == 7 * 2 + 4 + 2
    for check in quality["checks"]:
        assert set(check) == {"identifier", "histogram", "test", "statistic", "p_value", "flag", "reason", "view"}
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
