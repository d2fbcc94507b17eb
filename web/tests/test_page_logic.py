"""What the page concludes from status.json and summary.csv (web/page/liveness.js, trend.js),
run in node on tables of cases."""

import json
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


def run_node(script, cases):
    result = subprocess.run(["node", "--input-type=module", "-e", script, json.dumps(cases)],
                            cwd=WEB_DIR, capture_output=True, text=True, check=False, timeout=120,
                            env=tool_environment())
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
