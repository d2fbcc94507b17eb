"""The page as a shifter reads it, in headless chromium at a full-HD and a laptop screen:
honest frames at every refresh of a live run checked against a reference, flags where the
fault is (the worst of both views on each canvas, the header naming the canvases, every check
that is not good listed), flags that stop looking current when the monitor dies, and marks and
colours that colour-blind shifters tell apart.
"""

import itertools
import json
import signal

import pytest

from monitor_runs import QUALITY_RUN_SPILLS, generated_spills
from page_browser import Browser, chromium_missing
from test_browser import (IDENTIFIERS, finished_served_run, flagged_folder, live_run,  # noqa: F401
                          other_server, quality_section)  # pylint: disable=unused-import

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


def open_flagged(browser, url):
    browser.goto(url)
    browser.wait_for("document.body.dataset.drawnCanvases === '8'")


FLAGS_SHOWN = """Object.fromEntries([...document.querySelectorAll('main figure')].map(figure =>
  [figure.id.replace('figure-', ''), [figure.dataset.flag, figure.querySelector('.flag-badge').textContent]]))"""


def test_each_canvas_shows_the_worst_of_its_views_and_the_header_leads_to_them(screen_browser, flagged_folder,
                                                                              other_server):
    # The published section: charge ratio and depth profile bad in both views, the range a
    # warning, the total charge bad in the window only.
    open_flagged(screen_browser, other_server(flagged_folder))
    for view in ("run", "window"):
        if view == "window":
            screen_browser.click("input[name=view][value=window]")
            screen_browser.wait_for("document.body.dataset.drawnView === 'window'")
        shown = screen_browser.evaluate(FLAGS_SHOWN)
        assert shown["QXT_total_charge"] == ["bad", "bad · window"], view
        assert shown["QXT_charge_ratio"] == ["bad", "bad · run+window"], view
        assert shown["QXT_range"] == ["warning", "warning · run+window"], view
        assert shown["QXT_occupancy_xz"] == ["good", "good"], view

    badge = screen_browser.evaluate("document.getElementById('overall').textContent")
    assert badge == "bad: z depth profile total charge charge ratio", badge
    screen_browser.click("#overall-canvases button:nth-of-type(2)")
    assert screen_browser.evaluate("document.body.dataset.large") == "QXT_total_charge"
    screen_browser.press("Escape")
    screen_browser.click("#overall-flag")
    assert screen_browser.evaluate("document.body.dataset.large") == "QXT_profile_z"
    screen_browser.press("Escape")


PROBLEMS = """[...document.querySelectorAll('#problems li')].map(item =>
  [item.dataset.flag, item.dataset.identifier, item.dataset.view, item.innerText.replace(/\\s+/g, ' ')])"""


def test_every_check_that_is_not_good_is_listed_worst_first_and_leads_to_its_canvas(screen_browser, flagged_folder,
                                                                                   other_server):
    status = json.loads((flagged_folder / "status.json").read_text())
    for check in status["quality"]["checks"]:
        if check["identifier"] == "QXT_range":
            check.update(reason="match efficiency 0.176 against 0.253 ± 0.006", spills_needed=40)
    (flagged_folder / "status.json").write_text(json.dumps(status))
    open_flagged(screen_browser, other_server(flagged_folder))
    listed = screen_browser.evaluate(PROBLEMS)
    assert [(flag, identifier, view) for flag, identifier, view, _ in listed] == [
        ("bad", "QXT_profile_z", "run"), ("bad", "QXT_profile_z", "window"), ("bad", "QXT_total_charge", "window"),
        ("bad", "QXT_charge_ratio", "run"), ("bad", "QXT_charge_ratio", "window"),
        ("warning", "QXT_range", "run"), ("warning", "QXT_range", "window")]
    assert "shape differs from the reference" in listed[0][3]
    assert "match efficiency 0.176 against 0.253 ± 0.006" in listed[-1][3]
    assert "about 40 more spills" in listed[-1][3]
    # Readable as they stand: no item is cut off or hidden behind a hover.
    assert screen_browser.evaluate("[...document.querySelectorAll('#problems .why')].every(e => "
                                   "e.scrollWidth <= e.clientWidth + 1)")

    screen_browser.click("#problems li:nth-of-type(3)")
    screen_browser.wait_for("document.body.dataset.drawnView === 'window' && document.body.dataset.large === "
                            "'QXT_total_charge'")
    assert "shape differs" in screen_browser.evaluate(
        "document.querySelector('#figure-QXT_total_charge .reasons').textContent")


