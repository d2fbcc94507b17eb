// The view switch's words for the recent window (status.json's "window"). The window holds what
// the refreshes since the newest one at least --window physics spills back filled: --window
// spills during the run, and up to one refresh more at its end (the final evaluation comes when
// the input ends, between two refreshes). The label names the spills it holds, which never
// contradicts --window; how many physics spills they are is in its tooltip.

export function windowLabel(window) {
  if (!window) return { text: 'window (none yet)', title: 'the recent window: none until --window physics spills have come' };
  const physics = `${window.spills} physics spill${window.spills === 1 ? '' : 's'}`;
  return { text: `window: spills ${window.first_spill}–${window.last_spill}`,
           title: `the recent window: ${physics}, spills ${window.first_spill} to ${window.last_spill} ` +
                  '(the spills between them that are not physics events are not counted)' };
}
