// Times as the page shows them: status.json writes UTC ("2026-12-20T12:00:00.000Z"), a shifter
// reads the time of the clock on the wall. Pure functions, shared by the page and its tests.

const two = (number) => String(number).padStart(2, '0');

// "YYYY-MM-DD HH:MM:SS" in this browser's time zone; the text itself when it is not a time.
export function localTime(text) {
  const ms = Date.parse(text ?? '');
  if (!Number.isFinite(ms)) return text;
  const d = new Date(ms);
  return `${d.getFullYear()}-${two(d.getMonth() + 1)}-${two(d.getDate())} `
    + `${two(d.getHours())}:${two(d.getMinutes())}:${two(d.getSeconds())}`;
}
