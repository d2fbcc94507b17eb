"""The registry's pages in chromium: the run list, a run's page with its sign-off, the history.

The registry holds real runs: a reference certified good, clean runs and runs with dead
planes checked against it by `--reference latest-good`, and enough further recordings
(copies of one of them under other run numbers) for the list to have pages.
"""

import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
from pathlib import Path

import pytest

from monitor_runs import monitor_environment, run_monitor, served_registry
from page_browser import Browser, chromium_missing
from qxt_monitor.quality.settings import CheckSettings
from qxt_monitor.registry import Recording, open_registry
from qxt_monitor.registry.inputs import InputIdentity
from qxt_monitor.run.reducer import DEFAULT_DATACARDS

pytestmark = pytest.mark.skipif(chromium_missing() is not None, reason=str(chromium_missing()))

CLEAN_RUNS = (2001, 2002, 2003, 2005, 2006)
FAULTY_RUNS = (2004, 2007)
COPIES = 230
DEAD_PLANE_CANVASES = {"QXT_occupancy_xz", "QXT_occupancy_yz", "QXT_profile_z"}


def screenshot_folder():
    folder = Path(os.environ.get("QXT_BUILD_DIR", tempfile.gettempdir())) / "screenshots"
    folder.mkdir(parents=True, exist_ok=True)
    return folder


def monitored(folder, registry, run_number, seed, *faults, reference=True):
    fault_args = [arg for fault in faults for arg in ("--fault", fault)]
    generated = run_monitor("generate", 60, "--seed", seed, "--events-per-spill", 30, "--run-number", run_number,
                            *fault_args)
    spills = folder / f"{run_number}.jsonl"
    spills.write_bytes(generated.stdout)
    extra = ["--reference", "latest-good"] if reference else []
    result = run_monitor("run", spills, "--out", folder / str(run_number), "--no-png", "--window", 20,
                         "--registry", registry, *extra)
    assert result.returncode in (0, 4), result.stderr.decode()


def renumbered_copies(registry, template, first_run, count):
    """Recordings of one output folder under further run numbers (its status.json says which)."""
    scratch = template.parent / "copy"
    with open_registry(registry, writable=True) as writable:
        for index in range(count):
            shutil.rmtree(scratch, ignore_errors=True)
            shutil.copytree(template, scratch, ignore=shutil.ignore_patterns("*.html", "*.js", "jsroot"))
            status = json.loads((scratch / "status.json").read_text())
            status["run_number"] = first_run + index
            (scratch / "status.json").write_text(json.dumps(status))
            writable.record(Recording(scratch, "finished", InputIdentity("copy", f"{index:064x}", 1),
                                      dict(DEFAULT_DATACARDS), CheckSettings().values, 20))


@pytest.fixture(scope="module")
def registry(reducer_module, tmp_path_factory):
    folder = tmp_path_factory.mktemp("registry-pages")
    registry = folder / "registry"
    monitored(folder, registry, 2000, 101, reference=False)
    assert run_monitor("runs", "certify", "2000", "--as", "good", "--by", "shift leader", "--comment",
                       "reference of the period", "--registry", registry).returncode == 0
    for number, seed in zip(CLEAN_RUNS, (102, 103, 104, 105, 106)):
        monitored(folder, registry, number, seed)
    for number, seed in zip(FAULTY_RUNS, (107, 108)):
        monitored(folder, registry, number, seed, "from:25", "dead-planes:20-23")
    for number in CLEAN_RUNS[:3]:
        run_monitor("runs", "certify", str(number), "--as", "good", "--registry", registry)
    run_monitor("runs", "certify", "2004", "--as", "bad", "--by", "expert", "--comment", "planes 20-23 dead",
                "--registry", registry)
    renumbered_copies(registry, folder / "2001", 3000, COPIES)
    return registry


@pytest.fixture(scope="module")
def served(registry):
    """`qxt-monitor registry serve` on a free port: (the pages' address, the one with the key)."""
    with served_registry(registry) as addresses:
        yield addresses


@pytest.fixture(scope="module")
def browser():
    browser = Browser(1920, 1080)
    yield browser
    assert browser.page_errors() == []
    browser.close()


