"""The checks: test statistics on hand-made histograms, Wilson intervals, flags and thresholds."""

import json
import math

import numpy as np
import pytest

from qxt_monitor.canvas.figures import Figure, wilson_interval
from qxt_monitor.canvas.histograms import Histogram
from qxt_monitor.quality.checks import (BAD, GOOD, UNKNOWN, WARNING, Check, CheckSettings, ConsecutiveFlags,
                                        NotEnoughData, QualityReport, SettingsError, Outcome, check_fraction,
                                        check_histogram, chi2_test, fraction_test, judge, ks_test, worst)
from documents import th1


def chi2_sf_two(x):
    """Upper tail of chi2 with 2 degrees of freedom, in closed form."""
    return math.exp(-x / 2)


def chi2_sf_three(x):
    return math.erfc(math.sqrt(x / 2)) + math.sqrt(2 * x / math.pi) * math.exp(-x / 2)


def kolmogorov_q(z, terms=100):
    return 2 * sum((-1) ** (j - 1) * math.exp(-2 * j * j * z * z) for j in range(1, terms))


# (id, run, reference, chi2, ndf, p computed here without scipy)
CHI2_CASES = [
    ("identical", [5, 10, 15], [5, 10, 15], 0.0, 2, 1.0),
    ("scaled reference", [5, 10, 15], [50, 100, 150], 0.0, 2, 1.0),
    ("mirrored, one dof", [10, 20], [20, 10], 20 / 3, 1, math.erfc(math.sqrt(10 / 3))),
    ("mirrored, two dof", [5, 10, 15], [15, 10, 5], 10.0, 2, chi2_sf_two(10.0)),
    ("bins empty in both are no bins", [0, 0, 5, 10, 15, 0], [0, 0, 15, 10, 5, 0], 10.0, 2, chi2_sf_two(10.0)),
    ("empty region in the run", [10, 10, 0, 0], [5, 5, 5, 5], 40 / 3, 3, chi2_sf_three(40 / 3)),
]


@pytest.mark.parametrize("run, reference, chi2, ndf, p", [c[1:] for c in CHI2_CASES],
                         ids=[c[0] for c in CHI2_CASES])
def test_chi2_of_unweighted_histograms(run, reference, chi2, ndf, p):
    result = chi2_test(run, reference)
    assert result.statistic == pytest.approx(chi2, abs=1e-12)
    assert result.p_value == pytest.approx(p, rel=1e-9)
    assert result.detail.startswith(f"chi2/ndf = {chi2:.1f}/{ndf}")


def test_chi2_pools_sparse_bins_into_one():
    # Two single entries in different bins are no evidence of a different shape.
    run, reference = [1, 0, 50, 50], [0, 1, 50, 50]
    assert chi2_test(run, reference).detail == "chi2/ndf = 2.0/3"
    pooled = chi2_test(run, reference, pool_below=10)
    assert (pooled.statistic, pooled.p_value) == (0.0, 1.0)
    assert pooled.detail == "chi2/ndf = 0.0/2", "two full bins and the pooled one"


def test_dispersion_widens_the_chi2_null_distribution():
    # d = 2 with ndf 2: chi2 / 2 against one degree of freedom.
    result = chi2_test([5, 10, 15], [15, 10, 5], dispersion=2)
    assert result.statistic == pytest.approx(10.0)
    assert result.p_value == pytest.approx(math.erfc(math.sqrt(10.0 / 4)), rel=1e-9)


@pytest.mark.parametrize("run, reference", [([0, 0], [3, 4]), ([0, 5, 0], [0, 7, 0])],
                         ids=["empty run", "one filled bin"])
def test_chi2_without_enough_bins_cannot_say(run, reference):
    with pytest.raises(NotEnoughData):
        chi2_test(run, reference)


KS_CASES = [
    ("identical", [3, 5, 2], [3, 5, 2], 0.0, 1.0),
    ("scaled", [3, 5, 2], [30, 50, 20], 0.0, 1.0),
    ("disjoint", [10, 0], [0, 10], 1.0, kolmogorov_q(math.sqrt(5))),
    ("shifted by one bin", [0, 10, 10], [10, 10, 0], 0.5, kolmogorov_q(0.5 * math.sqrt(10))),
]


