// What the drawing adds to a published canvas before JSROOT draws it, shared by the page and by
// render.mjs for the pictures. It changes the parsed object only: the published JSON stays
// exactly what the reducer's canvases wrote.
//
//  - honest frames: a pad's frame is set by its first histogram alone, so a taller histogram
//    drawn "same" after it is clipped; the first one's maximum is set to the tallest;
//  - out-of-range notes: entries in the underflow and overflow bins are never drawn, so the pad
//    says how many there are;
//  - entries boxes: on request, one ROOT stat box per histogram, stacked so that none hides another;
//  - no text under a box: a summary text that the legend or an entries box would cover moves below them.
//
// `jsroot` is the JSROOT namespace (the module in node, the global JSROOT in the browser): objects
// added to a parsed canvas must come from its create() to carry the methods the painters call.

const NO_ZOOM = -1111;            // TH1 fMinimum/fMaximum when unset
const K_NO_STATS = 1 << 9;        // TH1::kNoStats
const K_TEXT_NDC = 1 << 14;       // TText::kTextNDC
const TOP_MARGIN = 0.05;          // gStyle fHistTopMargin: JSROOT's headroom above the tallest bin
const LOG_TOP_FACTOR = 2 * 0.9 / 0.95;  // JSROOT's headroom above the tallest bin on a log axis
const NOTE_COLOUR = 807;          // ROOT kOrange+7
const NOTE_SIZE = 0.026;
const BOX_WIDTH = 0.24;
const BOX_HEIGHT = 0.13;

function isHistogram(object) {
  return typeof object?._typename === 'string' && /^TH[123]/.test(object._typename);
}

function dimension(histogram) {
  return Number(histogram._typename[2]);
}

// The pads of a canvas that hold histograms: the canvas itself, or its sub-pads (depth first).
export function padsOf(canvas) {
  const pads = [];
  const visit = pad => {
    const primitives = pad?.fPrimitives?.arr || [];
    if (primitives.some(isHistogram)) pads.push(pad);
    primitives.filter(p => p?._typename === 'TPad').forEach(visit);
  };
  visit(canvas);
  return pads;
}

export function histogramsOf(pad) {
  return (pad.fPrimitives?.arr || []).filter(isHistogram);
}

// The tallest in-range bin of a one-dimensional histogram.
function tallestBin(histogram) {
  const bins = histogram.fArray || [];
  let tallest = 0;
  for (let i = 1; i <= histogram.fXaxis.fNbins && i < bins.length; ++i)
    tallest = Math.max(tallest, bins[i]);
  return tallest;
}

// Sets the first histogram's maximum to the tallest bin of all the pad's histograms, with the
// headroom JSROOT itself would leave. It is set whichever histogram is the tallest: JSROOT takes a
// maximum as a zoom of the frame and keeps that zoom when a later drawing of the pad sets none, so
// a maximum set at one refresh and not at the next would cut the frame off. A maximum the writer
// set is left alone.
export function frameAllHistograms(pad) {
  const histograms = histogramsOf(pad).filter(h => dimension(h) === 1);
  if (histograms.length < 2) return;
  const first = histograms[0];
  if (first.fMaximum !== NO_ZOOM) return;
  const tallest = Math.max(...histograms.map(tallestBin));
  if (tallest > 0)
    first.fMaximum = pad.fLogy ? tallest * LOG_TOP_FACTOR : tallest * (1 + TOP_MARGIN);
}

// Sums of the cells below and above the axes, and of all cells (one- and two-dimensional).
export function outOfRange(histogram) {
  const bins = histogram.fArray || [];
  const nx = histogram.fXaxis.fNbins;
  const ny = dimension(histogram) >= 2 ? histogram.fYaxis.fNbins : 0;
  let below = 0, above = 0, total = 0;
  bins.forEach((content, cell) => {
    total += content;
    const ix = cell % (nx + 2);
    const iy = Math.floor(cell / (nx + 2));
    if (ix === 0 || (ny && iy === 0)) below += content;
    else if (ix === nx + 1 || (ny && iy === ny + 1)) above += content;
  });
  return { below, above, total };
}

// The label a pad's legend gives a histogram, else its name. An entry without an object (a
// legend shared with another canvas) is drawn with its own line colour, so the colour matches it.
function labelOf(pad, histogram) {
  const entries = (pad.fPrimitives?.arr || []).filter(p => p?._typename === 'TLegend')
    .flatMap(legend => legend.fPrimitives?.arr || []);
  const entry = entries.find(e => e.fObject === histogram) ||
    entries.find(e => !e.fObject && e.fLineColor === histogram.fLineColor);
  return entry?.fLabel || histogram.fName;
}