def rewrite_status(folder, **fields):
    status = json.loads((folder / "status.json").read_text())
    status.update(fields)
    (folder / "status.tmp").write_text(json.dumps(status))
    (folder / "status.tmp").replace(folder / "status.json")


def test_a_failed_run_shows_no_flag_as_current(screen_browser, flagged_folder, other_server):
    open_flagged(screen_browser, other_server(flagged_folder))
    assert screen_browser.evaluate(FLAGS_SHOWN)["QXT_profile_z"][0] == "bad"
    rewrite_status(flagged_folder, state="failed", error="cannot write status.json: No space left on device")
    shown = screen_browser.wait_until(FLAGS_SHOWN, lambda flags: flags["QXT_profile_z"][0] == "unknown")
    flags = quality_section()["canvas_flags"]
    for identifier in IDENTIFIERS:
        last = max(flags["run"][identifier], flags["window"][identifier], key=["good", "warning", "bad"].index)
        assert shown[identifier] == ["unknown", f"unknown (last known: {last})"], identifier
    assert screen_browser.evaluate("document.getElementById('overall-flag').textContent") == \
        "unknown (last known: bad)"
    assert set(screen_browser.evaluate(BORDER_COLOURS).values()) == {UNKNOWN_GREY}


BORDER_COLOURS = """Object.fromEntries([...document.querySelectorAll('main figure')].map(figure =>
  [figure.id.replace('figure-', ''), getComputedStyle(figure).borderTopColor]))"""
UNKNOWN_GREY = "rgb(140, 140, 140)"


def test_a_killed_monitor_leaves_no_flag_looking_current(screen_browser, live_run, quality_reference, tmp_path):
    spills = generated_spills(tmp_path, "killed", QUALITY_RUN_SPILLS, 7, "dead-planes:20-23")
    run = live_run("--reference", quality_reference, lines=spills.read_text().splitlines())
    run.feed(QUALITY_RUN_SPILLS)
    screen_browser.goto(run.url)
    version = screen_browser.wait_until("0", lambda _: run.status()["counts"]["read"] == QUALITY_RUN_SPILLS and
                                        run.status()["version"], timeout=60) and run.status()["version"]
    draw_published(screen_browser, run, version - 1)
    before = {identifier: shown[0] for identifier, shown in screen_browser.evaluate(FLAGS_SHOWN).items()}
    assert before["QXT_profile_z"] == "bad" and before["QXT_profile_xy"] == "good"
    run.process.send_signal(signal.SIGKILL)
    run.process.wait()
    shown = screen_browser.wait_until(FLAGS_SHOWN, lambda f: f["QXT_profile_z"][0] == "unknown", timeout=20)
    for identifier, flag in before.items():
        assert shown[identifier] == ["unknown", f"unknown (last known: {flag})"], identifier
    assert set(screen_browser.evaluate(BORDER_COLOURS).values()) == {UNKNOWN_GREY}
    assert screen_browser.evaluate("document.getElementById('overall-flag').textContent") == \
        "unknown (last known: bad)"


# Machado, Oliveira and Fernandes (2009) at full severity, on linear RGB.
DICHROMACY = {
    "deuteranopia": ((0.367322, 0.860646, -0.227968), (0.280085, 0.672501, 0.047413), (-0.011820, 0.042940, 0.968881)),
    "protanopia": ((0.152286, 1.052583, -0.204868), (0.114503, 0.786281, 0.099216), (-0.003882, -0.048116, 1.051998)),
    "normal": ((1, 0, 0), (0, 1, 0), (0, 0, 1)),
}


def as_seen(rgb, vision):
    linear = [(c / 255 / 12.92) if c / 255 <= 0.04045 else ((c / 255 + 0.055) / 1.055) ** 2.4 for c in rgb]
    return [min(1.0, max(0.0, sum(m * c for m, c in zip(row, linear)))) for row in DICHROMACY[vision]]