@pytest.mark.parametrize("run, reference, distance, p", [c[1:] for c in KS_CASES], ids=[c[0] for c in KS_CASES])
def test_binned_kolmogorov(run, reference, distance, p):
    result = ks_test(run, reference)
    assert result.size == pytest.approx(distance)
    assert result.p_value == pytest.approx(p, rel=1e-9, abs=1e-15)


def test_kolmogorov_dispersion_counts_fewer_entries():
    plain, spread = ks_test([0, 10, 10], [10, 10, 0]), ks_test([0, 10, 10], [10, 10, 0], dispersion=4)
    assert spread.statistic == plain.statistic
    assert spread.p_value == pytest.approx(kolmogorov_q(0.5 * math.sqrt(10) / 2), rel=1e-9)


@pytest.mark.parametrize("k, n, low, high", [
    (0, 10, 0.0, 1 / 11),
    (1, 10, 1.5 / 11 - math.sqrt(1.15) / 11, 1.5 / 11 + math.sqrt(1.15) / 11),
    (10, 10, 10 / 11, 1.0),
    (0, 1, 0.0, 0.5),
    (1, 1, 0.5, 1.0),
], ids=["0 of 10", "1 of 10", "10 of 10", "0 of 1", "1 of 1"])
def test_wilson_interval_at_z_1(k, n, low, high):
    assert wilson_interval(k, n) == pytest.approx((low, high), abs=1e-12)


def test_wilson_interval_of_no_trials_is_unknown():
    assert wilson_interval(0, 0) is None
    assert Figure(0, 0).as_dict() == {"value": None, "low": None, "high": None, "k": 0, "n": 0}


def test_fraction_test_compares_with_both_wilson_widths():
    result = fraction_test(25, 100, 250, 1000)
    assert (result.statistic, result.p_value, result.size) == (0.0, 1.0, 0.0)
    low, high = wilson_interval(10, 100)
    low_ref, high_ref = wilson_interval(250, 1000)
    sigma = math.hypot((high - low) / 2, (high_ref - low_ref) / 2)
    result = fraction_test(10, 100, 250, 1000)
    assert result.statistic == pytest.approx(-0.15 / sigma)
    assert result.p_value == pytest.approx(math.erfc(0.15 / sigma / math.sqrt(2)))
    assert result.size == pytest.approx(0.15)


LIMITS = {"warning_p": 1e-3, "bad_p": 1e-6, "min_size": 0.05}


@pytest.mark.parametrize("p, size, flag", [
    (0.5, 0.5, GOOD),
    (1e-4, 0.1, WARNING),
    (1e-7, 0.1, BAD),
    (1e-7, 0.01, GOOD),
    (1e-3, 0.1, GOOD),
], ids=["compatible", "warning", "bad", "significant but small", "at the threshold"])
def test_judge_needs_both_significance_and_size(p, size, flag):
    assert judge(Outcome(1.0, p, size, "x"), LIMITS)[0] == flag


def histogram(name, bins):
    return Histogram.from_document(th1(name, bins))


@pytest.mark.parametrize("current, reference, flags", [
    ([100, 200, 300], [1000, 2000, 3000], [GOOD, GOOD]),
    ([600, 0, 0], [1000, 2000, 3000], [BAD, BAD]),
    ([10, 20, 30], [1000, 2000, 3000], [UNKNOWN, UNKNOWN]),
    ([100, 200, 300], [10, 20, 30], [UNKNOWN, UNKNOWN]),
], ids=["same shape", "all in the first bin", "too few entries", "reference too small"])
def test_histogram_checks_run_chi2_and_kolmogorov(current, reference, flags):
    checks = check_histogram("QXT_x", histogram("h", current), histogram("h", reference), CheckSettings())
    assert [c.test for c in checks] == ["chi2", "ks"]
    assert [c.flag for c in checks] == flags
    assert all(c.identifier == "QXT_x" and c.histogram == "h" and c.view == "run" for c in checks)


def test_histogram_against_other_binning_or_no_reference_is_unknown():
    current = histogram("h", [100] * 4)
    for reference, reason in ((histogram("h", [100] * 5), "binning"), (None, "no reference")):
        checks = check_histogram("QXT_x", current, reference, CheckSettings(), view="window")
        assert {c.flag for c in checks} == {UNKNOWN} and reason in checks[0].reason
        assert checks[0].view == "window"


