"""What a person's sign-off of a run says: a status, for the whole run or a canvas group."""

OPEN = "open"
GOOD, BAD, UNUSABLE = "good", "bad", "unusable"
SIGN_OFFS = (GOOD, BAD, UNUSABLE)
STATUSES = (OPEN, *SIGN_OFFS)

OVERALL = "overall"
# The canvases a detector expert signs off together.
CANVAS_GROUPS = {
    "occupancy": ("QXT_occupancy_xz", "QXT_occupancy_yz"),
    "profiles": ("QXT_profile_xy", "QXT_profile_z"),
    "range": ("QXT_range",),
    "charge": ("QXT_total_charge", "QXT_charge_ratio"),
    "chi2-density": ("QXT_chi2_density",),
}
SCOPES = (OVERALL, *CANVAS_GROUPS)


def group_of(identifier):
    """The canvas group a canvas belongs to, or None."""
    for group, identifiers in CANVAS_GROUPS.items():
        if identifier in identifiers:
            return group
    return None
