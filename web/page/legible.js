// Text a shifter can read at the size a canvas is drawn on the page: nothing below MIN_PIXELS.
//
// JSROOT sizes a text as a fraction of the smaller side of its pad, so a canvas drawn in a cell
// of a laptop screen gets axis labels of 7 px. Before a canvas is drawn at a given size, every
// text of it is raised to at least MIN_PIXELS; what then does not fit (a title wider than its
// pad, a note, the small scripts of an axis title) is dropped from that drawing, never shrunk.
// Axes get fewer labels where they would crowd (JSROOT shrinks crowded labels). The large view
// draws the same canvas again at its size, where most of what was dropped fits.
//
// Only the page applies this: the published pictures are drawn at the canvas's own size.
import { clearTexts, histogramsOf, padsOf } from './drawing.js';

export const MIN_PIXELS = 11;
// What is aimed at: JSROOT rounds sizes, and its pad is a little smaller than the element it fills.
const TARGET_PIXELS = MIN_PIXELS + 0.8;
const K_NO_TITLE = 1 << 17;          // TH1::kNoTitle
const K_NO_STATS = 1 << 9;           // TH1::kNoStats
const SCRIPT_SCALE = 0.6;            // JSROOT's size of a sub- or superscript
const CHARACTER_WIDTH = 0.56;        // of Arial's size, for a label's width when nothing can measure
const LEGEND_LINE = 1.35;            // a legend entry's height in text sizes
const LEGEND_SYMBOL = 2.6;           // the room of an entry's line sample, in text sizes
const MAX_AXIS_TITLE_PIXELS = 16;   // raised no further than this in a small drawing
const TITLE_SIZE = 0.05;            // gStyle's fTitleFontSize
const STATS_LINES_2D = 10;           // and of a 2-D histogram, with its cells around the axes
const LINE_SPACING = 1.15;          // of an entries box, in text sizes
const STATS_LINES = 6;               // an entries box: its name and five lines of figures

