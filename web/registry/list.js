// The run list: a page of runs at a time from /api/runs, filtered, sorted and paged by the
// server, so that a registry of ten thousand runs lists as fast as one of ten. The filters,
// the order and the page live in the address, so that a reload or a link shows the same list.
import { $, badge, element, figureText, getJSON, localTime, showMessage, signOffKey } from './common.js';

const state = { sort: 'run', direction: 'descending', page: 1, pages: 1 };
const FILTERS = ['flag', 'certification', 'first', 'last', 'versions', 'size'];

function readAddress() {
  const query = new URLSearchParams(location.search);
  const form = $('filters');
  for (const name of FILTERS) if (query.has(name)) form.elements[name].value = query.get(name);
  state.sort = query.get('sort') || 'run';
  state.direction = query.get('direction') || 'descending';
  state.page = Number(query.get('page')) || 1;
}

function parameters() {
  const form = $('filters');
  const chosen = Object.fromEntries(FILTERS.map(name => [name, form.elements[name].value]));
  return { ...chosen, sort: state.sort, direction: state.direction, page: state.page };
}

function writeAddress(chosen) {
  const query = new URLSearchParams(Object.entries(chosen).filter(([, v]) => v !== '' && v !== undefined));
  history.replaceState(null, '', `?${query}${location.hash}`);
}

function runRow(run) {
  const link = element('a', { href: `run.html?run=${run.run}&version=${run.version}`, text: String(run.run) });
  const cells = [
    element('td', { class: 'number' }, link),
    element('td', { class: 'number', text: `v${run.version}${run.current ? '' : ' (old)'}` }),
    element('td', {}, badge(run.state)),
    element('td', { text: localTime(run.started_at) }),
    element('td', { text: localTime(run.ended_at) }),
    element('td', { class: 'number', text: String(run.physics_spills) }),
    element('td', {}, badge(run.flag)),
    element('td', {}, badge(run.certification)),
    element('td', { html: figureText(run.match_efficiency) }),
    element('td', { html: figureText(run.mother_fraction) }),
  ];
  return element('tr', { 'data-run': String(run.run), 'data-version': String(run.version) }, ...cells);
}

function showSort() {
  for (const button of document.querySelectorAll('th button[data-sort]')) {
    const sorted = button.dataset.sort === state.sort;
    button.classList.toggle('sorted', sorted);
    button.dataset.arrow = state.direction === 'ascending' ? '▲' : '▼';
  }
}

async function load() {
  const chosen = parameters();
  writeAddress(chosen);
  showSort();
  try {
    const listing = await getJSON('api/runs', chosen);
    state.page = listing.page;
    state.pages = listing.pages;
    $('total').textContent = String(listing.total);
    $('page').textContent = String(listing.page);
    $('pages').textContent = String(listing.pages);
    const body = $('runs').tBodies[0];
    body.replaceChildren(...listing.runs.map(runRow));
    if (!listing.runs.length) {
      body.append(element('tr', {}, element('td', { colspan: '10', text: 'no run matches' })));
    }
    const running = listing.running.map(live => `${live.run} (on ${live.host} since ${localTime(live.started_at)})`);
    $('running').textContent = running.length ? `running now: ${running.join(', ')}` : '';
    showMessage('');
    document.body.dataset.loaded = String(Date.now());
  } catch (error) {
    showMessage(`cannot list the runs: ${error.message}`);
  }
}

function start() {
  signOffKey();
  readAddress();
  $('filters').addEventListener('submit', event => {
    event.preventDefault();
    state.page = 1;
    load();
  });
  for (const button of document.querySelectorAll('th button[data-sort]')) {
    button.addEventListener('click', () => {
      if (state.sort === button.dataset.sort) {
        state.direction = state.direction === 'ascending' ? 'descending' : 'ascending';
      } else {
        state.sort = button.dataset.sort;
        state.direction = button.dataset.sort === 'run' ? 'descending' : 'ascending';
      }
      state.page = 1;
      load();
    });
  }
  const moves = { first: () => 1, previous: () => Math.max(1, state.page - 1),
                  next: () => Math.min(state.pages, state.page + 1), last: () => state.pages };
  for (const button of document.querySelectorAll('#pager button')) {
    button.addEventListener('click', () => {
      state.page = moves[button.dataset.page]();
      load();
    });
  }
  load();
}

start();
