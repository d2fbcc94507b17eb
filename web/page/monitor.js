// The monitor page: polls status.json, tells a live run from a stale or dead one, and redraws
// the canvases into their existing JSROOT painters when the run publishes new ones, so that a
// shifter's zoom, log scales and boxes survive every refresh.
import { localTime } from './clock.js';
import { histogramsOf, padsOf, prepareCanvas } from './drawing.js';
import { carryZoom, downloadPicture } from './downloads.js';
import { showFlagMark } from './flag-marks.js';
import { legibleCanvas } from './legible.js';
import { FLAGS, acknowledgementText, alarms, canvasVerdict, checkLine, flagHistory, flagSince, flagText, flagsCurrent,
         overallVerdict, problems, shownFlag, spillsNeededText } from './flags.js';
import { liveness, spillsPerMinute } from './liveness.js';
import { colourOf, themedCanvas } from './theme.js';
import { comparisonCanvases, isMapCanvas } from './comparison.js';
import { windowLabel } from './views.js';
import { TREND_GOOD_BAND, TREND_SERIES, TREND_WINDOW, parseTrend, trendObject } from './trend.js';

const POLL_MILLISECONDS = 2000;
const CLOCK_MILLISECONDS = 1000;
const PAD_SETTINGS = ['fLogx', 'fLogy', 'fLogz', 'fGridx', 'fGridy', 'fTickx', 'fTicky'];

const page = {
  status: null,            // the last status.json read
  clockOffset: 0,          // server time minus this browser's time, from the Date header
  serverClock: false,      // whether the server sent one
  beatSeenAt: null,        // this browser's time when the last "updated_at" first came
  livenessKind: null,      // 'live', 'stale', 'dead' or 'ended', as last shown
  acknowledgements: [],    // acknowledgements.json (or status.json's copy of it)
  referenceTexts: new Map(),   // identifier -> the reference run's canvas (the same all run long)
  referenceOf: null,       // the "started_at" of the run they are the reference of
  alarmKeys: new Set(),    // "canvas:flag" of the alarms not acknowledged, to tell a new one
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
  if (life.kind !== page.livenessKind) {
    page.livenessKind = life.kind;
    showFlags(status);
  }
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
  details.classList.toggle('some', failures.length > 0);
  if (!failures.length) {
    details.open = false;
    details.querySelector('summary').title = '';
    $('failure-list').replaceChildren();
    return;
  }
  const shown = failures.length < failedCount ? `the last ${failures.length} of ${failedCount}` : `all ${failures.length}`;
  details.querySelector('summary').title = `the failed spills: ${shown}, newest first`;
  const list = $('failure-list');
  const items = failures.slice().reverse().map(failure => {
    const item = document.createElement('li');
    item.textContent = `line ${failure.line}: ${failure.message}`;
    return item;
  });
  list.replaceChildren(...items);
}

function flagsAreCurrent(status) {
  return flagsCurrent(status, page.livenessKind);
}

// The overall flag, and the canvases behind it: each a button that opens the canvas; the badge
// itself opens the first.
function showQualityOverall(status) {
  const quality = status.quality;
  const badge = $('overall');
  const { flag, canvases } = overallVerdict(status);
  const shown = shownFlag(flag, flagsAreCurrent(status));
  badge.className = `flag-badge ${shown.flag || ''}`;
  badge.dataset.flag = shown.flag || 'none';
  let text = flagText(shown) || '-';
  if (!quality) text = 'no checks';
  else if (!(quality.checks || []).length) text = 'no reference';
  showFlagMark($('overall-flag'), (quality?.checks || []).length ? shown.flag : null, text);
  // Made anew only when they change: a click must not land on a button just replaced.
  const described = canvases.map(identifier => page.panels.get(identifier)?.description || identifier).join('|');
  if (badge.dataset.described === described) return;
  badge.dataset.described = described;
  const names = canvases.map(identifier => {
    const button = document.createElement('button');
    // "QXT" is the page's own name: the rest tells the canvases apart.
    button.textContent = (page.panels.get(identifier)?.description || identifier).replace(/^QXT /, '');
    button.dataset.identifier = identifier;
    button.title = 'open this canvas';
    return button;
  });
  const list = $('overall-canvases');
  list.replaceChildren(...(names.length ? [document.createTextNode(': ')] : []),
    ...names.flatMap((button, i) => (i ? [document.createTextNode(' '), button] : [button])));
  badge.dataset.canvases = canvases.join(' ');
}

