"""The checks: flags, headlines and reasons, what keeps a check unknown, and spills_needed."""

import json
import re

import numpy as np
import pytest

from detector_arrays import blocks, histogram as toy_histogram
from documents import th1
from qxt_monitor.canvas.figures import Figure
from qxt_monitor.canvas.histograms import Histogram
from qxt_monitor.quality.checks import (BAD, GOOD, UNKNOWN, WARNING, Check, ConsecutiveFlags, Evidence,
                                        QualityReport, check_fraction, check_histogram, judge,
                                        near_threshold_spills, worst)
from qxt_monitor.quality.settings import CheckSettings
from qxt_monitor.quality.spread import SpreadNull
from qxt_monitor.quality.statistics import Outcome, good_band, ks_test


LIMITS = {"warning_p": 1e-3, "bad_p": 1e-6, "min_size": 0.05}


@pytest.mark.parametrize("p, size, flag", [
    (0.5, 0.5, GOOD),
    (1e-4, 0.1, WARNING),
    (1e-7, 0.1, BAD),
    (1e-7, 0.01, GOOD),
    (1e-3, 0.1, GOOD),
], ids=["compatible", "warning", "bad", "significant but small", "at the threshold"])
def test_judge_needs_both_significance_and_size(p, size, flag):
    assert judge(Outcome(1.0, p, size, "x"), LIMITS) == flag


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
    return Check(identifier, "h", test, 1.0, 0.5, flag, "the bins differ (chi2/ndf = 9/3)", view,
                 headline="the bins differ")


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
    item = Check("QXT_a", "h", "chi2", float("inf"), 0.0, BAD, "planes 3-4 have no hits (chi2)", "window",
                 size=0.3, headline="planes 3-4 have no hits").as_dict()
    assert json.loads(json.dumps(item)) == {"identifier": "QXT_a", "histogram": "h", "test": "chi2",
                                            "statistic": None, "p_value": 0.0, "flag": BAD,
                                            "reason": "planes 3-4 have no hits (chi2)",
                                            "headline": "planes 3-4 have no hits", "spills_needed": None,
                                            "view": "window"}


def test_consecutive_flags_hold_a_flag_back_until_it_persists():
    held = ConsecutiveFlags(2)
    shown = [held.apply([check(raw)])[0].flag for raw in (BAD, BAD, WARNING, BAD, GOOD, BAD, BAD)]
    assert shown == [GOOD, BAD, WARNING, WARNING, GOOD, GOOD, BAD]
    other_view = held.apply([check(BAD, view="window")])[0]
    assert other_view.flag == GOOD
    assert other_view.reason == ("the bins differ, shown as good until it holds at 2 refreshes in a row "
                                 "(bad at 1 so far; chi2/ndf = 9/3)"), "what and where come first"


def statistics_after_the_headline(check):
    assert check.reason.startswith(check.headline + " (") and check.reason.endswith(")")
    assert len(re.findall(r"\bp [=<] ", check.reason)) == 1, "the p-value once"


def test_reasons_say_what_and_where_first_and_the_statistics_after():
    reference = histogram("total_charge_ma", [100, 800, 2000, 800, 100])
    for current, flag in (([100, 800, 2000, 800, 100], GOOD), ([900, 2000, 700, 150, 50], BAD)):
        for found in check_histogram("QXT_total_charge", histogram("total_charge_ma", current), reference,
                                     CheckSettings()):
            assert found.flag == flag
            statistics_after_the_headline(found)
            if flag == GOOD:
                assert found.headline == "like the reference"
            else:
                assert found.headline.startswith("the MAPMT total charge is ") and "lower than the reference" in found.headline
                assert "bad below 1e-08" in found.reason


def test_a_significant_difference_under_the_size_that_counts_says_so():
    reference = histogram("range_primary", [1000000, 1000000])
    found = check_histogram("QXT_range", histogram("range_primary", [1010000, 990000]), reference, CheckSettings())[0]
    assert found.flag == GOOD and found.p_value < 1e-5
    assert found.headline == "differs from the reference by 0.5%, under the 2% that counts"


