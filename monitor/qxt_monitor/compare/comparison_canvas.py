"""Canvases that set a run beside its reference: an overlay over a ratio panel.

A canvas of 1-D histograms becomes two pads: above, the run's histograms with the reference
drawn over them (scaled to the run's entries); below, run / reference bin by bin with its
statistical error and a line at 1. A canvas of a 2-D histogram becomes the map of that
ratio, from 0 to 2, over the cells with enough entries to say something (the chi2 test's
pool_below); a cell the reference left empty shows at the top of the scale, one the run
left empty at the bottom.
"""

import copy

import numpy as np

from qxt_monitor.canvas.document import iter_objects, primitives, set_primitives
from qxt_monitor.canvas.histograms import Histogram, is_histogram_object
from qxt_monitor.quality.overlays import add_reference_overlays, one_dimensional_objects, pad_scale

RATIO_RANGE = (0.0, 2.0)
UPPER_SHARE = 0.7               # of the canvas height; the ratio panel has the rest
RATIO_TITLE = "run / reference"
RATIO_MARKER = 20               # a full circle
# A cell the run left empty is drawn at the bottom of the scale rather than not at all.
_SHOWN_ZERO = 1e-9


def _pad(name, ylow, height, margins, pairs):
    left, right, bottom, top = margins
    pad = {"_typename": "TPad", "fBits": 0, "fName": name, "fTitle": name,
           "fAbsXlowNDC": 0.0, "fAbsYlowNDC": ylow, "fAbsWNDC": 1.0, "fAbsHNDC": height,
           "fLeftMargin": left, "fRightMargin": right, "fBottomMargin": bottom, "fTopMargin": top,
           "fFillColor": 0, "fFillStyle": 1001, "fLogx": 0, "fLogy": 0, "fLogz": 0,
           "fGridx": 0, "fGridy": 0, "fTickx": 0, "fTicky": 0}
    set_primitives(pad, pairs)
    return pad


def _canvas(document, pairs, margins=None):
    canvas = {key: copy.deepcopy(value) for key, value in document.items() if key != "fPrimitives"}
    canvas["fName"] = f"{document.get('fName', '')}_comparison"
    if margins is not None:
        canvas.update(zip(("fLeftMargin", "fRightMargin", "fBottomMargin", "fTopMargin"), margins))
    set_primitives(canvas, pairs)
    return canvas


def _margins(document):
    return tuple(document.get(key, 0.1) for key in ("fLeftMargin", "fRightMargin", "fBottomMargin", "fTopMargin"))


def ratio_cells(current, reference, scale):
    """run / (scale x reference) per cell, and its error; zero where the reference is empty.

    The scale factor is exact, so the error comes from the two counts; where the run has
    no entry the error is that of one entry.
    """
    n = current.cells
    m = reference.cells * scale if scale is not None else np.zeros_like(n)
    ratio = np.zeros_like(n)
    error = np.zeros_like(n)
    filled = m > 0
    ratio[filled] = n[filled] / m[filled]
    both = filled & (n > 0)
    error[both] = ratio[both] * np.sqrt(1 / n[both] + 1 / reference.cells[both])
    error[filled & (n == 0)] = 1 / m[filled & (n == 0)]
    return ratio, error, m


def _ratio_histogram(histogram_object, current, reference, scale, label_scale):
    ratio, error, _ = ratio_cells(current, reference, scale)
    shown = copy.deepcopy(histogram_object)
    Histogram(current.name, current.x_axis, None, ratio, {}).store_into(shown)
    colour = histogram_object.get("fLineColor", 1)
    shown.update({
        "fName": f"{current.name}_ratio", "fTitle": "", "fBits": 512 | 131072,   # no stats, no title
        "fSumw2": [float(value) for value in error ** 2],
        "fMarkerStyle": RATIO_MARKER, "fMarkerSize": 0.8, "fMarkerColor": colour, "fLineColor": colour,
        "fLineWidth": 1, "fMinimum": RATIO_RANGE[0], "fMaximum": RATIO_RANGE[1],
        "fEntries": float(np.count_nonzero(ratio)),
    })
    for key in ("fTsumw", "fTsumw2", "fTsumwx", "fTsumwx2"):
        shown.pop(key, None)
    x_axis, y_axis = shown["fXaxis"], shown["fYaxis"]
    x_axis["fTitle"] = histogram_object["fXaxis"].get("fTitle", "")
    y_axis["fTitle"] = RATIO_TITLE
    y_axis["fNdivisions"] = 505
    for axis in (x_axis, y_axis):
        axis["fLabelSize"] = axis.get("fLabelSize", 0.035) * label_scale
        axis["fTitleSize"] = axis.get("fTitleSize", 0.035) * label_scale
        axis["fTickLength"] = axis.get("fTickLength", 0.03) * (label_scale if axis is x_axis else 1)
    y_axis["fTitleOffset"] = 1.0 / label_scale * 1.2
    return shown


