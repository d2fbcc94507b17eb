"""The page in a real headless chromium, driven through the DevTools protocol, at 1920x1080:
what survives a refresh, the banners of a paused and of a killed run, flags and reasons of a
published quality section, downloads, and a run's end told plainly (page_runs.py has the runs)."""

import json
import re
import shutil
import signal
import struct
import time

import pytest

from monitor_runs import QUALITY_RUN_SPILLS, generated_spills, wait_until
from page_runs import IDENTIFIERS, optimised_build_only, screenshot_folder

pytestmark = optimised_build_only

SCREEN = (1920, 1080)
BAD_RED = "rgb(178, 24, 43)"
GOOD_BLUE = "rgb(31, 120, 180)"


def drawn_version(browser):
    return browser.evaluate("Number(document.body.dataset.drawnVersion || -1)")


def wait_for_new_drawing(browser, after):
    return browser.wait_until("Number(document.body.dataset.drawnVersion || -1)", lambda v: v > after)


def liveness(browser):
    return browser.evaluate("document.getElementById('header').dataset.liveness || ''")


FRAME_STATE = """(() => {
  const range = qxtMonitor.painter('QXT_range'), charge = qxtMonitor.painter('QXT_total_charge');
  const frame = range.getFramePainter();
  let boxes = 0;
  range.forEachPainterInPad(p => { if (p.getObject()?._typename === 'TPaveStats' && p.Enabled !== false) boxes++; });
  return { zoom: [frame.zoom_xmin, frame.zoom_xmax], logy: charge.getRootPad(true).fLogy,
           entries: range.getMainPainter().getHisto().fEntries, boxes };
})()"""

FRAME_BOX = """(() => {
  const box = qxtMonitor.painter('QXT_range').getFramePainter().getFrameSvg().node().getBoundingClientRect();
  return [box.x, box.y, box.width, box.height];
})()"""


def test_zoom_log_scale_and_entries_boxes_survive_two_refreshes(browser, live_run):
    run = live_run()
    run.feed()
    browser.goto(run.url)
    version = wait_for_new_drawing(browser, -1)

    # What a shifter does: drag over the range axis, switch the charge to log scale (as the
    # context menu does), open the entries boxes.
    x, y, width, height = browser.evaluate(FRAME_BOX)
    browser.drag((x + 0.2 * width, y + 0.5 * height), (x + 0.5 * width, y + 0.5 * height))
    browser.evaluate("qxtMonitor.painter('QXT_total_charge').getFramePainter().changeAxisLog('y', 1)")
    browser.click("#figure-QXT_range button.entries")
    browser.wait_until(FRAME_STATE, lambda state: state["boxes"] == 2)
    chosen = browser.evaluate(FRAME_STATE)
    assert chosen["zoom"][0] < chosen["zoom"][1], "the drag zoomed in"

    for _ in range(2):
        run.feed()
        version = wait_for_new_drawing(browser, version)
        after = browser.evaluate(FRAME_STATE)
        assert after["entries"] > chosen["entries"], "the canvas was redrawn with new contents"
        assert after["zoom"] == pytest.approx(chosen["zoom"])
        assert after["logy"] == 1
        assert after["boxes"] == 2
        chosen["entries"] = after["entries"]


CANVAS_BOXES = """[...document.querySelectorAll('main figure')].map(figure => {
  const box = figure.getBoundingClientRect();
  return { id: figure.id, left: box.left, top: box.top, right: box.right, bottom: box.bottom,
           drawn: !!figure.querySelector('.canvas svg') };
})"""

# For every canvas with more than one histogram: the frame's top against each histogram's tallest bin.
FRAMES_AND_TALLEST = """Object.fromEntries([...qxtMonitor.page.panels.keys()].map(id => {
  const painter = qxtMonitor.painter(id), tallest = [];
  painter.forEachPainterInPad(p => {
    const h = p.getObject();
    if (h?._typename?.startsWith('TH1')) tallest.push(Math.max(...h.fArray.slice(1, -1)));
  }, 'objects');
  return [id, { top: painter.getFramePainter().scale_ymax, tallest }];
}))"""