def test_a_figure_says_where_it_stands_against_the_reference():
    found = check_fraction("QXT_range", "match_efficiency", Figure(176, 1000), Figure(2530, 10000), CheckSettings())
    assert found.flag == BAD
    assert found.headline == "match efficiency 0.176 against 0.253 ± 0.004"
    statistics_after_the_headline(found)


@pytest.fixture(scope="module")
def toy():
    reference = blocks(np.random.default_rng(21), 40)
    run = blocks(np.random.default_rng(6), 20, dead_planes=(30, 31))
    return {name: (toy_histogram(name, run[name].sum(axis=0)), toy_histogram(name, reference[name].sum(axis=0)),
                   SpreadNull(reference[name])) for name in run}


def test_a_histogram_whose_particles_fill_many_cells_is_also_tested_cell_by_cell(toy):
    current, reference, spread = toy["depth_profile"]
    evidence = Evidence(spills=100, reference_spills=200, grows=True, spreads={"depth_profile": spread})
    checks = check_histogram("QXT_profile_z", current, reference, CheckSettings(), "run", evidence)
    assert [c.test for c in checks] == ["chi2", "ks", "cells"]
    assert "against the reference's spread over 40 spill blocks" in checks[0].reason
    assert "dispersion from the reference's spread" in checks[1].reason
    assert checks[2].flag == BAD and checks[2].headline == "planes 30-31 have no hits"


@pytest.mark.parametrize("spreads, least, reason", [
    ({}, 20, "cannot tell yet: the reference has no spill blocks"),
    (None, 41, "cannot tell yet: the reference's 40 spill blocks are too few to measure its spill-to-spill "
               "spread (41 needed)"),
], ids=["an older reference without spill blocks", "too few spill blocks"])
def test_without_the_reference_s_spread_only_the_cell_test_decides(toy, spreads, least, reason):
    current, reference, spread = toy["depth_profile"]
    evidence = Evidence(spills=100, reference_spills=200,
                        spreads={"depth_profile": spread} if spreads is None else spreads)
    settings = CheckSettings.from_overrides({"min_blocks": least})
    chi2, ks, cells = check_histogram("QXT_profile_z", current, reference, settings, "run", evidence)
    assert (chi2.flag, chi2.reason) == (UNKNOWN, reason) and (ks.flag, ks.reason) == (UNKNOWN, reason)
    assert cells.flag == BAD


def test_a_reference_with_other_datacards_leaves_the_histograms_they_change_unknown(toy):
    current, reference, spread = toy["occupancy_xz"]
    why = "the reference was made with QXTnumberOfBars 30, this run with 60"
    evidence = Evidence(spills=100, reference_spills=200, spreads={"occupancy_xz": spread},
                        incomparable={"occupancy_xz": why})
    checks = check_histogram("QXT_occupancy_xz", current, reference, CheckSettings(), "run", evidence)
    assert [(c.test, c.flag, c.reason, c.spills_needed) for c in checks] == [
        ("chi2", UNKNOWN, why, None), ("cells", UNKNOWN, why, None)]


# spills this view holds, entries of the run, whether the view grows: reason and spills needed
TOO_LITTLE = [
    ("few spills in the run view", 8, 1000, True,
     "not enough data yet: this run has 8 physics spills of the 20 needed", 12),
    ("few spills in a window", 8, 1000, False,
     "not enough data yet: this run has 8 physics spills of the 20 needed", None),
    ("few entries", 40, 50, True, "not enough data yet: this run has 50 entries of the 200 needed", 120),
]


@pytest.mark.parametrize("spills, entries, grows, reason, needed", [c[1:] for c in TOO_LITTLE],
                         ids=[c[0] for c in TOO_LITTLE])
