// The monitor page: polls status.json and redraws the canvases when the run has published new ones.
'use strict';

const POLL_MILLISECONDS = 2000;
let shownVersion = null;
let drawing = false;

function setText(id, text) {
  document.getElementById(id).textContent = text;
}

function formatNumber(value) {
  return value === null || value === undefined ? '-' : Number(value).toFixed(3);
}

async function fetchText(name, version) {
  // The version in the query keeps any cache between the page and the files out of the way.
  const response = await fetch(`${name}?v=${version}`, { cache: 'no-store' });
  if (!response.ok) throw new Error(`${name}: HTTP ${response.status}`);
  return response.text();
}

function showStatus(status) {
  const state = document.getElementById('state');
  state.textContent = status.state;
  state.className = status.state;
  setText('run', status.run_number);
  setText('spill', status.spill_number);
  const refresh = status.refresh || {};
  setText('refresh-time', refresh.time || 'none yet');
  setText('texts-spill', refresh.spill_number ?? 'never');
  setText('match-eff', formatNumber(refresh.match_efficiency));
  setText('mother-frac', formatNumber(refresh.mother_fraction));
  const c = status.counts || {};
  let counts = `${c.read} read, ${c.processed} physics, ${c.skipped} skipped, ${c.failed} failed`;
  if (status.final_spill_number !== null && status.final_spill_number !== undefined)
    counts += ` — final canvases written at spill ${status.final_spill_number}`;
  setText('counts', counts);
}

// One figure per canvas, made once; later versions redraw into the same elements.
function canvasElement(entry) {
  const id = `canvas-${entry.identifier}`;
  let div = document.getElementById(id);
  if (div) return div;
  const figure = document.createElement('figure');
  const caption = document.createElement('figcaption');
  caption.textContent = `${entry.description} (${entry.identifier})`;
  div = document.createElement('div');
  div.id = id;
  div.className = 'canvas';
  figure.append(caption, div);
  document.getElementById('canvases').append(figure);
  return div;
}

async function drawCanvas(entry, version) {
  const div = canvasElement(entry);
  const canvas = JSROOT.parse(await fetchText(entry.file, version));
  if (canvas.fCw && canvas.fCh)
    div.style.height = `${Math.round(div.clientWidth * canvas.fCh / canvas.fCw)}px`;
  JSROOT.cleanup(div);
  await JSROOT.draw(div, canvas);
  div.dataset.drawnVersion = String(version);
}

function parseTrend(text) {
  const rows = text.trim().split('\n').slice(1).map(line => line.split(','));
  return rows.filter(r => r.length >= 3 && r[1] !== '' && r[2] !== '')
    .map(r => ({ spill: Number(r[0]), match: Number(r[1]), mother: Number(r[2]) }));
}

function trendGraph(points, key, color, marker) {
  const graph = JSROOT.createTGraph(points.length, points.map(p => p.spill), points.map(p => p[key]));
  Object.assign(graph, { fLineColor: color, fLineWidth: 2, fMarkerColor: color, fMarkerStyle: marker, fMarkerSize: 1 });
  return graph;
}

async function drawTrend(version) {
  const div = document.getElementById('trend');
  const points = parseTrend(await fetchText('summary.csv', version));
  JSROOT.cleanup(div);
  if (points.length === 0) {
    div.textContent = 'no refresh yet';
    return;
  }
  div.textContent = '';
  const multi = JSROOT.createTMultiGraph(trendGraph(points, 'match', 4, 20), trendGraph(points, 'mother', 2, 21));
  const frame = JSROOT.createHistogram('TH1F', 100);
  const first = points[0].spill, last = points[points.length - 1].spill;
  const margin = Math.max(1, (last - first) * 0.05);
  Object.assign(frame.fXaxis, { fXmin: first - margin, fXmax: last + margin, fTitle: 'spill number' });
  frame.fYaxis.fTitle = 'fraction';
  const lowest = Math.min(0, ...points.map(p => Math.min(p.match, p.mother)));
  Object.assign(frame, { fTitle: 'Summary numbers at each refresh', fMinimum: lowest - 0.05, fMaximum: 1.05, fBits: 512 });
  multi.fHistogram = frame;
  await JSROOT.draw(div, multi, 'APL');
}

async function poll() {
  if (drawing) return;
  drawing = true;
  try {
    const status = JSON.parse(await fetchText('status.json', Date.now()));
    showStatus(status);
    if (status.version !== shownVersion) {
      for (const entry of status.canvases) await drawCanvas(entry, status.version);
      await drawTrend(status.version);
      shownVersion = status.version;
      document.body.dataset.drawnVersion = String(status.version);
      document.body.dataset.drawnCanvases = String(status.canvases.length);
    }
    setText('message', '');
  } catch (error) {
    // A run that ended and stopped serving, or a half-published version: try again later.
    setText('message', `update failed: ${error.message || error}`);
  } finally {
    drawing = false;
  }
}

poll();
setInterval(poll, POLL_MILLISECONDS);