function estimateWidth(text, pixels) {
  return String(text).replace(/#[a-zA-Z]+|[{}^_]/g, '').length * CHARACTER_WIDTH * pixels;
}

// How deep the sub- and superscripts of a ROOT LaTeX text nest.
export function scriptDepth(text) {
  let depth = 0, deepest = 0;
  const stack = [];
  for (let i = 0; i < text.length; ++i) {
    const c = text[i];
    if ((c === '^' || c === '_') && text[i + 1] === '{') { stack.push(true); depth += 1; deepest = Math.max(deepest, depth); i += 1; }
    else if (c === '{') stack.push(false);
    else if (c === '}' && stack.pop()) depth -= 1;
  }
  return deepest;
}

// The smallest size a text may have so that its smallest script is still MIN_PIXELS.
function smallestBase(text) {
  return TARGET_PIXELS / SCRIPT_SCALE ** scriptDepth(String(text || ''));
}

function padBox(pad, width, height) {
  const w = (pad.fAbsWNDC || 1) * width, h = (pad.fAbsHNDC || 1) * height;
  return { w, h, scale: Math.max(Math.min(w, h), 10) };
}

function raise(object, key, pixels, scale) {
  const fraction = pixels / scale;
  if (!(object[key] >= 1) && !(object[key] >= fraction)) object[key] = fraction;
}

// Axis labels and titles at MIN_PIXELS or more, and no more labels than the frame has room for.
function legibleAxes(histogram, box, pad) {
  const frameWidth = box.w * (1 - (pad.fLeftMargin ?? 0.1) - (pad.fRightMargin ?? 0.1));
  const frameHeight = box.h * (1 - (pad.fTopMargin ?? 0.1) - (pad.fBottomMargin ?? 0.1));
  for (const [name, length] of [['fXaxis', frameWidth], ['fYaxis', frameHeight], ['fZaxis', frameHeight]]) {
    const axis = histogram[name];
    if (!axis) continue;
    raise(axis, 'fLabelSize', TARGET_PIXELS, box.scale);
    const labelPixels = axis.fLabelSize * box.scale;
    const widest = Math.max(estimateWidth(axis.fXmin.toPrecision(3), labelPixels), estimateWidth(axis.fXmax.toPrecision(3), labelPixels));
    const room = name === 'fXaxis' ? widest + 1.5 * labelPixels : 2.2 * labelPixels;
    const fits = Math.max(2, Math.floor(length / room));
    const primary = Math.abs(axis.fNdivisions ?? 510) % 100;
    if (primary > fits) axis.fNdivisions = fits;
    if (axis.fTitle) {
      // A title whose scripts would need an outsize text to reach the floor is left out here.
      const base = smallestBase(axis.fTitle);
      const largest = Math.max((axis.fTitleSize || 0) * box.scale, MAX_AXIS_TITLE_PIXELS);
      if (base > largest || estimateWidth(axis.fTitle, base) > (name === 'fXaxis' ? frameWidth : frameHeight)) axis.fTitle = '';
      else raise(axis, 'fTitleSize', base, box.scale);
    }
  }
}

// The title of a pad's first histogram is kept at JSROOT's own size where that size reaches the
// floor, its smallest script included, and it fits across the pad; a part in brackets at its end
// (the window's spills) goes first when it does not fit, then the whole title (the caption names
// the canvas). Returns 0: JSROOT's title size is never changed (it keeps a title's size from one
// drawing to the next, so a changed size would not reliably take).
function legibleTitle(histogram, box) {
  const title = String(histogram.fTitle || '');
  if (!title || histogram.fBits & K_NO_TITLE) return 0;
  const pixels = TITLE_SIZE * box.scale;
  const room = 0.94 * box.w;
  if (pixels < smallestBase(title)) histogram.fBits |= K_NO_TITLE;
  else if (estimateWidth(title, pixels) > room) {
    const short = title.replace(/\s*\([^()]*\)\s*$/, '');
    if (short !== title && estimateWidth(short, pixels) <= room) histogram.fTitle = short;
    else histogram.fBits |= K_NO_TITLE;
  }
}

function legibleLegend(legend, box) {
  const entries = legend.fPrimitives?.arr || [];
  if (!entries.length) return;
  raise(legend, 'fTextSize', TARGET_PIXELS, box.scale);
  const pixels = legend.fTextSize * box.scale;
  const height = entries.length * LEGEND_LINE * pixels / box.h;
  const width = (Math.max(...entries.map(e => estimateWidth(e.fLabel || '', pixels))) + LEGEND_SYMBOL * pixels) / box.w;
  if (legend.fY2NDC - legend.fY1NDC < height) legend.fY1NDC = Math.max(0.02, legend.fY2NDC - height);
  if (legend.fX2NDC - legend.fX1NDC < width) legend.fX1NDC = Math.max(0.02, legend.fX2NDC - width);
}

function legibleText(text, box, pad) {
  const pixels = smallestBase(text.fTitle);
  raise(text, 'fTextSize', pixels, box.scale);
  // The note above the frame shares the top margin with the title: one that does not fit beside
  // it, or across the pad, is left out of this drawing (the caption says "out of range").
  if (text.fName === 'qxt_out_of_range') {
    const size = text.fTextSize * box.scale;
    const room = (pad.fTopMargin ?? 0.1) * box.h - 0.05 * box.scale - 2;
    if (estimateWidth(text.fTitle, size) > 0.98 * box.w || size > room) text.fTitle = '';
  }
}

// The entries boxes of a pad at the floor, tall enough for their lines, stacked again from the
// first one's top so that none covers another. Boxes that do not fit above the frame's bottom
// are left out of this drawing: the references' first, then the last ones.
function legibleStats(histograms, box, pad) {
  const shown = histograms.filter(h => !(h.fBits & K_NO_STATS) &&
    (h.fFunctions?.arr || []).some(f => f?._typename === 'TPaveStats'));
  if (!shown.length) return;
  const statsOf = h => h.fFunctions.arr.find(f => f?._typename === 'TPaveStats');
  const heightOf = h => {
    const stats = statsOf(h);
    stats.fTextSize = Math.max(stats.fTextSize || 0, TARGET_PIXELS / box.scale);
    const lines = h._typename.startsWith('TH1') ? STATS_LINES : STATS_LINES_2D;
    return Math.max(stats.fY2NDC - stats.fY1NDC, lines * LINE_SPACING * stats.fTextSize * box.scale / box.h) + 0.01;
  };
  const top = statsOf(shown[0]).fY2NDC;
  const room = top - (pad.fBottomMargin ?? 0.1);
  let kept = shown;
  const total = list => list.reduce((sum, h) => sum + heightOf(h), 0);
  if (total(kept) > room) kept = kept.filter(h => !/_reference$/.test(h.fName || ''));
  while (kept.length > 1 && total(kept) > room) kept = kept.slice(0, -1);
  for (const h of shown) if (!kept.includes(h)) h.fBits |= K_NO_STATS;
  let y = top;
  for (const h of kept) {
    const stats = statsOf(h);
    const height = heightOf(h) - 0.01;
    const width = 16 * CHARACTER_WIDTH * stats.fTextSize * box.scale / box.w;
    if (stats.fX2NDC - stats.fX1NDC < width) stats.fX1NDC = Math.max(0.01, stats.fX2NDC - width);
    Object.assign(stats, { fY2NDC: y, fY1NDC: y - height });
    y -= height + 0.01;
  }
}

// Margins wide enough for the raised labels and titles of the first histogram's axes.
function roomForAxes(pad, histogram, box) {
  const x = histogram.fXaxis, y = histogram.fYaxis;
  if (x) {
    const needed = (1.5 * x.fLabelSize * box.scale + (x.fTitle ? 1.6 * (x.fTitleSize || 0) * box.scale : 0) + 4) / box.h;
    pad.fBottomMargin = Math.max(pad.fBottomMargin ?? 0.1, Math.min(needed, 0.3));
  }
  if (y && histogram._typename.startsWith('TH1') || y?.fTitle) {
    const labels = Math.max(estimateWidth(y.fXmax.toPrecision(3), y.fLabelSize * box.scale), 3 * CHARACTER_WIDTH * y.fLabelSize * box.scale);
    const needed = (labels + (y.fTitle ? 2.4 * (y.fTitleSize || 0) * box.scale : 0) + 8) / box.w;
    pad.fLeftMargin = Math.max(pad.fLeftMargin ?? 0.1, Math.min(needed, 0.3));
  }
}

// Applies the floor to a prepared canvas about to be drawn `width` x `height` pixels.
export function legibleCanvas(canvas, width, height) {
  if (!(width > 0 && height > 0)) return;
  for (const pad of padsOf(canvas)) {
    const box = padBox(pad, width, height);
    const histograms = histogramsOf(pad);
    histograms.forEach((histogram, index) => {
      legibleAxes(histogram, box, pad);
      if (index === 0) {
        legibleTitle(histogram, box);
        roomForAxes(pad, histogram, box);
      }
    });
    legibleStats(histograms, box, pad);
    for (const primitive of pad.fPrimitives?.arr || []) {
      if (primitive?._typename === 'TLegend') legibleLegend(primitive, box);
      else if (primitive?._typename === 'TText' || primitive?._typename === 'TLatex') legibleText(primitive, box, pad);
    }
    clearTexts(pad);    // the legend and the boxes grew
  }
}
