"""The names the monitor finds the reducer's histograms, canvases and summary texts by."""

# Histograms
PRIMARY_RANGE = "range_primary"
SECONDARY_RANGE = "range_secondary"
CHI2_DENSITY = "chi2_density"
# Every histogram the reducer draws, in the order of its canvases (a checks file names them)
HISTOGRAMS = ("occupancy_xz", "occupancy_yz", "beam_profile", "depth_profile", "range_primary",
              "range_secondary", "total_charge_ma", "total_charge_sa", "charge_ratio_ma", "charge_ratio_sa",
              "chi2_density")

# The canvases that show the two summary figures
RANGE_CANVAS = "QXT_range"
CHI2_DENSITY_CANVAS = "QXT_chi2_density"

# What the summary texts start with, before their value
MATCH_EFFICIENCY_PREFIX = "Match eff.:"
MOTHER_FRACTION_PREFIX = "Mother frac.:"
