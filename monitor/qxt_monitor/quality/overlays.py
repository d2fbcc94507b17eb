"""The reference drawn over a canvas: a grey dashed copy of each 1-D histogram's reference.

The references of a pad are scaled by one factor, the entries of the pad's first histogram
over those of its reference, so that the shapes can be compared by eye and so can the rates
of the histograms that share the pad: the secondary range against the primary one is the
match efficiency, and a drop of it shows as a secondary range below its reference. They get
a legend entry "reference"; a pad without a legend gets one naming the histogram and its
reference. Only published documents are changed: the reducer's own canvases never are.
"""

import numpy as np

from qxt_monitor.canvas.document import copy_canvas, iter_objects, primitives, set_primitives
from qxt_monitor.canvas.histograms import OVERLAY_SUFFIX, Histogram, is_histogram_object

REFERENCE_LABEL = "reference"
REFERENCE_COLOUR = 921          # ROOT's kGray + 1
REFERENCE_STYLE = 9             # long dashes: ROOT's short ones look dotted on a wide canvas
REFERENCE_WIDTH = 3
ROOM_ABOVE = 1.1                # headroom over the highest bin when the reference sticks out

_LEGEND_BOX = (0.65, 0.76, 0.88, 0.88)     # NDC: top right, where the reducer puts its legends


def _pads(document):
    """The canvas itself and every sub-pad: each holds primitives."""
    return [item for item in iter_objects(document) if item.get("_typename") in ("TCanvas", "TPad")]


def pad_scale(histograms, references):
    """The factor that scales the references of a pad's histograms to the run's entries.

    Taken from the first histogram with a usable reference; None when that histogram or its
    reference is empty, or no histogram of the pad has a reference of the same binning.
    """
    for current in histograms:
        reference = references.get(current.name)
        if reference is not None and reference.same_binning(current):
            if reference.total() <= 0 or current.total() <= 0:
                return None
            return current.total() / reference.total()
    return None


def overlay_object(histogram_object, scaled):
    """A TH1 drawn as the reference of a histogram object of a document."""
    overlay = copy_canvas(histogram_object)
    scaled.store_into(overlay)
    overlay.update({
        "fName": f"{histogram_object.get('fName', '')}{OVERLAY_SUFFIX}",
        "fTitle": REFERENCE_LABEL,
        "fBits": 512,                       # no statistics box
        "fLineColor": REFERENCE_COLOUR, "fLineStyle": REFERENCE_STYLE, "fLineWidth": REFERENCE_WIDTH,
        "fFillStyle": 0,
        "fMaximum": -1111, "fMinimum": -1111,
        "fFunctions": {"_typename": "TList", "name": "TList", "arr": [], "opt": []},
    })
    return overlay


def legend_entry(target, label):
    return {"_typename": "TLegendEntry", "fBits": 0, "fObject": target, "fLabel": label, "fOption": "l",
            "fTextAngle": 0, "fTextSize": 0, "fTextAlign": 0, "fTextColor": 0, "fTextFont": 0,
            "fLineColor": target.get("fLineColor", 1), "fLineStyle": target.get("fLineStyle", 1),
            "fLineWidth": target.get("fLineWidth", 1), "fFillColor": 0, "fFillStyle": 1001,
            "fMarkerColor": 1, "fMarkerStyle": 1, "fMarkerSize": 1}


def new_legend(entries, box=_LEGEND_BOX):
    x1, y1, x2, y2 = box
    return {"_typename": "TLegend", "fBits": 0, "fName": "TPave", "fOption": "brNDC",
            "fX1": x1, "fY1": y1, "fX2": x2, "fY2": y2,
            "fX1NDC": x1, "fY1NDC": y1, "fX2NDC": x2, "fY2NDC": y2, "fInit": 1,
            "fBorderSize": 1, "fShadowColor": 1, "fCornerRadius": 0, "fLineColor": 0, "fLineStyle": 1,
            "fLineWidth": 1, "fFillColor": 0, "fFillStyle": 1001, "fTextAngle": 0, "fTextSize": 0,
            "fTextAlign": 12, "fTextColor": 1, "fTextFont": 42, "fColumnSeparation": 0,
            "fEntrySeparation": 0.1, "fMargin": 0.25, "fNColumns": 1,
            "fPrimitives": {"_typename": "TList", "name": "TList", "arr": entries, "opt": ["l"] * len(entries)}}


def _add_to_legend(legend, entry):
    """Appends an entry, growing the box downwards by one row so the rows keep their height."""
    listing = legend["fPrimitives"]
    rows = len(listing["arr"])
    if rows:
        row = (legend["fY2NDC"] - legend["fY1NDC"]) / rows
        legend["fY1NDC"] = legend["fY1"] = legend["fY2NDC"] - row * (rows + 1)
    listing["arr"].append(entry)
    listing["opt"].append("l")


def _make_room(first, drawn):
    """Raises the pad's maximum when an overlay reaches above every histogram's highest bin."""
    highest = max((float(np.max(h.bins(), initial=0.0)) for h, _ in drawn), default=0.0)
    own = max((float(np.max(h.bins(), initial=0.0)) for h, is_overlay in drawn if not is_overlay),
              default=0.0)
    if highest > own and first.get("fMaximum", -1111) == -1111:
        first["fMaximum"] = ROOM_ABOVE * highest


def one_dimensional_objects(pad):
    """The 1-D histogram objects of a pad (overlays left out) and their Histograms."""
    objects = [obj for obj, _ in primitives(pad) if is_histogram_object(obj)
               and str(obj["_typename"]).startswith("TH1") and not str(obj.get("fName", "")).endswith(OVERLAY_SUFFIX)]
    return objects, [Histogram.from_document(obj) for obj in objects]


def _decorate_pad(pad, references):
    pairs = primitives(pad)
    histogram_pairs = [(obj, opt) for obj, opt in pairs if is_histogram_object(obj)]
    one_dimensional, histograms = one_dimensional_objects(pad)
    scale = pad_scale(histograms, references)
    if scale is None:
        return
    overlays = []
    drawn = [(current, False) for current in histograms]
    for obj, current in zip(one_dimensional, histograms):
        reference = references.get(current.name)
        if reference is not None and reference.same_binning(current):
            scaled = reference.scaled(scale)
            overlays.append(overlay_object(obj, scaled))
            drawn.append((scaled, True))
    # Overlays go right after the histograms: JSROOT draws in list order, legends and texts last.
    last = max(index for index, (obj, _) in enumerate(pairs) if is_histogram_object(obj))
    set_primitives(pad, pairs[:last + 1] + [(overlay, "hist same") for overlay in overlays] + pairs[last + 1:])
    _make_room(histogram_pairs[0][0], drawn)
    legends = [obj for obj, _ in pairs if obj.get("_typename") == "TLegend"]
    if legends:
        _add_to_legend(legends[0], legend_entry(overlays[0], REFERENCE_LABEL))
    else:
        entries = [legend_entry(one_dimensional[0], "this run"), legend_entry(overlays[0], REFERENCE_LABEL)]
        set_primitives(pad, primitives(pad) + [(new_legend(entries), "")])


def add_reference_overlays(document, references):
    """Draws the references ({histogram name: Histogram}) over a document's 1-D histograms.

    Changes the document in place and returns it.
    """
    for pad in _pads(document):
        _decorate_pad(pad, references)
    return document