def test_the_whole_run_fits_one_full_hd_screen(browser, finished_served_run):
    browser.goto(finished_served_run.url)
    browser.wait_for("document.body.dataset.drawnCanvases === '8'")
    boxes = browser.evaluate(CANVAS_BOXES)
    assert [box["id"] for box in boxes] == [f"figure-{identifier}" for identifier in IDENTIFIERS]
    for box in boxes:
        assert box["drawn"], box["id"]
        assert 0 <= box["left"] < box["right"] <= SCREEN[0] and 0 <= box["top"] < box["bottom"] <= SCREEN[1], box
    rows = sorted({round(box["top"]) for box in boxes})
    assert len(rows) == 2, "a 4x2 grid"
    assert browser.evaluate("document.querySelectorAll('#trend-match svg, #trend-mother svg').length") >= 2

    header = browser.evaluate("document.getElementById('header').innerText")
    assert "finished" in header and "failed 1" in header, header
    assert browser.evaluate("document.getElementById('header').dataset.liveness") == "ended"
    browser.click("#failures summary")
    failures = browser.evaluate("document.getElementById('failure-list').innerText")
    assert failures.startswith("line 15:") and "Failed to parse" in failures, failures
    browser.screenshot(screenshot_folder() / "monitor-page.png")


def test_frames_hold_every_histogram_and_out_of_range_entries_are_named(browser, finished_served_run):
    browser.goto(finished_served_run.url)
    browser.wait_for("document.body.dataset.drawnCanvases === '8'")
    frames = browser.evaluate(FRAMES_AND_TALLEST)
    overlaid = {identifier: frame for identifier, frame in frames.items() if len(frame["tallest"]) > 1}
    assert set(overlaid) == {"QXT_range", "QXT_total_charge", "QXT_charge_ratio"}
    for identifier, frame in overlaid.items():
        assert frame["top"] >= max(frame["tallest"]), identifier
    # The generated charge ratios run past the axis's end at 2: a few per cent of the entries.
    note = browser.evaluate("document.querySelector('#figure-QXT_charge_ratio .range-note').title")
    assert re.search(r"MAPMT \d+ above \(\d+\.\d%\)", note), note
    assert "not drawn" in browser.evaluate("document.querySelector('#canvas-QXT_charge_ratio svg').textContent")


def test_a_click_opens_one_canvas_large_and_escape_returns(browser, finished_served_run):
    browser.goto(finished_served_run.url)
    browser.wait_for("document.body.dataset.drawnCanvases === '8'")
    grid_box = browser.evaluate("document.getElementById('figure-QXT_range').getBoundingClientRect().toJSON()")
    browser.click("#figure-QXT_range figcaption .open")
    large = browser.evaluate("document.getElementById('figure-QXT_range').getBoundingClientRect().toJSON()")
    assert large["width"] > 0.9 * SCREEN[0] and large["height"] > 0.8 * SCREEN[1]
    assert browser.evaluate("document.querySelector('#canvas-QXT_range svg').getBoundingClientRect().width") > 0.9 * SCREEN[0]
    browser.press("Escape")
    back = browser.evaluate("document.getElementById('figure-QXT_range').getBoundingClientRect().toJSON()")
    assert back == pytest.approx(grid_box)


def test_the_trend_axis_is_fitted_to_the_figures(browser, finished_served_run):
    browser.goto(finished_served_run.url)
    browser.wait_for("document.body.dataset.drawnCanvases === '8'")
    ranges = browser.evaluate("""['trend-match', 'trend-mother'].map(id => {
      const frame = JSROOT.getElementCanvPainter(document.getElementById(id)).getFramePainter();
      return [frame.scale_ymin, frame.scale_ymax];
    })""")
    for low, high in ranges:
        assert 0 < high - low < 0.5, "not the whole 0 to 1"


def test_stale_banner_while_the_input_pauses_and_gone_when_spills_come_again(browser, live_run):
    run = live_run("--stale-after", "2")
    run.feed()
    browser.goto(run.url)
    wait_for_new_drawing(browser, -1)
    banner = browser.wait_until("document.getElementById('liveness').textContent", lambda t: t.startswith("no spill for"))
    assert "warns after 2 s" in banner
    assert liveness(browser) == "stale"
    assert "stale" in browser.evaluate("document.getElementById('header').className")
    browser.screenshot(screenshot_folder() / "monitor-page-stale.png")
    # A waiting run is alive: its heartbeat goes on beyond three periods of 2 s.
    first_beat = run.status()["updated_at"]
    time.sleep(3 * 2 + 1)
    assert liveness(browser) == "stale"
    assert run.status()["updated_at"] > first_beat and run.status()["state"] == "running"
    # Spills come again, one every half second: with --stale-after 2, a single spill can be more
    # than 2 s old by the time a heartbeat and a poll of the page have passed.
    deadline = time.monotonic() + 30
    while liveness(browser) != "live":
        assert time.monotonic() < deadline, "the banner stayed"
        run.feed(1)
        time.sleep(0.5)


