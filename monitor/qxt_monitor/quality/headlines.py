"""What a check found, in a shifter's words: what differs and where, before any statistics.

    planes 20-23 have 48% fewer hits than the reference
    bar 45 of plane 11 fires 9x the reference
    the MAPMT total charge is 30% lower than the reference: mean 1320 against 1890 ADC
    match efficiency 0.176 against 0.253 ± 0.006

A headline is made from the cells that differ most: those the per-cell test found, or for a
global test those that give most of its chi2. In the occupancies and the depth profile the
cells are planes and bars; elsewhere a shift of the whole distribution is told by its mean,
any other difference by the range of bins where it is largest.

Histograms are given as canvas.histograms.Histogram objects (cells as numpy arrays and the
binning); nothing here reads canvas documents.
"""

import math

PLANES = "planes"                 # a 1-D histogram over planes
PLANES_AND_BARS = "planes and bars"
LAYOUTS = {"depth_profile": PLANES, "occupancy_xz": PLANES_AND_BARS, "occupancy_yz": PLANES_AND_BARS}

# name: (what it is, its unit, the names of its axes)
LABELS = {
    "beam_profile": ("the beam profile", "mm", ("x", "y")),
    "range_primary": ("the primary range", "mm", ("range",)),
    "range_secondary": ("the secondary range", "mm", ("range",)),
    "total_charge_ma": ("the MAPMT total charge", "ADC", ("charge",)),
    "total_charge_sa": ("the SAPMT total charge", "ADC", ("charge",)),
    "charge_ratio_ma": ("the MAPMT charge ratio", "", ("ratio",)),
    "charge_ratio_sa": ("the SAPMT charge ratio", "", ("ratio",)),
    "chi2_density": ("chi2 against plane density", "", ("density", "log10(1+chi2)")),
    "depth_profile": ("the depth profile", "", ("plane",)),
    "occupancy_xz": ("the xz occupancy", "", ("plane", "bar")),
    "occupancy_yz": ("the yz occupancy", "", ("plane", "bar")),
}
FIGURE_LABELS = {"match_efficiency": "match efficiency", "mother_fraction": "mother fraction"}

LIKE_THE_REFERENCE = "like the reference"
SHOWN_ITEMS = 2                  # places named in a headline before "and N more"
SCATTERED = 6                    # single cells beyond which they are summed up, not listed
# A place whose rate is within this of the reference's is not where a difference is.
MEANINGFUL_CHANGE = 0.1
# A mean that moved by a tenth of the reference's spread is told as a shift.
SHIFT_IN_SPREADS = 0.1


def _numpy():
    import numpy  # pylint: disable=import-outside-toplevel
    return numpy


def label(name):
    return LABELS.get(name, (name, "", ("x", "y")))


# ---------------------------------------------------------------------------------------------
# How many times the reference

def rate_words(ratio, unit="hits"):
    """'48% fewer hits', '40% more hits', '3.0x the reference's hits', 'no hits'."""
    if ratio == 0:
        return f"no {unit}"
    if math.isinf(ratio):
        return f"{unit} where the reference has none"
    if ratio >= 2:
        return f"{_times(ratio)} the reference's {unit}"
    change = ratio - 1
    return f"{abs(change):.0%} {'more' if change > 0 else 'fewer'} {unit} than the reference"


def _times(ratio):
    return f"{ratio:.0f}x" if ratio >= 3 else f"{ratio:.1f}x"


def firing_words(ratio):
    """How a bar fires against the reference: 'fires 9x the reference', 'gives no hits'."""
    if ratio == 0:
        return "gives no hits"
    if math.isinf(ratio):
        return "fires where the reference has no hits"
    if ratio >= 2:
        return f"fires {_times(ratio)} the reference"
    change = ratio - 1
    return f"fires {abs(change):.0%} {'more' if change > 0 else 'less'} than the reference"


