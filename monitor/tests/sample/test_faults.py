"""Faults injected into the generated spills."""

import hashlib

import pytest

from monitor_runs import run_monitor
from qxt_monitor.sample.faults import DeadPlanes, FaultError, FaultPlan, Gain, HotBar, LowMatch, Noisy, Start, parse_fault
from qxt_monitor.sample.generator import generate_run

# sha256 of `qxt-monitor generate ...` as written before faults existed: without --fault the
# generator must keep writing exactly these bytes.
CLEAN_DIGESTS = [
    (("30", "--seed", "7"), "5aa6bf247414a671f49d96486c8a72b5b4c1eaad0bc7322acde771513a68d5bf"),
    (("24", "--seed", "3", "--events-per-spill", "6"), "275dc06938735d86dc653c8c2e8eda90fb404aa2b7f1ca4a8c934c95dbc12264"),
]


@pytest.mark.parametrize("args, digest", CLEAN_DIGESTS, ids=["random events per spill", "fixed events per spill"])
def test_generator_without_faults_writes_the_same_bytes_as_before(args, digest):
    result = run_monitor("generate", *args)
    assert result.returncode == 0, result.stderr.decode()
    assert hashlib.sha256(result.stdout).hexdigest() == digest


PARSED = [
    ("dead-planes:20-23", DeadPlanes(20, 23)),
    ("dead-planes:7", DeadPlanes(7, 7)),
    ("hot-bar:11:45", HotBar(11, 45)),
    ("hot-bar:11:45:0.03", HotBar(11, 45, 0.03)),
    ("gain:0.7", Gain(0.7)),
    ("low-match:0.5", LowMatch(0.5)),
    ("noisy:0.2", Noisy(0.2)),
    ("from:40", Start(40)),
]


@pytest.mark.parametrize("text, fault", PARSED, ids=[t for t, _ in PARSED])
def test_fault_texts(text, fault):
    assert parse_fault(text) == fault


REFUSED = [
    ("dead", "unknown fault 'dead'"),
    ("dead-planes:5-3", "5 comes after 3"),
    ("dead-planes:0-48", "is not a plane"),
    ("dead-planes:a-b", "must be an integer"),
    ("hot-bar:3", "hot-bar takes P:B"),
    ("hot-bar:3:4:0.5:1", "hot-bar takes P:B or P:B:R"),
    ("hot-bar:3:4:1.5", "rate 1.5 must be from 0 to 1"),
    ("hot-bar:3:4:often", "must be a number"),
    ("hot-bar:3:60", "is not a bar"),
    ("gain:0", "must be above 0"),
    ("gain:fast", "must be a number"),
    ("low-match:1.5", "from 0 to 1"),
    ("noisy:-0.1", "from 0 to 1"),
    ("from:0", "1 or later"),
]


@pytest.mark.parametrize("text, message", REFUSED, ids=[t for t, _ in REFUSED])
def test_unusable_fault_texts_say_what_is_wrong(text, message):
    with pytest.raises(FaultError, match=message):
        parse_fault(text)


def test_generate_refuses_an_unusable_fault_before_writing_anything():
    result = run_monitor("generate", 5, "--fault", "gain:0.7", "--fault", "hot-bar:99:1")
    assert result.returncode == 2
    assert result.stdout == b""
    assert "hot-bar:99:1" in result.stderr.decode() and "is not a plane" in result.stderr.decode()


def qxt_events(spills):
    return [event["qxt_event"] for spill in spills for event in spill["recon_events"] if "qxt_event" in event]


def runs(*faults, n_spills=14, seed=4):
    clean = list(generate_run(n_spills, seed, 10))
    faulty = list(generate_run(n_spills, seed, 10, faults=FaultPlan.parse(faults)))
    return clean, faulty


def mothers(spills):
    return [qxt["mother"] for qxt in qxt_events(spills)]


def test_dead_planes_lose_their_hits_and_nothing_else():
    clean, faulty = runs("dead-planes:3-5")
    for before, after in zip(mothers(clean), mothers(faulty)):
        assert [h for h in before["plane_hits"] if not 3 <= h["plane"] <= 5] == after["plane_hits"]
        assert {k: v for k, v in before.items() if k != "plane_hits"} == \
               {k: v for k, v in after.items() if k != "plane_hits"}