@pytest.mark.parametrize("served_by", ["itself", "another server"])
def test_a_killed_run_turns_not_responding(browser, live_run, other_server, served_by):
    run = live_run(serve=served_by == "itself")
    url = run.url or other_server(run.out)
    run.feed()
    # Another server serves the folder from the start: the page is there once the run has begun.
    wait_until(lambda: (run.out / "status.json").is_file(), "the run's first status")
    browser.goto(url)
    wait_for_new_drawing(browser, -1)
    assert liveness(browser) == "live"
    run.process.send_signal(signal.SIGKILL)
    run.process.wait()
    assert run.status()["state"] == "running", "a SIGKILL leaves the state as it was"
    browser.wait_until("document.getElementById('header').dataset.liveness", lambda kind: kind == "dead", timeout=20)
    assert browser.evaluate("document.getElementById('liveness').textContent").startswith("not responding")
    assert browser.evaluate("document.getElementById('state').textContent") == "last said: running"
    assert BAD_RED == browser.evaluate("getComputedStyle(document.getElementById('header')).backgroundColor")
    browser.screenshot(screenshot_folder() / f"monitor-page-not-responding-{served_by.replace(' ', '-')}.png")


def test_a_faulty_run_against_its_reference_shows_its_bad_canvases_framed_red(browser, live_run, quality_reference,
                                                                             tmp_path):
    spills = generated_spills(tmp_path, "faulty", QUALITY_RUN_SPILLS, 7, "dead-planes:20-23")
    run = live_run("--reference", quality_reference, lines=spills.read_text().splitlines())
    run.feed(QUALITY_RUN_SPILLS)
    run.finish_input()
    bad = {i for i, flag in run.status()["quality"]["canvas_flags"]["run"].items() if flag == "bad"}
    assert bad == {"QXT_occupancy_xz", "QXT_occupancy_yz", "QXT_profile_z"}, "what the checks found"

    browser.goto(run.url)
    browser.wait_for("document.body.dataset.drawnCanvases === '8'")
    borders = browser.evaluate(BORDERS)
    assert {i for i, colour in borders.items() if colour == BAD_RED} == bad
    assert {colour for i, colour in borders.items() if i not in bad} == {GOOD_BLUE}
    assert browser.evaluate("document.getElementById('overall-flag').textContent") == "bad"
    reason = browser.evaluate("document.querySelector('#figure-QXT_profile_z .flag-badge').title")
    assert "run bad: depth_profile chi2 p=" in reason, reason
    # The reference overlay is drawn, inside the frame like the run's own histogram.
    assert "reference" in browser.evaluate("document.querySelector('#canvas-QXT_profile_z svg').textContent")
    frames = browser.evaluate(FRAMES_AND_TALLEST)
    assert len(frames["QXT_profile_z"]["tallest"]) == 2
    assert frames["QXT_profile_z"]["top"] >= max(frames["QXT_profile_z"]["tallest"])

    shots = screenshot_folder()
    browser.screenshot(shots / "monitor-page-faulty.png")
    browser.click("#figure-QXT_profile_z figcaption .open")
    browser.screenshot(shots / "flagged-canvas.png")


BORDERS = """Object.fromEntries([...document.querySelectorAll('main figure')].map(figure =>
  [figure.id.replace('figure-', ''), getComputedStyle(figure).borderTopColor]))"""


