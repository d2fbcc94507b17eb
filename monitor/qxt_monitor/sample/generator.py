"""Synthetic QXT spills that look like a stopping-muon beam run.

Pure standard library and deterministic: a given seed always yields the same spills, so the
benchmark and the tests can regenerate a run instead of storing one.

The detector model: 48 planes along z with a pitch of 20 mm (so ranges of 0..960 mm map onto
the planes), 60 bars of 1000/60 mm per plane, even planes read out in xz (orientation 0) and
odd planes in yz (orientation 1). Channels run over four readout boards of 60 bars, so the
channel number is the bar plus 60 times the board.
"""

import json
import math
import random

PLANES = 48
PLANE_PITCH_MM = 20.0
BARS = 60
BOARDS = 4
HALF_WIDTH_MM = 500.0

BEAM_CENTRE_MM = (8.0, -5.0)
BEAM_SIGMA_MM = 35.0
BEAM_DIVERGENCE = 0.06          # spread of dx/dz and dy/dz

PION_FRACTION = 0.12
DECAY_FRACTION = 0.30           # of muons; a decay electron is the "daughter"
NO_QXT_FRACTION = 0.03          # recon events without a QXT part
NO_SPACE_POINTS_FRACTION = 0.03
CROSSTALK_FRACTION = 0.05       # plane hits with a charge well below the threshold
DEAD_SIGNAL_FRACTION = 0.03     # bar hits read out with signal 0

# A burst is framed by these two non-physics records: spill index 0, 12, 24... opens one,
# index 11, 23, 35... closes it.
BURST_LENGTH = 12
DEFAULT_RUN_NUMBER = 1234
SAMPLE_SEED = 1
DEFAULT_EVENTS_PER_SPILL = (20, 50)


def spill_event_type(index):
    """The DAQ event type of the index-th record of a generated run (0-based)."""
    position = index % BURST_LENGTH
    if position == 0:
        return "start_of_burst"
    if position == BURST_LENGTH - 1:
        return "end_of_burst"
    return "physics_event"


_MAX_REDRAWS = 1000


def _moyal(rng, most_probable, width):
    # If Z follows the standard Moyal law, exp(-Z) is chi-square with one degree of
    # freedom: Z = -ln(g^2) with g normal. The Moyal law approximates a Landau one.
    g = rng.gauss(0.0, 1.0)
    return most_probable - width * math.log(max(g * g, 1e-12))


def _bounded_gauss(rng, mean, sigma, low, high):
    # Redrawn rather than clamped: clamping would pile entries up in the edge bins. A window
    # that draws can hardly hit (the empty one of a particle that left no charge) gives the
    # clamped mean instead of redrawing for ever.
    for _ in range(_MAX_REDRAWS):
        value = rng.normalvariate(mean, sigma)
        if low <= value <= high:
            return value
    return min(max(mean, low), high)


def _bar_at(position_mm):
    bar = int((position_mm + HALF_WIDTH_MM) * BARS / (2 * HALF_WIDTH_MM))
    return min(max(bar, 0), BARS - 1)


def _plane_charge(rng, plane, last_plane, is_pion):
    if rng.random() < CROSSTALK_FRACTION:
        return rng.uniform(1.0, 9.0)
    charge = _moyal(rng, 22.0 if is_pion else 28.0, 5.0)
    planes_to_stop = last_plane - plane
    if not is_pion and planes_to_stop < 3:
        charge *= 1.5 - 0.2 * planes_to_stop     # the Bragg peak at the end of the range
    return min(charge, 400.0)


def _bar_hits(rng, position_mm):
    centre = _bar_at(position_mm)
    hits = []
    for bar in sorted({centre, _bar_at(position_mm + rng.gauss(0.0, 10.0))} |
                      ({min(centre + 1, BARS - 1)} if rng.random() < 0.3 else set())):
        channel = bar + BARS * rng.randrange(BOARDS)
        signal = 0 if rng.random() < DEAD_SIGNAL_FRACTION else rng.randint(1, 40)
        hits.append({"channel": channel, "signal": signal})
    return hits


