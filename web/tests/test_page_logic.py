"""What the page concludes from status.json and summary.csv (web/page/liveness.js, trend.js),
run in node on tables of cases."""

import json
import math
import re
import subprocess
from datetime import datetime, timedelta, timezone

import pytest

from monitor_runs import WEB_DIR, node_tools_missing
from qxt_monitor.clock import utc_timestamp
from qxt_monitor.toolenv import tool_environment

NOW = datetime(2026, 12, 20, 12, 0, tzinfo=timezone.utc)
NOW_MS = int(NOW.timestamp() * 1000)


def at(seconds_ago):
    """The time seconds_ago before NOW, as status.json writes it."""
    return utc_timestamp(NOW - timedelta(seconds=seconds_ago))


@pytest.fixture(scope="module")
def node_tools_module():
    if node_tools_missing():
        pytest.skip(node_tools_missing())


def run_node(script, cases, time_zone=None):
    env = tool_environment() if time_zone is None else dict(tool_environment(), TZ=time_zone)
    result = subprocess.run(["node", "--input-type=module", "-e", script, json.dumps(cases)],
                            cwd=WEB_DIR, capture_output=True, text=True, check=False, timeout=120, env=env)
    assert result.returncode == 0, result.stderr
    return json.loads(result.stdout)


LIVENESS_SCRIPT = """
import { liveness } from './page/liveness.js';
const cases = JSON.parse(process.argv[1]);
console.log(JSON.stringify(cases.map(c => liveness(c.status, c.now, c.unchanged ?? null))));
"""


def running(beat_ago, spill_ago=None, started_ago=100, **fields):
    return dict({"state": "running", "updated_at": at(beat_ago), "started_at": at(started_ago),
                 "last_spill_at": None if spill_ago is None else at(spill_ago),
                 "heartbeat_seconds": 2, "stale_after": 30}, **fields)


LIVENESS = [
    ("finished long ago", {"state": "finished", "updated_at": at(9999)}, None, "ended", ""),
    ("failed long ago", {"state": "failed", "error": "disk full", "updated_at": at(9999)}, None, "ended", ""),
    ("spills coming", running(1, spill_ago=3), None, "live", "last spill 3 s ago"),
    ("input paused", running(1, spill_ago=45), None, "stale", "no spill for 45 s (warns after 30 s)"),
    ("paused for hours", running(1, spill_ago=8000), None, "stale", "no spill for 2 h 13 min (warns after 30 s)"),
    ("no spill yet, just started", running(1, started_ago=5), None, "live", "waiting for the first spill"),
    ("no spill since the start", running(1, started_ago=40), None, "stale", "no spill since the start 40 s ago"),
    ("beat 5 s old: still alive", running(5, spill_ago=5), None, "live", "last spill 5 s ago"),
    ("beat 7 s old: dead", running(7, spill_ago=7), None, "dead", "not responding: no heartbeat for 7 s"),
    ("killed 14 minutes ago", running(840, spill_ago=845), None, "dead", "not responding: no heartbeat for 14 min 0 s"),
    ("slower heartbeat, 10 s old", running(10, spill_ago=10, heartbeat_seconds=5), None, "live", "last spill 10 s ago"),
    ("no server clock: old by this clock, but it changed 2 s ago", running(7, spill_ago=7), 2, "live", "last spill 7 s ago"),
    ("no server clock: unchanged here for 7 s", running(7, spill_ago=7), 7, "dead", "not responding: no heartbeat for 7 s"),
]


@pytest.fixture(scope="module")
def liveness_answers(node_tools_module):
    return run_node(LIVENESS_SCRIPT, [{"status": c[1], "now": NOW_MS, "unchanged": c[2]} for c in LIVENESS])


@pytest.mark.parametrize("index", range(len(LIVENESS)), ids=[c[0] for c in LIVENESS])
def test_liveness_of_a_run(liveness_answers, index):
    _, _, _, kind, text = LIVENESS[index]
    assert liveness_answers[index] == {"kind": kind, "text": text}


