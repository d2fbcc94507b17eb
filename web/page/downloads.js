// Downloads of a canvas as PNG or SVG at the size of the published pictures (the canvas's own
// width and height, as web/render.mjs draws them), with what the shifter set on the drawing:
// zoom, log scales, grids and entries boxes.
import { histogramsOf, padsOf } from './drawing.js';

const K_AXIS_RANGE = 1 << 11;       // TAxis::kAxisRange: fFirst and fLast hold a range
const DEFAULT_SIZE = { width: 1200, height: 900 };

// The drawn pads that hold histograms, in the order padsOf gives for the published canvas.
function drawnPads(painter) {
  const pads = [];
  painter.forEachPainterInPad(pp => {
    const pad = pp.getRootPad(true);
    if (pad && padsOf(pad).includes(pad)) pads.push(pp);
  }, 'pads');
  return pads;
}

function binOf(axis, x) {
  const bins = axis.fNbins;
  const bin = Math.floor((x - axis.fXmin) / (axis.fXmax - axis.fXmin) * bins) + 1;
  return Math.min(Math.max(bin, 1), bins);
}

// The zoom a shifter set on each frame, moved into the canvas object: an x range as the first
// histogram's axis range, a y range as its minimum and maximum (ROOT's way of zooming a TH1).
export function carryZoom(painter, canvas) {
  const drawn = drawnPads(painter);
  padsOf(canvas).forEach((pad, index) => {
    const frame = drawn[index]?.getFramePainter();
    const first = histogramsOf(pad)[0];
    if (!frame || !first) return;
    if (frame.zoomChangedInteractive('x') && frame.zoom_xmin !== frame.zoom_xmax) {
      // A zoom ends on a bin edge: the bin of its upper end is the one just below it.
      const axis = first.fXaxis;
      const step = (axis.fXmax - axis.fXmin) / axis.fNbins;
      Object.assign(axis, { fFirst: binOf(axis, frame.zoom_xmin + step / 2), fLast: binOf(axis, frame.zoom_xmax - step / 2) });
      axis.fBits |= K_AXIS_RANGE;
    }
    if (frame.zoomChangedInteractive('y') && frame.zoom_ymin !== frame.zoom_ymax) {
      if (first._typename.startsWith('TH1')) Object.assign(first, { fMinimum: frame.zoom_ymin, fMaximum: frame.zoom_ymax });
      else {
        const axis = first.fYaxis;
        const step = (axis.fXmax - axis.fXmin) / axis.fNbins;
        Object.assign(axis, { fFirst: binOf(axis, frame.zoom_ymin + step / 2), fLast: binOf(axis, frame.zoom_ymax - step / 2) });
        axis.fBits |= K_AXIS_RANGE;
      }
    }
  });
}

export function pictureSize(canvas) {
  return { width: canvas.fCw || DEFAULT_SIZE.width, height: canvas.fCh || DEFAULT_SIZE.height };
}

// Draws the prepared canvas object off screen at its own size and hands the picture to the
// browser as a download named filename.
export async function downloadPicture(jsroot, canvas, kind, filename) {
  const { width, height } = pictureSize(canvas);
  const data = await jsroot.makeImage({ object: canvas, format: kind, width, height });
  const href = kind === 'svg' ? URL.createObjectURL(new Blob([data], { type: 'image/svg+xml' })) : data;
  const link = document.createElement('a');
  link.href = href;
  link.download = filename;
  document.body.append(link);
  link.click();
  link.remove();
  if (kind === 'svg') setTimeout(() => URL.revokeObjectURL(href), 10000);
}