function openFlaggedCanvas(event) {
  const target = event.target.closest('button[data-identifier]');
  const identifier = target?.dataset.identifier || $('overall').dataset.canvases?.split(' ')[0];
  const panel = identifier && page.panels.get(identifier);
  if (panel) openLarge(panel);
}

function showViewSwitch(status) {
  const windowInput = document.querySelector('input[name=view][value=window]');
  const window = status.window;
  windowInput.disabled = !window;
  const label = windowLabel(window);
  setText('window-label', label.text);
  $('window-label').title = label.title;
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
  // The time of day is enough on a shift; the date is in the tooltip.
  const shownTime = refresh.time ? localTime(refresh.time) : '';
  setText('refresh-time', shownTime ? shownTime.split(' ').pop() : 'none yet');
  $('refresh-time').title = shownTime;
  setText('refresh-spill', refresh.spill_number ?? '-');
  const counts = status.counts || {};
  for (const key of ['read', 'processed', 'skipped', 'failed']) setText(`count-${key}`, counts[key] ?? '-');
  showFailures(status.recent_failures || [], counts.failed || 0);
  showViewSwitch(status);
  showRegistryLinks(status);
  showLiveness();
}

// Links to the registry's pages of this run's earlier versions and of its reference, when the
// monitor was told where the registry is served (run --registry-url). They open from a menu of
// the header, which keeps one line on a full-HD screen.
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
  const line = (...parts) => {
    const span = document.createElement('span');
    span.append(...parts);
    return span;
  };
  const versions = registry.versions || [];
  const lines = [versions.length
    ? line(`earlier versions of run ${registry.run}: `, ...versions.flatMap((v, i) => [i ? ' ' : '', link(registry.run, v, `v${v}`)]))
    : line(`no earlier version of run ${registry.run}`)];
  if (registry.reference) {
    lines.push(line('reference: ', link(registry.reference.run, registry.reference.version,
                                        `${registry.reference.run}/v${registry.reference.version}`)));
  }
  // Made anew only when they change: a click must not land on a link just replaced.
  const shown = lines.map(span => span.textContent).join(' · ') + ' ' + base;
  if (holder.dataset.shown === shown) return;
  holder.dataset.shown = shown;
  holder.querySelector('summary').title = `the run in the registry: ${lines.map(span => span.textContent).join(' · ')}`;
  $('registry-list').replaceChildren(...lines);
}

// ---------------------------------------------------------------- flags

// A canvas is framed in the worst flag of its checks in either view, and its badge says which
// view fired; once the flags are no longer current they all turn unknown, with the last known.
function showFlag(panel, status) {
  const verdict = canvasVerdict(status, panel.identifier);
  const shown = shownFlag(verdict.flag, flagsAreCurrent(status));
  const flag = shown.flag;
  panel.figure.classList.remove(...FLAGS.map(f => `flag-${f}`));
  if (flag) panel.figure.classList.add(`flag-${flag}`);
  panel.figure.dataset.flag = flag || 'none';
  panel.figure.dataset.lastKnown = shown.lastKnown || '';
  panel.flagBadge.hidden = !flag;
  panel.flagBadge.className = `flag-badge ${flag || ''}`;
  const fired = verdict.flag && verdict.flag !== 'good' && !shown.lastKnown ? verdict.views.join('+') : '';
  showFlagMark(panel.flagBadge, flag, flagText(shown) + (fired ? ` · ${fired}` : ''));
  panel.flagBadge.dataset.views = fired;
  const lines = verdict.checks.map(check => `${check.view || 'run'} ${checkLine(check)}`);
  panel.flagBadge.title = lines.join('\n');
  panel.caption.title = lines.length ? lines.join('\n') : panel.description;
  // Opened large, the canvas has room to say why without a hover.
  const notGood = verdict.checks.filter(check => check.flag !== 'good');
  const since = panel.since !== null && panel.since !== undefined && verdict.flag ? `${verdict.flag} since spill ${panel.since}` : '';
  panel.reasons.textContent = [since, ...notGood.map(check => `${check.view || 'run'} ${checkLine(check)}`)].filter(Boolean).join(' · ');
}

function showFlags(status) {
  if (!status) return;
  for (const panel of page.panels.values()) showFlag(panel, status);
  showQualityOverall(status);
  showProblems(status);
  showAlarms(status);
}

