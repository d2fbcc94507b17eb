// How alive a run is, from its status.json: pure functions, shared by the page and its tests.

const RATE_WINDOW_SECONDS = 60;       // spills per minute over the last minute of heartbeats
const RATE_SHORTEST_SECONDS = 10;     // below this the run's average is shown instead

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
// nowMs is the server's time as well as the page can tell. Without the server's clock, this
// browser's may be off: a heartbeat then counts as stopped only when it also stopped changing in
// the browser for three periods (unchangedSeconds: how long it has not; null when the server's
// clock is known).
export function liveness(status, nowMs, unchangedSeconds = null) {
  if (!status || status.state !== 'running') return { kind: 'ended', text: '' };
  const period = status.heartbeat_seconds || 2;
  const beat = Date.parse(status.updated_at || '');
  const stoppedHere = unchangedSeconds === null || unchangedSeconds > 3 * period;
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

// Spills per minute over the last minute of heartbeats (samples: [updated_at ms, spills read],
// kept by the caller from one status to the next), else the run's average.
export function spillsPerMinute(status, samples) {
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
