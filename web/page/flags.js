// What the page concludes from the quality section of status.json: pure functions, shared by the
// page and its tests.
//
// A canvas shows the worst of its checks in both views, the run-long one and the recent window,
// whichever view is drawn: a fault that starts mid-run shows in the window first, and a shifter
// watching the run-long canvases must see it there. Once the run stopped responding or ended in
// failure, no flag may look current: every flag is shown as unknown, with the last one known.

import { localTime } from './clock.js';

export const FLAGS = ['good', 'unknown', 'warning', 'bad'];    // from best to worst
export const VIEWS = ['run', 'window'];

export function flagRank(flag) {
  return FLAGS.indexOf(flag);
}

function known(flag) {
  return FLAGS.includes(flag) ? flag : null;
}

function checksOf(status) {
  return status?.quality?.checks || [];
}

function viewOf(check) {
  return check.view || 'run';
}

// {flag, views, checks} of one canvas: its worst flag over both views (null without checks), the
// views in which it reached that flag, and its checks in both views.
export function canvasVerdict(status, identifier) {
  const flags = status?.quality?.canvas_flags || {};
  let flag = null;
  for (const view of VIEWS) {
    const viewFlag = known(flags[view]?.[identifier]);
    if (viewFlag && (flag === null || flagRank(viewFlag) > flagRank(flag))) flag = viewFlag;
  }
  const views = flag === null ? [] : VIEWS.filter(view => flags[view]?.[identifier] === flag);
  const checks = checksOf(status).filter(check => check.identifier === identifier);
  return { flag, views, checks };
}

// Whether the flags still describe the run: not when the monitor stopped responding (its last
// word may be long out of date) or the run ended in failure.
export function flagsCurrent(status, livenessKind) {
  return livenessKind !== 'dead' && status?.state !== 'failed';
}

// The flag to show for a verdict's flag: itself while current, else unknown with the last known.
export function shownFlag(flag, current) {
  if (flag === null) return { flag: null, lastKnown: null };
  return current ? { flag, lastKnown: null } : { flag: 'unknown', lastKnown: flag };
}

export function flagText({ flag, lastKnown }) {
  if (flag === null) return '';
  return lastKnown ? `unknown (last known: ${lastKnown})` : flag;
}

// The overall flag and the canvases behind it (those whose verdict is that flag), in page order.
export function overallVerdict(status) {
  const flag = known(status?.quality?.overall);
  const identifiers = (status?.canvases || []).map(entry => entry.identifier);
  const canvases = flag && flag !== 'good'
    ? identifiers.filter(identifier => canvasVerdict(status, identifier).flag === flag) : [];
  return { flag, canvases };
}

// Every check that is not good, worst first; among equals the smaller p-value first, then in the
// order of the canvases, the run-long view before the window.
export function problems(status) {
  const order = new Map((status?.canvases || []).map((entry, index) => [entry.identifier, index]));
  const p = check => (Number.isFinite(check.p_value) ? check.p_value : 2);
  return checksOf(status)
    .filter(check => known(check.flag) && check.flag !== 'good')
    .map((check, index) => ({ check, index }))
    .sort((a, b) => flagRank(b.check.flag) - flagRank(a.check.flag) || p(a.check) - p(b.check) ||
      (order.get(a.check.identifier) ?? 99) - (order.get(b.check.identifier) ?? 99) ||
      VIEWS.indexOf(viewOf(a.check)) - VIEWS.indexOf(viewOf(b.check)) || a.index - b.index)
    .map(({ check }) => ({ ...check, view: viewOf(check) }));
}

export function formatProbability(p) {
  if (p === 0) return '0';
  return p >= 1e-3 ? Number(p).toPrecision(2) : Number(p).toExponential(0);
}

// "N more spills" for a check that says how much data it still needs.
export function spillsNeededText(check) {
  const needed = check.spills_needed;
  if (!Number.isInteger(needed) || needed < 0) return '';
  return `decides after about ${needed} more spill${needed === 1 ? '' : 's'}`;
}