function percent(part, total) {
  const value = 100 * part / total;
  return value >= 0.1 ? `${value.toFixed(1)}%` : '<0.1%';
}

// Whether a histogram holds counts: a normalised overlay (a reference scaled to this run) has
// no entries of its own to miss.
function holdsCounts(histogram) {
  return (histogram.fArray || []).every(Number.isInteger);
}

// One line per pad about the entries no bin shows, or '' when every entry is drawn.
export function outOfRangeNote(pad) {
  const parts = [];
  for (const histogram of histogramsOf(pad).filter(holdsCounts)) {
    const { below, above, total } = outOfRange(histogram);
    if (!total || (!below && !above)) continue;
    const sides = [];
    if (dimension(histogram) > 1) sides.push(`${below + above} outside (${percent(below + above, total)})`);
    else {
      if (below) sides.push(`${below} below (${percent(below, total)})`);
      if (above) sides.push(`${above} above (${percent(above, total)})`);
    }
    parts.push(`${labelOf(pad, histogram)} ${sides.join(', ')}`);
  }
  return parts.length ? `out of range, not drawn: ${parts.join('; ')}` : '';
}

// The note is added to every pad, empty when all entries are drawn, so that the pad's list of
// primitives keeps its shape from one refresh to the next (JSROOT updates a drawing in place
// only when it does).
// It sits centred just above the frame, below the pad's title.
function addNote(jsroot, pad, text) {
  const note = jsroot.create('TLatex');
  Object.assign(note, {
    fName: 'qxt_out_of_range', fTitle: text, fX: 0.5, fY: 1 - (pad.fTopMargin ?? 0.1) + 0.008,
    fTextAlign: 21, fTextSize: NOTE_SIZE, fTextColor: NOTE_COLOUR, fTextFont: 42,
  });
  note.fBits |= K_TEXT_NDC;
  pad.fPrimitives.arr.push(note);
  pad.fPrimitives.opt.push('');
}

// The box of the index-th histogram: at the top right of the frame, below the pad's legend; in
// a 2-D pad with a summary text at its top right (the mother fraction), at the top left.
function boxPlace(pad, index) {
  const textOnTheRight = histogramsOf(pad).some(h => dimension(h) > 1) &&
    (pad.fPrimitives?.arr || []).some(p => p?._typename === 'TText' && !(p.fBits & K_TEXT_NDC));
  if (textOnTheRight) {
    const left = (pad.fLeftMargin ?? 0.1) + 0.01;
    const top = 1 - (pad.fTopMargin ?? 0.1) - 0.01 - index * BOX_HEIGHT;
    return { fX1NDC: left, fX2NDC: left + BOX_WIDTH, fY1NDC: top - BOX_HEIGHT, fY2NDC: top };
  }
  const right = 1 - (pad.fRightMargin ?? 0.1) - 0.01;
  const legend = (pad.fPrimitives?.arr || []).find(p => p?._typename === 'TLegend');
  const top = (legend ? legend.fY1NDC : 1 - (pad.fTopMargin ?? 0.1)) - 0.01 - index * BOX_HEIGHT;
  return { fX1NDC: right - BOX_WIDTH, fX2NDC: right, fY1NDC: top - BOX_HEIGHT, fY2NDC: top };
}

function showEntriesBox(jsroot, pad, histogram, index) {
  histogram.fBits &= ~K_NO_STATS;
  if (!histogram.fFunctions?.arr) histogram.fFunctions = jsroot.create('TList');
  const functions = histogram.fFunctions;
  if (functions.arr.some(f => f?._typename === 'TPaveStats')) return;
  const box = jsroot.create('TPaveStats');
  Object.assign(box, boxPlace(pad, index), {
    fName: 'stats', fOptStat: 111111, fOptFit: 0, fTextAlign: 12, fTextFont: 42, fTextSize: 0,
    fTextColor: histogram.fLineColor ?? 1, fLineColor: histogram.fLineColor ?? 1,
    fBorderSize: 1, fFillColor: 0, fFillStyle: 1001,
  });
  box.AddText(labelOf(pad, histogram));
  functions.arr.push(box);
  functions.opt.push('');
}

function hideEntriesBox(histogram) {
  histogram.fBits |= K_NO_STATS;
}