// ---------------------------------------------------------------- alarms

function currentAlarms(status) {
  return alarms(status, page.acknowledgements, page.livenessKind, serverNow());
}

// A canvas whose warning or bad flag nobody acknowledged blinks and the header counts it; an
// acknowledged one says by whom. A new alarm sounds when the shifter asked for it.
function showAlarms(status) {
  const all = currentAlarms(status);
  const open = all.filter(alarm => !alarm.acknowledgement);
  for (const panel of page.panels.values()) {
    const alarm = all.find(a => a.identifier === panel.identifier);
    panel.figure.classList.toggle('alarm', !!alarm && !alarm.acknowledgement);
    panel.figure.dataset.alarm = !alarm ? 'none' : alarm.acknowledgement ? 'acknowledged' : 'open';
    if (alarm?.acknowledgement) {
      const record = alarm.acknowledgement;
      const said = acknowledgementText(record, true);
      panel.flagBadge.querySelector('.flag-words').append(` · ${acknowledgementText(record)}`);
      panel.flagBadge.title = `${said}\n${panel.flagBadge.title}`;
      // Opened large, the canvas says who acknowledged it, when and why.
      panel.reasons.textContent = [panel.reasons.textContent, said].filter(Boolean).join(' · ');
    }
  }
  const button = $('alarm');
  button.hidden = !open.length;
  button.textContent = `${open.length} alarm${open.length === 1 ? '' : 's'}: acknowledge`;
  const keys = new Set(open.map(alarm => `${alarm.identifier}:${alarm.flag}`));
  if ([...keys].some(key => !page.alarmKeys.has(key)) && $('alarm-sound').checked) beep();
  page.alarmKeys = keys;
  document.body.dataset.openAlarms = String(open.length);
}

function beep() {
  try {
    const audio = new AudioContext();
    const tone = audio.createOscillator();
    tone.frequency.value = 880;
    tone.connect(audio.destination);
    tone.start();
    tone.stop(audio.currentTime + 0.4);
  } catch (error) { /* no sound here */ }
}

// The alarms the form acts on: the selected canvas's if it has an open one, else all open ones.
function alarmsToAcknowledge() {
  const open = currentAlarms(page.status).filter(alarm => !alarm.acknowledgement);
  const selected = open.filter(alarm => alarm.identifier === page.selected);
  return selected.length ? selected : open;
}

// What opens below the header (the large view, the form, the keys) starts where it ends: one
// line on a full-HD screen, two on a laptop's.
function noteHeaderHeight() {
  document.documentElement.style.setProperty('--header-height', `${$('header').offsetHeight + 6}px`);
}

function openAcknowledgeForm() {
  const targets = alarmsToAcknowledge();
  if (!targets.length) return;
  noteHeaderHeight();
  const form = $('acknowledge');
  form.dataset.targets = JSON.stringify(targets.map(({ identifier, flag }) => ({ identifier, flag })));
  setText('acknowledge-what', targets.map(a => `${page.panels.get(a.identifier)?.description || a.identifier} (${a.flag})`).join(', '));
  setText('acknowledge-error', '');
  try { form.elements.name.value ||= localStorage.getItem('qxt-shifter') || ''; } catch (error) { /* storage may be off */ }
  form.hidden = false;
  (form.elements.name.value ? form.elements.comment : form.elements.name).focus();
}

async function submitAcknowledgement(event) {
  event.preventDefault();
  const form = $('acknowledge');
  const seconds = Number(form.elements.seconds.value) || null;
  try { localStorage.setItem('qxt-shifter', form.elements.name.value); } catch (error) { /* storage may be off */ }
  for (const { identifier, flag } of JSON.parse(form.dataset.targets || '[]')) {
    const body = { canvas: identifier, flag, action: seconds ? 'shelve' : 'acknowledge',
                   name: form.elements.name.value, comment: form.elements.comment.value };
    if (seconds) body.seconds = seconds;
    let reply;
    try {
      const answer = await fetch('acknowledge', { method: 'POST', headers: { 'Content-Type': 'application/json' },
                                                  body: JSON.stringify(body) });
      reply = await answer.json().catch(() => ({ error: `HTTP ${answer.status}` }));
      if (!answer.ok) throw new Error(reply.error || `HTTP ${answer.status}`);
    } catch (error) {
      setText('acknowledge-error', `not recorded: ${error.message || error}`);
      return;
    }
    page.acknowledgements = reply.acknowledgements || page.acknowledgements;
  }
  form.elements.comment.value = '';
  form.hidden = true;
  showFlags(page.status);
}