def _ratio(run, reference, total_run, total_reference):
    if reference <= 0:
        return math.inf if run > 0 else 1.0
    return (run / total_run) / (reference / total_reference)


# ---------------------------------------------------------------------------------------------
# Planes and bars

def _bin(histogram, index):
    """(x bin, y bin) of a cell index, bins counted from 1 (0 and nbins + 1 under- and overflow)."""
    if histogram.y_axis is None:
        return index, None
    y_bin, x_bin = divmod(index, histogram.x_axis.nbins + 2)
    return x_bin, y_bin


def _edge(axis, bin_number):
    """The low edge of a bin: the plane or bar number on the detector's axes."""
    return axis.low + (bin_number - 1) * (axis.high - axis.low) / axis.nbins


def _plane_number(histogram, x_bin):
    if not 1 <= x_bin <= histogram.x_axis.nbins:
        return None
    return int(round(_edge(histogram.x_axis, x_bin)))


def _plane_totals(histogram):
    """{plane: entries} over the in-range planes."""
    np = _numpy()
    cells = histogram.cells
    if histogram.y_axis is None:
        sums = cells[1:-1]
    else:
        sums = histogram.grid()[1:-1, 1:-1].sum(axis=0)
    return {_plane_number(histogram, x_bin): float(value)
            for x_bin, value in enumerate(np.asarray(sums), start=1)}


def _plane_range(planes):
    return f"plane {planes[0]}" if len(planes) == 1 else f"planes {planes[0]}-{planes[-1]}"


def _have(planes):
    return "has" if len(planes) == 1 else "have"


class _Place:
    """Somewhere that differs: a range of planes or one bar of a plane."""

    def __init__(self, planes, bar, ratio, rank):
        self.planes = planes
        self.bar = bar
        self.ratio = ratio
        self.rank = rank          # smaller first

    def words(self):
        if self.bar is None:
            return f"{_plane_range(self.planes)} {_have(self.planes)} {rate_words(self.ratio)}"
        return f"bar {self.bar} of plane {self.planes[0]} {firing_words(self.ratio)}"


def _plane_places(histogram, reference, cells):
    """Places from cells ((index, ratio, rank) triples) of a histogram over planes and bars."""
    run_planes, reference_planes = _plane_totals(histogram), _plane_totals(reference)
    total_run, total_reference = histogram.total(), reference.total()
    by_plane = {}
    singles = []
    for index, ratio, rank in cells:
        x_bin, y_bin = _bin(histogram, index)
        plane = _plane_number(histogram, x_bin)
        if plane is None:
            continue
        by_plane.setdefault((plane, ratio > 1), []).append((y_bin, ratio, rank))
    planes = []
    n, m = histogram.cells.ravel(), reference.cells.ravel()
    for (plane, higher), found in by_plane.items():
        # A plane differs as a whole when its other cells go the same way too.
        rest = [index for index, _, _ in cells if _plane_number(histogram, _bin(histogram, index)[0]) == plane]
        rest_ratio = _ratio(run_planes[plane] - n[rest].sum(), reference_planes[plane] - m[rest].sum(),
                            total_run, total_reference)
        whole = histogram.y_axis is None or len(found) >= 3 or (
            abs(rest_ratio - 1) >= 0.25 and (rest_ratio > 1) == higher)
        if whole:
            planes.append((plane, higher, min(rank for _, _, rank in found)))
        else:
            singles += [_Place([plane], int(round(_edge(histogram.y_axis, y_bin))), ratio, rank)
                        for y_bin, ratio, rank in found if 1 <= y_bin <= histogram.y_axis.nbins]
    filled = sorted(p for p in run_planes if run_planes[p] > 0 or reference_planes[p] > 0)
    return _merged_planes(planes, filled, run_planes, reference_planes, total_run, total_reference) + singles


