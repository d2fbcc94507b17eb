// The monitor page: polls status.json, tells a live run from a stale or dead one, and redraws
// the canvases into their existing JSROOT painters when the run publishes new ones, so that a
// shifter's zoom, log scales and boxes survive every refresh.
import { localTime } from './clock.js';
import { padsOf, prepareCanvas } from './drawing.js';
import { liveness, spillsPerMinute } from './liveness.js';
import { TREND_SERIES, parseTrend, trendObject } from './trend.js';

const POLL_MILLISECONDS = 2000;
const CLOCK_MILLISECONDS = 1000;
const FLAGS = ['good', 'warning', 'bad', 'unknown'];
const PAD_SETTINGS = ['fLogx', 'fLogy', 'fLogz', 'fGridx', 'fGridy', 'fTickx', 'fTicky'];

const page = {
  status: null,            // the last status.json read
  clockOffset: 0,          // server time minus this browser's time, from the Date header
  serverClock: false,      // whether the server sent one
  beatSeenAt: null,        // this browser's time when the last "updated_at" first came
  drawnVersion: null,      // status version of the canvases on screen
  drawnView: null,
  view: 'run',             // 'run' or 'window'
  entriesBoxes: false,
  panels: new Map(),       // identifier -> panel (figure, painter, last text, ...)
  rateSamples: [],         // [server milliseconds, spills read]
  busy: false,
  drawing: Promise.resolve(),   // every drawing waits for the one before: JSROOT draws one at a time
};

const $ = id => document.getElementById(id);

function setText(id, text) {
  $(id).textContent = text;
}

// Runs a drawing task after those already queued (polls and the shifter's clicks alike).
function serialized(task) {
  const run = page.drawing.then(task);
  page.drawing = run.catch(() => {});
  return run;
}

async function fetchFile(name, version) {
  // The version in the query keeps any cache between the page and the files out of the way.
  const response = await fetch(`${name}?v=${version}`, { cache: 'no-store' });
  if (!response.ok) throw new Error(`${name}: HTTP ${response.status}`);
  return response;
}

// ---------------------------------------------------------------- time and liveness

function serverNow() {
  return Date.now() + page.clockOffset;
}

// The server's clock, from the Date header, so that a browser whose clock is off by minutes
// still judges the heartbeat right (the header has whole seconds: well within 3 periods).
function noteServerClock(response) {
  const date = Date.parse(response.headers.get('Date') || '');
  page.serverClock = Number.isFinite(date);
  page.clockOffset = page.serverClock ? date + 500 - Date.now() : 0;
}

function noteBeat(status, previous) {
  if (!previous || previous.updated_at !== status.updated_at) page.beatSeenAt = Date.now();
}

function showLiveness() {
  const status = page.status;
  if (!status) return;
  const life = liveness(status, serverNow(), page.serverClock ? null : (Date.now() - page.beatSeenAt) / 1000);
  const header = $('header');
  header.classList.toggle('stale', life.kind === 'stale');
  header.classList.toggle('dead', life.kind === 'dead');
  header.dataset.liveness = life.kind;
  setText('liveness', life.text);
  showState(status, life);
}

// A run that stopped beating may be dead: its last word "running" is shown as no more than that.
function showState(status, life) {
  const state = $('state');
  if (life.kind === 'dead') {
    state.textContent = `last said: ${status.state}`;
    state.className = 'badge dead';
  } else {
    state.textContent = status.state === 'failed' && status.error ? `failed: ${status.error}` : status.state;
    state.className = `badge ${status.state}`;
  }
}

// ---------------------------------------------------------------- the header

function formatRate(rate) {
  if (rate === null) return '-';
  return rate >= 100 ? String(Math.round(rate)) : rate.toFixed(1);
}

function showFailures(failures, failedCount) {
  const details = $('failures');
  details.hidden = !failures.length;
  if (!failures.length) return;
  const shown = failures.length < failedCount ? `last ${failures.length} of ${failedCount}` : `${failures.length}`;
  details.querySelector('summary').textContent = `failed spills (${shown})`;
  const list = $('failure-list');
  const items = failures.slice().reverse().map(failure => {
    const item = document.createElement('li');
    item.textContent = `line ${failure.line}: ${failure.message}`;
    return item;
  });
  list.replaceChildren(...items);
}

function showQualityOverall(status) {
  const quality = status.quality;
  const badge = $('overall');
  const flag = quality && FLAGS.includes(quality.overall) ? quality.overall : null;
  badge.className = `flag-badge ${flag || ''}`;
  if (!quality) badge.textContent = 'no checks';
  else if (!(quality.checks || []).length) badge.textContent = 'no reference';
  else badge.textContent = flag || '-';
}