RATE_SCRIPT = """
import { spillsPerMinute } from './page/liveness.js';
const [statuses] = JSON.parse(process.argv[1]);
const samples = [];
console.log(JSON.stringify(statuses.map(s => spillsPerMinute(s, samples))));
"""


def test_spills_per_minute_over_the_last_minute_else_the_run_average(node_tools_module):
    base = {"state": "running", "started_at": at(200)}
    statuses = [dict(base, updated_at=at(90), last_spill_at=at(90), counts={"read": 100}),   # average: 100 in 110 s
                dict(base, updated_at=at(80), last_spill_at=at(80), counts={"read": 110}),   # 10 in 10 s
                dict(base, updated_at=at(0), last_spill_at=at(60), counts={"read": 130}),    # last minute: 20 in 80 s
                {"state": "finished", "started_at": at(200), "last_spill_at": at(100), "counts": {"read": 50}}]
    rates = run_node(RATE_SCRIPT, [statuses])
    assert rates == pytest.approx([100 / 110 * 60, 60, 20 / 80 * 60, 30])


TREND_SCRIPT = """
import { parseTrend, fittedRange } from './page/trend.js';
const [csv, ranges] = JSON.parse(process.argv[1]);
console.log(JSON.stringify({ points: parseTrend(csv), ranges: ranges.map(values => fittedRange(values)) }));
"""

TREND_CSV = ("spill_number,match_efficiency,mother_fraction,range_primary_entries,chi2_density_entries,"
             "match_efficiency_low,match_efficiency_high,mother_fraction_low,mother_fraction_high\n"
             "5,-1.0,0.5,0,4,,,0.3,0.7\n"
             "10,0.25,0.5,8,8,0.12,0.41,0.35,0.65\n")


def test_trend_rows_and_axes_fitted_to_what_is_drawn(node_tools_module):
    answer = run_node(TREND_SCRIPT, [TREND_CSV, [[0.24, 0.245, 0.26], [], [0.5], [0.01, 0.99]]])
    first, second = answer["points"]
    assert first["spill"] == 5 and first["match_efficiency"] is None, "-1 is the reducer's 'not computed yet'"
    assert first["match_efficiency_low"] is None and first["mother_fraction_low"] == 0.3
    assert second["match_efficiency"] == 0.25 and second["match_efficiency_high"] == 0.41
    drift, empty, single, wide = answer["ranges"]
    assert 0.2 < drift[0] < 0.24 and 0.26 < drift[1] < 0.3, "a drift of 0.24 to 0.26 fills the axis"
    assert empty == [0, 1]
    assert single[0] < 0.5 < single[1] and single[1] - single[0] < 0.05
    assert wide[0] == 0 and 0.99 < wide[1] <= 1.05


TREND_OLD_CSV = "spill_number,match_efficiency,mother_fraction,range_primary_entries,chi2_density_entries\n5,0.3,0.6,10,10\n"


def test_trend_of_a_run_without_intervals(node_tools_module):
    (point,) = run_node(TREND_SCRIPT, [TREND_OLD_CSV, []])["points"]
    assert (point["match_efficiency"], point["match_efficiency_low"], point["mother_fraction_high"]) == (0.3, None, None)


LOCAL_TIME_SCRIPT = """
import { localTime } from './page/clock.js';
console.log(JSON.stringify(JSON.parse(process.argv[1]).map(localTime)));
"""


@pytest.mark.parametrize("time_zone, shown", [
    ("UTC", ["2026-12-20 12:00:00", "2026-07-01 23:30:05"]),
    ("Europe/Zurich", ["2026-12-20 13:00:00", "2026-07-02 01:30:05"]),
    ("America/Chicago", ["2026-12-20 06:00:00", "2026-07-01 18:30:05"]),
], ids=["utc", "an hour ahead in winter, two in summer", "behind utc"])
def test_status_times_are_shown_in_the_browsers_time_zone(node_tools_module, time_zone, shown):
    written = [at(0), "2026-07-01T23:30:05.250Z"]
    assert run_node(LOCAL_TIME_SCRIPT, written + ["not a time"], time_zone) == shown + ["not a time"]



