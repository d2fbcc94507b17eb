"""Every check of a set of canvases against a reference run's canvases."""

from qxt_monitor.canvas.figures import FIGURE_CANVASES
from qxt_monitor.quality.checks import check_fraction, check_histogram


def assess(histograms, figures, reference_histograms, reference_figures, settings, view="run", evidence=None):
    """The checks, canvas by canvas in order: each histogram, then the figure the canvas shows.

    histograms: {canvas identifier: [Histogram]}; figures: {figure name: Figure};
    reference_histograms: {histogram name: Histogram}; reference_figures: {name: Figure};
    evidence: what the view's checks know besides (checks.Evidence).
    """
    checks = []
    for identifier, canvas_histograms in histograms.items():
        for histogram in canvas_histograms:
            checks += check_histogram(identifier, histogram, reference_histograms.get(histogram.name),
                                      settings, view, evidence)
        for name, figure_canvas in FIGURE_CANVASES.items():
            if figure_canvas == identifier and name in figures:
                checks.append(check_fraction(identifier, name, figures[name],
                                             reference_figures.get(name), settings, view, evidence))
    return checks
