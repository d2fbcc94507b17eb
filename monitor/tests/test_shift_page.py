"""The page as a shifter reads it, in headless chromium at a full-HD and a laptop screen:
honest frames at every refresh of a live run checked against a reference.
"""

import pytest

from conftest import QUALITY_RUN_SPILLS, generated_spills
from page_browser import Browser, chromium_missing
from test_browser import live_run  # noqa: F401  pylint: disable=unused-import

SCREENS = {"1920x1080": (1920, 1080), "1366x768": (1366, 768)}
LINES_PER_REFRESH = 6      # 5 physics spills and, every other time, a burst's framing record


@pytest.fixture(params=list(SCREENS), ids=list(SCREENS))
def screen_browser(request):
    reason = chromium_missing()
    if reason:
        pytest.skip(reason)
    page = Browser(*SCREENS[request.param])
    try:
        yield page
        assert page.page_errors() == [], "the page threw"
    finally:
        page.close()


def draw_published(browser, run, after):
    """Waits for the run to publish a version after `after`, has the page draw it; returns it."""
    version = browser.wait_until(f"fetch('status.json?t=' + Date.now()).then(r => r.json()).then(s => s.version)",
                                 lambda v: v is not None and v > after)
    browser.evaluate("qxtMonitor.pollNow()")
    browser.wait_until("Number(document.body.dataset.drawnVersion || -1)", lambda v: v >= version)
    return version


# Every 1-D frame of the page: the top of its y axis, the tallest in-range bin of each histogram
# drawn in it, and whether the shifter zoomed its y axis.
ONE_D_FRAMES = """Object.fromEntries([...qxtMonitor.page.panels.keys()].flatMap(id => {
  const frames = [];
  qxtMonitor.painter(id).forEachPainterInPad(pad => {
    const frame = pad.getFramePainter(), tallest = [];
    pad.forEachPainterInPad(p => {
      const h = p.getObject();
      if (h?._typename?.startsWith('TH1')) tallest.push(Math.max(...h.fArray.slice(1, -1)));
    }, 'objects');
    if (frame && tallest.length)
      frames.push([id, { top: frame.scale_ymax, tallest: Math.max(...tallest), zoomed: !!frame.zoomChangedInteractive('y') }]);
  }, 'pads');
  return frames;
}))"""


def test_every_frame_fits_its_tallest_bin_at_every_refresh(screen_browser, live_run, quality_reference,
                                                            tmp_path):
    # Planes 20-23 die at spill 20: the depth profile's tallest bin moves from whichever of the
    # run and its scaled reference fluctuates higher to the run's own for good, and the charge
    # and range histograms trade places with their references by chance throughout.
    spills = generated_spills(tmp_path, "dying", QUALITY_RUN_SPILLS, 7, "from:20", "dead-planes:20-23")
    run = live_run("--reference", quality_reference, lines=spills.read_text().splitlines())
    run.feed(LINES_PER_REFRESH)
    screen_browser.goto(run.url)
    version, checked, cut = -1, 0, []
    for _ in range(QUALITY_RUN_SPILLS // LINES_PER_REFRESH - 1):
        version = draw_published(screen_browser, run, version)
        for identifier, frame in screen_browser.evaluate(ONE_D_FRAMES).items():
            assert not frame["zoomed"]
            checked += 1
            if not frame["tallest"] <= frame["top"] <= 1.1 * frame["tallest"]:
                cut.append((version, identifier, frame))
        assert "Match eff." in screen_browser.evaluate(
            "document.querySelector('#canvas-QXT_range svg').textContent")
        run.feed(LINES_PER_REFRESH)
    assert checked >= 9 * 4
    assert cut == [], "frames that do not fit what they draw"