ALARMS_SCRIPT = """
import { alarms } from './page/flags.js';
const cases = JSON.parse(process.argv[1]);
console.log(JSON.stringify(cases.map(c => alarms(c.status, c.acknowledgements, c.liveness, c.now)
  .map(a => [a.identifier, a.flag, a.acknowledgement ? a.acknowledgement.name : null]))));
"""


def flagged(run, window=None):
    return {"state": "running", "canvases": [{"identifier": i} for i in run],
            "quality": {"overall": "bad", "checks": [{"identifier": "A", "flag": "bad"}],
                        "canvas_flags": {"run": run, "window": window or {}}}}


def acknowledged(canvas, flag, name="Ann", shelved_until=None):
    record = {"canvas": canvas, "flag": flag, "action": "shelve" if shelved_until else "acknowledge", "name": name}
    if shelved_until:
        record["until"] = shelved_until
    return record


ALARMS = [
    ("a new bad flag alarms", flagged({"A": "bad", "B": "good"}), [], "live", [["A", "bad", None]]),
    ("a warning alarms too, after the bad ones", flagged({"A": "warning", "B": "bad"}), [], "live",
     [["B", "bad", None], ["A", "warning", None]]),
    ("the window's flag counts in the run view", flagged({"A": "good"}, {"A": "bad"}), [], "live", [["A", "bad", None]]),
    ("acknowledged", flagged({"A": "bad"}), [acknowledged("A", "bad")], "live", [["A", "bad", "Ann"]]),
    ("worse after the acknowledgement alarms again", flagged({"A": "bad"}), [acknowledged("A", "warning")], "live",
     [["A", "bad", None]]),
    ("better after it stays acknowledged", flagged({"A": "warning"}), [acknowledged("A", "bad")], "live",
     [["A", "warning", "Ann"]]),
    ("shelved until later", flagged({"A": "bad"}), [acknowledged("A", "bad", shelved_until=at(-60))], "live",
     [["A", "bad", "Ann"]]),
    ("a shelf that ran out alarms again", flagged({"A": "bad"}), [acknowledged("A", "bad", shelved_until=at(60))],
     "live", [["A", "bad", None]]),
    ("the newest acknowledgement is shown", flagged({"A": "bad"}),
     [acknowledged("A", "bad", "Ann"), acknowledged("A", "bad", "Bob")], "live", [["A", "bad", "Bob"]]),
    ("another canvas's acknowledgement covers nothing", flagged({"A": "bad"}), [acknowledged("B", "bad")], "live",
     [["A", "bad", None]]),
    ("no alarm from a dead monitor's flags", flagged({"A": "bad"}), [], "dead", []),
]


@pytest.fixture(scope="module")
def alarm_answers(node_tools_module):
    return run_node(ALARMS_SCRIPT, [{"status": c[1], "acknowledgements": c[2], "liveness": c[3], "now": NOW_MS}
                                    for c in ALARMS])


@pytest.mark.parametrize("index", range(len(ALARMS)), ids=[c[0] for c in ALARMS])
def test_alarms_and_what_acknowledges_them(alarm_answers, index):
    assert alarm_answers[index] == ALARMS[index][4]


GOOD_BAND_SCRIPT = """
import { goodBand } from './page/trend.js';
const [points, reference, band] = JSON.parse(process.argv[1]);
console.log(JSON.stringify(goodBand(points, 'match_efficiency', reference, band)));
"""


def test_the_good_band_at_each_refresh_is_as_wide_as_its_interval_makes_it(node_tools_module):
    # Early (a wide interval): z sigma decides; late (narrow): the minimum difference does.
    points = [{"spill": 10, "match_efficiency_low": 0.20, "match_efficiency_high": 0.30},
              {"spill": 300, "match_efficiency_low": 0.268, "match_efficiency_high": 0.272},
              {"spill": 305, "match_efficiency_low": None, "match_efficiency_high": None}]
    band = {"min_size": 0.02, "deviate": 4.4, "reference_sigma": 0.003}
    early, late = run_node(GOOD_BAND_SCRIPT, [points, {"value": 0.27}, band])
    half = 4.4 * math.hypot(0.05, 0.003)
    assert early == pytest.approx({"spill": 10, "low": 0.27 - half, "high": 0.27 + half})
    assert late == pytest.approx({"spill": 300, "low": 0.25, "high": 0.29})
    assert run_node(GOOD_BAND_SCRIPT, [points, {"value": None}, band]) == []