def _merged_planes(planes, filled, run_planes, reference_planes, total_run, total_reference):
    """Neighbouring planes that differ the same way as one range (neighbours among the planes
    this histogram fills: an xz occupancy has only even planes)."""
    position = {plane: i for i, plane in enumerate(filled)}
    places = []
    for higher in (True, False):
        chosen = sorted((plane, rank) for plane, side, rank in planes if side == higher and plane in position)
        group = []
        for plane, rank in chosen:
            if group and position[plane] != position[group[-1][0]] + 1:
                places.append(_plane_place(group, run_planes, reference_planes, total_run, total_reference))
                group = []
            group.append((plane, rank))
        if group:
            places.append(_plane_place(group, run_planes, reference_planes, total_run, total_reference))
    return places


def _plane_place(group, run_planes, reference_planes, total_run, total_reference):
    planes = [plane for plane, _ in group]
    ratio = _ratio(sum(run_planes[p] for p in planes), sum(reference_planes[p] for p in planes),
                   total_run, total_reference)
    return _Place(planes, None, ratio, min(rank for _, rank in group))


def _pooled_part(n, m, pooled):
    """(part of the chi2, rate against the reference) of the cells pooled into one."""
    total_n, total_m = n.sum(), m.sum()
    run, ref = n[pooled].sum(), m[pooled].sum()
    if run + ref <= 0:
        return 0.0, 1.0
    part = (total_m * run - total_n * ref) ** 2 / (total_n * total_m * (run + ref))
    return float(part), _ratio(run, ref, total_n, total_m)


def _weighty(places, parts, histogram):
    """The places that carry at least a quarter of the largest one's part of the chi2."""
    weights = [sum(parts[index] for index in _place_cells(place, histogram)) for place in places]
    top = max(weights, default=0.0)
    return [place for place, weight in zip(places, weights) if weight >= 0.25 * top]


def _place_cells(place, histogram):
    """The cell indices of a place."""
    x_bins = [bin_number for bin_number in range(1, histogram.x_axis.nbins + 1)
              if _plane_number(histogram, bin_number) in place.planes]
    if histogram.y_axis is None:
        return x_bins
    width = histogram.x_axis.nbins + 2
    if place.bar is not None:
        y_bins = [b for b in range(1, histogram.y_axis.nbins + 1)
                  if int(round(_edge(histogram.y_axis, b))) == place.bar]
    else:
        y_bins = range(1, histogram.y_axis.nbins + 1)
    return [y * width + x for y in y_bins for x in x_bins]


def _places_headline(places, histogram):
    places = sorted(places, key=lambda place: place.rank)
    singles = [place for place in places if place.bar is not None]
    if len(singles) > SCATTERED and len(singles) == len(places):
        higher = sum(place.ratio > 1 for place in singles)
        planes = {place.planes[0] for place in singles}
        way = "more" if 2 * higher >= len(singles) else "less"
        return (f"{len(singles)} bars in {len(planes)} planes fire {way} than the reference, "
                f"most of all bar {singles[0].bar} of plane {singles[0].planes[0]} "
                f"({firing_words(singles[0].ratio).removeprefix('fires ')})")
    words = [place.words() for place in places[:SHOWN_ITEMS]]
    rest = len(places) - SHOWN_ITEMS
    if rest > 0:
        words.append(f"and {rest} more place{'s' if rest > 1 else ''}")
    return "; ".join(words) if words else f"{label(histogram.name)[0]} differs from the reference"


# ---------------------------------------------------------------------------------------------
# Headlines of the tests

def cells_headline(histogram, reference, cells):
    """The headline of the per-cell test from its Cells (cells.Cell, most significant first)."""
    if not cells:
        return LIKE_THE_REFERENCE
    ranked = [(cell.index, cell.ratio, rank) for rank, cell in enumerate(cells)]
    if LAYOUTS.get(histogram.name) is None:
        return _region_headline(histogram, reference, [cell.index for cell in cells])
    return _places_headline(_plane_places(histogram, reference, ranked), histogram)