def test_flags_reasons_and_the_window_view_of_a_published_quality_section(browser, flagged_folder, other_server):
    browser.goto(other_server(flagged_folder))
    browser.wait_for("document.body.dataset.drawnCanvases === '8'")
    # Each canvas shows the worst of its two views: the total charge is bad in the window only.
    borders = browser.evaluate(BORDERS)
    assert {i for i, colour in borders.items() if colour == BAD_RED} == {"QXT_charge_ratio", "QXT_profile_z",
                                                                          "QXT_total_charge"}
    assert browser.evaluate("document.querySelector('#figure-QXT_total_charge .flag-badge').textContent") == \
        "bad · window"
    assert browser.evaluate("document.getElementById('overall-flag').textContent") == "bad"
    reason = browser.evaluate("document.querySelector('#figure-QXT_charge_ratio .flag-badge').title")
    assert "shape differs from the reference" in reason and "p=1e-9" in reason
    browser.click("#figure-QXT_charge_ratio figcaption .open")
    assert "shape differs from the reference" in browser.evaluate(
        "document.querySelector('#figure-QXT_charge_ratio .reasons').textContent")
    browser.press("Escape")

    # The reference run's figures are drawn as lines in the trend.
    lines = browser.evaluate("JSROOT.getElementCanvPainter(document.getElementById('trend-match'))"
                             ".getRootPad().fPrimitives.arr[0].fGraphs.arr.filter(g => g.fLineStyle !== 1).length")
    assert lines == 3, "the reference value and its interval"

    browser.click("input[name=view][value=window]")
    browser.wait_for("document.body.dataset.drawnView === 'window'")
    borders = browser.evaluate(BORDERS)
    assert {i for i, colour in borders.items() if colour == BAD_RED} == {"QXT_charge_ratio", "QXT_profile_z",
                                                                          "QXT_total_charge"}
    assert "window: spills 11–30" in browser.evaluate("document.getElementById('view-switch').innerText")


def wait_for_file(path, timeout=30):
    deadline = time.monotonic() + timeout
    while not (path.is_file() and path.stat().st_size):
        assert time.monotonic() < deadline, f"{path.name} was never downloaded"
        time.sleep(0.1)
    return path.read_bytes()


def test_each_canvas_downloads_as_json_png_and_svg(browser, finished_served_run, tmp_path):
    downloads = tmp_path / "downloads"
    downloads.mkdir()
    browser.download_to(downloads)
    browser.goto(finished_served_run.url)
    browser.wait_for("document.body.dataset.drawnCanvases === '8'")
    for kind in ("JSON", "PNG", "SVG"):
        browser.click("#figure-QXT_range figcaption details.save summary")
        browser.click(f"#figure-QXT_range figcaption a:nth-of-type({('JSON', 'PNG', 'SVG').index(kind) + 1})")
    assert wait_for_file(downloads / "QXT_range.json") == (finished_served_run.out / "QXT_range.json").read_bytes()
    png = wait_for_file(downloads / "QXT_range.png")
    assert png.startswith(b"\x89PNG")
    svg = wait_for_file(downloads / "QXT_range.svg").decode()
    assert svg.lstrip().startswith("<svg") and "Match eff." in svg
    # The size of the published pictures (the canvas's own), whatever the size on the screen.
    canvas = json.loads((finished_served_run.out / "QXT_range.json").read_text())
    assert struct.unpack(">II", png[16:24]) == (canvas["fCw"], canvas["fCh"])
    assert re.search(rf'<svg[^>]*width="{canvas["fCw"]}"[^>]*height="{canvas["fCh"]}"', svg)


def test_opened_as_a_file_the_page_says_to_use_serve(browser, finished_served_run):
    browser.goto((finished_served_run.out / "index.html").as_uri())
    notice = browser.evaluate("getComputedStyle(document.getElementById('notice')).display !== 'none' && "
                              "document.getElementById('notice').innerText")
    assert notice and "--serve" in notice
    assert browser.evaluate("getComputedStyle(document.getElementById('canvases')).display") == "none"


ENDED = [("finished", None, "finished"),
         ("interrupted", None, "interrupted"),
         ("terminated", None, "terminated"),
         ("failed", "cannot write status.json: No space left on device",
          "failed: cannot write status.json: No space left on device")]


def test_an_ended_run_shows_its_state_plainly_however_old_its_heartbeat(browser, finished_served_run,
                                                                         other_server, tmp_path):
    folder = tmp_path / "ended"
    shutil.copytree(finished_served_run.out, folder)
    status = json.loads((folder / "status.json").read_text())
    browser.goto(other_server(folder))
    browser.wait_for("document.body.dataset.drawnCanvases === '8'")
    for state, error, shown in ENDED:
        status.update(state=state, updated_at="2026-01-01T00:00:00.000Z")
        status.pop("error", None)
        if error:
            status["error"] = error
        (folder / "status.tmp").write_text(json.dumps(status))
        (folder / "status.tmp").replace(folder / "status.json")
        browser.wait_until("document.getElementById('state').textContent", lambda text, s=shown: text == s)
        assert browser.evaluate("document.getElementById('state').className") == f"badge {state}"
        assert liveness(browser) == "ended"
        assert browser.evaluate("document.getElementById('header').className") == ""
