// The history over runs: the two summary figures of every current run version with their 68%
// intervals beside its reference run's values (JSROOT graphs), the flag of every canvas and the
// certification run by run (one cell each), and every sign-off.
import { $, CERTIFICATION_COLOURS, FLAG_COLOURS, element, getJSON, localTime, rangesText, showMessage,
         signOffKey } from './common.js';

const CANVASES = ['QXT_occupancy_xz', 'QXT_occupancy_yz', 'QXT_profile_xy', 'QXT_profile_z', 'QXT_range',
                  'QXT_total_charge', 'QXT_charge_ratio', 'QXT_chi2_density'];
const FIGURES = [
  { key: 'match_efficiency', div: 'plot-match', colour: 601, reference: 591, title: 'match efficiency' },
  { key: 'mother_fraction', div: 'plot-mother', colour: 633, reference: 623, title: 'mother fraction' },
];
// A cell per run: as wide as the panel allows, from 3 px (a few thousand runs) to 24 px.
const CELL = { width: 7, height: 14, label: 150, narrowest: 3, widest: 24 };

function cellWidth(runs) {
  const room = $('flag-grid').parentElement.clientWidth - CELL.label - 4;
  return Math.max(CELL.narrowest, Math.min(CELL.widest, Math.floor(room / Math.max(1, runs))));
}

function errorsGraph(points, key, colour, markerStyle) {
  const graph = JSROOT.create('TGraphAsymmErrors');
  const usable = points.filter(p => p[key] && Number.isFinite(p[key].value));
  Object.assign(graph, {
    fNpoints: usable.length, fX: usable.map(p => p.run), fY: usable.map(p => p[key].value),
    fEXlow: usable.map(() => 0), fEXhigh: usable.map(() => 0),
    fEYlow: usable.map(p => (Number.isFinite(p[key].low) ? p[key].value - p[key].low : 0)),
    fEYhigh: usable.map(p => (Number.isFinite(p[key].high) ? p[key].high - p[key].value : 0)),
    fLineColor: colour, fMarkerColor: colour, fMarkerStyle: markerStyle, fMarkerSize: 0.8,
  });
  return { graph, values: usable.flatMap(p => [p[key].value, p[key].low, p[key].high]).filter(Number.isFinite) };
}

async function drawFigure(runs, figure) {
  const div = $(figure.div);
  JSROOT.cleanup(div);
  div.textContent = '';
  if (!runs.length) return;
  const own = errorsGraph(runs, figure.key, figure.colour, 20);
  const references = runs.filter(r => r.reference).map(r => ({ run: r.run, [figure.key]: r.reference[figure.key] }));
  const reference = errorsGraph(references, figure.key, figure.reference, 24);
  const graphs = [own.graph];
  if (reference.graph.fNpoints) graphs.push(reference.graph);
  if (!own.graph.fNpoints && !reference.graph.fNpoints) return;
  const multi = JSROOT.createTMultiGraph(...graphs);
  multi.fGraphs.opt = graphs.map(() => 'P');
  const all = [...own.values, ...reference.values];
  const low = Math.min(...all), high = Math.max(...all);
  const margin = Math.max((high - low) * 0.15, 0.005);
  const first = runs[0].run, last = runs[runs.length - 1].run;
  const pad = Math.max(1, (last - first) * 0.02);
  const frame = JSROOT.createHistogram('TH1F', 100);
  Object.assign(frame.fXaxis, { fXmin: first - pad, fXmax: last + pad, fTitle: 'run number', fTitleSize: 0.05, fLabelSize: 0.05 });
  Object.assign(frame.fYaxis, { fTitle: figure.title, fTitleSize: 0.05, fLabelSize: 0.05, fNdivisions: 505 });
  Object.assign(frame, { fTitle: '', fMinimum: Math.max(0, low - margin), fMaximum: Math.min(1.05, high + margin),
                         fBits: frame.fBits | 512 | 131072 });
  multi.fHistogram = frame;
  const canvas = JSROOT.create('TCanvas');
  Object.assign(canvas, { fLeftMargin: 0.07, fRightMargin: 0.02, fTopMargin: 0.04, fBottomMargin: 0.16, fFillColor: 0 });
  canvas.fPrimitives.Add(multi, 'A');
  await JSROOT.draw(div, canvas);
}

