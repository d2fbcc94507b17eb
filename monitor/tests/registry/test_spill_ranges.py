"""Which spills the recent-window flags judged good: spans as the monitor's window takes them."""

import random

import pytest

from qxt_monitor.registry.spill_ranges import (FAILED_SPILLS, NOT_IN_A_WINDOW, Evaluation, format_ranges,
                                               judge_spills, normalised, parse_ranges, window_starts)
from qxt_monitor.quality.windows import RecentWindow

FLAGS = ("good", "unknown", "warning", "bad")


def simulated_run(n_records, refresh_rate, window_spills, flag_of, physics_share=0.8, seed=1):
    """A run's evaluations, made the way the monitor makes them, and the window span of each
    as its RecentWindow gives it: (evaluations, spans, physics spill numbers)."""
    rng = random.Random(seed)
    window = RecentWindow(window_spills)
    window.add_snapshot(0, {})
    evaluations, spans, physics = [], [], []
    for number in range(1, n_records + 1):
        if rng.random() > physics_share:
            continue
        physics.append(number)
        window.note_physics_spill(number)
        final = number == n_records
        if len(physics) % refresh_rate == 0 or final:
            span = window.window(len(physics), {})
            spans.append(span)
            flags = flag_of(len(evaluations), span) if span is not None else {}
            evaluations.append(Evaluation(number, len(physics), flags))
            if not final:
                window.add_snapshot(len(physics), {})
    return evaluations, spans, physics


def random_flags(rng):
    return lambda _index, _span: {identifier: rng.choice(FLAGS) for identifier in ("QXT_a", "QXT_b")}


@pytest.mark.parametrize("refresh_rate, window_spills", [(5, 50), (5, 12), (3, 1), (7, 100)],
                         ids=["multiple", "not-a-multiple", "window-of-one", "window-longer-than-run"])
def test_window_spans_are_those_of_the_monitors_recent_window(refresh_rate, window_spills):
    evaluations, spans, physics = simulated_run(90, refresh_rate, window_spills, lambda *_: {"QXT_a": "good"})
    starts = window_starts(evaluations, window_spills)
    for evaluation, span, start in zip(evaluations, spans, starts):
        if span is None:
            assert start is None
            continue
        inside = [number for number in physics if start < number <= evaluation.spill_number]
        assert (inside[0], inside[-1], len(inside)) == (span.first_spill, span.last_spill, span.spills)


@pytest.mark.parametrize("seed", range(12))
def test_a_spill_is_good_when_a_window_it_was_in_was_good(seed):
    rng = random.Random(seed)
    window_spills = rng.choice([1, 5, 12, 20, 200])
    evaluations, spans, physics = simulated_run(rng.randint(1, 160), rng.choice([1, 3, 5]), window_spills,
                                                random_flags(rng), seed=seed)
    judgement = judge_spills(evaluations, window_spills)
    def verdict(flags):
        judged = [flag for flag in flags.values() if flag != "unknown"]
        return max(judged, key=FLAGS.index) if judged else ("unknown" if flags else None)
    flags_of = [verdict(e.window_flags) for e in evaluations]
    expected_good = set()
    lost = 0
    for number in physics:
        containing = [flag for span, flag in zip(spans, flags_of)
                      if span is not None and flag is not None and span.first_spill <= number <= span.last_spill]
        if "good" in containing:
            expected_good.add(number)
        else:
            lost += 1
    judged_good = {number for number in physics for a, b in judgement.good_ranges if a <= number <= b}
    assert judged_good == expected_good
    assert sum(judgement.losses.values()) == (lost if judgement.judged else 0)


