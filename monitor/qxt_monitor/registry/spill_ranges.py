"""Which spills of a run the recent-window flags judged good, and why the others were lost.

A run's quality.csv has a row per evaluation: the spill and the physics spills processed
at it, and the flag of every canvas in the window of the last N physics spills. The
window of an evaluation starts at the newest snapshot (taken at every refresh, and one at
the run's start) at least N physics spills back, as the monitor's RecentWindow takes it;
so it covers the spills after that snapshot's spill number up to the evaluation's. A spill
is judged good when it was in a window that was good (no canvas warning or bad, at least
one judged); the spills of a stretch in no good window are lost to the reason of the least
bad window they were in.

Spill ranges are inclusive pairs of spill numbers, [[first, last], ...], in order.
"""

import csv
import re
from dataclasses import dataclass, field

from qxt_monitor.quality.checks import FLAG_ORDER, GOOD, UNKNOWN, flag_rank

WINDOW_PREFIX = "window_"
NOT_IN_A_WINDOW = "in no window with flags"
FAILED_SPILLS = "failed (not processed)"


@dataclass(frozen=True)
class Evaluation:
    spill_number: int
    physics_spills: int
    window_flags: dict          # {canvas identifier: flag}, empty when the window had no checks


@dataclass
class SpillJudgement:
    good_ranges: list = field(default_factory=list)
    losses: dict = field(default_factory=dict)      # {reason: physics spills}
    judged: bool = False                            # whether any window had flags at all


def read_quality_table(path):
    """The evaluations of a quality.csv; raises OSError, or ValueError for a malformed table."""
    with open(path, newline="", encoding="utf-8") as stream:
        rows = list(csv.DictReader(stream))
    evaluations = []
    for number, row in enumerate(rows, start=2):
        try:
            spill, physics = int(row["spill_number"]), int(row["physics_spills"])
        except (KeyError, TypeError, ValueError) as error:
            raise ValueError(f"{path}, line {number}: no spill or physics spill count") from error
        flags = {key[len(WINDOW_PREFIX):]: value for key, value in row.items()
                 if key and key.startswith(WINDOW_PREFIX) and value in FLAG_ORDER}
        evaluations.append(Evaluation(spill, physics, flags))
    return evaluations


def window_starts(evaluations, window_spills):
    """For each evaluation, the spill number its window starts after (0: the run's start),
    or None when it had no window yet (fewer than window_spills physics spills behind the
    first snapshot)."""
    snapshots = [(0, 0)]            # (physics spills, spill number), one per refresh
    starts = []
    newest = -1                     # the newest snapshot far enough back, so far
    for evaluation in evaluations:
        while (newest + 1 < len(snapshots)
               and snapshots[newest + 1][0] <= evaluation.physics_spills - window_spills):
            newest += 1
        has_window = newest >= 0 and evaluation.physics_spills > 0
        starts.append(snapshots[newest][1] if has_window else None)
        snapshots.append((evaluation.physics_spills, evaluation.spill_number))
    return starts


def _window_flag(flags):
    """A window's verdict: the worst flag of its canvases that could be judged. A canvas with
    too few entries to judge ("unknown") is no evidence against the spills, so a window is
    good when its other canvases are; it is unknown only when no canvas could be judged."""
    judged = [flag for flag in flags.values() if flag != UNKNOWN]
    return max(judged, key=flag_rank) if judged else UNKNOWN


def _reason(flags):
    flag = _window_flag(flags)
    canvases = ", ".join(identifier for identifier, value in flags.items() if value == flag)
    return f"window {flag}: {canvases}"


def _best_covering_windows(evaluations, starts):
    """For each stretch of spills (those after evaluation m - 1 up to evaluation m), the
    flags of the least bad window with flags that covers it (the earliest of equals), or None.

    The windows covering stretch m are evaluations m, m + 1, ... as long as their windows
    start early enough; both ends only move forward, so a queue of candidates ordered by
    flag gives each stretch its best in one pass.
    """
    first_covered = []              # per evaluation: the first stretch its window covers
    stretch = 0
    for end, start in enumerate(starts):
        if start is None or not evaluations[end].window_flags:
            first_covered.append(None)
            continue
        while stretch < end and (evaluations[stretch - 1].spill_number if stretch else 0) < start:
            stretch += 1
        first_covered.append(stretch if (evaluations[stretch - 1].spill_number if stretch else 0) >= start else None)
    best = []
    candidates = []                 # evaluation indices, ranks rising from the front
    next_window = 0
    for stretch in range(len(evaluations)):
        while next_window < len(evaluations):
            begins = first_covered[next_window]
            if begins is not None and begins > stretch:
                break
            if begins is not None:
                rank = flag_rank(_window_flag(evaluations[next_window].window_flags))
                while candidates and flag_rank(_window_flag(evaluations[candidates[-1]].window_flags)) > rank:
                    candidates.pop()
                candidates.append(next_window)
            next_window += 1
        while candidates and candidates[0] < stretch:
            candidates.pop(0)
        best.append(evaluations[candidates[0]].window_flags if candidates else None)
    return best


def judge_spills(evaluations, window_spills, failed_spills=0):
    """The SpillJudgement of a run's evaluations (read_quality_table) for its window length."""
    judgement = SpillJudgement(judged=any(e.window_flags for e in evaluations))
    if failed_spills:
        judgement.losses[FAILED_SPILLS] = failed_spills
    if not judgement.judged:
        return judgement
    best = _best_covering_windows(evaluations, window_starts(evaluations, window_spills))
    previous_spill = previous_physics = 0
    for evaluation, flags in zip(evaluations, best):
        spills = evaluation.physics_spills - previous_physics
        if flags is not None and _window_flag(flags) == GOOD:
            add_range(judgement.good_ranges, previous_spill + 1, evaluation.spill_number)
        elif spills:
            reason = NOT_IN_A_WINDOW if flags is None else _reason(flags)
            judgement.losses[reason] = judgement.losses.get(reason, 0) + spills
        previous_spill, previous_physics = evaluation.spill_number, evaluation.physics_spills
    return judgement


def add_range(ranges, first, last):
    """Appends [first, last] to ordered ranges, joining it to the last one when they touch."""
    if first > last:
        return
    if ranges and ranges[-1][1] + 1 >= first:
        ranges[-1][1] = max(ranges[-1][1], last)
    else:
        ranges.append([first, last])


_RANGE = re.compile(r"\s*(\d+)\s*(?:-\s*(\d+)\s*)?")


def parse_ranges(text):
    """Spill ranges from "A-B,C,D-E" (each range A <= B); raises ValueError naming the fault."""
    ranges = []
    for part in text.split(","):
        match = _RANGE.fullmatch(part)
        if match is None:
            raise ValueError(f"not a spill range: {part.strip()!r} (write A-B, or A-B,C-D)")
        first = int(match.group(1))
        last = int(match.group(2)) if match.group(2) is not None else first
        if last < first:
            raise ValueError(f"spill range {first}-{last} ends before it starts")
        ranges.append([first, last])
    return normalised(ranges)


def normalised(ranges):
    """Ranges in order, overlapping and touching ones joined."""
    joined = []
    for first, last in sorted([int(a), int(b)] for a, b in ranges):
        add_range(joined, first, last)
    return joined


def spills_in(ranges):
    return sum(last - first + 1 for first, last in ranges)


def format_ranges(ranges):
    return ",".join(f"{a}-{b}" if a != b else f"{a}" for a, b in ranges) or "none"
