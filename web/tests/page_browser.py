"""A headless chromium for the page's tests, steered through web/tests/browser-driver.mjs."""

import json
import os
import shutil
import subprocess
import time

from monitor_runs import WEB_DIR, node_tools_missing
from qxt_monitor.toolenv import tool_environment

DRIVER = WEB_DIR / "tests" / "browser-driver.mjs"


def chromium_missing():
    """Why the browser tests cannot run here, or None."""
    if not find_chromium():
        return "chromium is not installed (or set QXT_CHROMIUM to it)"
    if node_tools_missing():
        return node_tools_missing()
    if not (WEB_DIR / "node_modules" / "puppeteer-core" / "package.json").is_file():
        return "puppeteer-core is not installed in web/node_modules (run scripts/bootstrap.sh)"
    return None


def find_chromium():
    """QXT_CHROMIUM when set, else chromium (or chromium-browser) on PATH."""
    return os.environ.get("QXT_CHROMIUM") or shutil.which("chromium") or shutil.which("chromium-browser")


class BrowserError(RuntimeError):
    """A command failed in the browser (a JavaScript exception, a timeout)."""


class Browser:
    """One chromium page; every method is one driver command."""

    def __init__(self, width=1920, height=1080):
        self._process = subprocess.Popen(
            ["node", str(DRIVER), find_chromium(), str(width), str(height)],
            cwd=WEB_DIR, stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
            text=True, env=tool_environment())
        self.version = self._answer()

    def _answer(self):
        line = self._process.stdout.readline()
        if not line:
            self._process.wait(timeout=30)
            raise BrowserError(f"the browser driver ended: {self._process.stderr.read()}")
        answer = json.loads(line)
        if not answer["ok"]:
            raise BrowserError(answer["error"])
        return answer["value"]

    def _command(self, op, **fields):
        self._process.stdin.write(json.dumps(dict(fields, op=op)) + "\n")
        self._process.stdin.flush()
        return self._answer()

    def goto(self, url):
        self._command("goto", url=url)

    def evaluate(self, expression):
        """The value of a JavaScript expression in the page (awaited when it is a promise)."""
        return self._command("evaluate", expression=expression)

    def wait_for(self, expression, timeout=30):
        """Waits until the expression is truthy in the page; raises BrowserError on timeout."""
        self._command("wait", expression=expression, timeout_ms=int(timeout * 1000))

    def wait_until(self, expression, predicate, timeout=30):
        """Evaluates the expression until predicate(value) holds; returns that value."""
        deadline = time.monotonic() + timeout
        while True:
            value = self.evaluate(expression)
            if predicate(value):
                return value
            if time.monotonic() > deadline:
                raise BrowserError(f"{expression} stayed {value!r}")
            time.sleep(0.2)

    def click(self, selector):
        self._command("click", selector=selector)

    def press(self, key):
        self._command("key", key=key)

    def type(self, selector, text):
        """Types text into the element, key by key, as a user would."""
        self._command("type", selector=selector, text=text)

    def select(self, selector, value):
        """Chooses the option of that value in a select element."""
        self._command("select", selector=selector, value=value)

    def drag(self, start, end):
        self._command("drag", **{"from": list(start), "to": list(end)})

    def screenshot(self, path, selector=None):
        fields = {"path": str(path)}
        if selector:
            fields["selector"] = selector
        return self._command("screenshot", **fields)

    def download_to(self, folder):
        """Lets the page's downloads land in folder."""
        self._command("downloads", path=str(folder))

    def page_errors(self):
        return self._command("errors")

    def close(self):
        if self._process.poll() is None:
            try:
                self._process.stdin.write(json.dumps({"op": "close"}) + "\n")
                self._process.stdin.close()
                self._process.wait(timeout=30)
            except (OSError, subprocess.TimeoutExpired):
                self._process.kill()
                self._process.wait()
        self._process.stdout.close()
        self._process.stderr.close()
