// A map (a canvas of 2-D histograms) beside its reference, for the large view: the reference run's
// map scaled to the entries of the map drawn, on the same colour scale, and the map of their
// ratio. The ratio follows the compare command's (compare/comparison_canvas.py): run over scaled
// reference cell by cell, from 0 to 2, only the cells with at least `leastEntries` entries in
// the two together (the chi2 test's pooling bound); a cell the reference left empty shows at the
// top of the scale, one the run left empty at the bottom. Pure functions over parsed canvases:
// `jsroot` is the JSROOT namespace, as in drawing.js.
import { histogramsOf, padsOf } from './drawing.js';

export const RATIO_TOP = 2;
export const RATIO_PALETTE = 87;        // ROOT's kLightTemperature: blue, pale at 1, red
const SHOWN_ZERO = 1e-9;                // a cell the run left empty, drawn at the bottom of the scale

function isMap(histogram) {
  return /^TH2/.test(histogram?._typename || '');
}

// The 2-D histograms of a canvas, pad by pad.
function mapsOf(canvas) {
  return padsOf(canvas).map(pad => histogramsOf(pad).filter(isMap));
}

export function isMapCanvas(canvas) {
  return mapsOf(canvas).some(maps => maps.length);
}

function total(histogram) {
  return (histogram.fArray || []).reduce((sum, value) => sum + value, 0);
}

function sameBinning(one, other) {
  return ['fXaxis', 'fYaxis'].every(axis => one[axis].fNbins === other[axis].fNbins &&
    one[axis].fXmin === other[axis].fXmin && one[axis].fXmax === other[axis].fXmax) &&
    one.fArray?.length === other.fArray?.length;
}

// The factor that brings the reference to the run's entries (under- and overflow included, as
// the checks count them); null when either is empty.
export function referenceScale(run, reference) {
  const [n, m] = [total(run), total(reference)];
  return n > 0 && m > 0 ? n / m : null;
}

// run / (scale x reference) for every cell, as the ratio map draws it (0: not drawn).
export function ratioCells(run, reference, scale, leastEntries) {
  return run.map((n, i) => {
    const m = reference[i];
    if (n + m < leastEntries || (!n && !m)) return 0;
    if (m === 0) return RATIO_TOP;
    if (n === 0) return SHOWN_ZERO;
    return Math.min(RATIO_TOP, n / (scale * m));
  });
}

function largestCell(histogram) {
  let largest = 0;
  const nx = histogram.fXaxis.fNbins + 2;
  (histogram.fArray || []).forEach((value, i) => {
    const [x, y] = [i % nx, Math.floor(i / nx)];
    if (x >= 1 && x < nx - 1 && y >= 1 && y <= histogram.fYaxis.fNbins) largest = Math.max(largest, value);
  });
  return largest;
}

// Keeps the maps and the cut lines of a canvas's pads; texts, legends and boxes speak of the
// run and are left out. changeMap(runMap, referenceMap) edits each map of the copy in place.
function mapCopy(jsroot, referenceCanvas, runCanvas, changeMap) {
  const copy = jsroot.parse(jsroot.toJSON(referenceCanvas));
  const runMaps = mapsOf(runCanvas);
  padsOf(copy).forEach((pad, index) => {
    const primitives = pad.fPrimitives;
    const kept = primitives.arr.map((object, i) => [object, primitives.opt[i]])
      .filter(([object]) => isMap(object) || object?._typename === 'TLine');
    primitives.arr = kept.map(([object]) => object);
    primitives.opt = kept.map(([, option]) => option);
    histogramsOf(pad).filter(isMap).forEach((map, i) => changeMap(runMaps[index]?.[i], map));
  });
  return copy;
}

function usable(run, reference) {
  return run && reference && sameBinning(run, reference) && referenceScale(run, reference) !== null;
}

// {reference, ratio}: the two canvases drawn beside a map's canvas, or null when the reference
// has nothing to compare with (another binning, or no entries on either side yet).
export function comparisonCanvases(jsroot, runCanvas, referenceCanvas, leastEntries, referenceRun = null) {
  const runMaps = mapsOf(runCanvas).flat(), referenceMaps = mapsOf(referenceCanvas).flat();
  if (!runMaps.length || runMaps.length !== referenceMaps.length ||
      !runMaps.every((run, i) => usable(run, referenceMaps[i]))) return null;
  const scaled = mapCopy(jsroot, referenceCanvas, runCanvas, (run, map) => {
    const scale = referenceScale(run, map);
    map.fArray = map.fArray.map(value => value * scale);
    // On the colour scale of the run's map beside it: a colour means the same count in both.
    Object.assign(map, { fMinimum: 0, fMaximum: largestCell(run) || -1111, fSumw2: [],
                         fEntries: run.fEntries, fTitle: referenceRun === null ? 'reference' : `reference run ${referenceRun}` });
  });
  const ratio = mapCopy(jsroot, referenceCanvas, runCanvas, (run, map) => {
    const cells = ratioCells(run.fArray, map.fArray, referenceScale(run, map), leastEntries);
    Object.assign(map, { fArray: cells, fMinimum: 0, fMaximum: RATIO_TOP, fSumw2: [],
                         fEntries: cells.filter(Boolean).length, fTitle: 'run / reference' });
    map.fZaxis.fTitle = '';
  });
  for (const pad of padsOf(ratio)) {
    pad.fPrimitives.opt = pad.fPrimitives.opt.map((option, i) => (isMap(pad.fPrimitives.arr[i]) ? `${option} PAL${RATIO_PALETTE}` : option));
  }
  return { reference: scaled, ratio };
}
