// The mark of each flag: a shape with a symbol in it, so that a flag is told by its form as well as
// by its colour (good a disc with a tick, warning a triangle with "!", bad an octagon with a cross,
// unknown a dashed ring with "?"). Drawn as SVG, so no font has to have the glyphs.

const SVG = 'http://www.w3.org/2000/svg';

const SHAPES = {
  good: '<circle cx="8" cy="8" r="7.2"/><path d="M4.4 8.3l2.5 2.6 4.8-5.4" class="ink"/>',
  warning: '<path d="M8 0.8l7.4 13.6H0.6z"/><path d="M8 5.2v4.6M8 11.6v1" class="ink"/>',
  bad: '<path d="M5 0.6h6l4.4 4.4v6L11 15.4H5L0.6 11V5z"/><path d="M5.2 5.2l5.6 5.6M10.8 5.2l-5.6 5.6" class="ink"/>',
  unknown: '<circle cx="8" cy="8" r="6.6" class="ring"/><path d="M5.9 6.1a2.1 2.1 0 1 1 3 1.9c-.7.4-.9.8-.9 1.6M8 11.7v.9" class="ink"/>',
};

export function flagIcon(flag) {
  const svg = document.createElementNS(SVG, 'svg');
  svg.setAttribute('viewBox', '0 0 16 16');
  svg.setAttribute('class', `flag-icon ${flag}`);
  svg.setAttribute('aria-hidden', 'true');
  svg.innerHTML = SHAPES[flag] || '';
  return svg;
}

// Fills an element with a flag's mark and words (a span of their own, which a narrow caption
// may end in an ellipsis while the mark stays whole).
export function showFlagMark(element, flag, text) {
  const words = document.createElement('span');
  words.className = 'flag-words';
  words.textContent = text;
  element.replaceChildren(...(flag ? [flagIcon(flag)] : []), words);
}
