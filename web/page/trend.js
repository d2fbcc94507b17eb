// The trend of the two summary figures from summary.csv, as JSROOT objects (`jsroot` is the
// JSROOT namespace, as in drawing.js).

export const TREND_GOOD_BAND = 922;     // kGray+2
export const TREND_WINDOW = 1;
export const TREND_SERIES = {
  match: { figure: 'match_efficiency', div: 'trend-match', colour: 601, band: 590, title: 'match efficiency' },
  mother: { figure: 'mother_fraction', div: 'trend-mother', colour: 633, band: 622, title: 'mother fraction' },
};

// A fraction of -1 is the reducer's "not computed yet"; an empty cell is "no interval".
function fraction(text) {
  if (text === undefined || text === '') return null;
  const value = Number(text);
  return Number.isFinite(value) && value >= 0 ? value : null;
}

export function parseTrend(text) {
  const [head, ...lines] = text.trim().split('\n');
  const names = head.split(',');
  return lines.filter(line => line.trim()).map(line => {
    const cells = line.split(',');
    const row = Object.fromEntries(names.map((name, i) => [name, cells[i]]));
    const point = { spill: Number(row.spill_number) };
    for (const { figure } of Object.values(TREND_SERIES)) {
      point[figure] = fraction(row[figure]);
      point[`${figure}_low`] = fraction(row[`${figure}_low`]);
      point[`${figure}_high`] = fraction(row[`${figure}_high`]);
    }
    return point;
  });
}

// An axis fitted to what is drawn, so that a drift of a few per cent is seen as one.
export function fittedRange(values) {
  const finite = values.filter(Number.isFinite);
  if (!finite.length) return [0, 1];
  const low = Math.min(...finite), high = Math.max(...finite);
  const margin = Math.max((high - low) * 0.15, 0.005);
  return [Math.max(0, low - margin), Math.min(1.05, high + margin)];
}

function graph(jsroot, xs, ys, style) {
  const g = jsroot.createTGraph(xs.length, xs, ys);
  Object.assign(g, style);
  return g;
}

// The drawing of one figure's trend: a canvas with a multigraph of the band, the values and the
// reference lines, over a frame fitted to them (the caption outside says what is what).
// The band within which the figure's check stays good, at each point: the reference's value
// plus or minus the larger of the minimum difference and z times the combined sigma of that
// point's interval and the reference's (as the check computes it).
export function goodBand(points, key, reference, band) {
  if (!band || !Number.isFinite(reference?.value)) return [];
  return points.filter(p => p[`${key}_low`] !== null && p[`${key}_high`] !== null).map(p => {
    const half = Math.max(band.min_size, band.deviate * Math.hypot((p[`${key}_high`] - p[`${key}_low`]) / 2, band.reference_sigma));
    return { spill: p.spill, low: reference.value - half, high: reference.value + half };
  });
}

