// Drives one headless chromium through the DevTools protocol (puppeteer-core) for the page's
// tests, which are written in Python: one JSON command per line on stdin, one JSON answer per
// line on stdout ({"ok": true, "value": ...} or {"ok": false, "error": "..."}).
//
//   node browser-driver.mjs CHROMIUM WIDTH HEIGHT
//
// Commands: {"op": "goto", "url"}, {"op": "evaluate", "expression"} (awaited, JSON-able result),
// {"op": "wait", "expression", "timeout_ms"}, {"op": "click", "selector"}, {"op": "key", "key"},
// {"op": "type", "selector", "text"} (keys typed into the element), {"op": "select", "selector", "value"},
// {"op": "drag", "from": [x, y], "to": [x, y]}, {"op": "screenshot", "path", "selector"?},
// {"op": "downloads", "path"} (downloads go to that folder), {"op": "errors"} (uncaught page
// errors so far), {"op": "close"}.
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import puppeteer from 'puppeteer-core';

const [executablePath, width, height] = process.argv.slice(2);
if (!executablePath) {
  console.error('usage: node browser-driver.mjs CHROMIUM WIDTH HEIGHT');
  process.exit(2);
}

// A fresh profile every time: no cache, cookie or setting of an earlier run reaches the page.
const profile = mkdtempSync(join(tmpdir(), 'qxt-chromium-'));
const args = ['--headless', '--disable-gpu', '--disable-quic', '--no-first-run',
              '--disable-background-networking', '--disable-component-update', '--disable-sync'];
// Chromium refuses to start as root with its sandbox on.
if (process.getuid?.() === 0) args.push('--no-sandbox');

// userDataDir becomes chromium's --user-data-dir.
const browser = await puppeteer.launch({
  executablePath, headless: true, args, userDataDir: profile,
  defaultViewport: { width: Number(width) || 1920, height: Number(height) || 1080 },
});
const page = await browser.newPage();
const pageErrors = [];
page.on('pageerror', error => pageErrors.push(String(error?.message || error)));

async function run(command) {
  switch (command.op) {
    case 'goto':
      await page.goto(command.url, { waitUntil: 'load' });
      return null;
    case 'evaluate':
      return page.evaluate(`(async () => (${command.expression}))()`);
    case 'wait':
      await page.waitForFunction(command.expression, { timeout: command.timeout_ms ?? 30000, polling: 100 });
      return null;
    case 'click':
      await page.click(command.selector);
      return null;
    case 'key':
      await page.keyboard.press(command.key);
      return null;
    case 'type':
      await page.type(command.selector, command.text);
      return null;
    case 'select':
      return page.select(command.selector, command.value);
    case 'drag': {
      const [[x1, y1], [x2, y2]] = [command.from, command.to];
      await page.mouse.move(x1, y1);
      await page.mouse.down();
      await page.mouse.move(x2, y2, { steps: 10 });
      await page.mouse.up();
      return null;
    }
    case 'screenshot': {
      const target = command.selector ? await page.$(command.selector) : page;
      if (!target) throw new Error(`no element matches ${command.selector}`);
      await target.screenshot({ path: command.path });
      return command.path;
    }
    case 'downloads': {
      const session = await page.createCDPSession();
      await session.send('Browser.setDownloadBehavior', { behavior: 'allow', downloadPath: command.path });
      return null;
    }
    case 'errors':
      return pageErrors.slice();
    default:
      throw new Error(`unknown command ${JSON.stringify(command.op)}`);
  }
}

async function shutdown() {
  await browser.close().catch(() => {});
  rmSync(profile, { recursive: true, force: true });
}

const reply = answer => process.stdout.write(`${JSON.stringify(answer)}\n`);
reply({ ok: true, value: await browser.version() });
for await (const line of createInterface({ input: process.stdin })) {
  if (!line.trim()) continue;
  let command;
  try {
    command = JSON.parse(line);
    if (command.op === 'close') break;
    reply({ ok: true, value: (await run(command)) ?? null });
  } catch (error) {
    reply({ ok: false, error: String(error?.stack || error) });
  }
}
await shutdown();
