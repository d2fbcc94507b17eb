// A run's page: the bundle's canvases drawn with JSROOT and framed in their flags, what the
// window flags made of the spills, the certification of each scope and its history, and the
// sign-off form, which posts a small JSON object to /api/certify.
import { prepareCanvas } from './drawing.js';
import { $, FLAGS, badge, element, getJSON, localTime, postJSON, rangesText, showMessage, signOffKey } from './common.js';

const page = { run: null, view: 'run', panels: new Map() };

function address() {
  const query = new URLSearchParams(location.search);
  return { run: query.get('run'), version: query.get('version') };
}

function runLink(run, version, text) {
  return element('a', { href: `run.html?run=${run}${version ? `&version=${version}` : ''}`, text });
}

function showHeader(run) {
  document.title = `QXT run ${run.label}`;
  $('label').textContent = run.label;
  $('state').replaceChildren(badge(run.state));
  if (run.error) $('state').append(` ${run.error}`);
  $('flag').replaceChildren(badge(run.flag));
  $('certification').replaceChildren(badge(run.certification));
  $('when').textContent = `${localTime(run.started_at)} to ${localTime(run.ended_at)}`;
  $('versions').replaceChildren('versions:', ...run.versions.map(v => {
    const link = runLink(run.run, v.version, `v${v.version}`);
    if (v.version === run.version) link.className = 'here';
    link.title = `${v.state}, ${v.flag}, ${v.certification}, recorded ${localTime(v.recorded_at)}`;
    return link;
  }));
  const reference = run.reference;
  $('reference').replaceChildren(...(reference
    ? ['reference ', reference.run !== undefined ? runLink(reference.run, reference.version, reference.label)
                                                 : element('span', { text: reference.label })]
    : ['no reference']));
  $('counts').textContent = `spills read ${run.counts.read}, physics ${run.counts.processed}, ` +
    `skipped ${run.counts.skipped}, failed ${run.counts.failed}; last spill ${run.final_spill}`;
  const windowChoice = $('window-choice');
  windowChoice.disabled = !run.window;
  $('window-label').textContent = run.window ? `last window (spills ${run.window.first_spill}-${run.window.last_spill})` : 'no window';
}

function checksOf(run, view, identifier) {
  return run.checks.filter(c => c.identifier === identifier && (c.view || 'run') === view);
}

function makePanel(entry) {
  const badgeSpan = badge('', 'none');
  const reasons = element('div', { class: 'reasons' });
  const div = element('div', { class: 'canvas', id: `canvas-${entry.identifier}` });
  const figure = element('figure', { id: `figure-${entry.identifier}` },
    element('figcaption', {}, element('b', { text: entry.title || entry.identifier }), badgeSpan), div, reasons);
  $('canvases').append(figure);
  return { entry, figure, badge: badgeSpan, reasons, div };
}

async function drawPanel(panel, file) {
  const text = await (await fetch(file, { cache: 'no-store' })).text();
  const canvas = JSROOT.parse(text);
  prepareCanvas(JSROOT, canvas, {});
  JSROOT.cleanup(panel.div);
  await JSROOT.draw(panel.div, canvas);
  panel.div.dataset.drawn = page.view;
}

function showPanelFlag(panel, run) {
  const flag = run.canvas_flags?.[page.view]?.[panel.entry.identifier];
  panel.figure.classList.remove(...FLAGS.map(f => `flag-${f}`));
  if (flag) panel.figure.classList.add(`flag-${flag}`);
  panel.figure.dataset.flag = flag || 'none';
  panel.badge.className = `badge ${flag || 'none'}`;
  panel.badge.textContent = flag || 'no check';
  const checks = checksOf(run, page.view, panel.entry.identifier);
  panel.badge.title = checks.map(c => `${c.flag}: ${c.histogram} ${c.test}${c.reason ? ` (${c.reason})` : ''}`).join('\n');
  panel.reasons.textContent = checks.filter(c => c.flag === 'bad' || c.flag === 'warning')
    .map(c => `${c.histogram} ${c.test}: ${c.reason || c.flag}`).join(' · ');
  panel.reasons.title = panel.reasons.textContent;
}

