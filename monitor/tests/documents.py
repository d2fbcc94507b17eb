"""Small hand-made canvas documents for the tests of the quality modules."""

AXIS_ATTRIBUTES = {"fNdivisions": 510, "fAxisColor": 1, "fLabelColor": 1, "fLabelFont": 42,
                   "fLabelOffset": 0.005, "fLabelSize": 0.035, "fTickLength": 0.03,
                   "fTitleOffset": 1, "fTitleSize": 0.035, "fTitleColor": 1, "fTitleFont": 42}


def axis(nbins=1, low=0, high=1, title=""):
    return {"_typename": "TAxis", "fBits": 0, "fTitle": title, **AXIS_ATTRIBUTES,
            "fNbins": nbins, "fXmin": low, "fXmax": high, "fXbins": []}


def th1(name, bins, low=0, high=None, underflow=0, overflow=0, colour=1):
    """A TH1F of the given in-range contents (and flows); entries are the sum of all cells."""
    cells = [underflow, *bins, overflow]
    return {"_typename": "TH1F", "fBits": 512, "fName": name, "fTitle": name, "fLineColor": colour,
            "fLineStyle": 1, "fLineWidth": 2, "fXaxis": axis(len(bins), low, len(bins) if high is None else high),
            "fYaxis": axis(), "fZaxis": axis(), "fEntries": sum(cells), "fTsumw": sum(cells),
            "fMaximum": -1111, "fMinimum": -1111, "fSumw2": [],
            "fFunctions": {"_typename": "TList", "name": "TList", "arr": [], "opt": []},
            "fArray": cells}


def th2(name, rows, x=(0, None), y=(0, None)):
    """A TH2F from rows of in-range contents (rows[iy][ix]); the flow cells are 0."""
    ny, nx = len(rows), len(rows[0])
    cells = [0] * ((nx + 2) * (ny + 2))
    for iy, row in enumerate(rows, start=1):
        for ix, value in enumerate(row, start=1):
            cells[ix + (nx + 2) * iy] = value
    return {"_typename": "TH2F", "fBits": 512, "fName": name, "fTitle": name,
            "fXaxis": axis(nx, x[0], nx if x[1] is None else x[1]),
            "fYaxis": axis(ny, y[0], ny if y[1] is None else y[1]), "fZaxis": axis(),
            "fEntries": sum(cells), "fMaximum": -1111, "fMinimum": -1111, "fSumw2": [],
            "fFunctions": {"_typename": "TList", "name": "TList", "arr": [], "opt": []},
            "fArray": cells}


def legend(*entries):
    return {"_typename": "TLegend", "fBits": 0, "fX1NDC": 0.65, "fY1NDC": 0.7, "fX2NDC": 0.88,
            "fY2NDC": 0.88, "fNColumns": 1,
            "fPrimitives": {"_typename": "TList", "name": "TList",
                            "arr": [{"_typename": "TLegendEntry", "fBits": 0, "fObject": target,
                                     "fLabel": label, "fOption": "l"} for target, label in entries],
                            "opt": ["l"] * len(entries)}}


def text(title, x=0.0, y=0.0):
    return {"_typename": "TText", "fBits": 0, "fName": "", "fTitle": title, "fX": x, "fY": y,
            "fTextAlign": 32, "fTextSize": 0.05, "fTextColor": 1, "fTextFont": 42}


def line(x1, y1, x2, y2):
    return {"_typename": "TLine", "fBits": 0, "fLineColor": 1, "fLineStyle": 1, "fLineWidth": 2,
            "fX1": x1, "fY1": y1, "fX2": x2, "fY2": y2}


def canvas(*primitives, options=None, name="c"):
    return {"_typename": "TCanvas", "fBits": 0, "fName": name, "fTitle": name, "fCw": 800, "fCh": 600,
            "fLeftMargin": 0.1, "fRightMargin": 0.1, "fBottomMargin": 0.1, "fTopMargin": 0.1,
            "fFillColor": 0, "fFillStyle": 1001,
            "fPrimitives": {"_typename": "TList", "name": "TList", "arr": list(primitives),
                            "opt": list(options) if options else [""] * len(primitives)}}