// The NDC box of a text placed in user coordinates (TText, TLatex without kTextNDC), for a pad
// whose frame shows x from the first histogram's axis and y from 0 to its maximum (1-D) or along
// its y axis (2-D). Only the alignments the reducer uses are told apart: right, centre or left.
function textBox(pad, text, first) {
  const left = pad.fLeftMargin ?? 0.1, right = 1 - (pad.fRightMargin ?? 0.1);
  const bottom = pad.fBottomMargin ?? 0.1, top = 1 - (pad.fTopMargin ?? 0.1);
  const x = first.fXaxis;
  const [ymin, ymax] = dimension(first) === 1
    ? [0, first.fMaximum !== NO_ZOOM ? first.fMaximum : tallestBin(first) * (1 + TOP_MARGIN)]
    : [first.fYaxis.fXmin, first.fYaxis.fXmax];
  if (!(ymax > ymin) || !(x.fXmax > x.fXmin)) return null;
  const ndcX = left + (text.fX - x.fXmin) / (x.fXmax - x.fXmin) * (right - left);
  const ndcY = bottom + (text.fY - ymin) / (ymax - ymin) * (top - bottom);
  const height = 1.2 * (text.fTextSize || 0.04);
  const width = String(text.fTitle || '').length * 0.5 * height * 0.75;
  const horizontal = Math.floor((text.fTextAlign ?? 11) / 10);
  const x1 = horizontal === 3 ? ndcX - width : horizontal === 2 ? ndcX - width / 2 : ndcX;
  return { x1, x2: x1 + width, y1: ndcY - height / 2, y2: ndcY + height / 2, left, bottom, top,
           toUserY: ndc => ymin + (ndc - bottom) / (top - bottom) * (ymax - ymin),
           toUserX: ndc => x.fXmin + (ndc - left) / (right - left) * (x.fXmax - x.fXmin) };
}

// With a little room around the box: its border and shadow are drawn outside its corners.
const CLEARANCE = 0.02;

function overlaps(a, b) {
  return a.x1 < b.fX2NDC + CLEARANCE && b.fX1NDC - CLEARANCE < a.x2 && a.y1 < b.fY2NDC + CLEARANCE && b.fY1NDC - CLEARANCE < a.y2;
}

// A summary text placed in user coordinates ("Match eff.: ...") that a legend or an entries box
// covers is moved, in the drawing only: down below them while it stays in the upper half of the
// frame, else to their left; where neither has room it stays.
export function clearTexts(pad) {
  const first = histogramsOf(pad)[0];
  if (!first) return;
  const primitives = pad.fPrimitives?.arr || [];
  const boxes = [...primitives.filter(p => p?._typename === 'TLegend'),
    ...histogramsOf(pad).flatMap(h => (h.fFunctions?.arr || []).filter(f => f?._typename === 'TPaveStats' && !(h.fBits & K_NO_STATS)))];
  for (const text of primitives.filter(p => (p?._typename === 'TText' || p?._typename === 'TLatex') && !(p.fBits & K_TEXT_NDC))) {
    const box = textBox(pad, text, first);
    if (!box) continue;
    const covering = boxes.filter(b => overlaps(box, b));
    if (!covering.length) continue;
    // Its middle goes a little more than half its height (JSROOT's glyphs reach above it) below them.
    const below = Math.min(...covering.map(b => b.fY1NDC)) - CLEARANCE - 0.7 * (box.y2 - box.y1);
    const width = box.x2 - box.x1;
    const leftOf = Math.min(...covering.map(b => b.fX1NDC)) - CLEARANCE;
    const alignedRight = Math.floor((text.fTextAlign ?? 11) / 10) === 3;
    if (below > (box.bottom + box.top) / 2) text.fY = box.toUserY(below);
    else if (alignedRight && leftOf - width > box.left) text.fX = box.toUserX(leftOf);
  }
}

// Applies the corrections to a freshly parsed canvas; returns the out-of-range notes of the
// pads that have one (the page also shows them beside the canvas). entriesBoxes true shows a
// box per histogram, false hides them all, undefined leaves the writer's choice.
export function prepareCanvas(jsroot, canvas, { entriesBoxes } = {}) {
  const notes = [];
  for (const pad of padsOf(canvas)) {
    frameAllHistograms(pad);
    histogramsOf(pad).forEach((histogram, index) => {
      if (entriesBoxes === true) showEntriesBox(jsroot, pad, histogram, index);
      else if (entriesBoxes === false) hideEntriesBox(histogram);
    });
    const note = outOfRangeNote(pad);
    addNote(jsroot, pad, note);
    if (note) notes.push(note);
    clearTexts(pad);
  }
  return notes;
}