async function drawCanvases(run) {
  for (const entry of run.canvases) {
    const panel = page.panels.get(entry.identifier) || makePanel(entry);
    page.panels.set(entry.identifier, panel);
    const file = page.view === 'window' ? run.window?.files?.[entry.identifier] : entry.file;
    if (file) await drawPanel(panel, file);
    showPanelFlag(panel, run);
  }
  document.body.dataset.drawn = page.view;
}

function showCertification(run) {
  const rows = Object.entries(run.certifications).map(([scope, c]) => element('tr', {},
    element('td', { text: scope === 'overall' ? 'whole run' : scope }), element('td', {}, badge(c.status)),
    element('td', { text: c.signed_by ? `${c.signed_by}, ${localTime(c.signed_at)}` : '' }),
    element('td', { text: c.spill_ranges ? rangesText(c.spill_ranges) : '' })));
  $('scopes').replaceChildren(...rows);
  $('good-ranges').textContent = run.judged
    ? `judged good by the window flags: spills ${rangesText(run.good_ranges)}`
    : 'the window flags judged no spill (no reference): a sign-off covers the whole run';
  $('losses').replaceChildren(...Object.entries(run.spill_losses).map(([reason, spills]) =>
    element('tr', {}, element('td', { class: 'number', text: `${spills} lost` }), element('td', { text: reason }))));
  $('history').replaceChildren(...run.history.slice().reverse().map(c => element('tr', {},
    element('td', { text: localTime(c.signed_at) }),
    element('td', { text: `${c.scope === 'overall' ? '' : `${c.scope}: `}${c.previous_status} → ${c.status}` }),
    element('td', { text: c.signed_by }), element('td', { text: c.comment || '' }))));
  if (!run.history.length) $('history').append(element('tr', {}, element('td', { text: 'not signed off yet' })));
}

function scopeOf(form) {
  return form.elements.group.value || 'overall';
}

function fillForm(run) {
  const form = $('sign-off-form');
  const scope = $('scope');
  if (scope.options.length === 1) {
    for (const [group, identifiers] of Object.entries(run.groups)) {
      scope.append(element('option', { value: group, text: `${group} (${identifiers.join(', ')})` }));
    }
  }
  const status = form.elements.status.value || 'good';
  form.elements.status.value = status;
  $('spills').value = rangesText(run.default_ranges[status] || []).replace('none', '');
  const signed = run.certifications[scopeOf(form)]?.status !== 'open';
  $('comment-needed').textContent = signed ? '(needed: it changes a sign-off)' : '(optional)';
  const blocked = run.running && run.current;
  $('sign').disabled = blocked;
  if (blocked) $('sign-off-result').textContent = 'this run is being monitored again: sign it off when it has ended';
  $('by').value = $('by').value || localStorage.getItem('qxt-registry-name') || '';
}

async function signOff(event) {
  event.preventDefault();
  const form = $('sign-off-form');
  const run = page.run;
  const result = $('sign-off-result');
  result.className = '';
  result.textContent = '';
  try {
    const signed = await postJSON('api/certify', {
      run: run.run, version: run.version, status: form.elements.status.value,
      group: form.elements.group.value || null, spills: $('spills').value, by: $('by').value,
      comment: $('comment').value,
    });
    localStorage.setItem('qxt-registry-name', $('by').value);
    $('comment').value = '';
    await load(false);
    result.textContent = `signed off: ${signed.previous_status} → ${signed.status} by ${signed.signed_by}`;
  } catch (error) {
    result.className = 'error';
    result.textContent = error.message;
  }
}

async function load(draw = true) {
  const { run, version } = address();
  try {
    page.run = await getJSON('api/run', { run, version });
  } catch (error) {
    showMessage(error.message);
    return;
  }
  showHeader(page.run);
  showCertification(page.run);
  fillForm(page.run);
  if (draw) await drawCanvases(page.run);
  showMessage('');
  document.body.dataset.loaded = String(Date.now());
}

function start() {
  signOffKey();
  $('sign-off-form').addEventListener('submit', signOff);
  for (const input of document.querySelectorAll('input[name=status]')) {
    input.addEventListener('change', () => page.run && fillForm(page.run));
  }
  $('scope').addEventListener('change', () => page.run && fillForm(page.run));
  for (const input of document.querySelectorAll('input[name=view]')) {
    input.addEventListener('change', async () => {
      page.view = input.value;
      if (page.run) await drawCanvases(page.run);
    });
  }
  load();
}

start();
