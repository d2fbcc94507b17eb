"""The synthetic spill generator: deterministic, and plausible enough to fill every plot."""

import json
import random
import math
import statistics

import pytest

from monitor_runs import run_monitor
from qxt_monitor.sample.generator import BARS, PLANES, generate_run, spill_event_type


def run_text(seed, n_spills=6, events_per_spill=5):
    return [json.dumps(s) for s in generate_run(n_spills, seed, events_per_spill)]


def test_same_seed_gives_same_text_and_other_seed_differs():
    assert run_text(seed=3) == run_text(seed=3)
    assert run_text(seed=3) != run_text(seed=4)


def test_generate_command_writes_the_importable_run_one_line_per_spill():
    result = run_monitor("generate", 7, "--seed", 11, "--events-per-spill", 3)
    assert result.returncode == 0, result.stderr
    printed = [json.loads(line) for line in result.stdout.decode().splitlines()]
    assert printed == list(generate_run(7, 11, 3))


@pytest.mark.parametrize("faults", [[], ["--fault", "from:3", "--fault", "hot-bar:11:45"]], ids=["clean", "faulty"])
def test_run_number_option_renumbers_every_spill_and_changes_nothing_else(faults):
    base = ["generate", 12, "--seed", 4, "--events-per-spill", 3, *faults]
    default = run_monitor(*base)
    explicit_default = run_monitor(*base, "--run-number", 1234)
    renumbered = run_monitor(*base, "--run-number", 77)
    assert default.returncode == explicit_default.returncode == renumbered.returncode == 0
    assert explicit_default.stdout == default.stdout
    default_spills = [json.loads(line) for line in default.stdout.decode().splitlines()]
    renumbered_spills = [json.loads(line) for line in renumbered.stdout.decode().splitlines()]
    assert {spill["run_number"] for spill in default_spills} == {1234}
    assert [dict(spill, run_number=1234) for spill in renumbered_spills] == default_spills
    assert {spill["run_number"] for spill in renumbered_spills} == {77}


@pytest.mark.parametrize("value", ["-1", "2147483648", "twelve"])
def test_run_number_outside_what_the_reducer_reads_is_refused(value):
    result = run_monitor("generate", 2, "--run-number", value)
    assert result.returncode == 2
    assert "--run-number" in result.stderr.decode()
    assert result.stdout == b""


@pytest.fixture(scope="module")
def sample():
    """A run as the monitor's default sample: random 20..50 events per spill."""
    spills = list(generate_run(48, seed=1))
    events = [e for s in spills for e in s["recon_events"]]
    mothers = [e["qxt_event"]["mother"] for e in events if "qxt_event" in e]
    tracked = [e["qxt_event"] for e in events
               if "qxt_event" in e and e["qxt_event"]["mother"]["space_points"]]
    return {"spills": spills, "events": events, "mothers": mothers, "tracked": tracked}


def share(items, predicate):
    items = list(items)
    return sum(1 for item in items if predicate(item)) / len(items)


def plane_hits(sample):
    return [h for m in sample["mothers"] for h in m["plane_hits"]]


def chi2_coordinate(mother):
    return math.log10(1 + mother["track"]["chi2"])


# (what, measured value, lowest plausible, highest plausible)
PLAUSIBILITY = [
    ("daughter share of tracked mothers (match efficiency)",
     lambda s: share(s["tracked"], lambda q: "daughter" in q), 0.2, 0.33),
    ("pion-like share (low density, large chi2)",
     lambda s: share(s["mothers"], lambda m: m["plane_density"] < 0.75 and chi2_coordinate(m) > 1.1), 0.08, 0.18),
    ("muon-like share inside the mother cuts",
     lambda s: share(s["mothers"], lambda m: m["plane_density"] >= 0.5 and chi2_coordinate(m) <= 1), 0.8, 0.93),
    ("share of events without a QXT part", lambda s: share(s["events"], lambda e: e == {}), 0.005, 0.08),
    ("share of mothers without space points",
     lambda s: share(s["mothers"], lambda m: not m["space_points"]), 0.005, 0.08),
    ("share of bar hits with a channel beyond the first board",
     lambda s: share((b for h in plane_hits(s) for b in h["bar_hits"]), lambda b: b["channel"] >= BARS), 0.6, 0.9),
    ("share of plane hits at or below a charge of 10",
     lambda s: share(plane_hits(s), lambda h: int(h["charge"]) <= 10), 0.02, 0.12),
    ("median plane charge", lambda s: statistics.median(h["charge"] for h in plane_hits(s)), 20, 45),
    ("median mother range [mm]", lambda s: statistics.median(m["track"]["range"] for m in s["mothers"]), 300, 550),
    ("beam spot rms in x [mm]", lambda s: statistics.pstdev(m["track"]["origin"]["x"] for m in s["mothers"]), 25, 45),
    ("share of total charges (MA) inside 0..5000",
     lambda s: share(s["mothers"], lambda m: 0 < m["total_charge_ma"] < 5000), 0.95, 1.0),
    ("median SA over MA total charge",
     lambda s: statistics.median(m["total_charge_sa"] / m["total_charge_ma"] for m in s["mothers"]), 0.7, 0.95),
    ("median charge ratio MA", lambda s: statistics.median(m["charge_ratio_ma"] for m in s["mothers"]), 0.8, 1.5),
    ("median daughter range [mm]",
     lambda s: statistics.median(q["daughter"]["track"]["range"] for q in s["tracked"] if "daughter" in q), 60, 250),
]


@pytest.mark.parametrize("what, measure, low, high", PLAUSIBILITY, ids=[p[0] for p in PLAUSIBILITY])
def test_sample_is_plausible(sample, what, measure, low, high):
    assert low <= measure(sample) <= high, what


def test_every_hit_is_inside_the_detector(sample):
    for hit in plane_hits(sample):
        assert 0 <= hit["plane"] < PLANES
        assert hit["orientation"] == hit["plane"] % 2
        assert hit["bar_hits"], "a plane hit without bars fills nothing"


def test_framing_records_are_not_physics_and_carry_no_events(sample):
    types = [s["daq_event_type"] for s in sample["spills"]]
    assert types == [spill_event_type(i) for i in range(len(types))]
    assert {"start_of_burst", "end_of_burst", "physics_event"} == set(types)
    assert all(not s["recon_events"] for s in sample["spills"] if s["daq_event_type"] != "physics_event")
    assert [s["spill_number"] for s in sample["spills"]] == list(range(1, len(types) + 1))


def test_events_per_spill_is_exact_when_given():
    counts = {len(s["recon_events"]) for s in generate_run(24, 2, 13) if s["daq_event_type"] == "physics_event"}
    assert counts == {13}


def test_bounded_draw_of_a_chargeless_particle_does_not_hang():
    # A short track whose only plane was inefficient has no charge: its single-anode total
    # is drawn in the empty window [0, 0], which redrawing alone never hits.
    from qxt_monitor.sample.generator import _bounded_gauss  # pylint: disable=import-outside-toplevel
    assert _bounded_gauss(random.Random(1), 0.0, 450.0, 0.0, 0.0) == 0.0
    assert _bounded_gauss(random.Random(1), -5.0, 0.001, 1.0, 2.0) == 1.0


def test_generation_of_large_spills_runs_past_a_chargeless_particle():
    # With seed 1 and 100 events per spill, spill 87 holds such a particle.
    spills = list(generate_run(90, seed=1, events_per_spill=100))
    assert len(spills) == 90