def test_a_hot_bar_fires_in_every_event():
    clean, faulty = runs("hot-bar:11:45")
    for before, after in zip(mothers(clean), mothers(faulty)):
        hit = next(h for h in after["plane_hits"] if h["plane"] == 11)
        assert hit["orientation"] == 1
        assert any(b["channel"] % 60 == 45 and b["signal"] > 0 for b in hit["bar_hits"])
        if not any(h["plane"] == 11 for h in before["plane_hits"]):
            assert hit["charge"] == 0, "a hit of its own stays out of the depth profile"
        assert [h["plane"] for h in after["plane_hits"]] == sorted(h["plane"] for h in after["plane_hits"])


def hot_bar_events(spills, plane=11, bar=45):
    """How many mothers carry the hot bar's hit at plane 11 (the clean runs never have signal
    on channel 45 of it with a charge-0 plane hit of its own, so count channel 45 exactly)."""
    return sum(any(h["plane"] == plane and any(b["channel"] == bar for b in h["bar_hits"])
                   for h in mother["plane_hits"]) for mother in mothers(spills))


@pytest.mark.parametrize("rate", [0.0, 0.03, 0.3], ids=["never", "3 in 100", "3 in 10"])
def test_a_hot_bar_with_a_rate_fires_in_that_share_of_events(rate):
    clean, faulty = runs(f"hot-bar:11:45:{rate}", n_spills=120)
    events = len(mothers(faulty))
    extra = hot_bar_events(faulty) - hot_bar_events(clean)
    assert extra == pytest.approx(rate * events, abs=4 * (events * rate * (1 - rate)) ** 0.5 + 1)
    assert extra > 0 or rate == 0


def test_a_hot_bar_at_rate_one_is_the_hot_bar_of_every_event():
    assert runs("hot-bar:11:45:1")[1] == runs("hot-bar:11:45")[1]


def test_gain_scales_the_charges_but_not_their_ratios():
    clean, faulty = runs("gain:0.5")
    for before, after in zip(mothers(clean), mothers(faulty)):
        assert [h["charge"] for h in after["plane_hits"]] == [round(h["charge"] * 0.5, 2) for h in before["plane_hits"]]
        for key in ("total_charge_ma", "total_charge_sa"):
            assert after[key] == round(before[key] * 0.5, 1)
        for key in ("charge_ratio_ma", "charge_ratio_sa", "track", "plane_density"):
            assert after[key] == before[key]


@pytest.mark.parametrize("fault, kept", [("low-match:0", 0.0), ("low-match:1", 1.0), ("low-match:0.5", 0.5)],
                         ids=["none kept", "all kept", "half kept"])
def test_low_match_drops_daughters(fault, kept):
    clean, faulty = runs(fault, n_spills=60)
    daughters = sum("daughter" in q for q in qxt_events(clean))
    left = sum("daughter" in q for q in qxt_events(faulty))
    assert left == pytest.approx(kept * daughters, abs=3 * (daughters * 0.25) ** 0.5)
    assert all("daughter" in before for before, after in zip(qxt_events(clean), qxt_events(faulty))
               if "daughter" in after), "no daughter appears"


def bar_hit_count(particle):
    return sum(len(h["bar_hits"]) for h in particle["plane_hits"])


def test_noisy_events_gain_extra_bar_hits():
    clean, faulty = runs("noisy:1")
    gained = [bar_hit_count(after) - bar_hit_count(before) for before, after in zip(mothers(clean), mothers(faulty))]
    assert min(gained) >= 1 and max(gained) <= 8
    assert runs("noisy:0")[1] == runs("noisy:0")[0]


def test_faults_after_from_start_at_that_spill():
    clean, faulty = runs("gain:2", "from:8", "dead-planes:0-47")
    for before, after in zip(clean, faulty):
        for mother_before, mother_after in zip(mothers([before]), mothers([after])):
            assert mother_after["total_charge_ma"] == round(mother_before["total_charge_ma"] * 2, 1), \
                "the gain comes before from:8 and acts from spill 1"
            assert bool(mother_after["plane_hits"]) == (after["spill_number"] < 8)
