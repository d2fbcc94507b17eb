// Renders canvas JSON files to SVG and PNG with JSROOT, all in one node process
// (the first makeSVG pays about a second for loading jsdom; the later ones are cheap).
//
//   node render.mjs [--out DIR] [--width W --height H] canvas.json...
//
// Each X.json becomes X.svg and X.png (in DIR, or next to the input). The picture size is
// the canvas's own fCw x fCh unless --width/--height are given. Exit status 1 if any file failed.
// The pictures get what the page draws too: frames that hold every histogram, and a note of
// the entries outside the axes (page/drawing.js).
import { readFileSync, writeFileSync, renameSync } from 'node:fs';
import { basename, dirname, join } from 'node:path';
import { parse, makeSVG, create } from 'jsroot';
import { Resvg } from '@resvg/resvg-js';
import { prepareCanvas } from './page/drawing.js';

// Standard output is this script's answer, line by line; JSROOT's own messages (it reports a
// drawing that took over a second with console.log) go to standard error.
const answer = line => process.stdout.write(`${line}\n`);
console.log = (...args) => console.error(...args);

const DEFAULT_SIZE = { width: 1200, height: 900 };

function parseArguments(argv) {
  const options = { out: null, width: 0, height: 0, files: [] };
  for (let i = 0; i < argv.length; ++i) {
    const arg = argv[i];
    if (arg === '--out') options.out = argv[++i];
    else if (arg === '--width') options.width = Number(argv[++i]);
    else if (arg === '--height') options.height = Number(argv[++i]);
    else options.files.push(arg);
  }
  return options;
}

// The browser view keeps the canvas's aspect ratio; so does the picture.
function pictureSize(canvas, options) {
  const width = options.width || canvas.fCw || DEFAULT_SIZE.width;
  const height = options.height || canvas.fCh || DEFAULT_SIZE.height;
  return { width, height };
}

// Written under a temporary name and renamed, so that a page being served never sees half a file.
function writeAtomically(path, data) {
  const tmp = `${path}.tmp${process.pid}`;
  writeFileSync(tmp, data);
  renameSync(tmp, path);
}

async function renderOne(file, options) {
  const canvas = parse(readFileSync(file, 'utf8'));
  prepareCanvas({ create }, canvas);
  const { width, height } = pictureSize(canvas, options);
  const svg = await makeSVG({ object: canvas, width, height });
  // Arial is what JSROOT asks for; Liberation Sans has its metrics and is what Debian ships.
  const png = new Resvg(svg, {
    font: { loadSystemFonts: true, defaultFontFamily: 'Liberation Sans' },
  }).render().asPng();
  const stem = basename(file).replace(/\.json$/, '');
  const dir = options.out || dirname(file);
  writeAtomically(join(dir, `${stem}.svg`), svg);
  writeAtomically(join(dir, `${stem}.png`), png);
  return join(dir, `${stem}.png`);
}

const options = parseArguments(process.argv.slice(2));
if (options.files.length === 0) {
  console.error('usage: node render.mjs [--out DIR] [--width W --height H] canvas.json...');
  process.exit(2);
}
let failures = 0;
for (const file of options.files) {
  try {
    answer(await renderOne(file, options));
  } catch (error) {
    failures += 1;
    console.error(`${file}: ${error && error.stack ? error.stack : error}`);
  }
}
process.exit(failures ? 1 : 0);
