"""The checks' thresholds: defaults, a checks file over them, and what is refused."""

import json

import pytest

from qxt_monitor.quality.settings import MANY, ONE, CheckSettings, SettingsError

SETTINGS_ERRORS = [
    ({"chi3": {}}, "unknown key 'chi3'"),
    ({"chi2": {"bad": 1e-6}}, "unknown key 'bad'"),
    ({"chi2": {"bad_p": 0.5}}, "above warning_p"),
    ({"ks": {"warning_p": 0}}, "between 0 and 1"),
    ({"interval": 3}, "must be an object"),
    ({"chi2": {"dispersion": 0.5}}, "at least 1"),
    ({"cells": {"dispersion": 2}}, "unknown key 'dispersion'"),
    ({"cells": {"min_size": 1.5}}, "from 0 to 1"),
    ({"min_entries": 0}, "at least 1"),
    ({"min_spills": 0}, "min_spills: must be an integer of at least 1"),
    ({"min_blocks": 2}, "min_blocks: must be an integer of at least 3"),
    ({"min_expected": -1}, "min_expected: must be a number of at least 0"),
    ({"entries_per_particle": "several"}, "must be 'one' or 'many'"),
    ({"consecutive": True}, "integer"),
    ({"histograms": {"range_primary": {"consecutive": 3}}}, "unknown key 'consecutive'"),
    ({"histograms": {"range_primary": {"ks": {"bad_p": 2}}}}, "histograms.range_primary.ks.bad_p"),
    ({"histograms": {"beam_profile": {"entries_per_particle": 2}}}, "histograms.beam_profile.entries_per_particle"),
    ({"histograms": {"occupancy_zz": {"min_entries": 5}}}, "unknown histogram 'occupancy_zz'"),
    ({"chi2": {"dispersion": float("inf")}}, "a finite number of at least 1"),
    ([], "must be a JSON object"),
]


@pytest.mark.parametrize("overrides, message", SETTINGS_ERRORS, ids=[m for _, m in SETTINGS_ERRORS])
def test_unusable_checks_are_refused_with_the_reason(overrides, message):
    with pytest.raises(SettingsError, match=message):
        CheckSettings.from_overrides(overrides)


def test_checks_file_overrides_merge_key_by_key(tmp_path):
    path = tmp_path / "checks.json"
    path.write_text(json.dumps({"chi2": {"bad_p": 1e-9}, "consecutive": 3,
                                "histograms": {"occupancy_xz": {"chi2": {"bad_p": 1e-12}},
                                               "range_primary": {"min_entries": 50}}}))
    settings = CheckSettings.load(path)
    assert settings.limits("chi2") == {"warning_p": 1e-5, "bad_p": 1e-9, "min_size": 0.02, "dispersion": 1}
    occupancy = settings.for_histogram("occupancy_xz")
    assert occupancy.limits("chi2")["bad_p"] == 1e-12
    assert occupancy.many_entries_per_particle, "what the occupancy is stays"
    assert settings.for_histogram("range_primary").values["min_entries"] == 50
    assert settings.consecutive == 3
    path.write_text("{not json")
    with pytest.raises(SettingsError, match="not JSON"):
        CheckSettings.load(path)


@pytest.mark.parametrize("name, fills", [
    ("occupancy_xz", MANY), ("occupancy_yz", MANY), ("depth_profile", MANY), ("beam_profile", ONE),
    ("range_primary", ONE), ("total_charge_sa", ONE), ("charge_ratio_ma", ONE), ("chi2_density", ONE),
])
def test_the_histograms_whose_particles_fill_many_cells(name, fills):
    assert CheckSettings().for_histogram(name).values["entries_per_particle"] == fills