RATIO_SCRIPT = """
import { ratioCells } from './page/comparison.js';
const cases = JSON.parse(process.argv[1]);
console.log(JSON.stringify(cases.map(c => ratioCells([c.run], [c.reference], c.scale, c.least)[0])));
"""

# run, reference (unscaled), scale, least entries, the ratio drawn
RATIOS = [
    ("as many as the scaled reference", 15, 10, 1.5, 10, 1.0),
    ("half of it", 10, 10, 2.0, 10, 0.5),
    ("above the top of the scale: at the top", 50, 10, 1.0, 10, 2.0),
    ("fewer entries in the two than the least: left out", 3, 4, 1.0, 10, 0.0),
    ("empty on both sides: left out", 0, 0, 1.0, 0, 0.0),
    ("a cell the reference left empty: at the top", 12, 0, 1.0, 10, 2.0),
    ("a cell the run left empty: at the bottom, drawn", 0, 12, 1.0, 10, 1e-9),
    ("no least: one entry each", 1, 1, 1.0, 0, 1.0),
]


def test_the_ratio_map_of_a_map_and_its_reference_cell_by_cell(node_tools_module):
    drawn = run_node(RATIO_SCRIPT, [{"run": c[1], "reference": c[2], "scale": c[3], "least": c[4]} for c in RATIOS])
    assert drawn == pytest.approx([c[5] for c in RATIOS]), [c[0] for c in RATIOS]


COMPARISON_SCRIPT = """
import * as jsroot from 'jsroot';
import { comparisonCanvases } from './page/comparison.js';
const [run, reference, least] = JSON.parse(process.argv[1]);
const made = comparisonCanvases(jsroot, jsroot.parse(JSON.stringify(run)), jsroot.parse(JSON.stringify(reference)), least, 77);
const describe = canvas => canvas.fPrimitives.arr.map((object, i) => ({ type: object._typename,
  option: canvas.fPrimitives.opt[i], title: object.fTitle, cells: object.fArray, max: object.fMaximum, min: object.fMinimum }));
console.log(JSON.stringify(made && { reference: describe(made.reference), ratio: describe(made.ratio) }));
"""


def map_canvas(cells, x_bins=2, y_bins=2):
    """A canvas of one 2x2 map (cells with under- and overflow: 4x4), a text and a cut line."""
    axis = lambda bins: {"_typename": "TAxis", "fNbins": bins, "fXmin": 0, "fXmax": 1, "fTitle": ""}
    histogram = {"_typename": "TH2F", "fName": "map", "fTitle": "a map", "fArray": cells, "fEntries": sum(cells),
                 "fXaxis": axis(x_bins), "fYaxis": axis(y_bins), "fZaxis": axis(1), "fMaximum": -1111,
                 "fMinimum": -1111, "fSumw2": []}
    text = {"_typename": "TText", "fTitle": "Mother frac.: 0.5", "fX": 0.9, "fY": 0.9}
    line = {"_typename": "TLine", "fX1": 0.5, "fY1": 0, "fX2": 0.5, "fY2": 1}
    return {"_typename": "TCanvas", "fName": "c", "fPrimitives": {"_typename": "TList", "arr": [histogram, text, line],
                                                                  "opt": ["COLZ", "same", "same"]}}


def in_range(cells):
    return [cells[5], cells[6], cells[9], cells[10]]