def test_too_little_data_is_unknown_with_the_spills_it_needs(spills, entries, grows, reason, needed):
    current = histogram("range_primary", [entries // 2, entries - entries // 2])
    reference = histogram("range_primary", [1000, 1000])
    evidence = Evidence(spills=spills, reference_spills=500, grows=grows)
    for found in check_histogram("QXT_range", current, reference, CheckSettings(), "run", evidence):
        assert (found.flag, found.reason, found.headline, found.spills_needed) == (UNKNOWN, reason, reason, needed)


def test_a_short_reference_is_unknown_and_no_spills_of_this_run_help():
    evidence = Evidence(spills=100, reference_spills=10, grows=True)
    found = check_fraction("QXT_range", "match_efficiency", Figure(250, 1000), Figure(30, 120), CheckSettings(),
                           "run", evidence)
    assert (found.flag, found.spills_needed) == (UNKNOWN, None)
    assert found.reason == "the reference has 10 physics spills, fewer than 20"


def test_a_check_near_its_threshold_says_when_it_would_decide():
    shape = np.array([0, 0.55, 0.45, 0])
    reference = np.array([0, 10000, 10000, 0], dtype=float)
    limits = CheckSettings().limits("ks")
    scale = next(scale for scale in range(100, 20000, 50)
                 if ks_test(shape * scale, reference).p_value < limits["warning_p"] * 100)
    run = shape * scale
    result = ks_test(run, reference)
    assert limits["warning_p"] < result.p_value < limits["warning_p"] * 100
    needed = near_threshold_spills(result, limits, 50, run.sum(), reference.sum())
    # After that many more spills at the same rate and the same difference the test warns, a spill
    # before it does not.
    assert ks_test(run * (50 + needed) / 50, reference).p_value < limits["warning_p"]
    assert ks_test(run * (50 + needed - 1) / 50, reference).p_value >= limits["warning_p"]
    far = ks_test(run / 10, reference)
    assert far.p_value > limits["warning_p"] * 100
    assert near_threshold_spills(far, limits, 50, run.sum() / 10, reference.sum()) is None, "not near it"


def test_a_difference_too_small_to_count_never_needs_more_spills():
    limits = CheckSettings().limits("chi2")
    small = Outcome(30.0, 1e-4, 0.01, "x", lambda value: 1e-4, 1.0)
    assert near_threshold_spills(small, limits, 50, 1000, 1000) is None


def test_histogram_cells_include_flows_and_differences_subtract_sums():
    later = Histogram.from_document(th1("h", [4, 5, 6], underflow=1, overflow=2))
    earlier = Histogram.from_document(th1("h", [1, 1, 1]))
    window = later.minus(earlier)
    assert window.cells.tolist() == [1, 3, 4, 5, 2]
    assert window.entries == 15 and window.sums["fTsumw"] == 15
    assert np.array_equal(window.bins(), [3, 4, 5])
    with pytest.raises(ValueError, match="binning"):
        later.minus(Histogram.from_document(th1("h", [1, 1])))


# Where the statistics decide (small runs: the band is z sigma wide) and where the size does
# (large runs: the band is the 2% minimum difference), for both figures' kinds of value.
BANDS = [("small run, sigma decides", 300, 250, 1000), ("large run, the size decides", 40000, 2750, 10000),
         ("a fraction near one", 2000, 8800, 10000)]


@pytest.mark.parametrize("n, k_ref, n_ref", [b[1:] for b in BANDS], ids=[b[0] for b in BANDS])
def test_the_good_band_holds_exactly_the_fractions_whose_check_is_good(n, k_ref, n_ref):
    settings = CheckSettings()
    limits = settings.for_histogram("match_efficiency").limits("interval")
    inside = outside = 0
    for k in range(0, n + 1, max(1, n // 2000)):
        band = good_band(k, n, k_ref, n_ref, limits)
        flag = check_fraction("QXT_range", "match_efficiency", Figure(k, n), Figure(k_ref, n_ref), settings).flag
        in_band = band["low"] < k / n < band["high"]
        assert (flag == GOOD) == in_band, (k, flag, band)
        inside += in_band
        outside += not in_band
    assert inside and outside