def lab(linear):
    xyz = [sum(m * c for m, c in zip(row, linear)) / white for row, white in zip(
        ((0.4124, 0.3576, 0.1805), (0.2126, 0.7152, 0.0722), (0.0193, 0.1192, 0.9505)), (0.95047, 1.0, 1.08883))]
    f = [v ** (1 / 3) if v > 0.008856 else 7.787 * v + 16 / 116 for v in xyz]
    return (116 * f[1] - 16, 500 * (f[0] - f[1]), 200 * (f[1] - f[2]))


def colour_difference(first, second, vision):
    return sum((a - b) ** 2 for a, b in zip(lab(as_seen(first, vision)), lab(as_seen(second, vision)))) ** 0.5


FLAG_LOOKS = """(() => {
  const looks = {};
  for (const flag of ['good', 'warning', 'bad', 'unknown']) {
    const figure = document.createElement('figure');
    figure.className = `flag-${flag}`;
    document.getElementById('canvases').append(figure);
    const style = getComputedStyle(figure);
    const mark = document.querySelector(`.flag-icon.${flag}`)?.innerHTML || null;
    looks[flag] = { colour: style.borderTopColor, border: style.borderTopStyle, mark };
    figure.remove();
  }
  return looks;
})()"""


@pytest.mark.parametrize("theme", ["light", "dark"])
def test_flags_differ_in_shape_and_in_colours_that_dichromats_tell_apart(screen_browser, flagged_folder,
                                                                         other_server, theme):
    status = json.loads((flagged_folder / "status.json").read_text())
    status["quality"]["checks"][0]["flag"] = "unknown"      # a mark of each flag on the page
    (flagged_folder / "status.json").write_text(json.dumps(status))
    open_flagged(screen_browser, other_server(flagged_folder))
    if (theme == "dark") != screen_browser.evaluate("document.documentElement.classList.contains('dark')"):
        screen_browser.press("d")
    looks = screen_browser.evaluate(FLAG_LOOKS)
    marks = [look["mark"] for look in looks.values()]
    assert None not in marks and len(set(marks)) == 4, "a mark of its own shape for each flag"
    assert len({look["border"] for look in looks.values()}) >= 3
    colours = {flag: tuple(int(c) for c in look["colour"][4:-1].split(",")) for flag, look in looks.items()}
    for vision in DICHROMACY:
        for (one, first), (other, second) in itertools.combinations(colours.items(), 2):
            assert colour_difference(first, second, vision) >= 30, (vision, one, other)


@pytest.fixture
def faulty_served_run(live_run, quality_reference, tmp_path):
    """A finished run with dead planes, checked against the clean reference, served on."""
    spills = generated_spills(tmp_path, "faulty", QUALITY_RUN_SPILLS, 7, "from:30", "dead-planes:20-23")
    run = live_run("--reference", quality_reference, lines=spills.read_text().splitlines())
    run.feed(QUALITY_RUN_SPILLS)
    run.finish_input()
    return run


# Every text on the page that is shown, HTML and SVG alike, with the size it is drawn at (a
# scaled SVG counts at its scale) and where it is.
SMALL_TEXTS = """(() => {
  const small = [];
  for (const element of document.querySelectorAll('body *')) {
    const own = [...element.childNodes].filter(n => n.nodeType === 3 && n.textContent.trim());
    if (!own.length) continue;
    const style = getComputedStyle(element);
    const box = element.getBoundingClientRect();
    if (style.display === 'none' || style.visibility === 'hidden' || !box.width || !box.height) continue;
    const matrix = element.getScreenCTM ? element.getScreenCTM() : null;
    const size = parseFloat(style.fontSize) * (matrix ? Math.sqrt(Math.abs(matrix.a * matrix.d - matrix.b * matrix.c)) : 1);
    if (size < 10.95)
      small.push(`${element.closest('figure, section, header')?.id || ''}: ${size.toFixed(1)} px "${own[0].textContent.trim().slice(0, 30)}"`);
  }
  return small;
})()"""

CUT_CAPTIONS = """[...document.querySelectorAll('figcaption .open')].filter(title =>
  title.scrollWidth > title.clientWidth + 1 || title.getBoundingClientRect().right > title.parentElement.getBoundingClientRect().right + 1)
  .map(title => title.textContent)"""


