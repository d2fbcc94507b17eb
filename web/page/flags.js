// What the page concludes from the quality section of status.json: pure functions, shared by the
// page and its tests.
//
// A canvas shows the worst of its checks in both views, the run-long one and the recent window,
// whichever view is drawn: a fault that starts mid-run shows in the window first, and a shifter
// watching the run-long canvases must see it there. Once the run stopped responding or ended in
// failure, no flag may look current: every flag is shown as unknown, with the last one known.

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
