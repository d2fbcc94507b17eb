"""Detector faults injected into generated spills, so that every check can be seen to fire.

    dead-planes:A-B   planes A to B (inclusive; or one plane A) give no plane hits
    hot-bar:P:B[:R]   bar B of plane P fires in a share R of events (default 1: in every one)
    gain:F            every charge scaled by F: plane charges and the particles' total charges
    low-match:F       the chance that an event has a daughter scaled by F (0 to 1)
    noisy:F           a share F of events gains 1 to 8 random bar hits
    from:S            the faults after it start at spill S

A fault changes the events after the generator has made them, with a random stream of its
own, so a faulty run has the same particles as the clean run of its seed and the clean run's
bytes never change. The particle-level quantities of the reconstruction (track, range,
density, totals) are left alone by the hit faults: dead planes and noise show in the hits.
The charge ratios are ratios of the same readout's charges, in which a gain cancels.
"""

import bisect
from dataclasses import dataclass

from qxt_monitor.sample.generator import BARS, BOARDS, PLANES

NOISE_HITS = (1, 8)
HOT_SIGNAL = (1, 40)

_PARTICLES = ("mother", "daughter")


class FaultError(ValueError):
    """A --fault text that names no fault or carries unusable arguments."""


def _number(text, what, kind=float):
    try:
        return kind(text)
    except ValueError:
        raise FaultError(f"{what} must be {'an integer' if kind is int else 'a number'}, not {text!r}") from None


def _one_number(args, kind):
    if len(args) != 1:
        raise FaultError(f"{kind} takes F")
    return _number(args[0], kind)


def _share(args, kind):
    share = _one_number(args, kind)
    if not 0 <= share <= 1:
        raise FaultError(f"{kind} {share} must be from 0 to 1")
    return share


def _plane(text, what="plane"):
    plane = _number(text, what, int)
    if not 0 <= plane < PLANES:
        raise FaultError(f"{what} {plane} is not a plane (0 to {PLANES - 1})")
    return plane


def _qxt_events(spill):
    for event in spill.get("recon_events", []):
        qxt = event.get("qxt_event")
        if qxt and qxt.get("mother"):
            yield qxt


def _add_bar_hit(particle, plane, bar_hit):
    """Adds a bar hit to a particle's hit of a plane, making an empty (charge 0) plane hit if needed."""
    hits = particle["plane_hits"]
    for hit in hits:
        if hit["plane"] == plane:
            hit["bar_hits"].append(bar_hit)
            return
    planes = [hit["plane"] for hit in hits]
    hits.insert(bisect.bisect(planes, plane),
                {"plane": plane, "orientation": plane % 2, "charge": 0.0, "bar_hits": [bar_hit]})


@dataclass(frozen=True)
class DeadPlanes:
    first: int
    last: int

    @classmethod
    def parse(cls, args):
        if len(args) != 1:
            raise FaultError("dead-planes takes A-B or A")
        bounds = args[0].split("-")
        if len(bounds) > 2:
            raise FaultError(f"dead-planes: {args[0]!r} is not A-B")
        first, last = _plane(bounds[0], "first plane"), _plane(bounds[-1], "last plane")
        if first > last:
            raise FaultError(f"dead-planes: {first} comes after {last}")
        return cls(first, last)

    def apply(self, spill, _rng):
        for qxt in _qxt_events(spill):
            for role in _PARTICLES:
                if role in qxt:
                    particle = qxt[role]
                    particle["plane_hits"] = [hit for hit in particle["plane_hits"]
                                              if not self.first <= hit["plane"] <= self.last]


@dataclass(frozen=True)
class HotBar:
    plane: int
    bar: int
    rate: float = 1.0

    @classmethod
    def parse(cls, args):
        if len(args) not in (2, 3):
            raise FaultError("hot-bar takes P:B or P:B:R")
        bar = _number(args[1], "bar", int)
        if not 0 <= bar < BARS:
            raise FaultError(f"bar {bar} is not a bar (0 to {BARS - 1})")
        rate = _share(args[2:], "hot-bar rate") if len(args) == 3 else 1.0
        return cls(_plane(args[0]), bar, rate)

    def apply(self, spill, rng):
        for qxt in _qxt_events(spill):
            # A bar that fires in every event draws nothing more: such runs keep their bytes.
            if self.rate < 1 and rng.random() >= self.rate:
                continue
            _add_bar_hit(qxt["mother"], self.plane, {"channel": self.bar, "signal": rng.randint(*HOT_SIGNAL)})


@dataclass(frozen=True)
class Gain:
    factor: float

    @classmethod
    def parse(cls, args):
        factor = _one_number(args, "gain")
        if not factor > 0:
            raise FaultError(f"gain {factor} must be above 0")
        return cls(factor)

    def apply(self, spill, _rng):
        for qxt in _qxt_events(spill):
            for role in _PARTICLES:
                if role in qxt:
                    particle = qxt[role]
                    for hit in particle["plane_hits"]:
                        hit["charge"] = round(hit["charge"] * self.factor, 2)
                    for key in ("total_charge_ma", "total_charge_sa"):
                        particle[key] = round(particle[key] * self.factor, 1)


@dataclass(frozen=True)
class LowMatch:
    factor: float

    @classmethod
    def parse(cls, args):
        return cls(_share(args, "low-match"))

    def apply(self, spill, rng):
        for qxt in _qxt_events(spill):
            if "daughter" in qxt and rng.random() >= self.factor:
                del qxt["daughter"]


@dataclass(frozen=True)
class Noisy:
    share: float

    @classmethod
    def parse(cls, args):
        return cls(_share(args, "noisy"))

    def apply(self, spill, rng):
        for qxt in _qxt_events(spill):
            if rng.random() >= self.share:
                continue
            for _ in range(rng.randint(*NOISE_HITS)):
                plane = rng.randrange(PLANES)
                bar_hit = {"channel": rng.randrange(BARS) + BARS * rng.randrange(BOARDS),
                           "signal": rng.randint(*HOT_SIGNAL)}
                _add_bar_hit(qxt["mother"], plane, bar_hit)


KINDS = {"dead-planes": DeadPlanes, "hot-bar": HotBar, "gain": Gain, "low-match": LowMatch,
         "noisy": Noisy}
FROM = "from"


@dataclass(frozen=True)
class Start:
    """from:S, the spill from which the faults after it act."""
    spill: int


def parse_fault(text):
    """A fault (or a Start) from KIND[:ARGS]; raises FaultError with what is wrong."""
    kind, *args = str(text).split(":")
    if kind == FROM:
        if len(args) != 1:
            raise FaultError("from takes S")
        spill = _number(args[0], "from", int)
        if spill < 1:
            raise FaultError(f"from: spill {spill} must be 1 or later")
        return Start(spill)
    if kind not in KINDS:
        raise FaultError(f"unknown fault {kind!r} (known: {', '.join([*KINDS, FROM])})")
    return KINDS[kind].parse(args)


class FaultPlan:
    """The faults of a run in the order given, each with the spill from which it acts."""

    def __init__(self, items=()):
        self.steps = []
        start = 1
        for item in items:
            if isinstance(item, Start):
                start = item.spill
            else:
                self.steps.append((start, item))

    @classmethod
    def parse(cls, texts):
        return cls(parse_fault(text) for text in texts)

    def __bool__(self):
        return bool(self.steps)

    def apply(self, spill, rng):
        """Changes a spill record in place; only physics spills carry events to change."""
        number = spill.get("spill_number", 0)
        for start, fault in self.steps:
            if number >= start:
                fault.apply(spill, rng)
        return spill
