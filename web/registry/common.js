// What the registry's three pages share: fetching the registry's JSON, small formatting helpers,
// and the sign-off key that the server printed (kept for this browser tab only).

export const $ = id => document.getElementById(id);

export const FLAGS = ['good', 'warning', 'bad', 'unknown'];
export const FLAG_COLOURS = { good: '#1a9641', warning: '#e69500', bad: '#d7191c', unknown: '#9a9a9a' };
export const CERTIFICATION_COLOURS = { open: '#eceff1', good: '#1a9641', bad: '#d7191c', unusable: '#6a1b9a' };

export async function getJSON(path, parameters = {}) {
  const query = new URLSearchParams(Object.entries(parameters).filter(([, v]) => v !== undefined && v !== null && v !== ''));
  const response = await fetch(`${path}${query.toString() ? `?${query}` : ''}`, { cache: 'no-store' });
  const body = await response.json().catch(() => ({ error: `${response.status} ${response.statusText}` }));
  if (!response.ok) throw new Error(body.error || `${response.status} ${response.statusText}`);
  return body;
}

// The sign-off key comes in the address the server printed (#key=...), which is never sent to
// a server; it is kept in this tab's session storage, so that the links between pages keep it.
export function signOffKey() {
  const match = /(?:^|[#&])key=([A-Za-z0-9_-]+)/.exec(location.hash);
  if (match) sessionStorage.setItem('qxt-registry-key', match[1]);
  return sessionStorage.getItem('qxt-registry-key');
}

// A sign-off carries the key as its member "key" (the server's POST routes take JSON alone).
export async function postJSON(path, document) {
  const headers = { 'Content-Type': 'application/json' };
  const sent = JSON.stringify({ ...document, key: signOffKey() || '' });
  const response = await fetch(path, { method: 'POST', headers, body: sent, cache: 'no-store' });
  const reply = await response.json().catch(() => ({ error: `${response.status} ${response.statusText}` }));
  if (!response.ok) throw new Error(reply.error || `${response.status} ${response.statusText}`);
  return reply;
}

export function badge(text, kind) {
  const span = document.createElement('span');
  span.className = `badge ${kind || text}`;
  span.textContent = text;
  return span;
}

// A timestamp of the registry (UTC, ISO 8601) in this browser's local time.
export function localTime(text) {
  if (!text) return '-';
  const moment = new Date(text);
  if (Number.isNaN(moment.getTime())) return text;
  const pad = n => String(n).padStart(2, '0');
  return `${moment.getFullYear()}-${pad(moment.getMonth() + 1)}-${pad(moment.getDate())} ` +
         `${pad(moment.getHours())}:${pad(moment.getMinutes())}`;
}

export function figureText(figure) {
  if (!figure || figure.value === null || figure.value === undefined) return '-';
  const value = Number(figure.value).toFixed(3);
  if (figure.low === null || figure.low === undefined) return value;
  return `${value} <span class="interval">[${Number(figure.low).toFixed(3)}, ${Number(figure.high).toFixed(3)}]</span>`;
}

export function rangesText(ranges) {
  if (!ranges || !ranges.length) return 'none';
  return ranges.map(([a, b]) => (a === b ? `${a}` : `${a}-${b}`)).join(',');
}

export function element(tag, attributes = {}, ...children) {
  const node = document.createElement(tag);
  for (const [name, value] of Object.entries(attributes)) {
    if (name === 'text') node.textContent = value;
    else if (name === 'html') node.innerHTML = value;
    else node.setAttribute(name, value);
  }
  node.append(...children);
  return node;
}

export function showMessage(text) {
  $('message').textContent = text || '';
}
