"""A reference's datacards against the run's: which histograms they make incomparable."""

import pytest

from qxt_monitor.quality.datacards import differences, incomparable
from qxt_monitor.run.reducer import DEFAULT_DATACARDS

CASES = [
    ("the same datacards", {}, {}),
    ("60 and 60.0 are one number", {"QXTnumberOfBars": 60.0}, {}),
    ("other bars", {"QXTnumberOfBars": 30},
     {"occupancy_xz": "the reference was made with QXTnumberOfBars 30, this run with 60",
      "occupancy_yz": "the reference was made with QXTnumberOfBars 30, this run with 60"}),
    ("another charge threshold", {"QXTchargeThreshold": 20},
     {"depth_profile": "the reference was made with QXTchargeThreshold 20, this run with 10"}),
    ("the cuts, the refresh rate and the batch mode change no histogram",
     {"QXTdensityCut": 0.7, "QXTchi2Cut": 4, "reduce_plot_refresh_rate": 2, "root_batch_mode": 0}, {}),
    ("a datacard the reference did not set", {"QXTchargeThreshold": None},
     {"depth_profile": "the reference was made with QXTchargeThreshold unset, this run with 10"}),
]


@pytest.mark.parametrize("changes, expected", [c[1:] for c in CASES], ids=[c[0] for c in CASES])
def test_histograms_a_reference_with_other_datacards_cannot_be_compared_on(changes, expected):
    reference = {key: value for key, value in dict(DEFAULT_DATACARDS, **changes).items() if value is not None}
    assert incomparable(dict(DEFAULT_DATACARDS), reference) == expected


def test_unknown_datacards_are_not_compared():
    assert differences(dict(DEFAULT_DATACARDS), None) == []
    assert incomparable(None, {"QXTnumberOfBars": 30}) == {}