def test_lost_spills_are_counted_under_the_least_bad_window_they_were_in():
    # Refreshes every 5 physics spills (every spill is one), a window of 10.
    def flags(index, _span):
        return {0: {}, 1: {"QXT_a": "good", "QXT_b": "good"}, 2: {"QXT_a": "good", "QXT_b": "good"},
                3: {"QXT_a": "bad", "QXT_b": "warning"}, 4: {"QXT_a": "bad", "QXT_b": "good"},
                5: {"QXT_a": "bad", "QXT_b": "bad"}}[index]
    evaluations, _, _ = simulated_run(30, 5, 10, flags, physics_share=1.0)
    judgement = judge_spills(evaluations, 10, failed_spills=2)
    # Windows: 1-10 good, 6-15 good, 11-20 bad (a), 16-25 bad (a), 21-30 bad (a, b).
    assert judgement.good_ranges == [[1, 15]]
    assert judgement.losses == {"window bad: QXT_a": 10, "window bad: QXT_a, QXT_b": 5, FAILED_SPILLS: 2}
    assert judgement.judged


def test_a_run_without_window_flags_is_not_judged_and_loses_nothing_to_them():
    evaluations, _, _ = simulated_run(40, 5, 10, lambda *_: {}, physics_share=1.0)
    judgement = judge_spills(evaluations, 10, failed_spills=3)
    assert (judgement.judged, judgement.good_ranges, judgement.losses) == (False, [], {FAILED_SPILLS: 3})


GOOD_A = {"QXT_a": "good"}
# (window length, evaluations as (spill, physics spills, window flags), good ranges, losses)
EDGE_CASES = {
    "window-reaches-back-to-the-start": (8, [(5, 5, {}), (10, 10, GOOD_A), (12, 12, GOOD_A)], [[1, 12]], {}),
    "spills-whose-only-window-had-no-flags": (3, [(3, 3, {}), (6, 6, GOOD_A), (9, 9, GOOD_A)],
                                              [[4, 9]], {NOT_IN_A_WINDOW: 3}),
    "framing-records-between-physics-spills": (2, [(3, 2, GOOD_A), (7, 4, {"QXT_a": "bad"}), (9, 6, GOOD_A)],
                                               [[1, 3], [8, 9]], {"window bad: QXT_a": 2}),
    "a-canvas-too-thin-to-judge-is-no-evidence": (5, [(5, 5, {"QXT_a": "good", "QXT_b": "unknown"}),
                                                      (10, 10, {"QXT_a": "unknown", "QXT_b": "unknown"})],
                                                  [[1, 5]], {"window unknown: QXT_a, QXT_b": 5}),
}


@pytest.mark.parametrize("window_spills, rows, good, losses", EDGE_CASES.values(), ids=EDGE_CASES.keys())
def test_edges_of_the_window_judgement(window_spills, rows, good, losses):
    judgement = judge_spills([Evaluation(*row) for row in rows], window_spills)
    assert (judgement.good_ranges, judgement.losses) == (good, losses)


RANGE_TEXTS = [
    ("1-10", [[1, 10]]),
    ("7", [[7, 7]]),
    (" 5 - 9 , 1-3 ", [[1, 3], [5, 9]]),
    ("1-10,5-20", [[1, 20]]),
    ("1-10,11-20", [[1, 20]]),
]


@pytest.mark.parametrize("text, ranges", RANGE_TEXTS, ids=[t for t, _ in RANGE_TEXTS])
def test_spill_ranges_are_read_in_order_and_joined(text, ranges):
    assert parse_ranges(text) == ranges
    assert parse_ranges(format_ranges(ranges)) == ranges


@pytest.mark.parametrize("text, words", [("10-5", "ends before it starts"), ("a-b", "not a spill range"),
                                         ("1-", "not a spill range"), ("", "not a spill range"),
                                         ("-3", "not a spill range")])
def test_unreadable_spill_ranges_are_refused_with_the_reason(text, words):
    with pytest.raises(ValueError, match=words):
        parse_ranges(text)


def test_normalised_ranges_are_sorted_and_overlaps_joined():
    assert normalised([[30, 40], [1, 5], [4, 10], [12, 12]]) == [[1, 10], [12, 12], [30, 40]]
