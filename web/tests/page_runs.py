"""What the page's browser tests share: monitor runs fed from the test, folders served by
another server, one chromium per test module and screen size, and the published quality
section they are checked against.

Runs are started as a shifter would (`qxt-monitor run - --serve`) and fed from the test through
stdin, so that the test decides when spills arrive, when the input pauses and when the run dies.
A run that a test only reads (a finished one, served on) is shared by the tests of a module;
a run that a test feeds, stops or kills is its own.
"""

import functools
import http.server
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
from pathlib import Path

import pytest

from monitor_runs import QUALITY_RUN_SPILLS, generated_spills, monitor_environment, spill_lines
from page_browser import Browser, chromium_missing

ADDRESS = re.compile(r"http://127\.0\.0\.1:(\d+)/")
IDENTIFIERS = ["QXT_occupancy_xz", "QXT_occupancy_yz", "QXT_profile_xy", "QXT_profile_z",
               "QXT_range", "QXT_total_charge", "QXT_charge_ratio", "QXT_chi2_density"]
SPILLS_PER_BURST = 12     # 10 physics spills: two refreshes at the default rate of 5

# The page is JavaScript in chromium: the sanitizer build would test the sanitizers' runtimes
# under the monitor's Python at several times the cost, and nothing of the page.
optimised_build_only = pytest.mark.skipif(
    bool(os.environ.get("QXT_SANITIZED")),
    reason="the page's browser tests run in the optimised build only (QXT_SANITIZED is set)")


def screenshot_folder():
    folder = Path(os.environ.get("QXT_BUILD_DIR", tempfile.gettempdir())) / "screenshots"
    folder.mkdir(parents=True, exist_ok=True)
    return folder


class LiveRun:
    """`qxt-monitor run -` fed line by line from the test."""

    def __init__(self, out, *options, serve=True, lines=None):
        self.out = out
        self.lines = iter(lines or spill_lines(2000, seed=11))
        command = [sys.executable, "-m", "qxt_monitor", "run", "-", "--out", str(out), "--no-png", *options]
        if serve:
            command += ["--serve", "0"]
        self.process = subprocess.Popen(command, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        stderr=subprocess.DEVNULL, text=True, env=monitor_environment())
        self.url = self._address() if serve else None

    def _address(self):
        for line in self.process.stdout:
            match = ADDRESS.search(line)
            if match:
                return f"http://127.0.0.1:{match.group(1)}/index.html"
        raise AssertionError("the monitor never said where it serves")

    def feed(self, count=SPILLS_PER_BURST):
        for _ in range(count):
            self.process.stdin.write(next(self.lines) + "\n")
        self.process.stdin.flush()

    def finish_input(self):
        """Ends the input; returns once the finished run is served on."""
        self.process.stdin.close()
        for line in self.process.stdout:
            if "still serving" in line:
                return
        raise AssertionError("the run did not go on serving")

    def status(self):
        return json.loads((self.out / "status.json").read_text())

    def stop(self):
        if self.process.poll() is None:
            self.process.kill()
        self.process.wait()
        for stream in (self.process.stdin, self.process.stdout):
            try:
                stream.close()
            except OSError:
                pass


class RunStarter:
    """Starts live runs in one folder and stops them all at the end."""

    def __init__(self, folder):
        self.folder = folder
        self.runs = []

    def __call__(self, *options, serve=True, lines=None):
        run = LiveRun(self.folder / f"out{len(self.runs)}", *options, serve=serve, lines=lines)
        self.runs.append(run)
        return run

    def stop_all(self):
        for run in self.runs:
            run.stop()


@pytest.fixture
def live_run(reducer_module, tmp_path):
    """Starts a run of the test's own: live_run(*options, serve=True, lines=None)."""
    starter = RunStarter(tmp_path)
    yield starter
    starter.stop_all()


@pytest.fixture(scope="module")
def module_runs(reducer_module, tmp_path_factory):
    """Starts a run that the tests of a module share (they must leave it as it is)."""
    starter = RunStarter(tmp_path_factory.mktemp("runs"))
    yield starter
    starter.stop_all()


class _QuietHandler(http.server.SimpleHTTPRequestHandler):
    def log_message(self, format, *args):  # pylint: disable=redefined-builtin
        pass


def serve_folder_elsewhere(folder):
    """A plain web server for a folder, as a shifter might serve the output of a remote run."""
    handler = functools.partial(_QuietHandler, directory=str(folder))
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


@pytest.fixture
def other_server():
    """other_server(folder): the address of the folder's page, served by a plain web server."""
    servers = []

    def start(folder):
        server = serve_folder_elsewhere(folder)
        servers.append(server)
        return f"http://127.0.0.1:{server.server_port}/index.html"
    yield start
    for server in servers:
        server.shutdown()
        server.server_close()


