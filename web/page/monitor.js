// The monitor page: polls status.json, tells a live run from a stale or dead one, and redraws
// the canvases into their existing JSROOT painters when the run publishes new ones, so that a
// shifter's zoom, log scales and boxes survive every refresh.
import { padsOf, prepareCanvas } from './drawing.js';

const POLL_MILLISECONDS = 2000;
const CLOCK_MILLISECONDS = 1000;
const RATE_WINDOW_SECONDS = 60;       // spills per minute over the last minute of heartbeats
const RATE_SHORTEST_SECONDS = 10;     // below this the run's average is shown instead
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

export function formatAge(seconds) {
  const s = Math.max(0, Math.round(seconds));
  if (s < 120) return `${s} s`;
  if (s < 7200) return `${Math.floor(s / 60)} min ${s % 60} s`;
  return `${Math.floor(s / 3600)} h ${Math.floor((s % 3600) / 60)} min`;
}

// What the page says about a run's life: 'ended' (its state says it all), 'dead' (the heartbeat
// stopped while the state still says running), 'stale' (alive, but no spill for longer than
// stale_after), or 'live'.
//
// Without the server's clock, this browser's may be off: a heartbeat then counts as stopped only
// when it also stopped changing here for three periods (beatSeenAt, this browser's time).
export function liveness(status, nowMs, beatSeenAt = null) {
  if (!status || status.state !== 'running') return { kind: 'ended', text: '' };
  const period = status.heartbeat_seconds || 2;
  const beat = Date.parse(status.updated_at || '');
  const stoppedHere = beatSeenAt === null || (Date.now() - beatSeenAt) / 1000 > 3 * period;
  if (Number.isFinite(beat) && (nowMs - beat) / 1000 > 3 * period && stoppedHere)
    return { kind: 'dead', text: `not responding: no heartbeat for ${formatAge((nowMs - beat) / 1000)}` };
  const lastSpill = Date.parse(status.last_spill_at || '');
  const started = Date.parse(status.started_at || '');
  const staleAfter = status.stale_after ?? 30;
  if (Number.isFinite(lastSpill)) {
    const age = (nowMs - lastSpill) / 1000;
    if (age > staleAfter)
      return { kind: 'stale', text: `no spill for ${formatAge(age)} (warns after ${formatAge(staleAfter)})` };
    return { kind: 'live', text: `last spill ${formatAge(age)} ago` };
  }
  if (Number.isFinite(started) && (nowMs - started) / 1000 > staleAfter)
    return { kind: 'stale', text: `no spill since the start ${formatAge((nowMs - started) / 1000)} ago` };
  return { kind: 'live', text: 'waiting for the first spill' };
}

function showLiveness() {
  const status = page.status;
  if (!status) return;
  const life = liveness(status, serverNow(), page.serverClock ? null : page.beatSeenAt);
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

function spillsPerMinute(status) {
  const samples = page.rateSamples;
  const updated = Date.parse(status.updated_at || '');
  const read = status.counts?.read ?? 0;
  if (Number.isFinite(updated) && status.state === 'running') {
    if (!samples.length || samples[samples.length - 1][0] !== updated) samples.push([updated, read]);
    while (samples.length > 2 && (updated - samples[1][0]) / 1000 >= RATE_WINDOW_SECONDS) samples.shift();
    const [firstTime, firstRead] = samples[0];
    const span = (updated - firstTime) / 1000;
    if (span >= RATE_SHORTEST_SECONDS) return 60 * (read - firstRead) / span;
  }
  const started = Date.parse(status.started_at || '');
  const last = Date.parse(status.last_spill_at || '');
  if (Number.isFinite(started) && Number.isFinite(last) && last > started)
    return 60 * read / ((last - started) / 1000);
  return null;
}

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
  setText('rate', formatRate(spillsPerMinute(status)));
  const refresh = status.refresh || {};
  setText('refresh-time', refresh.time || 'none yet');
  setText('refresh-spill', refresh.spill_number ?? '-');
  const counts = status.counts || {};
  for (const key of ['read', 'processed', 'skipped', 'failed']) setText(`count-${key}`, counts[key] ?? '-');
  showFailures(status.recent_failures || [], counts.failed || 0);
  showQualityOverall(status);
  showViewSwitch(status);
  showLiveness();
}

// ---------------------------------------------------------------- flags

function canvasFlag(status, view, identifier) {
  const flag = status.quality?.canvas_flags?.[view]?.[identifier];
  return FLAGS.includes(flag) ? flag : null;
}