// One line of a check for the tooltips: flag, what was tested, the p-value, the reason.
export function checkLine(check) {
  const p = check.p_value !== null && check.p_value !== undefined ? ` p=${formatProbability(check.p_value)}` : '';
  const needed = spillsNeededText(check);
  return `${check.flag}: ${check.histogram} ${check.test}${p}` + (check.reason ? ` (${check.reason})` : '') +
    (needed ? `, ${needed}` : '');
}

// ---------------------------------------------------------------- alarms

// The acknowledgement that covers a canvas's flag now, or null: the newest one for that canvas
// whose flag is at least as bad as the flag shown (a flag that got worse alarms again), and, for
// a shelf, whose time has not run out.
export function coveringAcknowledgement(acknowledgements, identifier, flag, nowMs) {
  const covering = (acknowledgements || []).filter(record => record?.canvas === identifier &&
    flagRank(record.flag) >= flagRank(flag) &&
    (record.action !== 'shelve' || Date.parse(record.until || '') > nowMs));
  return covering.length ? covering[covering.length - 1] : null;
}

// The canvases whose flag raises an alarm (warning or bad, current) and what covers each:
// [{identifier, flag, acknowledgement}], worst first.
export function alarms(status, acknowledgements, livenessKind, nowMs) {
  if (!flagsCurrent(status, livenessKind)) return [];
  return (status?.canvases || [])
    .map(entry => ({ identifier: entry.identifier, flag: canvasVerdict(status, entry.identifier).flag }))
    .filter(alarm => alarm.flag === 'warning' || alarm.flag === 'bad')
    .map(alarm => ({ ...alarm, acknowledgement: coveringAcknowledgement(acknowledgements, alarm.identifier, alarm.flag, nowMs) }))
    .sort((a, b) => flagRank(b.flag) - flagRank(a.flag));
}

// The time of day of a status time, in the browser's time zone, to the minute or the second.
function timeOfDay(text, seconds) {
  const shown = String(localTime(text) ?? '').split(' ').pop();
  return seconds ? shown : shown.slice(0, 5);
}

// "shelved by NAME until 10:57" (the badge); with the time it was given and the comment when
// `full` (a canvas opened large): "acknowledged by NAME at 10:42:35: COMMENT".
export function acknowledgementText(record, full = false) {
  if (!record) return '';
  const verb = record.action === 'shelve' ? 'shelved' : 'acknowledged';
  const at = full && record.at ? ` at ${timeOfDay(record.at, true)}` : '';
  const until = record.action === 'shelve' ? ` until ${timeOfDay(record.until, false)}` : '';
  const comment = full && record.comment ? `: ${record.comment}` : '';
  return `${verb} by ${record.name}${at}${until}${comment}`;
}

// ---------------------------------------------------------------- flag history

// Each canvas's flag at every evaluation of quality.csv (the worst of its run-long and window
// columns): {identifier: [{spill, flag}]}, and the spill at which its present flag began.
export function flagHistory(text) {
  const [head, ...lines] = String(text || '').trim().split('\n');
  if (!head) return {};
  const names = head.split(',');
  const history = {};
  for (const line of lines.filter(l => l.trim())) {
    const cells = line.split(',');
    const row = Object.fromEntries(names.map((name, i) => [name, cells[i] ?? '']));
    for (const name of names.filter(n => n.startsWith('QXT_'))) {
      const flags = [row[name], row[`window_${name}`]].filter(f => FLAGS.includes(f));
      const flag = flags.length ? flags.reduce((a, b) => (flagRank(b) > flagRank(a) ? b : a)) : null;
      (history[name] ||= []).push({ spill: Number(row.spill_number), flag });
    }
  }
  return history;
}

export function flagSince(points) {
  if (!points?.length) return null;
  let index = points.length - 1;
  while (index > 0 && points[index - 1].flag === points[index].flag) index -= 1;
  return points[index].spill;
}