def _unity_line(axis):
    return {"_typename": "TLine", "fBits": 0, "fLineColor": 1, "fLineStyle": 2, "fLineWidth": 1,
            "fX1": axis.low, "fY1": 1.0, "fX2": axis.high, "fY2": 1.0}


def _one_dimensional_comparison(document, references):
    left, right, _, top = _margins(document)
    upper_pairs = copy.deepcopy(primitives(document))
    upper = _pad("overlay", 1 - UPPER_SHARE, UPPER_SHARE, (left, right, 0.03, top), upper_pairs)
    objects, histograms = one_dimensional_objects(upper)
    scale = pad_scale(histograms, references)
    add_reference_overlays(upper, references)
    ratio_pairs = []
    first_axis = None
    label_scale = UPPER_SHARE / (1 - UPPER_SHARE)     # the lower pad is that much smaller
    for obj, current in zip(objects, histograms):
        reference = references.get(current.name)
        if scale is None or reference is None or not reference.same_binning(current):
            continue
        ratio_pairs.append((_ratio_histogram(obj, current, reference, scale, label_scale),
                            "E1 same" if ratio_pairs else "E1"))
        first_axis = first_axis or current.x_axis
    histograms = [obj for obj, _ in primitives(upper) if is_histogram_object(obj)]
    if histograms:
        # The ratio panel below carries the X axis.
        histograms[0]["fXaxis"]["fLabelSize"] = 0
        histograms[0]["fXaxis"]["fTitle"] = ""
    if first_axis is not None:
        ratio_pairs.append((_unity_line(first_axis), ""))
    lower = _pad("ratio", 0.0, 1 - UPPER_SHARE, (left, right, 0.35, 0.03), ratio_pairs)
    return _canvas(document, [(upper, ""), (lower, "")])


def _two_dimensional_comparison(document, references, least_entries):
    pairs = []
    for obj, option in primitives(document):
        if is_histogram_object(obj):
            current = Histogram.from_document(obj)
            reference = references.get(current.name)
            if reference is None or not reference.same_binning(current):
                continue
            ratio, _, scaled = ratio_cells(current, reference, pad_scale([current], references))
            ratio[(current.cells > 0) & (scaled == 0)] = RATIO_RANGE[1]
            ratio[(current.cells == 0) & (scaled > 0)] = _SHOWN_ZERO
            ratio[current.cells + reference.cells < least_entries] = 0
            shown = copy.deepcopy(obj)
            Histogram(current.name, current.x_axis, current.y_axis, ratio, {}).store_into(shown)
            shown.update({"fName": f"{current.name}_ratio",
                          "fTitle": f"{obj.get('fTitle', '')}: {RATIO_TITLE}",
                          "fMinimum": RATIO_RANGE[0], "fMaximum": RATIO_RANGE[1],
                          "fEntries": float(np.count_nonzero(ratio))})
            pairs.append((shown, option))
        elif obj.get("_typename") == "TLine":
            pairs.append((copy.deepcopy(obj), option))
    return _canvas(document, pairs, _margins(document))


def comparison_document(document, references, least_entries=1):
    """The comparison canvas of a run's canvas document against {histogram name: Histogram}.

    least_entries: the entries (run and reference together) a cell of a 2-D map needs to be shown.
    """
    kinds = {str(item["_typename"])[:3] for item in iter_objects(document) if is_histogram_object(item)}
    if "TH1" in kinds:
        return _one_dimensional_comparison(document, references)
    return _two_dimensional_comparison(document, references, least_entries)
