"""Backtesting thresholds on generated clean and faulty runs certified by the test."""

import json

import pytest

from conftest import monitored
from monitor_runs import run_monitor
from qxt_monitor.registry import open_registry


@pytest.fixture(scope="module")
def certified_registry(run_outputs, quality_reference, tmp_path_factory):
    """Three clean runs certified good and two faulty ones certified bad, each checked against
    the clean reference; one more good run without a reference, which cannot be backtested."""
    folder = tmp_path_factory.mktemp("backtest")
    extra = {"clean-2": monitored(folder, "clean-2", 60, 104, 1003, reference=quality_reference),
             "clean-3": monitored(folder, "clean-3", 60, 105, 1004, reference=quality_reference),
             "gain": monitored(folder, "gain", 60, 106, 1005, "gain:0.7", reference=quality_reference)}
    registry = folder / "registry"
    with open_registry(registry, writable=True) as writable:
        for run in (run_outputs["clean"], run_outputs["checked"], run_outputs["faulty"], *extra.values()):
            writable.record(run.recording())
        for run_number in (1000, 1001, 1003, 1004):
            writable.certify(run_number, None, "good")
        for run_number in (1002, 1005):
            writable.certify(run_number, None, "bad", "the fault it was made with")
    return registry


def backtest(registry, tmp_path, checks):
    path = tmp_path / "checks.json"
    path.write_text(json.dumps(checks))
    result = run_monitor("runs", "backtest", "--checks", path, "--registry", registry, "--json")
    assert result.returncode == 0, result.stderr.decode()
    text = run_monitor("runs", "backtest", "--checks", path, "--registry", registry)
    return json.loads(result.stdout), text.stdout.decode()


def test_the_thresholds_in_use_flag_the_bad_runs_and_no_good_one(certified_registry, tmp_path):
    result, text = backtest(certified_registry, tmp_path, {})
    assert (result["good_runs"], result["bad_runs"]) == (3, 2)
    assert result["left_out"] == {"checked against no reference": 1}
    every = result["checks"]["any check"]
    assert (every["good_flagged_in_use"], every["good_flagged_new"]) == (0, 0)
    assert (every["bad_caught_in_use"], every["bad_caught_new"]) == (2, 2)
    assert result["checks"]["depth_profile chi2"]["bad_caught_new"] == 1, "the dead planes"
    assert result["checks"]["total_charge_ma chi2"]["bad_caught_new"] == 1, "the gain"
    assert "the new thresholds are those in use for every check" in text
    assert "left out: 1 certified run (checked against no reference)" in text


def test_thresholds_too_tight_raise_false_alarms_and_too_loose_ones_miss_the_faults(certified_registry, tmp_path):
    everything = {"warning_p": 0.999999, "bad_p": 0.99999, "min_size": 0}
    tight, text = backtest(certified_registry, tmp_path, {"chi2": everything, "ks": everything})
    every = tight["checks"]["any check"]
    assert (every["good_flagged_in_use"], every["good_flagged_new"]) == (0, 3)
    assert "thresholds that differ from those in use:" in text
    assert "depth_profile chi2: warning_p 1e-05, bad_p 1e-08, min_size 0.02  ->  warning_p 0.999999, bad_p 0.99999, min_size 0" in text
    nothing = {"warning_p": 1e-300, "bad_p": 1e-301, "min_size": 1}
    loose, _ = backtest(certified_registry, tmp_path, {"chi2": nothing, "ks": nothing, "interval": nothing, "cells": nothing})
    every = loose["checks"]["any check"]
    assert (every["bad_caught_in_use"], every["bad_caught_new"]) == (2, 0)
    assert every["good_flagged_new"] == 0


def test_a_checks_file_that_does_not_load_is_refused(certified_registry, tmp_path):
    path = tmp_path / "checks.json"
    path.write_text('{"chi2": {"bad_p": 2}}')
    result = run_monitor("runs", "backtest", "--checks", path, "--registry", certified_registry)
    assert result.returncode == 2
    assert "bad_p" in result.stderr.decode() and result.stdout == b""