function showViewSwitch(status) {
  const windowInput = document.querySelector('input[name=view][value=window]');
  const window = status.window;
  windowInput.disabled = !window;
  setText('window-label', window ? `last ${window.spills} spills (${window.first_spill}–${window.last_spill})`
    : 'last N spills (none yet)');
  if (!window && page.view === 'window') {
    page.view = 'run';
    document.querySelector('input[name=view][value=run]').checked = true;
  }
}

function showStatus(status) {
  setText('run', status.run_number ?? '-');
  setText('spill', status.spill_number ?? '-');
  setText('rate', formatRate(spillsPerMinute(status, page.rateSamples)));
  const refresh = status.refresh || {};
  setText('refresh-time', refresh.time ? localTime(refresh.time) : 'none yet');
  setText('refresh-spill', refresh.spill_number ?? '-');
  const counts = status.counts || {};
  for (const key of ['read', 'processed', 'skipped', 'failed']) setText(`count-${key}`, counts[key] ?? '-');
  showFailures(status.recent_failures || [], counts.failed || 0);
  showQualityOverall(status);
  showViewSwitch(status);
  showRegistryLinks(status);
  showLiveness();
}

// Links to the registry's pages of this run's earlier versions and of its reference, when the
// monitor was told where the registry is served (run --registry-url).
function showRegistryLinks(status) {
  const registry = status.registry;
  const holder = $('registry-links');
  const base = registry?.url && /^https?:\/\//.test(registry.url) ? registry.url.replace(/\/?$/, '/') : null;
  holder.hidden = !base;
  if (!base) return;
  const link = (run, version, text) => {
    const anchor = document.createElement('a');
    anchor.href = `${base}run.html?run=${encodeURIComponent(run)}&version=${encodeURIComponent(version)}`;
    anchor.textContent = text;
    anchor.target = '_blank';
    anchor.rel = 'noopener';
    return anchor;
  };
  const parts = ['registry:'];
  const versions = registry.versions || [];
  if (versions.length) parts.push(' earlier versions ', ...versions.flatMap((v, i) => [i ? ' ' : '', link(registry.run, v, `v${v}`)]));
  else parts.push(' no earlier version');
  if (registry.reference) {
    parts.push(' · reference ', link(registry.reference.run, registry.reference.version,
                                     `${registry.reference.run}/v${registry.reference.version}`));
  }
  holder.replaceChildren(...parts);
}

// ---------------------------------------------------------------- flags

function canvasFlag(status, view, identifier) {
  const flag = status.quality?.canvas_flags?.[view]?.[identifier];
  return FLAGS.includes(flag) ? flag : null;
}

function formatProbability(p) {
  if (p === 0) return '0';
  return p >= 1e-3 ? Number(p).toPrecision(2) : Number(p).toExponential(0);
}

function canvasReasons(status, view, identifier) {
  return (status.quality?.checks || [])
    .filter(check => check.identifier === identifier && (check.view || 'run') === view)
    .map(check => `${check.flag}: ${check.histogram} ${check.test}` +
      (check.p_value !== null && check.p_value !== undefined ? ` p=${formatProbability(check.p_value)}` : '') +
      (check.reason ? ` (${check.reason})` : ''));
}

function showFlag(panel, status, view) {
  const flag = canvasFlag(status, view, panel.identifier);
  panel.figure.classList.remove(...FLAGS.map(f => `flag-${f}`));
  if (flag) panel.figure.classList.add(`flag-${flag}`);
  panel.figure.dataset.flag = flag || 'none';
  panel.flagBadge.hidden = !flag;
  panel.flagBadge.className = `flag-badge ${flag || ''}`;
  panel.flagBadge.textContent = flag || '';
  const reasons = canvasReasons(status, view, panel.identifier);
  panel.flagBadge.title = reasons.join('\n');
  panel.caption.title = reasons.length ? reasons.join('\n') : panel.description;
  // Opened large, the canvas has room to say why without a hover.
  panel.reasons.textContent = flag && flag !== 'good' ? reasons.filter(r => !r.startsWith('good')).join(' · ') : '';
}

// ---------------------------------------------------------------- canvases