// size: the drawing's pixels, when known, so that its labels are no smaller than 11 px.
// extra: {band (summary_figures' good_band), window (the window's figure)}, when there are.
export function trendObject(jsroot, points, series, reference, size = null, extra = {}) {
  const key = series.figure;
  const values = points.filter(p => p[key] !== null);
  const banded = values.filter(p => p[`${key}_low`] !== null && p[`${key}_high`] !== null);
  const graphs = [];
  const first = points[0].spill, last = points[points.length - 1].spill;
  const margin = Math.max(1, (last - first) * 0.03);
  const xmin = first - margin, xmax = last + margin;
  if (banded.length) {
    const band = jsroot.create('TGraphAsymmErrors');
    Object.assign(band, {
      fNpoints: banded.length, fX: banded.map(p => p.spill), fY: banded.map(p => p[key]),
      fEXlow: banded.map(() => 0), fEXhigh: banded.map(() => 0),
      fEYlow: banded.map(p => p[key] - p[`${key}_low`]), fEYhigh: banded.map(p => p[`${key}_high`] - p[key]),
      fFillColor: series.band, fFillStyle: 1001, fLineColor: series.band, fMarkerSize: 0,
    });
    graphs.push([band, '3']);
  }
  if (values.length) {
    graphs.push([graph(jsroot, values.map(p => p.spill), values.map(p => p[key]),
      { fLineColor: series.colour, fLineWidth: 2, fMarkerColor: series.colour, fMarkerStyle: 20, fMarkerSize: 0.7 }), 'LP']);
  }
  const referenceValues = [];
  if (reference && Number.isFinite(reference.value)) {
    graphs.push([graph(jsroot, [xmin, xmax], [reference.value, reference.value],
      { fLineColor: series.colour, fLineStyle: 2, fLineWidth: 2, fMarkerSize: 0 }), 'L']);
    referenceValues.push(reference.value);
    for (const edge of [reference.low, reference.high]) {
      if (!Number.isFinite(edge)) continue;
      graphs.push([graph(jsroot, [xmin, xmax], [edge, edge], { fLineColor: series.colour, fLineStyle: 3, fLineWidth: 1, fMarkerSize: 0 }), 'L']);
      referenceValues.push(edge);
    }
  }
  const bandPoints = goodBand(points, key, reference, extra.band);
  const bandValues = [];
  if (bandPoints.length) {
    for (const edge of ['low', 'high']) {
      graphs.push([graph(jsroot, bandPoints.map(p => p.spill), bandPoints.map(p => p[edge]),
        { fLineColor: TREND_GOOD_BAND, fLineStyle: 4, fLineWidth: 2, fMarkerSize: 0 }), 'L']);
      // The axis holds the band as it is now; its wider early part may run off the frame.
      bandValues.push(bandPoints[bandPoints.length - 1][edge]);
    }
  }
  const windowFigure = extra.window;
  if (Number.isFinite(windowFigure?.value) && values.length) {
    const last = values[values.length - 1].spill;
    const point = jsroot.create('TGraphAsymmErrors');
    Object.assign(point, {
      fNpoints: 1, fX: [last], fY: [windowFigure.value], fEXlow: [0], fEXhigh: [0],
      fEYlow: [windowFigure.value - (windowFigure.low ?? windowFigure.value)],
      fEYhigh: [(windowFigure.high ?? windowFigure.value) - windowFigure.value],
      fLineColor: TREND_WINDOW, fLineWidth: 2, fMarkerColor: TREND_WINDOW, fMarkerStyle: 25, fMarkerSize: 1.4,
    });
    graphs.push([point, 'P']);
    referenceValues.push(windowFigure.value);
  }
  const multi = jsroot.createTMultiGraph(...graphs.map(([g]) => g));
  multi.fGraphs.opt = graphs.map(([, opt]) => opt);
  const [ymin, ymax] = fittedRange([...values.map(p => p[key]), ...banded.map(p => p[`${key}_low`]),
    ...banded.map(p => p[`${key}_high`]), ...referenceValues, ...bandValues]);
  const frame = jsroot.createHistogram('TH1F', 100);
  const smaller = size ? Math.min(size.width, size.height) : 0;
  const textSize = smaller > 0 ? Math.max(0.07, 11.5 / smaller) : 0.07;
  Object.assign(frame.fXaxis, { fXmin: xmin, fXmax: xmax, fTitle: 'spill number', fLabelSize: textSize, fTitleSize: textSize,
                                fNdivisions: size?.width < 500 ? 505 : 510 });
  Object.assign(frame.fYaxis, { fLabelSize: textSize, fNdivisions: 505 });
  Object.assign(frame, { fTitle: '', fMinimum: ymin, fMaximum: ymax, fBits: frame.fBits | 512 | 131072 });
  multi.fHistogram = frame;
  const canvas = jsroot.create('TCanvas');
  Object.assign(canvas, { fLeftMargin: 0.07, fRightMargin: 0.02, fTopMargin: 0.05, fBottomMargin: 0.26, fFillColor: 0 });
  canvas.fPrimitives.Add(multi, 'A');
  return canvas;
}