def loaded(browser, url):
    """Opens a page and waits until it says it has loaded (body[data-loaded])."""
    browser.goto(url)
    browser.wait_for("document.body.dataset.loaded", timeout=60)


def rows(browser):
    return browser.evaluate("[...document.querySelectorAll('#runs tbody tr')].map(r => "
                            "[...r.cells].map(c => c.textContent.trim()))")


def test_the_run_list_pages_sorts_and_filters(browser, served):
    url, _ = served
    total = 1 + len(CLEAN_RUNS) + len(FAULTY_RUNS) + COPIES
    loaded(browser, url)
    assert browser.evaluate("document.getElementById('total').textContent") == str(total)
    listed = rows(browser)
    assert len(listed) == 100 and listed[0][0] == str(3000 + COPIES - 1), "newest first, 100 a page"
    browser.click("#pager button[data-page=last]")
    browser.wait_until("document.getElementById('page').textContent", lambda page: page == "3")
    assert rows(browser)[-1][0] == "2000"
    browser.click("th button[data-sort=run]")
    browser.wait_until("document.querySelector('#runs tbody tr').cells[0].textContent", lambda run: run == "2000")
    assert "sort=run&direction=ascending" in browser.evaluate("location.search"), "a reload shows the same"
    flags = {row[0]: row[6] for row in rows(browser)[:8]}
    assert {run for run, flag in flags.items() if flag == "bad"} == {str(n) for n in FAULTY_RUNS}
    browser.screenshot(screenshot_folder() / "registry-run-list.png")
    browser.evaluate("(document.querySelector('select[name=flag]').value = 'bad', "
                     "document.querySelector('#filters button').click(), true)")
    flagged = browser.wait_until("[...document.querySelectorAll('#runs tbody tr')].map(r => r.cells[0].textContent)",
                                 lambda runs: runs == [str(n) for n in FAULTY_RUNS])
    assert flagged
    browser.evaluate("(document.querySelector('select[name=flag]').value = '', "
                     "document.querySelector('select[name=certification]').value = 'good', "
                     "document.querySelector('#filters button').click(), true)")
    browser.wait_until("document.getElementById('total').textContent", lambda text: text == "4")


def test_a_runs_page_draws_its_canvases_in_their_flags(browser, served):
    url, _ = served
    loaded(browser, f"{url}run.html?run=2004")
    browser.wait_for("document.body.dataset.drawn === 'run' && "
                     "document.querySelectorAll('#canvases .canvas svg').length >= 8", timeout=90)
    flags = browser.evaluate("Object.fromEntries([...document.querySelectorAll('#canvases figure')]"
                             ".map(f => [f.id.replace('figure-', ''), f.dataset.flag]))")
    assert {canvas for canvas, flag in flags.items() if flag == "bad"} == DEAD_PLANE_CANVASES
    assert browser.evaluate("document.getElementById('certification').textContent") == "bad"
    assert "latest-good" not in browser.evaluate("document.getElementById('reference').textContent")
    assert browser.evaluate("document.querySelector('#reference a').textContent") == "2000/v1"
    losses = browser.evaluate("document.getElementById('losses').textContent")
    assert "lost" in losses and "QXT_profile_z" in losses
    assert "planes 20-23 dead" in browser.evaluate("document.getElementById('history').textContent")
    browser.click("#window-choice")
    browser.wait_for("document.body.dataset.drawn === 'window'", timeout=90)
    browser.click("input[name=view][value=run]")
    browser.wait_for("document.body.dataset.drawn === 'run'", timeout=90)
    browser.screenshot(screenshot_folder() / "registry-run-page.png")


def sign_off(browser, status, comment, name="night shift"):
    browser.evaluate(f"(document.querySelector('input[name=status][value={status}]').click(), "
                     f"document.getElementById('by').value = {json.dumps(name)}, "
                     f"document.getElementById('comment').value = {json.dumps(comment)}, "
                     "document.getElementById('sign-off-result').textContent = '', true)")
    browser.click("#sign")
    return browser.wait_until("document.getElementById('sign-off-result').textContent", lambda text: text, timeout=30)


