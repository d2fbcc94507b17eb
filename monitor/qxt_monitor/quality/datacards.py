"""A run's datacards against its reference's: which checks still compare like with like.

The reducer reads its configuration from the datacards, and some of it changes what a
histogram holds: with another number of bars per plane the channels fall on other bars of
the occupancies, with another charge threshold other plane hits enter the depth profile. A
check of such a histogram against a reference made with other datacards would flag the
datacards, not the detector: it is "unknown", and says why.

The two mother cuts only move the region the mother fraction counts; the reference's
chi2-density histogram is the same whatever they are, so the reference's fraction is
counted with this run's cuts (run_quality.py) and its check stands. The refresh rate and the
batch mode change no histogram.
"""

# datacard: the histograms whose contents it changes
AFFECTED = {
    "QXTnumberOfBars": ("occupancy_xz", "occupancy_yz"),      # the bar is the channel modulo it
    "QXTchargeThreshold": ("depth_profile",),                 # the plane hits above it enter it
}


def _same(a, b):
    """Equal as the reducer reads them: 60 and 60.0 are one number."""
    numbers = (int, float)
    if isinstance(a, numbers) and isinstance(b, numbers) and not isinstance(a, bool) and not isinstance(b, bool):
        return float(a) == float(b)
    return a == b


def _shown(value):
    return "unset" if value is None else f"{value:g}" if isinstance(value, float) else str(value)


def differences(run, reference):
    """[(datacard, this run's value, the reference's value)] of the datacards that change a
    histogram and differ; nothing when either side's datacards are unknown (None)."""
    if run is None or reference is None:
        return []
    return [(key, run.get(key), reference.get(key)) for key in AFFECTED
            if not _same(run.get(key), reference.get(key))]


def incomparable(run, reference):
    """{histogram name: why its checks cannot be made} for a reference with other datacards."""
    reasons = {}
    for key, mine, theirs in differences(run, reference):
        why = f"the reference was made with {key} {_shown(theirs)}, this run with {_shown(mine)}"
        for name in AFFECTED[key]:
            reasons[name] = f"{reasons[name]}; {why}" if name in reasons else why
    return reasons
