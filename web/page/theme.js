// The colours of a drawing on a dark page. An inverted drawing (a CSS filter, or JSROOT's own dark
// mode, which is the same filter) turns a colour map upside down in lightness and gives every line
// another colour than the key beside it says. Here the drawing keeps its colour map and is given
// other colours for the ROOT colour indices that mean paper and ink: the background (0) dark, the
// ink of lines, axes and texts (1) light, and the few other indices the page draws with lighter
// or darker where they would be lost on a dark ground. The canvas carries them in its own list
// of colours, so no other drawing, and no download, changes.

export const DARK_COLOURS = {
  0: '#1b2125',     // paper: the page's panel colour
  1: '#e3e7ea',     // ink: the page's text colour
  2: '#ff6b6b',     // the second histogram of a pad (red)
  590: '#26365f',   // the match efficiency's 68% band (kBlue-10)
  601: '#7fa8ff',   // the match efficiency (kBlue+1)
  622: '#5a2a2e',   // the mother fraction's 68% band (kRed-10)
  633: '#ff7a7a',   // the mother fraction (kRed+1)
  807: '#ff9a52',   // the out-of-range note (kOrange+7)
  921: '#8f8f8f',   // references (kGray+1)
  922: '#a7b0b6',   // the trend's good band (kGray+2)
};

// The colour of a ROOT colour index as a drawing on this page shows it.
export function colourOf(jsroot, index, dark) {
  return (dark && DARK_COLOURS[index]) || jsroot.getColor(index);
}

function channel(hex, offset) {
  return parseInt(hex.slice(offset, offset + 2), 16) / 255;
}

// The TObjArray "ListOfColors" that JSROOT reads from a canvas's primitives (drawn with the
// option LCOL, it applies to that canvas alone).
function colourList(jsroot, colours) {
  const list = jsroot.create('TObjArray');
  list.name = 'ListOfColors';
  for (const [index, hex] of Object.entries(colours)) {
    const colour = jsroot.create('TColor');
    Object.assign(colour, { fNumber: Number(index), fName: `qxt_dark_${index}`, fTitle: '',
                            fRed: channel(hex, 1), fGreen: channel(hex, 3), fBlue: channel(hex, 5), fAlpha: 1 });
    list.arr.push(colour);
  }
  return list;
}

// A canvas object (fresh from JSROOT.parse or made by the page) made ready for the page's theme;
// returns the draw option that applies its colours. Light: the canvas as it is.
export function themedCanvas(jsroot, canvas, dark) {
  if (!dark) return '';
  canvas.fPrimitives.arr.push(colourList(jsroot, DARK_COLOURS));
  canvas.fPrimitives.opt.push('');
  return 'lcol';
}