def _contributions(histogram, reference):
    """Each cell's part of the chi2 (0 for empty cells)."""
    np = _numpy()
    n, m = histogram.cells.ravel(), reference.cells.ravel()
    total_n, total_m = n.sum(), m.sum()
    with np.errstate(divide="ignore", invalid="ignore"):
        parts = (total_m * n - total_n * m) ** 2 / (total_n * total_m * (n + m))
    return np.nan_to_num(parts)


def _leading_cells(parts, share=0.1, most=30):
    """The indices of the largest parts, down to `share` of the largest (at most `most`)."""
    np = _numpy()
    order = np.argsort(parts)[::-1][:most]
    top = parts[order[0]] if order.size else 0.0
    return [int(index) for index in order if parts[index] > 0 and parts[index] >= share * top]


def shape_headline(histogram, reference, min_expected=0.0):
    """The headline of a global test (chi2 or Kolmogorov) from the cells that differ most,
    among those the chi2 takes one by one (min_expected: statistics.chi2_cells)."""
    np = _numpy()
    n, m = histogram.cells.ravel(), reference.cells.ravel()
    parts = _contributions(histogram, reference)
    expected = min(n.sum(), m.sum()) * (n + m) / (n.sum() + m.sum())
    quiet = ((n + m) > 0) & (expected < min_expected)
    parts = np.where(quiet, 0.0, parts)
    quiet_part, quiet_ratio = _pooled_part(n, m, quiet)
    if parts.sum() <= 0 and quiet_part <= 0:
        return LIKE_THE_REFERENCE
    leading = _leading_cells(parts) if parts.sum() > 0 else []
    if LAYOUTS.get(histogram.name) is not None:
        ranked = [(index, _ratio(n[index], m[index], n.sum(), m.sum()), rank)
                  for rank, index in enumerate(leading)]
        places = _weighty(_plane_places(histogram, reference, ranked), parts, histogram)
        top = max((parts[_place_cells(place, histogram)].sum() for place in places), default=0.0)
        # Differences of a few per cent in busy cells are the sum of many small ones, not a place.
        # A single bar is named when it fires twice the reference or half; the per-cell test
        # names the rest.
        places = [place for place in places if abs(place.ratio - 1) >= MEANINGFUL_CHANGE
                  and (place.bar is None or not 0.5 < place.ratio < 2)]
        words = [] if not places else [_places_headline(places, histogram)]
        if quiet_part >= 0.25 * top and abs(quiet_ratio - 1) >= MEANINGFUL_CHANGE:
            words.insert(0 if quiet_part >= top else len(words),
                         f"the cells the reference rarely fills have {rate_words(quiet_ratio)}")
        return "; ".join(words) if words else f"{label(histogram.name)[0]} differs a little everywhere"
    shift = _mean_shift(histogram, reference)
    if shift is not None:
        return shift
    return _region_headline(histogram, reference, leading)


def _means(histogram):
    """(means, standard deviations) along each axis over the in-range bins, or None when empty."""
    np = _numpy()
    if histogram.y_axis is None:
        weights = histogram.bins()[None, :]
        axes = [histogram.x_axis]
    else:
        weights = histogram.bins()
        axes = [histogram.x_axis, histogram.y_axis]
    total = weights.sum()
    if total <= 0:
        return None
    means, spreads = [], []
    for dimension, axis in enumerate(axes):
        centres = np.asarray(axis.centres())
        along = weights.sum(axis=0) if dimension == 0 else weights.sum(axis=1)
        mean = float((along * centres).sum() / total)
        means.append(mean)
        spreads.append(math.sqrt(max(float((along * (centres - mean) ** 2).sum() / total), 0.0)))
    return means, spreads


def _number(value):
    return f"{value:.3g}" if abs(value) < 1000 else f"{value:.0f}"