def test_a_map_beside_its_reference_scaled_on_the_same_colour_scale_and_their_ratio(node_tools_module):
    run = [0] * 16
    run[5], run[6], run[9], run[10], run[0] = 40, 20, 0, 30, 10        # 100 entries, 10 of them outside
    reference = [0] * 16
    reference[5], reference[6], reference[9], reference[10] = 20, 20, 10, 0   # 50: scaled by 2
    made = run_node(COMPARISON_SCRIPT, [map_canvas(run), map_canvas(reference), 10])
    scaled, text_or_line = made["reference"][0], made["reference"][1:]
    assert [item["type"] for item in text_or_line] == ["TLine"], "the run's texts are not the reference's"
    assert in_range(scaled["cells"]) == [40, 40, 20, 0]
    assert (scaled["min"], scaled["max"]) == (0, 40), "the run's colour scale"
    assert scaled["title"] == "reference run 77"
    ratio = made["ratio"][0]
    assert in_range(ratio["cells"]) == pytest.approx([1.0, 0.5, 1e-9, 2.0])
    assert (ratio["min"], ratio["max"], ratio["option"]) == (0, 2, "COLZ PAL87")
    assert made["ratio"][1]["option"] == "same", "the cut line keeps its option"

    assert run_node(COMPARISON_SCRIPT, [map_canvas(run), map_canvas([0] * 20, x_bins=3), 10]) is None, \
        "another binning"
    assert run_node(COMPARISON_SCRIPT, [map_canvas([0] * 16), map_canvas(reference), 10]) is None, "an empty run"


ACKNOWLEDGEMENT_TEXT_SCRIPT = """
import { acknowledgementText } from './page/flags.js';
console.log(JSON.stringify(JSON.parse(process.argv[1]).map(([record, full]) => acknowledgementText(record, full))));
"""

SHELF = {"canvas": "A", "flag": "bad", "action": "shelve", "name": "Ann", "comment": "beam tuning",
         "at": "2026-12-20T12:00:05.000Z", "until": "2026-12-20T13:00:05.000Z"}
ACKNOWLEDGEMENT = dict(SHELF, action="acknowledge", until=None)
ACKNOWLEDGEMENT_TEXTS = [
    ("acknowledged, on the badge", ACKNOWLEDGEMENT, False, "acknowledged by Ann"),
    ("acknowledged, opened large", ACKNOWLEDGEMENT, True, "acknowledged by Ann at 13:00:05: beam tuning"),
    ("shelved, on the badge", SHELF, False, "shelved by Ann until 14:00"),
    ("shelved, opened large", SHELF, True, "shelved by Ann at 13:00:05 until 14:00: beam tuning"),
    ("no comment", dict(ACKNOWLEDGEMENT, comment=""), True, "acknowledged by Ann at 13:00:05"),
]


def test_who_acknowledged_or_shelved_and_until_when_in_the_browsers_time(node_tools_module):
    shown = run_node(ACKNOWLEDGEMENT_TEXT_SCRIPT, [[c[1], c[2]] for c in ACKNOWLEDGEMENT_TEXTS], "Europe/Zurich")
    assert shown == [c[3] for c in ACKNOWLEDGEMENT_TEXTS], [c[0] for c in ACKNOWLEDGEMENT_TEXTS]


WINDOW_LABEL_SCRIPT = """
import { windowLabel } from './page/views.js';
console.log(JSON.stringify(JSON.parse(process.argv[1]).map(windowLabel)));
"""

WINDOW_LABELS = [
    ("during the run", {"spills": 50, "first_spill": 61, "last_spill": 120}, "window: spills 61–120", "50 physics spills"),
    # The final evaluation comes between two refreshes: the window holds up to one refresh more.
    ("at the end of a run", {"spills": 52, "first_spill": 242, "last_spill": 299}, "window: spills 242–299",
     "52 physics spills"),
    ("one spill", {"spills": 1, "first_spill": 7, "last_spill": 7}, "window: spills 7–7", "1 physics spill,"),
    ("none yet", None, "window (none yet)", "none until"),
]


def test_the_window_is_named_by_its_spills_and_its_physics_spills_told_in_the_tooltip(node_tools_module):
    labels = run_node(WINDOW_LABEL_SCRIPT, [c[1] for c in WINDOW_LABELS])
    for (name, _, text, in_title), label in zip(WINDOW_LABELS, labels):
        assert label["text"] == text, name
        assert in_title in label["title"], name
        assert not re.search(r"last \d+ spills", label["text"]), "no count that --window seems to contradict"

