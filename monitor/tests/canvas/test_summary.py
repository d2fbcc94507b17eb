"""Reading the summary numbers from canvas documents."""

import json

import pytest

from monitor_runs import EXAMPLE_CANVAS
from qxt_monitor.canvas.summary import CanvasSummary


def text(title, typename="TText"):
    return {"_typename": typename, "fBits": 0, "fName": "", "fTitle": title, "fX": 950, "fY": 3}


def canvas(*primitives):
    return {"_typename": "TCanvas", "fPrimitives": {"_typename": "TList", "arr": list(primitives),
                                                    "opt": [""] * len(primitives)}}


@pytest.mark.parametrize("title, match, mother", [
    ("Match eff.: 0.250", 0.25, None),
    ("Match eff.: -1.000", -1.0, None),
    ("Mother frac.: 0.500", None, 0.5),
    ("Mother frac.: ", None, None),
    ("QXT plane 3", None, None),
], ids=["match", "match before any entry", "mother", "empty number", "unrelated text"])
def test_summary_texts_are_read_from_ttext(title, match, mother):
    summary = CanvasSummary()
    summary.read_document(canvas(text(title)))
    assert (summary.match_efficiency, summary.mother_fraction) == (match, mother)


def test_texts_and_entries_are_found_inside_sub_pads():
    pad = {"_typename": "TPad", "fPrimitives": {"_typename": "TList", "arr": [
        {"_typename": "TH1F", "fName": "range_primary", "fEntries": 40},
        {"_typename": "TH2F", "fName": "chi2_density"},
        text("Mother frac.: 0.875", "TLatex")], "opt": ["", "", ""]}}
    summary = CanvasSummary()
    for document in (canvas(pad), json.loads(EXAMPLE_CANVAS.read_text())):
        summary.read_document(document)
    assert summary.mother_fraction == 0.875
    assert (summary.primary_entries, summary.chi2_density_entries) == (40, 0)