class SharedBrowser:
    """One chromium for the tests of a module; each test starts from a page of its own."""

    def __init__(self, width, height):
        reason = chromium_missing()
        if reason:
            pytest.skip(reason)
        self.size = (width, height)
        self.page = Browser(width, height)

    def for_a_test(self):
        """Yields the browser to one test; fails the test when the page threw meanwhile."""
        errors_before = len(self.page.page_errors())
        yield self.page
        errors = self.page.page_errors()[errors_before:]
        # What a test chose (the theme) is kept by the browser for the origin: the next test
        # of a shared server must not inherit it.
        self.page.evaluate("(() => { try { localStorage.clear(); } catch (error) { /* no storage here */ } })()")
        self.page.goto("about:blank")
        assert errors == [], "the page threw"

    def close(self):
        self.page.close()


@pytest.fixture(scope="module")
def full_hd_browser():
    shared = SharedBrowser(1920, 1080)
    yield shared
    shared.close()


@pytest.fixture
def browser(full_hd_browser):
    """A chromium page at 1920x1080."""
    yield from full_hd_browser.for_a_test()


@pytest.fixture(scope="module")
def finished_served_run(module_runs):
    """A finished run of 30 spills (with a broken line) that its command still serves."""
    run = module_runs()
    run.feed(14)
    run.process.stdin.write('{"daq_event_type": "physics_event", "recon_events": [\n')
    run.feed(16)
    run.finish_input()
    yield run
    run.process.send_signal(signal.SIGINT)
    assert run.process.wait(timeout=60) == 1, "Ctrl-C ends the serving; the exit status tells of the failed spill"


# The quality section of status.json as the checks against a reference publish it: the run view
# has two bad canvases, the window of the last spills a third one.
def quality_section():
    run_flags = {identifier: "good" for identifier in IDENTIFIERS}
    run_flags.update(QXT_charge_ratio="bad", QXT_profile_z="bad", QXT_range="warning")
    window_flags = dict(run_flags, QXT_total_charge="bad")
    checks = [{"identifier": identifier, "histogram": "h", "test": "chi2", "statistic": 90.0,
               "p_value": 1e-9 if flag == "bad" else 0.4, "flag": flag,
               "reason": "shape differs from the reference" if flag == "bad" else "", "view": view}
              for view, flags in (("run", run_flags), ("window", window_flags))
              for identifier, flag in flags.items()]
    return {"overall": "bad", "checks": checks, "canvas_flags": {"run": run_flags, "window": window_flags}}


@pytest.fixture(scope="module")
def flagged_original(finished_served_run, tmp_path_factory):
    """The finished run's folder with the quality section, a window and a reference's figures."""
    folder = tmp_path_factory.mktemp("flagged") / "flagged"
    shutil.copytree(finished_served_run.out, folder)
    status = json.loads((folder / "status.json").read_text())
    (folder / "window").mkdir()
    for identifier in IDENTIFIERS:
        shutil.copy(folder / f"{identifier}.json", folder / "window" / f"{identifier}.json")
    status.update(
        quality=quality_section(),
        window={"spills": 20, "first_spill": 11, "last_spill": 30,
                "canvases": [{"identifier": i, "file": f"window/{i}.json"} for i in IDENTIFIERS]},
        summary_figures={"reference": {"match_efficiency": {"value": 0.3, "low": 0.28, "high": 0.32},
                                       "mother_fraction": {"value": 0.8, "low": 0.78, "high": 0.82}}})
    (folder / "status.json").write_text(json.dumps(status))
    return folder


@pytest.fixture
def flagged_folder(flagged_original, tmp_path):
    """A copy of the flagged folder of the test's own, to change as it likes."""
    folder = tmp_path / "flagged"
    shutil.copytree(flagged_original, folder)
    return folder


@pytest.fixture(scope="module")
def faulty_served_run(module_runs, quality_reference, tmp_path_factory):
    """A finished run whose planes 20-23 die at spill 30, checked against the clean reference,
    served on by its own command."""
    spills = generated_spills(tmp_path_factory.mktemp("faulty"), "faulty", QUALITY_RUN_SPILLS, 7,
                              "from:30", "dead-planes:20-23")
    run = module_runs("--reference", quality_reference, lines=spills.read_text().splitlines())
    run.feed(QUALITY_RUN_SPILLS)
    run.finish_input()
    return run


def status_of(browser_page):
    """status.json as the page's server gives it now."""
    return browser_page.evaluate("fetch('status.json?t=' + Date.now()).then(r => r.json())")


def draw_published(browser_page, run, after):
    """Waits for the run to publish a version after `after`, has the page draw it; returns it."""
    version = browser_page.wait_until("fetch('status.json?t=' + Date.now()).then(r => r.json()).then(s => s.version)",
                                      lambda v: v is not None and v > after)
    browser_page.evaluate("qxtMonitor.pollNow()")
    browser_page.wait_until("Number(document.body.dataset.drawnVersion || -1)", lambda v: v >= version)
    return version
