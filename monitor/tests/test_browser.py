"""The page in headless chromium, served by `qxt-monitor run --serve` after a finished run."""

import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
from pathlib import Path

import pytest

from conftest import monitor_environment, node_tools_missing, spill_lines
from qxt_monitor.toolenv import tool_environment

SERVING = re.compile(r"still serving at http://127\.0\.0\.1:(\d+)/")
CANVASES = 8


def chromium():
    path = os.environ.get("QXT_CHROMIUM") or shutil.which("chromium") or shutil.which("chromium-browser")
    if not path:
        pytest.skip("chromium is not installed (set QXT_CHROMIUM)")
    if node_tools_missing():
        pytest.skip(node_tools_missing())
    return path


def chromium_command(browser, profile, *extra):
    command = [browser, "--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
               "--disable-background-networking", "--disable-component-update", "--disable-sync",
               f"--user-data-dir={profile}", "--hide-scrollbars", "--virtual-time-budget=10000", *extra]
    if os.geteuid() == 0:
        command.append("--no-sandbox")   # chromium refuses to run as root with its sandbox
    return command


@pytest.fixture
def served_run(reducer_module, tmp_path):
    """A finished 30-spill run still served by the command; yields the page address."""
    spills = tmp_path / "run.jsonl"
    spills.write_text("\n".join(spill_lines(30)) + "\n")
    process = subprocess.Popen(
        [sys.executable, "-m", "qxt_monitor", "run", str(spills), "--out", str(tmp_path / "out"),
         "--no-png", "--serve", "0"],
        stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, env=monitor_environment())
    try:
        port = None
        for line in process.stdout:
            match = SERVING.search(line)
            if match:
                port = match.group(1)
                break
        assert port, f"the command never served the finished run: {process.stderr.read()}"
        yield f"http://127.0.0.1:{port}/index.html"
        process.send_signal(signal.SIGINT)
        assert process.wait(timeout=60) == 0, "Ctrl-C after a clean run ends it cleanly"
    finally:
        if process.poll() is None:
            process.kill()
            process.wait()


def canvas_blocks(dom):
    """The markup of each canvas element, keyed by identifier."""
    parts = re.split(r'<div id="canvas-', dom)[1:]
    return {part.split('"', 1)[0]: part for part in parts}


def test_page_draws_all_canvases_and_the_trend(served_run):
    browser = chromium()
    with tempfile.TemporaryDirectory() as profile:
        dom = subprocess.run(chromium_command(browser, profile, "--dump-dom", served_run),
                             capture_output=True, text=True, timeout=120, check=False,
                             env=tool_environment()).stdout
    assert f'data-drawn-canvases="{CANVASES}"' in dom, dom[:2000]
    blocks = canvas_blocks(dom)
    assert len(blocks) == CANVASES
    for identifier, block in blocks.items():
        assert "data-drawn-version" in block.split(">", 1)[0], identifier
        assert "<svg" in block, f"{identifier} has no JSROOT drawing"
    assert "state: <b id=\"state\" class=\"finished\">finished</b>" in dom
    assert 'id="message"></div>' in dom, "the page reported an update failure"
    trend = dom.split('id="trend"', 1)[1]
    assert "<svg" in trend.split("</section>", 1)[0], "the trend graph is not drawn"


def test_page_screenshot_is_kept(served_run):
    browser = chromium()
    shots = Path(os.environ.get("QXT_BUILD_DIR", tempfile.gettempdir())) / "screenshots"
    shots.mkdir(parents=True, exist_ok=True)
    target = shots / "monitor-page.png"
    target.unlink(missing_ok=True)
    with tempfile.TemporaryDirectory() as profile:
        subprocess.run(chromium_command(browser, profile, "--window-size=1400,2700",
                                        f"--screenshot={target}", served_run),
                       capture_output=True, timeout=120, check=False, env=tool_environment())
    assert target.read_bytes().startswith(b"\x89PNG")
