// Checks that canvas JSON files load and draw in JSROOT the way the monitor page needs:
// parse() accepts the text, makeSVG() draws it, every reference resolved, and every legend
// entry points at a histogram (a reference that is off by one draws a black line, silently).
//
//   node check-canvas.mjs canvas.json...
//
// Prints "ok <file>" or "FAIL <file>: <reason>" per file; exit status 1 if any failed.
import { readFileSync } from 'node:fs';
import { parse, makeSVG } from 'jsroot';

// Standard output is this script's answer, line by line; JSROOT's own messages (it reports a
// drawing that took over a second with console.log) go to standard error.
const answer = line => process.stdout.write(`${line}\n`);
console.log = (...args) => console.error(...args);

// Collects problems found while walking the parsed object tree; a Set guards against cycles
// through resolved references.
function findProblems(root) {
  const problems = [];
  const seen = new Set();
  const walk = (value, path) => {
    if (value === null || typeof value !== 'object' || seen.has(value)) return;
    seen.add(value);
    if (Object.prototype.hasOwnProperty.call(value, '$ref'))
      problems.push(`unresolved reference ${JSON.stringify(value)} at ${path}`);
    if (value._typename === 'TLegendEntry' && value.fObject !== null) {
      const target = value.fObject && value.fObject._typename;
      if (!target || !target.startsWith('TH'))
        problems.push(`legend entry "${value.fLabel}" points at ${target || 'nothing'}, not a histogram`);
    }
    for (const [key, child] of Object.entries(value)) walk(child, `${path}.${key}`);
  };
  walk(root, '$');
  return problems;
}

async function checkOne(file) {
  const canvas = parse(readFileSync(file, 'utf8'));
  if (!canvas || canvas._typename !== 'TCanvas')
    throw new Error(`top-level object is ${canvas && canvas._typename}, not a TCanvas`);
  const problems = findProblems(canvas);
  if (problems.length) throw new Error(problems.join('; '));
  const svg = await makeSVG({ object: canvas, width: canvas.fCw || 800, height: canvas.fCh || 600 });
  // A pad that failed to draw still yields its frame, but no axis labels.
  const labels = (svg.match(/<text/g) || []).length;
  if (!svg.startsWith('<svg') || labels < 4)
    throw new Error(`makeSVG drew ${labels} text elements: no axes`);
}

const files = process.argv.slice(2);
if (files.length === 0) {
  console.error('usage: node check-canvas.mjs canvas.json...');
  process.exit(2);
}
let failures = 0;
for (const file of files) {
  try {
    await checkOne(file);
    answer(`ok ${file}`);
  } catch (error) {
    failures += 1;
    answer(`FAIL ${file}: ${error && error.message ? error.message : error}`);
  }
}
process.exit(failures ? 1 : 0);