function formatProbability(p) {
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

const TREND_SERIES = {
  match: { figure: 'match_efficiency', div: 'trend-match', colour: 601, band: 590, title: 'match efficiency' },
  mother: { figure: 'mother_fraction', div: 'trend-mother', colour: 633, band: 622, title: 'mother fraction' },
};

// A fraction of -1 is the reducer's "not computed yet"; an empty cell is "no interval".
function fraction(text) {
  if (text === undefined || text === '') return null;
  const value = Number(text);
  return Number.isFinite(value) && value >= 0 ? value : null;
}

export function parseTrend(text) {
  const [head, ...lines] = text.trim().split('\n');
  const names = head.split(',');
  return lines.filter(line => line.trim()).map(line => {
    const cells = line.split(',');
    const row = Object.fromEntries(names.map((name, i) => [name, cells[i]]));
    const point = { spill: Number(row.spill_number) };
    for (const { figure } of Object.values(TREND_SERIES)) {
      point[figure] = fraction(row[figure]);
      point[`${figure}_low`] = fraction(row[`${figure}_low`]);
      point[`${figure}_high`] = fraction(row[`${figure}_high`]);
    }
    return point;
  });
}

// An axis fitted to what is drawn, so that a drift of a few per cent is seen as one.
export function fittedRange(values) {
  const finite = values.filter(Number.isFinite);
  if (!finite.length) return [0, 1];
  const low = Math.min(...finite), high = Math.max(...finite);
  const margin = Math.max((high - low) * 0.15, 0.005);
  return [Math.max(0, low - margin), Math.min(1.05, high + margin)];
}

function graph(xs, ys, style) {
  const g = JSROOT.createTGraph(xs.length, xs, ys);
  Object.assign(g, style);
  return g;
}

function trendObject(points, series, reference) {
  const key = series.figure;
  const values = points.filter(p => p[key] !== null);
  const banded = values.filter(p => p[`${key}_low`] !== null && p[`${key}_high`] !== null);
  const graphs = [];
  const first = points[0].spill, last = points[points.length - 1].spill;
  const margin = Math.max(1, (last - first) * 0.03);
  const xmin = first - margin, xmax = last + margin;
  if (banded.length) {
    const band = JSROOT.create('TGraphAsymmErrors');
    Object.assign(band, {
      fNpoints: banded.length, fX: banded.map(p => p.spill), fY: banded.map(p => p[key]),
      fEXlow: banded.map(() => 0), fEXhigh: banded.map(() => 0),
      fEYlow: banded.map(p => p[key] - p[`${key}_low`]), fEYhigh: banded.map(p => p[`${key}_high`] - p[key]),
      fFillColor: series.band, fFillStyle: 1001, fLineColor: series.band, fMarkerSize: 0,
    });
    graphs.push([band, '3']);
  }
  if (values.length) {
    graphs.push([graph(values.map(p => p.spill), values.map(p => p[key]),
      { fLineColor: series.colour, fLineWidth: 2, fMarkerColor: series.colour, fMarkerStyle: 20, fMarkerSize: 0.7 }), 'LP']);
  }
  const referenceValues = [];
  if (reference && Number.isFinite(reference.value)) {
    graphs.push([graph([xmin, xmax], [reference.value, reference.value],
      { fLineColor: series.colour, fLineStyle: 2, fLineWidth: 2, fMarkerSize: 0 }), 'L']);
    referenceValues.push(reference.value);
    for (const edge of [reference.low, reference.high]) {
      if (!Number.isFinite(edge)) continue;
      graphs.push([graph([xmin, xmax], [edge, edge], { fLineColor: series.colour, fLineStyle: 3, fLineWidth: 1, fMarkerSize: 0 }), 'L']);
      referenceValues.push(edge);
    }
  }
  const multi = JSROOT.createTMultiGraph(...graphs.map(([g]) => g));
  multi.fGraphs.opt = graphs.map(([, opt]) => opt);
  const [ymin, ymax] = fittedRange([...values.map(p => p[key]), ...banded.map(p => p[`${key}_low`]),
    ...banded.map(p => p[`${key}_high`]), ...referenceValues]);
  const frame = JSROOT.createHistogram('TH1F', 100);
  Object.assign(frame.fXaxis, { fXmin: xmin, fXmax: xmax, fTitle: 'spill number', fLabelSize: 0.07, fTitleSize: 0.07 });
  Object.assign(frame.fYaxis, { fLabelSize: 0.07, fNdivisions: 505 });
  Object.assign(frame, { fTitle: '', fMinimum: ymin, fMaximum: ymax, fBits: frame.fBits | 512 | 131072 });
  multi.fHistogram = frame;
  const canvas = JSROOT.create('TCanvas');
  Object.assign(canvas, { fLeftMargin: 0.07, fRightMargin: 0.02, fTopMargin: 0.05, fBottomMargin: 0.26, fFillColor: 0 });
  canvas.fPrimitives.Add(multi, 'A');
  return canvas;
}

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
    await drawTrendPlot(div, trendObject(points, series, reference?.[series.figure]));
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