function makePanel(entry) {
  const figure = document.createElement('figure');
  figure.id = `figure-${entry.identifier}`;
  const caption = document.createElement('figcaption');
  const open = document.createElement('button');
  open.className = 'open';
  open.textContent = entry.description;
  open.title = 'open large (Escape returns)';
  const flagBadge = document.createElement('span');
  flagBadge.hidden = true;
  const reasons = document.createElement('span');
  reasons.className = 'reasons';
  const note = document.createElement('span');
  note.className = 'range-note';
  const entries = document.createElement('button');
  entries.className = 'entries';
  entries.textContent = 'entries';
  entries.title = 'show or hide an entries box per histogram';
  const json = document.createElement('a');
  json.textContent = 'JSON';
  json.download = `${entry.identifier}.json`;
  const png = document.createElement('a');
  png.textContent = 'PNG';
  png.href = '#';
  const svg = document.createElement('a');
  svg.textContent = 'SVG';
  svg.href = '#';
  caption.append(open, flagBadge, reasons, note, entries, json, png, svg);
  const div = document.createElement('div');
  div.id = `canvas-${entry.identifier}`;
  div.className = 'canvas';
  figure.append(caption, div);
  $('canvases').append(figure);

  const panel = { identifier: entry.identifier, description: entry.description, figure, caption, div,
                  flagBadge, reasons, note, entries, json, painter: null, shape: null, text: null, entriesBoxes: null };
  open.addEventListener('click', () => toggleLarge(panel));
  entries.addEventListener('click', () => serialized(() => setEntriesBoxes(panel, !entriesShown(panel))));
  for (const [link, kind] of [[png, 'png'], [svg, 'svg']]) {
    link.addEventListener('click', event => {
      event.preventDefault();
      panel.painter?.saveAs(kind, true, `${panel.identifier}${page.view === 'window' ? '-window' : ''}.${kind}`);
    });
  }
  page.panels.set(entry.identifier, panel);
  return panel;
}

// The structure of a canvas: JSROOT updates a drawing in place only when it is unchanged.
function shapeOf(canvas) {
  return padsOf(canvas).map(pad => (pad.fPrimitives?.arr || []).map(p => p?._typename).join(',')).join('|');
}

// Log scales, grids and ticks live in the drawn pads; the published canvas has the writer's.
function carryPadSettings(painter, canvas) {
  const drawn = [];
  painter.forEachPainterInPad(pp => drawn.push(pp.getRootPad(true)), 'pads');
  const drawnWithHistograms = drawn.filter(pad => pad && padsOf(pad).includes(pad));
  padsOf(canvas).forEach((pad, index) => {
    const from = drawnWithHistograms[index];
    if (from) for (const key of PAD_SETTINGS) pad[key] = from[key];
  });
}

function entriesShown(panel) {
  return panel.entriesBoxes ?? page.entriesBoxes;
}

async function drawPanel(panel) {
  const canvas = JSROOT.parse(panel.text);
  if (panel.painter) carryPadSettings(panel.painter, canvas);
  const notes = prepareCanvas(JSROOT, canvas, { entriesBoxes: entriesShown(panel) });
  panel.note.textContent = notes.length ? 'out of range' : '';
  panel.note.title = notes.join('\n');
  panel.entries.classList.toggle('on', entriesShown(panel));
  const shape = shapeOf(canvas);
  if (panel.painter && shape === panel.shape) {
    panel.painter = await JSROOT.redraw(panel.div, canvas);
  } else {
    JSROOT.cleanup(panel.div);
    panel.painter = await JSROOT.draw(panel.div, canvas);
  }
  panel.shape = shape;
}

function canvasEntries(status, view) {
  if (view === 'window' && status.window) return status.window.canvases;
  return status.canvases;
}

async function drawCanvases(status) {
  const entries = canvasEntries(status, page.view);
  const descriptions = new Map(status.canvases.map(entry => [entry.identifier, entry.description]));
  for (const entry of entries) {
    const panel = page.panels.get(entry.identifier) ||
      makePanel({ ...entry, description: entry.description || descriptions.get(entry.identifier) || entry.identifier });
    panel.text = await (await fetchFile(entry.file, status.version)).text();
    panel.json.href = `${entry.file}?v=${status.version}`;
    await drawPanel(panel);
    panel.div.dataset.drawnVersion = String(status.version);
  }
}

function showFlags(status) {
  for (const panel of page.panels.values()) showFlag(panel, status, page.view);
}

async function setEntriesBoxes(panel, shown) {
  panel.entriesBoxes = shown;
  if (panel.text) await drawPanel(panel);
}

// ---------------------------------------------------------------- one canvas large

function toggleLarge(panel) {
  const large = !panel.figure.classList.contains('large');
  for (const other of page.panels.values()) other.figure.classList.remove('large');
  document.documentElement.style.setProperty('--header-height', `${$('header').offsetHeight + 6}px`);
  panel.figure.classList.toggle('large', large);
  document.body.classList.toggle('has-large', large);
  document.body.dataset.large = large ? panel.identifier : '';
  JSROOT.resize(panel.div);
}