def test_fraction_check_needs_trials_on_both_sides():
    settings = CheckSettings()
    assert check_fraction("QXT_range", "match_efficiency", Figure(25, 100), Figure(260, 1000), settings).flag == GOOD
    assert check_fraction("QXT_range", "match_efficiency", Figure(5, 100), Figure(260, 1000), settings).flag == BAD
    assert check_fraction("QXT_range", "match_efficiency", Figure(5, 50), Figure(260, 1000), settings).flag == UNKNOWN


def check(flag, identifier="QXT_a", view="run", test="chi2"):
    return Check(identifier, "h", test, 1.0, 0.5, flag, "why", view)


def test_canvas_and_overall_flags_are_the_worst():
    report = QualityReport([check(GOOD), check(WARNING, test="ks"), check(UNKNOWN, "QXT_b"),
                            check(GOOD, "QXT_c"), check(BAD, "QXT_a", view="window")])
    assert report.canvas_flags("run") == {"QXT_a": WARNING, "QXT_b": UNKNOWN, "QXT_c": GOOD}
    assert report.canvas_flags("window") == {"QXT_a": BAD}
    assert report.overall == BAD
    assert QualityReport().as_status() == {"overall": UNKNOWN, "checks": [],
                                           "canvas_flags": {"run": {}, "window": {}}}
    assert worst([GOOD, UNKNOWN]) == UNKNOWN


def test_status_of_a_check_is_plain_json():
    item = Check("QXT_a", "h", "chi2", float("inf"), 0.0, BAD, "r", "window", size=0.3).as_dict()
    assert json.loads(json.dumps(item)) == {"identifier": "QXT_a", "histogram": "h", "test": "chi2",
                                            "statistic": None, "p_value": 0.0, "flag": BAD,
                                            "reason": "r", "view": "window"}


def test_consecutive_flags_hold_a_flag_back_until_it_persists():
    held = ConsecutiveFlags(2)
    shown = [held.apply([check(raw)])[0].flag for raw in (BAD, BAD, WARNING, BAD, GOOD, BAD, BAD)]
    assert shown == [GOOD, BAD, WARNING, WARNING, GOOD, GOOD, BAD]
    other_view = held.apply([check(BAD, view="window")])[0]
    assert other_view.flag == GOOD and "in a row" in other_view.reason


SETTINGS_ERRORS = [
    ({"chi3": {}}, "unknown key 'chi3'"),
    ({"chi2": {"bad": 1e-6}}, "unknown key 'bad'"),
    ({"chi2": {"bad_p": 0.5}}, "above warning_p"),
    ({"ks": {"warning_p": 0}}, "between 0 and 1"),
    ({"interval": 3}, "must be an object"),
    ({"chi2": {"dispersion": 0.5}}, "at least 1"),
    ({"min_entries": 0}, "at least 1"),
    ({"consecutive": True}, "integer"),
    ({"histograms": {"range_primary": {"consecutive": 3}}}, "unknown key 'consecutive'"),
    ({"histograms": {"range_primary": {"ks": {"bad_p": 2}}}}, "histograms.range_primary.ks.bad_p"),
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
    occupancy = settings.for_histogram("occupancy_xz").limits("chi2")
    assert (occupancy["bad_p"], occupancy["dispersion"]) == (1e-12, 5), "the default dispersion stays"
    assert settings.for_histogram("range_primary").values["min_entries"] == 50
    assert settings.consecutive == 3
    path.write_text("{not json")
    with pytest.raises(SettingsError, match="not JSON"):
        CheckSettings.load(path)


def test_histogram_cells_include_flows_and_differences_subtract_sums():
    later = Histogram.from_document(th1("h", [4, 5, 6], underflow=1, overflow=2))
    earlier = Histogram.from_document(th1("h", [1, 1, 1]))
    window = later.minus(earlier)
    assert window.cells.tolist() == [1, 3, 4, 5, 2]
    assert window.entries == 15 and window.sums["fTsumw"] == 15
    assert np.array_equal(window.bins(), [3, 4, 5])
    with pytest.raises(ValueError, match="binning"):
        later.minus(Histogram.from_document(th1("h", [1, 1])))