// The acknowledgements as the server keeps them (status.json's copy stops when the run ends).
async function readAcknowledgements(status) {
  try {
    const response = await fetch(`acknowledgements.json?v=${Date.now()}`, { cache: 'no-store' });
    if (response.ok) { page.acknowledgements = await response.json(); return; }
  } catch (error) { /* the copy in status.json will do */ }
  page.acknowledgements = status.acknowledgements || [];
}

// The list of every check that is not good, worst first; a click (or Enter) opens its canvas in
// the view of the check.
function showProblems(status) {
  const list = $('problems');
  const current = flagsAreCurrent(status);
  const items = problems(status).map(check => {
    const item = document.createElement('li');
    item.tabIndex = 0;
    item.dataset.identifier = check.identifier;
    item.dataset.view = check.view;
    item.dataset.flag = check.flag;
    const badge = document.createElement('span');
    const shown = shownFlag(check.flag, current);
    badge.className = `flag-badge ${shown.flag}`;
    showFlagMark(badge, shown.flag, flagText(shown));
    const what = document.createElement('span');
    what.className = 'what';
    const description = page.panels.get(check.identifier)?.description || check.identifier;
    what.textContent = `${description} (${check.view}): ${check.histogram} ${check.test}`;
    const why = document.createElement('span');
    why.className = 'why';
    const needed = spillsNeededText(check);
    why.textContent = [check.reason, needed].filter(Boolean).join('; ');
    item.append(badge, what, why);
    return item;
  });
  if (!items.length) {
    const item = document.createElement('li');
    item.className = 'empty';
    item.textContent = (status.quality?.checks || []).length ? 'every check is good' : 'no checks (no reference)';
    items.push(item);
  }
  // Replaced only when something changed, so that a click or the keyboard's focus stays put.
  const shownNow = items.map(item => item.outerHTML).join('');
  if (list.dataset.shown === shownNow) return;
  list.dataset.shown = shownNow;
  list.replaceChildren(...items);
}

function openProblem(event) {
  const item = event.target.closest('li[data-identifier]');
  const panel = item && page.panels.get(item.dataset.identifier);
  if (!panel) return;
  if (item.dataset.view !== page.view && !document.querySelector(`input[name=view][value=${item.dataset.view}]`).disabled)
    setView(item.dataset.view);
  openLarge(panel);
}

// ---------------------------------------------------------------- canvases

function makePanel(entry) {
  const figure = document.createElement('figure');
  figure.id = `figure-${entry.identifier}`;
  const caption = document.createElement('figcaption');
  const open = document.createElement('button');
  open.className = 'open';
  // "QXT" is the page's own name: the rest of the description tells the canvases apart.
  open.textContent = entry.description.replace(/^QXT /, '');
  open.title = 'open large (Enter; Escape returns)';
  const flagBadge = document.createElement('span');
  flagBadge.className = 'flag-badge';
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
  // The downloads wait in a menu, so that the title and the flag keep the caption's room.
  const save = document.createElement('details');
  save.className = 'save';
  const summary = document.createElement('summary');
  summary.textContent = 'save';
  summary.title = 'download this canvas as JSON, PNG or SVG';
  const menu = document.createElement('span');
  menu.className = 'save-menu';
  menu.append(json, png, svg);
  save.append(summary, menu);
  menu.addEventListener('click', () => { save.open = false; });
  caption.append(open, flagBadge, note, entries, save, reasons);
  const history = document.createElement('div');
  history.className = 'history';
  const div = document.createElement('div');
  div.id = `canvas-${entry.identifier}`;
  div.className = 'canvas';
  const companions = ['reference', 'ratio'].map(kind => {
    const section = document.createElement('section');
    section.className = `companion ${kind}`;
    const title = document.createElement('div');
    title.className = 'companion-caption';
    const drawing = document.createElement('div');
    drawing.id = `${kind}-${entry.identifier}`;
    drawing.className = 'companion-canvas';
    section.append(title, drawing);
    return { section, title, div: drawing };
  });
  const drawings = document.createElement('div');
  drawings.className = 'drawings';
  drawings.append(div, ...companions.map(companion => companion.section));
  figure.append(caption, history, drawings);
  $('canvases').append(figure);

  const panel = { identifier: entry.identifier, description: entry.description, figure, caption, div, history,
                  flagBadge, reasons, note, entries, json, companions, painter: null, shape: null, text: null,
                  entriesBoxes: null };
  open.addEventListener('click', () => toggleLarge(panel));
  figure.addEventListener('click', () => select(panel));
  entries.addEventListener('click', () => serialized(() => setEntriesBoxes(panel, !entriesShown(panel))));
  for (const [link, kind] of [[png, 'png'], [svg, 'svg']]) {
    link.addEventListener('click', event => {
      event.preventDefault();
      serialized(() => savePanel(panel, kind));
    });
  }
  page.panels.set(entry.identifier, panel);
  return panel;
}