def _mean_shift(histogram, reference):
    """'... is 30% lower than the reference: mean 1320 against 1890 ADC' when the mean moved."""
    run, ref = _means(histogram), _means(reference)
    if run is None or ref is None:
        return None
    what, unit, axes = label(histogram.name)
    moved = [abs(a - b) / s if s > 0 else 0.0 for a, b, s in zip(run[0], ref[0], ref[1])]
    if max(moved) < SHIFT_IN_SPREADS:
        return None
    unit_text = f" {unit}" if unit else ""
    if histogram.y_axis is not None:
        centre = "the beam centre" if histogram.name == "beam_profile" else f"the centre of {what}"
        here = ", ".join(f"{axis} {_number(v)}" for axis, v in zip(axes, run[0]))
        there = ", ".join(f"{axis} {_number(v)}" for axis, v in zip(axes, ref[0]))
        return f"{centre} is at {here}{unit_text}, against {there}{unit_text} in the reference"
    mean, mean_ref = run[0][0], ref[0][0]
    direction = "higher" if mean > mean_ref else "lower"
    if mean_ref > 0 and mean > 0:
        amount = f"{abs(mean / mean_ref - 1):.0%} {direction}"
    else:
        amount = direction
    return f"{what} is {amount} than the reference: mean {_number(mean)} against {_number(mean_ref)}{unit_text}"


def _region_headline(histogram, reference, leading):
    """Where a histogram differs most: the run of bins around the largest part of the chi2."""
    what, unit, axes = label(histogram.name)
    n, m = histogram.cells.ravel(), reference.cells.ravel()
    total_n, total_m = n.sum(), m.sum()
    if not leading:
        return f"{what} differs from the reference"
    top = leading[0]
    higher = n[top] / total_n > m[top] / total_m
    unit_text = f" {unit}" if unit else ""
    if histogram.y_axis is None:
        chosen = _contiguous(n, m, total_n, total_m, top, higher, _contributions(histogram, reference))
        ratio = _ratio(n[chosen].sum(), m[chosen].sum(), total_n, total_m)
        where = _interval_words(histogram.x_axis, chosen[0], chosen[-1], unit_text)
        return f"{what} has {rate_words(ratio, 'entries')} {where}"
    x_bin, y_bin = _bin(histogram, top)
    ratio = _ratio(n[top], m[top], total_n, total_m)
    spot = ", ".join(f"{axis} {_number(_centre(a, b))}" for axis, a, b
                     in zip(axes, (histogram.x_axis, histogram.y_axis), (x_bin, y_bin)))
    return f"{what} has {rate_words(ratio, 'entries')} around {spot}{unit_text}"


def _centre(axis, bin_number):
    if bin_number < 1:
        return axis.low
    if bin_number > axis.nbins:
        return axis.high
    return axis.centres()[bin_number - 1]


def _contiguous(n, m, total_n, total_m, top, higher, parts):
    """The bins next to `top` that differ the same way and carry a part of the chi2."""
    floor = 0.05 * parts[top]

    def same(index):
        return 0 <= index < n.size and parts[index] >= floor and (n[index] / total_n > m[index] / total_m) == higher

    low = high = top
    while same(low - 1):
        low -= 1
    while same(high + 1):
        high += 1
    return list(range(low, high + 1))


def _interval_words(axis, first, last, unit_text):
    """'at 300-450 mm', 'above 5000 ADC', 'below 0 mm' for cells first..last (0 the underflow)."""
    if first == 0 and last == 0:
        return f"below {_number(axis.low)}{unit_text}"
    if first == axis.nbins + 1:
        return f"above {_number(axis.high)}{unit_text}"
    low = axis.low if first == 0 else _edge(axis, first)
    high = axis.high if last > axis.nbins else _edge(axis, last + 1)
    return f"at {_number(low)}-{_number(high)}{unit_text}"


def fraction_headline(name, value, reference_value, reference_sigma):
    """'match efficiency 0.176 against 0.253 ± 0.006'."""
    return f"{FIGURE_LABELS.get(name, name)} {value:.3f} against {reference_value:.3f} ± {reference_sigma:.3f}"