def test_nothing_on_the_page_is_smaller_than_11_px_and_no_caption_is_cut(screen_browser, faulty_served_run):
    screen_browser.goto(faulty_served_run.url)
    screen_browser.wait_for("document.body.dataset.drawnCanvases === '8'")
    assert screen_browser.evaluate(CUT_CAPTIONS) == []
    assert screen_browser.evaluate(SMALL_TEXTS) == [], "run view"
    screen_browser.click("input[name=view][value=window]")
    screen_browser.wait_for("document.body.dataset.drawnView === 'window'")
    assert screen_browser.evaluate(SMALL_TEXTS) == [], "window view"
    assert screen_browser.evaluate(CUT_CAPTIONS) == []
    screen_browser.click("#entries-boxes")
    screen_browser.wait_until("document.querySelectorAll('#canvas-QXT_range svg [objtype=TPaveStats]').length",
                              lambda n: n >= 1)
    assert screen_browser.evaluate(SMALL_TEXTS) == [], "entries boxes"
    screen_browser.click("#entries-boxes")
    screen_browser.click("#figure-QXT_chi2_density figcaption .open")
    screen_browser.wait_until("document.querySelector('#canvas-QXT_chi2_density svg').getBoundingClientRect().width",
                              lambda width: width > 0.9 * screen_browser.evaluate("innerWidth"))
    screen_browser.wait_for("true")
    assert screen_browser.evaluate(SMALL_TEXTS) == [], "opened large"


# The boxes of a canvas's texts: the summary texts and each legend or entries box.
def text_boxes(identifier):
    return f"""(() => {{
  const svg = document.querySelector('#canvas-{identifier} svg');
  const rect = e => {{ const b = e.getBoundingClientRect(); return [b.left, b.top, b.right, b.bottom]; }};
  const summary = [...svg.querySelectorAll('text')].filter(t => /Match eff|Mother frac/.test(t.textContent)).map(rect);
  const boxes = [...svg.querySelectorAll('[objtype=TLegend], [objtype=TPaveStats]')].map(rect);
  return {{ summary, boxes }};
}})()"""


def intersect(a, b):
    return a[0] < b[2] and b[0] < a[2] and a[1] < b[3] and b[1] < a[3]


def test_summary_texts_are_not_covered_by_a_legend_or_an_entries_box(screen_browser, faulty_served_run):
    screen_browser.goto(faulty_served_run.url)
    screen_browser.wait_for("document.body.dataset.drawnCanvases === '8'")
    for boxes_on in (False, True):
        if boxes_on:
            screen_browser.click("#entries-boxes")
            screen_browser.wait_until(text_boxes("QXT_chi2_density"), lambda found: len(found["boxes"]) >= 1)
        for identifier in ("QXT_range", "QXT_chi2_density"):
            found = screen_browser.evaluate(text_boxes(identifier))
            assert len(found["summary"]) == 1, identifier
            covered = [box for box in found["boxes"] if intersect(found["summary"][0], box)]
            assert covered == [], (identifier, boxes_on)


def test_each_canvas_has_a_strip_of_its_flag_at_every_evaluation(screen_browser, faulty_served_run):
    rows = (faulty_served_run.out / "quality.csv").read_text().strip().splitlines()
    names = rows[0].split(",")
    order = ["good", "unknown", "warning", "bad"]
    screen_browser.goto(faulty_served_run.url)
    screen_browser.wait_for("document.body.dataset.drawnCanvases === '8'")
    strips = screen_browser.evaluate("Object.fromEntries([...document.querySelectorAll('main figure')].map(f => "
                                     "[f.id.replace('figure-', ''), {...f.querySelector('.history').dataset}]))")
    for identifier in IDENTIFIERS:
        expected = []
        for row in rows[1:]:
            cells = dict(zip(names, row.split(",")))
            flags = [f for f in (cells[identifier], cells[f"window_{identifier}"]) if f]
            expected.append((int(cells["spill_number"]), max(flags, key=order.index)))
        assert strips[identifier]["flags"].split() == [flag for _, flag in expected], identifier
        since = next(spill for i, (spill, flag) in enumerate(expected)
                     if all(f == expected[-1][1] for _, f in expected[i:]))
        assert strips[identifier]["since"] == str(since), identifier
    assert any(flag != "good" for flag in strips["QXT_profile_z"]["flags"].split()[-3:]), "the dead planes show"
    screen_browser.click("#figure-QXT_profile_z figcaption .open")
    assert f"bad since spill {strips['QXT_profile_z']['since']}" in screen_browser.evaluate(
        "document.querySelector('#figure-QXT_profile_z .reasons').textContent")