def test_the_sign_off_form_writes_the_audit_history(browser, served, registry):
    url, signing = served
    loaded(browser, f"{url}run.html?run=2005")
    refused = sign_off(browser, "good", "")
    assert "key" in refused, "a page opened without the key cannot sign off"
    loaded(browser, signing)
    loaded(browser, f"{url}run.html?run=2005")     # the key is kept for the tab
    assert sign_off(browser, "good", "").startswith("signed off: open → good by night shift")
    browser.wait_for("document.getElementById('certification').textContent === 'good'")
    refused = sign_off(browser, "bad", "")
    assert "a change needs a comment" in refused
    assert sign_off(browser, "bad", "hot bar seen late").startswith("signed off: good → bad")
    browser.wait_for("document.getElementById('history').textContent.includes('hot bar seen late')")
    with open_registry(registry) as reader:
        history = reader.history(2005)[1]
    assert [(c.previous_status, c.status, c.signed_by, c.comment) for c in history] == [
        ("open", "good", "night shift", ""), ("good", "bad", "night shift", "hot bar seen late")]
    assert browser.evaluate("document.getElementById('spills').value") == "1-59"
    browser.screenshot(screenshot_folder() / "registry-sign-off.png")


def test_the_history_shows_figures_flags_and_sign_offs_over_runs(browser, served):
    url, _ = served
    loaded(browser, f"{url}history.html?first=2000&last=2999")
    assert browser.evaluate("document.getElementById('shown-count').textContent") == str(
        1 + len(CLEAN_RUNS) + len(FAULTY_RUNS))
    for plot in ("plot-match", "plot-mother"):
        assert browser.evaluate(f"document.querySelectorAll('#{plot} svg').length") > 0
    cell = int(browser.evaluate("document.getElementById('flag-grid').dataset.cellWidth"))
    assert browser.evaluate("document.getElementById('flag-grid').width") == 150 + cell * (
        1 + len(CLEAN_RUNS) + len(FAULTY_RUNS))
    # The grid's cell of a faulty run's depth profile is red, a clean run's grey: against a
    # 60-spill reference (12 spill blocks, too few to measure its spread) its global tests
    # stay unknown, and only the per-cell test, good, decides.
    colours = browser.evaluate(f"""(() => {{
        const grid = document.getElementById('flag-grid').getContext('2d');
        const cell = (column, row) => Array.from(grid.getImageData(150 + column * {cell} + 1, row * 14 + 7, 1, 1)
                                                     .data.slice(0, 3));
        return {{faulty: cell(4, 5), clean: cell(1, 5)}};
    }})()""")
    assert colours == {"faulty": [0xd7, 0x19, 0x1c], "clean": [0x9a, 0x9a, 0x9a]}
    sign_offs = browser.evaluate("document.getElementById('sign-offs').textContent")
    assert "planes 20-23 dead" in sign_offs and "reference of the period" in sign_offs
    browser.screenshot(screenshot_folder() / "registry-history.png")


def test_the_live_page_links_to_the_earlier_versions_and_the_reference(browser, served, registry, tmp_path):
    url, _ = served
    spills = tmp_path / "again.jsonl"
    spills.write_bytes(run_monitor("generate", 30, "--seed", 102, "--events-per-spill", 30, "--run-number",
                                   2001).stdout)
    monitor = subprocess.Popen([sys.executable, "-m", "qxt_monitor", "run", str(spills), "--out", str(tmp_path / "out"),
                                "--no-png", "--serve", "0", "--registry", str(registry), "--registry-url", url,
                                "--reference", "run:2000"], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                               text=True, env=monitor_environment())
    try:
        page = re.search(r"at (http://\S+)", monitor.stdout.readline()).group(1)
        browser.goto(page)
        browser.wait_for("!document.getElementById('registry-links').hidden", timeout=60)
        links = browser.evaluate("[...document.querySelectorAll('#registry-links a')].map(a => [a.textContent, a.href])")
        assert links == [["v1", f"{url}run.html?run=2001&version=1"],
                         ["2000/v1", f"{url}run.html?run=2000&version=1"]]
        browser.screenshot(screenshot_folder() / "monitor-page-registry-links.png", "header")
    finally:
        monitor.send_signal(signal.SIGINT)
        monitor.communicate(timeout=60)
