"""The reference drawn over a canvas: a grey dashed copy of each 1-D histogram's reference.

The references of a pad are scaled by one factor, the entries of the pad's first histogram
over those of its reference, so that the shapes can be compared by eye and so can the rates
of the histograms that share the pad: the secondary range against the primary one is the
match efficiency, and a drop of it shows as a secondary range below its reference. They get
a legend entry "reference"; a pad without a legend gets one naming the histogram and its
reference. Only published documents are changed: the reducer's own canvases never are.

What a pad gets is worked out from its histograms alone (pad_overlays), so that a run's
canvases are written with their overlays from a template of each shape (ReferenceOverlays,
a decoration of canvas.writing.CanvasWriter) as add_reference_overlays draws them into a
document.
"""

from dataclasses import dataclass

import numpy as np

from qxt_monitor.canvas.document import copy_canvas, iter_objects, primitives, set_primitives
from qxt_monitor.canvas.histograms import OVERLAY_SUFFIX, SUM_MEMBERS, Histogram, is_histogram_object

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


@dataclass
class PadOverlays:
    """What the references add to a pad: the scaled reference of some of its 1-D histograms
    (by their position among them) and the first histogram's maximum (None: left as it is)."""
    overlaid: list          # [(position, scaled reference Histogram)]
    maximum: float = None


def pad_overlays(histograms, references):
    """The PadOverlays of a pad whose 1-D histograms (the reducer's, in drawing order) are
    these, against {histogram name: reference Histogram}; None when the pad gets none."""
    scale = pad_scale(histograms, references)
    if scale is None:
        return None
    overlaid = [(position, references[current.name].scaled(scale)) for position, current in enumerate(histograms)
                if references.get(current.name) is not None and references[current.name].same_binning(current)]
    # The maximum is raised when an overlay reaches above every histogram's highest bin.
    highest = max((float(np.max(h.bins(), initial=0.0)) for h in [*histograms, *(s for _, s in overlaid)]),
                  default=0.0)
    own = max((float(np.max(h.bins(), initial=0.0)) for h in histograms), default=0.0)
    return PadOverlays(overlaid, ROOM_ABOVE * highest if highest > own else None)


def _set_maximum(first, overlays):
    """Puts the pad's maximum on its first histogram object, unless it has one of its own."""
    if _raises_maximum(first, overlays):
        first["fMaximum"] = overlays.maximum


def one_dimensional_objects(pad):
    """The 1-D histogram objects of a pad (overlays left out) and their Histograms."""
    objects = _one_dimensional(pad)
    return objects, [Histogram.from_document(obj) for obj in objects]


def _one_dimensional(pad):
    return [obj for obj, _ in primitives(pad) if is_histogram_object(obj)
            and str(obj["_typename"]).startswith("TH1") and not str(obj.get("fName", "")).endswith(OVERLAY_SUFFIX)]


def _decorate_pad(pad, objects, overlays):
    """Draws a pad's overlays (PadOverlays) over its 1-D histogram objects; returns the
    overlay objects, in order."""
    pairs = primitives(pad)
    histogram_pairs = [(obj, opt) for obj, opt in pairs if is_histogram_object(obj)]
    drawn = [overlay_object(objects[position], scaled) for position, scaled in overlays.overlaid]
    # Overlays go right after the histograms: JSROOT draws in list order, legends and texts last.
    last = max(index for index, (obj, _) in enumerate(pairs) if is_histogram_object(obj))
    set_primitives(pad, pairs[:last + 1] + [(overlay, "hist same") for overlay in drawn] + pairs[last + 1:])
    _set_maximum(histogram_pairs[0][0], overlays)
    legends = [obj for obj, _ in pairs if obj.get("_typename") == "TLegend"]
    if legends:
        _add_to_legend(legends[0], legend_entry(drawn[0], REFERENCE_LABEL))
    else:
        entries = [legend_entry(objects[0], "this run"), legend_entry(drawn[0], REFERENCE_LABEL)]
        set_primitives(pad, primitives(pad) + [(new_legend(entries), "")])
    return drawn


def add_reference_overlays(document, references):
    """Draws the references ({histogram name: Histogram}) over a document's 1-D histograms.

    Changes the document in place and returns it.
    """
    for pad in _pads(document):
        objects, histograms = one_dimensional_objects(pad)
        overlays = pad_overlays(histograms, references)
        if overlays is not None:
            _decorate_pad(pad, objects, overlays)
    return document


class ReferenceOverlays:
    """The references drawn over a canvas as a CanvasWriter writes it (see canvas.writing).

    references: {histogram name: Histogram}. The shape of a canvas is which 1-D histograms of
    which pads get an overlay, and which pads a raised maximum; the numbers are the scaled
    references' and the maxima.
    """

    def __init__(self, references):
        self.references = references

    def _plans(self, writer, histograms):
        """(the positions of a pad's 1-D histograms among the canvas's, its PadOverlays or
        None) for each pad of the canvas, in order."""
        plans = []
        for positions in writer.pad_histograms:
            ones = [p for p in positions if str(writer.histogram_objects[p]["_typename"]).startswith("TH1")]
            plans.append((ones, pad_overlays([histograms[p] for p in ones], self.references) if ones else None))
        return plans

    def shape(self, writer, histograms):
        return tuple(None if overlays is None else
                     (tuple(position for position, _ in overlays.overlaid), overlays.maximum is not None)
                     for _, overlays in self._plans(writer, histograms))

    def decorate(self, writer, document, pads, histograms):
        slots = []
        for pad, (_, overlays) in zip(pads, self._plans(writer, histograms)):
            if overlays is None:
                continue
            first = next(obj for obj, _ in primitives(pad) if is_histogram_object(obj))
            raised = _raises_maximum(first, overlays)
            drawn = _decorate_pad(pad, _one_dimensional(pad), overlays)
            if raised:
                slots.append((first, "fMaximum"))
            for overlay in drawn:
                slots += [(overlay, key) for key in ("fArray", *SUM_MEMBERS) if key in overlay]
        return slots

    def values(self, writer, histograms):
        values = []
        for pad, (ones, overlays) in enumerate(self._plans(writer, histograms)):
            if overlays is None:
                continue
            if _raises_maximum(writer.histogram_objects[writer.pad_histograms[pad][0]], overlays):
                values.append(overlays.maximum)
            for position, scaled in overlays.overlaid:
                # An overlay is a copy of its histogram's object with the scaled reference in it.
                members = {**histograms[ones[position]].document_members(), **scaled.document_members()}
                base = writer.histogram_objects[ones[position]]
                values += [members[key] for key in ("fArray", *SUM_MEMBERS) if key in base or key in members]
        return values


def _raises_maximum(first, overlays):
    """True when the pad's overlays set the maximum of its first histogram object."""
    return overlays.maximum is not None and first.get("fMaximum", -1111) == -1111