function closeLarge() {
  const open = [...page.panels.values()].find(panel => panel.figure.classList.contains('large'));
  if (open) toggleLarge(open);
}

// ---------------------------------------------------------------- the trend

const trendPainters = new Map();   // trend div id -> its painter

// The zoom a shifter set on a drawing (not the one the drawing chose itself).
function interactiveZoom(painter) {
  const frame = painter?.getFramePainter();
  const zoom = {};
  for (const axis of ['x', 'y']) {
    const [min, max] = [frame?.[`zoom_${axis}min`], frame?.[`zoom_${axis}max`]];
    if (frame?.zoomChangedInteractive(axis) && min !== max) zoom[axis] = [min, max];
  }
  return zoom;
}

// The trend's axes are refitted at every refresh, which JSROOT's in-place update does not do:
// it is drawn anew, and the shifter's zoom put back.
async function drawTrendPlot(div, canvas) {
  const zoom = interactiveZoom(trendPainters.get(div.id));
  JSROOT.cleanup(div);
  div.textContent = '';
  const painter = await JSROOT.draw(div, canvas);
  trendPainters.set(div.id, painter);
  for (const [axis, [min, max]] of Object.entries(zoom)) await painter.getFramePainter()?.zoom(axis, min, max, true);
}

async function drawTrend(status) {
  const text = await (await fetchFile('summary.csv', status.version)).text();
  const points = parseTrend(text);
  const reference = status.summary_figures?.reference;
  for (const series of Object.values(TREND_SERIES)) {
    const div = $(series.div);
    const key = div.parentElement.querySelector('.caption');
    key.querySelector('.band-key').hidden = !points.some(p => p[`${series.figure}_low`] !== null);
    key.querySelector('.reference-key').hidden = !Number.isFinite(reference?.[series.figure]?.value);
    if (!points.length) {
      JSROOT.cleanup(div);
      trendPainters.delete(div.id);
      div.textContent = 'no refresh yet';
      continue;
    }
    await drawTrendPlot(div, trendObject(JSROOT, points, series, reference?.[series.figure]));
  }
}

// ---------------------------------------------------------------- polling

function showMessage(text) {
  setText('message', text);
}

async function redrawAll(status) {
  await drawCanvases(status);
  await drawTrend(status);
  page.drawnVersion = status.version;
  page.drawnView = page.view;
  document.body.dataset.drawnVersion = String(status.version);
  document.body.dataset.drawnView = page.view;
  document.body.dataset.drawnCanvases = String(canvasEntries(status, page.view).length);
}

async function poll() {
  if (page.busy) return;
  page.busy = true;
  await serialized(pollOnce);
  page.busy = false;
}

async function pollOnce() {
  try {
    const response = await fetchFile('status.json', Date.now());
    noteServerClock(response);
    const status = await response.json();
    noteBeat(status, page.status);
    page.status = status;
    showStatus(status);
    if (status.version !== page.drawnVersion || page.view !== page.drawnView) await redrawAll(status);
    showFlags(status);
    showMessage('');
  } catch (error) {
    // A run that ended and stopped serving, or a file replaced while read: try again later.
    // The liveness clock goes on, so a run whose server died turns "not responding".
    showMessage(`update failed: ${error.message || error}`);
  }
}

function start() {
  if (location.protocol === 'file:') return;
  JSROOT.settings.ToolBar = false;
  document.querySelectorAll('input[name=view]').forEach(input => input.addEventListener('change', () => {
    page.view = input.value;
    serialized(pollOnce);
  }));
  $('entries-boxes').addEventListener('change', event => serialized(async () => {
    page.entriesBoxes = event.target.checked;
    for (const panel of page.panels.values()) {
      panel.entriesBoxes = null;
      if (panel.text) await drawPanel(panel);
    }
  }));
  document.addEventListener('keydown', event => {
    if (event.key === 'Escape') closeLarge();
  });
  window.addEventListener('resize', () => {
    for (const panel of page.panels.values()) JSROOT.resize(panel.div);
    for (const series of Object.values(TREND_SERIES)) JSROOT.resize($(series.div));
  });
  // For the browser tests and for the curious: the painters behind the canvases.
  window.qxtMonitor = { page, painter: identifier => page.panels.get(identifier)?.painter };
  poll();
  setInterval(poll, POLL_MILLISECONDS);
  setInterval(showLiveness, CLOCK_MILLISECONDS);
}

start();