def _charge_ratio(rng, charges):
    # Mean charge of the last fifth of the track over that of the first fifth: above 1 for a
    # particle that stops in the detector, near 1 for one that interacts or leaves.
    fifth = max(1, len(charges) // 5)
    first = sum(charges[:fifth]) / fifth
    last = sum(charges[-fifth:]) / fifth
    return last / first if first > 0 else 0.0


def _track_quality(rng, is_pion):
    if is_pion:
        chi2 = 10.0 ** _bounded_gauss(rng, 1.8, 0.3, 1.2, 2.5) - 1.0
        density = _bounded_gauss(rng, 0.5, 0.1, 0.3, 0.7)
    else:
        chi2 = rng.gammavariate(1.5, 0.6)
        density = 1.0 - min(abs(rng.gauss(0.0, 0.05)), 0.15)
    return chi2, density


def _particle(rng, origin, slope, track_range, is_pion, with_space_points=True):
    last_plane = min(int(track_range / PLANE_PITCH_MM), PLANES - 1)
    plane_hits = []
    charges = []
    space_points = []
    for plane in range(last_plane + 1):
        z = plane * PLANE_PITCH_MM
        x = origin[0] + slope[0] * z
        y = origin[1] + slope[1] * z
        if rng.random() < 0.06:          # an inefficient plane
            continue
        orientation = plane % 2
        charge = _plane_charge(rng, plane, last_plane, is_pion)
        charges.append(charge)
        plane_hits.append({
            "plane": plane,
            "orientation": orientation,
            "charge": round(charge, 2),
            "bar_hits": _bar_hits(rng, x if orientation == 0 else y),
        })
        if with_space_points and orientation == 1:
            space_points.append({"x": round(x, 1), "y": round(y, 1), "z": round(z, 1)})
    chi2, density = _track_quality(rng, is_pion)
    total_ma = sum(charges) * rng.gauss(3.6, 0.25)
    # The single-anode readout collects less light and is noisier.
    total_sa = _bounded_gauss(rng, total_ma * 0.82, 450.0, 0.2 * total_ma, 5.0 * total_ma)
    ratio_ma = _charge_ratio(rng, charges) * rng.gauss(1.0, 0.04)
    ratio_sa = ratio_ma * rng.gauss(0.95, 0.1)
    return {
        "plane_hits": plane_hits,
        "space_points": space_points,
        "track": {
            "origin": {"x": round(origin[0], 2), "y": round(origin[1], 2), "z": 0},
            "chi2": round(chi2, 4),
            "range": round(track_range, 1),
        },
        "plane_density": round(density, 4),
        "total_charge_ma": round(total_ma, 1),
        "total_charge_sa": round(total_sa, 1),
        "charge_ratio_ma": round(ratio_ma, 4),
        "charge_ratio_sa": round(ratio_sa, 4),
    }


def _decay_daughter(rng, mother):
    end = mother["plane_hits"][-1] if mother["plane_hits"] else None
    start_plane = end["plane"] if end else 0
    origin = (rng.gauss(0.0, 20.0), rng.gauss(0.0, 20.0))
    slope = (rng.gauss(0.0, 0.5), rng.gauss(0.0, 0.5))
    # Decay electrons: a Michel-like spectrum of short ranges, up to 250 mm.
    track_range = 20.0 + 230.0 * rng.betavariate(2.0, 1.5)
    daughter = _particle(rng, origin, slope, track_range, is_pion=False)
    for hit in daughter["plane_hits"]:
        hit["plane"] = min(hit["plane"] + start_plane, PLANES - 1)
    return daughter


def generate_event(rng):
    """One recon event: mostly a QXT event with a mother and sometimes a daughter, else {}."""
    if rng.random() < NO_QXT_FRACTION:
        return {}
    is_pion = rng.random() < PION_FRACTION
    origin = (rng.gauss(BEAM_CENTRE_MM[0], BEAM_SIGMA_MM), rng.gauss(BEAM_CENTRE_MM[1], BEAM_SIGMA_MM))
    slope = (rng.gauss(0.0, BEAM_DIVERGENCE), rng.gauss(0.0, BEAM_DIVERGENCE))
    if is_pion:
        track_range = rng.uniform(100.0, 900.0)
    else:
        track_range = _bounded_gauss(rng, 420.0, 110.0, 150.0, 700.0)
    with_space_points = rng.random() >= NO_SPACE_POINTS_FRACTION
    mother = _particle(rng, origin, slope, track_range, is_pion, with_space_points)
    qxt_event = {"mother": mother}
    if not is_pion and rng.random() < DECAY_FRACTION:
        qxt_event["daughter"] = _decay_daughter(rng, mother)
    return {"qxt_event": qxt_event}


def generate_spill(rng, run, spill, n_events, daq_event_type="physics_event"):
    """One spill record; only physics spills carry recon events."""
    events = [generate_event(rng) for _ in range(n_events)] if daq_event_type == "physics_event" else []
    return {"daq_event_type": daq_event_type, "run_number": run, "spill_number": spill,
            "recon_events": events}


def generate_run(n_spills, seed=SAMPLE_SEED, events_per_spill=None, run=DEFAULT_RUN_NUMBER, faults=None):
    """Yields n_spills spill records, bursts framed by non-physics records (spill_event_type).

    events_per_spill: a fixed count for every physics spill, or None for a random 20..50.
    faults: a faults.FaultPlan applied to every spill; it draws from a random stream of its
    own, so the particles are those of the clean run of the same seed.
    """
    spills = _clean_run(n_spills, seed, events_per_spill, run)
    return with_faults(spills, seed, faults) if faults else spills


def _clean_run(n_spills, seed, events_per_spill, run):
    rng = random.Random(seed)
    for index in range(n_spills):
        n_events = events_per_spill if events_per_spill is not None else rng.randint(*DEFAULT_EVENTS_PER_SPILL)
        yield generate_spill(rng, run, index + 1, n_events, spill_event_type(index))


def with_faults(spills, seed, faults):
    """The spills of the clean run of `seed` with a faults.FaultPlan applied, as generate_run
    gives them: a clean run made once can be given many faults. The spills are changed in place."""
    fault_rng = random.Random(f"qxt-faults:{seed}")
    for spill in spills:
        yield faults.apply(spill, fault_rng)


def spill_line(spill):
    """A spill record as one compact JSON line (without its end of line)."""
    return json.dumps(spill, separators=(",", ":"))
