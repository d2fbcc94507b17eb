"""The two summary figures as counts, k of n, with their Wilson intervals.

They are computed from the histograms as the reducer computes its summary texts:
  match efficiency  k = entries of "range_secondary", n = entries of "range_primary";
  mother fraction   k = the content of the chi2-density bins whose X centre is at or above
                    the density cut and whose Y centre is at or below log10(1 + chi2 cut),
                    n = entries of "chi2_density".
The cuts are read from the two cut lines drawn on the chi2-density canvas, so the figures of
any output folder can be recomputed without its datacards.
"""

import math
from dataclasses import dataclass

from qxt_monitor.canvas.document import document_objects
from qxt_monitor.canvas.names import CHI2_DENSITY, CHI2_DENSITY_CANVAS, PRIMARY_RANGE, RANGE_CANVAS, SECONDARY_RANGE

MATCH_EFFICIENCY = "match_efficiency"
MOTHER_FRACTION = "mother_fraction"

# The canvas whose check each figure is.
FIGURE_CANVASES = {MATCH_EFFICIENCY: RANGE_CANVAS, MOTHER_FRACTION: CHI2_DENSITY_CANVAS}


def wilson_interval(k, n, z=1.0):
    """The Wilson score interval (low, high) of k successes in n trials; None when n is 0."""
    if n <= 0:
        return None
    z2 = z * z
    centre = (k + z2 / 2) / (n + z2)
    half = z / (n + z2) * math.sqrt(k * (n - k) / n + z2 / 4)
    return max(0.0, centre - half), min(1.0, centre + half)


@dataclass(frozen=True)
class Figure:
    """k successes in n trials."""
    k: int
    n: int

    @property
    def value(self):
        return self.k / self.n if self.n else None

    def interval(self):
        return wilson_interval(self.k, self.n)

    def as_dict(self):
        low, high = self.interval() or (None, None)
        return {"value": self.value, "low": low, "high": high, "k": self.k, "n": self.n}


@dataclass(frozen=True)
class Cuts:
    density: float
    chi2_height: float      # log10(1 + chi2 cut), the Y of the horizontal cut line


def cuts_from_canvas(document, objects=None):
    """The mother cuts from the two TLines of the chi2-density canvas; None when absent.

    objects: the document's objects (document_objects), when they are at hand.
    """
    objects = document_objects(document) if objects is None else objects
    lines = [item for item in objects if item.get("_typename") == "TLine"]
    if len(lines) < 2:
        return None
    # The vertical line runs from (cut, 0) to (cut, height), the other from (cut, height) to (1, height).
    return Cuts(float(lines[0]["fX1"]), float(max(lines[0]["fY2"], lines[1]["fY1"])))


def mother_count(histogram, cuts):
    return int(histogram.content_where(lambda density: density >= cuts.density,
                                       lambda chi2: chi2 <= cuts.chi2_height))


def summary_figures(histograms, cuts):
    """{name: Figure} from {histogram name: Histogram}; a missing histogram gives 0 of 0."""
    primary = histograms.get(PRIMARY_RANGE)
    secondary = histograms.get(SECONDARY_RANGE)
    match = Figure(int(secondary.entries), int(primary.entries)) if primary and secondary else Figure(0, 0)
    density = histograms.get(CHI2_DENSITY)
    if density is not None and cuts is not None:
        mothers = Figure(mother_count(density, cuts), int(density.entries))
    else:
        mothers = Figure(0, 0)
    return {MATCH_EFFICIENCY: match, MOTHER_FRACTION: mothers}


def figures_status(figures, reference_figures=None):
    """The "summary_figures" object of status.json."""
    status = {name: figure.as_dict() for name, figure in figures.items()}
    status["reference"] = ({name: figure.as_dict() for name, figure in reference_figures.items()}
                           if reference_figures is not None else None)
    return status