const K_NO_TITLE = 1 << 17;          // TH1::kNoTitle

// The structure of a canvas: JSROOT updates a drawing in place only when it is unchanged, and
// it neither adds nor drops a pad's title in place (legible.js leaves it out where it does not fit).
function shapeOf(canvas) {
  return padsOf(canvas).map(pad => (pad.fPrimitives?.arr || []).map(p => p?._typename).join(',') +
    (histogramsOf(pad)[0]?.fBits & K_NO_TITLE ? ' untitled' : '')).join('|');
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

// The canvas as it stands on the page (zoom, log scales, boxes), drawn at the published size.
async function savePanel(panel, kind) {
  if (!panel.text || !panel.painter) return;
  const canvas = JSROOT.parse(panel.text);
  carryPadSettings(panel.painter, canvas);
  carryZoom(panel.painter, canvas);
  prepareCanvas(JSROOT, canvas, { entriesBoxes: entriesShown(panel) });
  await downloadPicture(JSROOT, canvas, kind, `${panel.identifier}${page.view === 'window' ? '-window' : ''}.${kind}`);
}

// The window's canvases say their spills in their first title; the page says it in the header,
// and the titles stay those of the run's canvases (JSROOT keeps a title's box from one drawing
// to the next and would shrink a longer title into it).
function withoutWindowTitle(canvas) {
  for (const pad of padsOf(canvas)) {
    const first = histogramsOf(pad)[0];
    if (first?.fTitle) first.fTitle = String(first.fTitle).replace(/\s*\(last \d+ physics spills?:[^()]*\)\s*$/, '');
  }
}

function parsedPanel(panel) {
  const canvas = JSROOT.parse(panel.text);
  if (page.view === 'window') withoutWindowTitle(canvas);
  return canvas;
}

async function drawPanel(panel) {
  const canvas = parsedPanel(panel);
  // Beside a map opened large, its reference and the ratio take their room before it is drawn.
  const reference = await companionReference(panel, canvas);
  panel.figure.classList.toggle('with-reference', !!reference);
  if (panel.painter) carryPadSettings(panel.painter, canvas);
  const notes = prepareCanvas(JSROOT, canvas, { entriesBoxes: entriesShown(panel) });
  legibleCanvas(canvas, panel.div.clientWidth, panel.div.clientHeight);
  const option = themedCanvas(JSROOT, canvas, darkPage());
  panel.drawnSize = `${panel.div.clientWidth}x${panel.div.clientHeight}`;
  panel.note.textContent = notes.length ? 'out of range' : '';
  panel.note.title = notes.join('\n');
  panel.entries.classList.toggle('on', entriesShown(panel));
  const shape = shapeOf(canvas);
  if (panel.painter && shape === panel.shape) {
    panel.painter = await JSROOT.redraw(panel.div, canvas, option);
  } else {
    // A new structure (another view, the other theme) is a new drawing: the zoom goes over.
    const zoom = interactiveZoom(panel.painter);
    JSROOT.cleanup(panel.div);
    panel.painter = await JSROOT.draw(panel.div, canvas, option);
    await applyZoom(panel.painter, zoom);
  }
  panel.shape = shape;
  await drawCompanions(panel, reference);
}

// ---------------------------------------------------------------- a map beside its reference

// The reference run's canvas of a panel, when it is a map opened large and the run has a
// reference (status.json's "reference"); null otherwise.
async function companionReference(panel, canvas) {
  const reference = page.status?.reference;
  const entry = reference?.canvases?.find(item => item.identifier === panel.identifier);
  if (!entry || !panel.figure.classList.contains('large') || !isMapCanvas(canvas)) return null;
  if (page.referenceOf !== page.status.started_at) {
    page.referenceTexts.clear();
    page.referenceOf = page.status.started_at;
  }
  if (!page.referenceTexts.has(panel.identifier)) {
    try {
      page.referenceTexts.set(panel.identifier, await (await fetchFile(entry.file, page.status.started_at)).text());
    } catch (error) {
      return null;
    }
  }
  return { text: page.referenceTexts.get(panel.identifier), run: reference.run_number,
           leastEntries: reference.least_entries ?? 1 };
}

// The reference scaled to the map's entries, on its colour scale, and the ratio; drawn anew at
// every refresh (nothing is zoomed on them to keep).
async function drawCompanions(panel, reference) {
  for (const companion of panel.companions) {
    JSROOT.cleanup(companion.div);
    companion.div.textContent = '';
  }
  if (!reference) return;
  const drawn = comparisonCanvases(JSROOT, parsedPanel(panel), JSROOT.parse(reference.text), reference.leastEntries,
                                   reference.run);
  const [referenceTitle, ratioTitle] = panel.companions.map(companion => companion.title);
  referenceTitle.textContent = 'the reference, scaled to the entries of the map beside it, on its colour scale';
  ratioTitle.textContent = `run / reference, 0 to 2: cells with fewer than ${reference.leastEntries} entries in the two left out`;
  if (!drawn) {
    panel.companions[0].div.textContent = 'nothing to compare yet: no entries on one side, or another binning';
    return;
  }
  for (const [companion, canvas] of [[panel.companions[0], drawn.reference], [panel.companions[1], drawn.ratio]]) {
    legibleCanvas(canvas, companion.div.clientWidth, companion.div.clientHeight);
    await JSROOT.draw(companion.div, canvas, themedCanvas(JSROOT, canvas, darkPage()));
  }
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

async function setEntriesBoxes(panel, shown) {
  panel.entriesBoxes = shown;
  if (panel.text) await drawPanel(panel);
}

// ---------------------------------------------------------------- one canvas large

function toggleLarge(panel) {
  const large = !panel.figure.classList.contains('large');
  for (const other of page.panels.values()) other.figure.classList.remove('large');
  noteHeaderHeight();
  panel.figure.classList.toggle('large', large);
  document.body.classList.toggle('has-large', large);
  document.body.dataset.large = large ? panel.identifier : '';
  // The canvas opened and the one that went back to the grid (if any) change size.
  serialized(async () => {
    for (const each of page.panels.values()) await redrawAtSize(each);
  });
}

// Texts are sized for the size a canvas is drawn at (legible.js): a new size is a new drawing.
async function redrawAtSize(panel) {
  if (panel.text && panel.drawnSize !== `${panel.div.clientWidth}x${panel.div.clientHeight}`) await drawPanel(panel);
}

function largePanel() {
  return [...page.panels.values()].find(panel => panel.figure.classList.contains('large')) || null;
}

function closeLarge() {
  const open = largePanel();
  if (open) toggleLarge(open);
}

function openLarge(panel) {
  select(panel);
  if (!panel.figure.classList.contains('large')) toggleLarge(panel);
}

// ---------------------------------------------------------------- the keyboard

// The canvas the keyboard acts on: outlined in the grid, the one opened large if any.
function select(panel) {
  for (const other of page.panels.values()) other.figure.classList.toggle('current', other === panel);
  page.selected = panel.identifier;
  document.body.dataset.selected = panel.identifier;
}

function step(offset) {
  const panels = [...page.panels.values()];
  if (!panels.length) return;
  const index = panels.findIndex(panel => panel.identifier === page.selected);
  const next = panels[(index < 0 ? (offset > 0 ? 0 : panels.length - 1) : (index + offset + panels.length) % panels.length)];
  const large = largePanel();
  select(next);
  if (large && large !== next) toggleLarge(next);
}

export const SHORTCUTS = [
  ['j or →', 'next canvas'], ['k or ←', 'previous canvas'], ['Enter or o', 'open the canvas large (again: back)'],
  ['Escape', 'back to the grid'], ['v', 'run-long canvases or the window'], ['b', 'entries boxes'],
  ['a', 'acknowledge or shelve the alarms (of the selected canvas)'], ['d', 'dark or light page'], ['?', 'these keys'],
];

function onKey(event) {
  if (event.ctrlKey || event.metaKey || event.altKey) return;
  if (event.target.closest?.('input[type=text], textarea, select, dialog')) return;
  const key = event.key;
  const selected = page.panels.get(page.selected);
  if (key === 'Escape') { closeLarge(); $('acknowledge').hidden = true; }
  else if (key === 'j' || key === 'ArrowRight') step(1);
  else if (key === 'k' || key === 'ArrowLeft') step(-1);
  else if ((key === 'Enter' && !event.target.closest?.('button, a, li')) || key === 'o') {
    if (selected) toggleLarge(selected); else step(1);
  } else if (key === 'v') {
    const next = page.view === 'run' ? 'window' : 'run';
    if (!document.querySelector(`input[name=view][value=${next}]`).disabled) setView(next);
  } else if (key === 'b') $('entries-boxes').click();
  else if (key === 'd') toggleTheme();
  else if (key === 'a') openAcknowledgeForm();
  else if (key === '?') toggleShortcuts();
  else return;
  event.preventDefault();
}

function toggleShortcuts() {
  const box = $('keys');
  if (!box.children.length) {
    for (const [keys, what] of SHORTCUTS) {
      const term = document.createElement('dt');
      term.textContent = keys;
      const description = document.createElement('dd');
      description.textContent = what;
      box.append(term, description);
    }
  }
  noteHeaderHeight();
  box.hidden = !box.hidden;
}

// ---------------------------------------------------------------- dark or light

function darkPage() {
  return document.documentElement.classList.contains('dark');
}

// The drawings carry the theme's colours (theme.js): a change of theme draws them again.
function setTheme(dark) {
  if (dark === darkPage()) return;
  document.documentElement.classList.toggle('dark', dark);
  showTheme();
  serialized(async () => {
    for (const panel of page.panels.values()) if (panel.text) await drawPanel(panel);
    if (page.status) await drawTrend(page.status);
    document.body.dataset.drawnTheme = dark ? 'dark' : 'light';
  });
}

function toggleTheme() {
  const dark = !darkPage();
  try { localStorage.setItem('qxt-theme', dark ? 'dark' : 'light'); } catch (error) { /* storage may be off */ }
  setTheme(dark);
}

// Until the shifter chooses, the page follows the system's setting, also when it changes.
function followSystemTheme(event) {
  let chosen = null;
  try { chosen = localStorage.getItem('qxt-theme'); } catch (error) { /* storage may be off */ }
  if (!chosen) setTheme(event.matches);
}

function showTheme() {
  $('theme').textContent = document.documentElement.classList.contains('dark') ? 'light page' : 'dark page';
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

async function applyZoom(painter, zoom) {
  for (const [axis, [min, max]] of Object.entries(zoom)) await painter?.getFramePainter()?.zoom(axis, min, max, true);
}

// The trend's axes are refitted at every refresh, which JSROOT's in-place update does not do:
// it is drawn anew, and the shifter's zoom put back.
async function drawTrendPlot(div, canvas) {
  const zoom = interactiveZoom(trendPainters.get(div.id));
  JSROOT.cleanup(div);
  div.textContent = '';
  const painter = await JSROOT.draw(div, canvas, themedCanvas(JSROOT, canvas, darkPage()));
  trendPainters.set(div.id, painter);
  await applyZoom(painter, zoom);
}

// The key beside a trend in the colours its drawing has on this page.
function colourTrendKey(key, series) {
  const dark = darkPage();
  for (const line of key.querySelectorAll('.key-line, .key-ref')) line.style.borderColor = colourOf(JSROOT, series.colour, dark);
  key.querySelector('.key-band').style.background = colourOf(JSROOT, series.band, dark);
  key.querySelector('.key-good').style.borderColor = colourOf(JSROOT, TREND_GOOD_BAND, dark);
  key.querySelector('.key-window').style.borderColor = colourOf(JSROOT, TREND_WINDOW, dark);
}

async function drawTrend(status) {
  const text = await (await fetchFile('summary.csv', status.version)).text();
  const points = parseTrend(text);
  const reference = status.summary_figures?.reference;
  for (const series of Object.values(TREND_SERIES)) {
    const div = $(series.div);
    const key = div.parentElement.querySelector('.caption');
    colourTrendKey(key, series);
    key.querySelector('.band-key').hidden = !points.some(p => p[`${series.figure}_low`] !== null);
    key.querySelector('.reference-key').hidden = !Number.isFinite(reference?.[series.figure]?.value);
    if (!points.length) {
      JSROOT.cleanup(div);
      trendPainters.delete(div.id);
      div.textContent = 'no refresh yet';
      continue;
    }
    const figures = status.summary_figures || {};
    const extra = { band: figures[series.figure]?.good_band, window: figures.window?.[series.figure] };
    key.querySelector('.good-key').hidden = !extra.band;
    const windowKey = key.querySelector('.window-key');
    windowKey.hidden = !Number.isFinite(extra.window?.value);
    if (!windowKey.hidden) windowKey.lastChild.textContent = ` window ${extra.window.value.toFixed(3)}`;
    await drawTrendPlot(div, trendObject(JSROOT, points, series, reference?.[series.figure],
      { width: div.clientWidth, height: div.clientHeight }, extra));
  }
}

// ---------------------------------------------------------------- polling

function setView(view) {
  page.view = view;
  document.querySelector(`input[name=view][value=${view}]`).checked = true;
  return serialized(pollOnce);
}

function showMessage(text) {
  setText('message', text);
}

// A strip under each caption: the canvas's flag at every evaluation of the run, and the spill
// at which its present flag began.
async function drawHistory(status) {
  let history = {};
  if ((status.quality?.checks || []).length) {
    try { history = flagHistory(await (await fetchFile('quality.csv', status.version)).text()); } catch (error) { history = {}; }
  }
  for (const panel of page.panels.values()) {
    const points = history[panel.identifier] || [];
    panel.history.replaceChildren(...points.map(point => {
      const cell = document.createElement('span');
      cell.className = point.flag || '';
      cell.title = `spill ${point.spill}: ${point.flag || 'no flag'}`;
      return cell;
    }));
    const since = flagSince(points);
    panel.since = since;
    panel.history.dataset.since = since ?? '';
    panel.history.dataset.flags = points.map(point => point.flag || '-').join(' ');
    panel.history.title = since === null ? '' : `flag at each evaluation; ${points[points.length - 1].flag} since spill ${since}`;
  }
}

async function redrawAll(status) {
  await drawCanvases(status);
  await drawTrend(status);
  await drawHistory(status);
  page.drawnVersion = status.version;
  page.drawnView = page.view;
  document.body.dataset.drawnVersion = String(status.version);
  document.body.dataset.drawnView = page.view;
  document.body.dataset.drawnTheme = darkPage() ? 'dark' : 'light';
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
    await readAcknowledgements(status);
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
  document.querySelectorAll('input[name=view]').forEach(input => input.addEventListener('change', () => setView(input.value)));
  $('overall').addEventListener('click', openFlaggedCanvas);
  $('problems').addEventListener('click', openProblem);
  $('problems').addEventListener('keydown', event => { if (event.key === 'Enter') openProblem(event); });
  $('theme').addEventListener('click', toggleTheme);
  matchMedia('(prefers-color-scheme: dark)').addEventListener('change', followSystemTheme);
  $('alarm').addEventListener('click', openAcknowledgeForm);
  $('acknowledge').addEventListener('submit', submitAcknowledgement);
  $('acknowledge-cancel').addEventListener('click', () => { $('acknowledge').hidden = true; });
  $('keys-help').addEventListener('click', toggleShortcuts);
  // Without failures the failed count opens nothing.
  $('failures').addEventListener('click', event => {
    if (event.target.closest('summary') && !$('failures').classList.contains('some')) event.preventDefault();
  });
  showTheme();
  $('entries-boxes').addEventListener('change', event => serialized(async () => {
    page.entriesBoxes = event.target.checked;
    for (const panel of page.panels.values()) {
      panel.entriesBoxes = null;
      if (panel.text) await drawPanel(panel);
    }
  }));
  document.addEventListener('keydown', onKey);
  window.addEventListener('resize', () => serialized(async () => {
    for (const panel of page.panels.values()) await redrawAtSize(panel);
    if (page.status) await drawTrend(page.status);
  }));
  // For the browser tests and for the curious: the painters behind the canvases.
  window.qxtMonitor = { page, painter: identifier => page.panels.get(identifier)?.painter,
                        pollNow: () => serialized(pollOnce) };
  poll();
  setInterval(poll, POLL_MILLISECONDS);
  setInterval(showLiveness, CLOCK_MILLISECONDS);
}

start();