// The rows of the grid: the certification, the overall flag, then each canvas's run-long flag.
function gridRows() {
  return [
    { label: 'certification', value: run => run.certification, colours: CERTIFICATION_COLOURS },
    { label: 'overall flag', value: run => run.flag, colours: FLAG_COLOURS },
    ...CANVASES.map(identifier => ({ label: identifier, value: run => run.canvas_flags?.run?.[identifier],
                                     colours: FLAG_COLOURS })),
  ];
}

function drawGrid(runs) {
  const grid = $('flag-grid');
  const rows = gridRows();
  CELL.width = cellWidth(runs.length);
  grid.dataset.cellWidth = String(CELL.width);
  grid.width = CELL.label + Math.max(1, runs.length) * CELL.width;
  grid.height = rows.length * CELL.height;
  const context = grid.getContext('2d');
  context.clearRect(0, 0, grid.width, grid.height);
  context.font = '11px "Liberation Sans", Arial, sans-serif';
  context.textBaseline = 'middle';
  rows.forEach((row, index) => {
    const y = index * CELL.height;
    context.fillStyle = '#1d1d1d';
    context.fillText(row.label, 2, y + CELL.height / 2);
    runs.forEach((run, column) => {
      context.fillStyle = row.colours[row.value(run)] || '#eceff1';
      context.fillRect(CELL.label + column * CELL.width, y + 1, CELL.width - 1, CELL.height - 2);
    });
  });
  grid.onmousemove = event => {
    const bounds = grid.getBoundingClientRect();
    const column = Math.floor((event.clientX - bounds.left - CELL.label) / CELL.width);
    const row = rows[Math.floor((event.clientY - bounds.top) / CELL.height)];
    const run = runs[column];
    $('flag-grid-tip').textContent = run && row ? `run ${run.run}/v${run.version}: ${row.label} ${row.value(run) || '-'}` : '';
  };
  grid.onclick = event => {
    const bounds = grid.getBoundingClientRect();
    const run = runs[Math.floor((event.clientX - bounds.left - CELL.label) / CELL.width)];
    if (run) location.href = `run.html?run=${run.run}&version=${run.version}`;
  };
}

function showSignOffs(certifications) {
  $('sign-offs').replaceChildren(...certifications.slice().reverse().map(c => element('tr', {},
    element('td', { text: localTime(c.signed_at) }),
    element('td', {}, element('a', { href: `run.html?run=${c.run_number}`, text: String(c.run_number) })),
    element('td', { text: `${c.scope === 'overall' ? '' : `${c.scope}: `}${c.previous_status} → ${c.status}` }),
    element('td', { text: `spills ${rangesText(c.spill_ranges)}` }),
    element('td', { text: c.signed_by }), element('td', { text: c.comment || '' }))));
  if (!certifications.length) $('sign-offs').append(element('tr', {}, element('td', { text: 'no sign-off yet' })));
}

async function load() {
  const form = $('range');
  const query = new URLSearchParams(location.search);
  for (const name of ['first', 'last']) if (query.has(name) && !form.elements[name].value) form.elements[name].value = query.get(name);
  const chosen = { first: form.elements.first.value, last: form.elements.last.value };
  try {
    const history = await getJSON('api/history', chosen);
    $('shown-range').textContent = history.runs.length ? `${history.first}-${history.last}` : 'none';
    $('shown-count').textContent = String(history.runs.length);
    for (const figure of FIGURES) await drawFigure(history.runs, figure);
    drawGrid(history.runs);
    showSignOffs(history.certifications);
    showMessage('');
    document.body.dataset.loaded = String(Date.now());
  } catch (error) {
    showMessage(`cannot read the history: ${error.message}`);
  }
}

signOffKey();
$('range').addEventListener('submit', event => {
  event.preventDefault();
  const form = $('range');
  history.replaceState(null, '', `?${new URLSearchParams({ first: form.elements.first.value, last: form.elements.last.value })}${location.hash}`);
  load();
});
load();
