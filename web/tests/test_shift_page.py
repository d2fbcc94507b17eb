"""The page as a shifter reads it, in headless chromium at a full-HD and a laptop screen:
honest frames at every refresh of a live run checked against a reference, flags where the
fault is (the worst of both views on each canvas, the header naming the canvases, every check
that is not good listed), flags that stop looking current when the monitor dies, and marks and
colours that colour-blind shifters tell apart.
"""

import itertools
import json
import signal
import time
from datetime import datetime, timedelta, timezone

import pytest

from monitor_runs import QUALITY_RUN_SPILLS, generated_spills, read_status, wait_until
from qxt_monitor.canvas.canvas_set import CanvasSet
from qxt_monitor.clock import utc_timestamp
from qxt_monitor.canvas.document import load_canvas, primitives
from qxt_monitor.compare.comparison_canvas import comparison_document
from qxt_monitor.serve.acknowledgements import append_acknowledgement, record_from
from page_runs import (IDENTIFIERS, SharedBrowser, draw_published, optimised_build_only, quality_section,
                       screenshot_folder)

pytestmark = optimised_build_only

SCREENS = {"1920x1080": (1920, 1080), "1366x768": (1366, 768)}
LINES_PER_REFRESH = 6      # 5 physics spills and, every other time, a burst's framing record


@pytest.fixture(scope="module", params=list(SCREENS), ids=list(SCREENS))
def screen(request):
    shared = SharedBrowser(*SCREENS[request.param])
    yield shared
    shared.close()


@pytest.fixture
def screen_browser(screen):
    """A chromium page at each screen size, shared by the tests of this module."""
    yield from screen.for_a_test()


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
    # The status of the run's last refresh, not one the heartbeat freshened while it was due.
    last = wait_until(lambda: (lambda s: s if s and s["counts"]["read"] == QUALITY_RUN_SPILLS and
                               s["refresh"]["count"] == QUALITY_RUN_SPILLS // LINES_PER_REFRESH else None)(
        read_status(run.out)), "the last refresh", timeout=60)
    draw_published(screen_browser, run, last["version"] - 1)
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
# Captions of the grid that take more than one line (which takes the height from the plot) or
# whose buttons stick out of them: their titles.
WRAPPED_CAPTIONS = """[...document.querySelectorAll('main figure:not(.large) figcaption')].filter(caption => {
  const box = caption.getBoundingClientRect();
  const items = [...caption.children].filter(e => e.getClientRects().length && e.getBoundingClientRect().width)
    .map(e => e.getBoundingClientRect());
  const middles = items.map(b => (b.top + b.bottom) / 2);
  return Math.max(...middles) - Math.min(...middles) >= 8 || items.some(b => b.right > box.right + 1);
}).map(caption => caption.querySelector('.open').textContent)"""


def test_nothing_on_the_page_is_smaller_than_11_px_and_no_caption_is_cut(screen_browser, faulty_served_run):
    screen_browser.goto(faulty_served_run.url)
    screen_browser.wait_for("document.body.dataset.drawnCanvases === '8'")
    assert screen_browser.evaluate(CUT_CAPTIONS) == []
    assert screen_browser.evaluate(WRAPPED_CAPTIONS) == [], "run view"
    assert screen_browser.evaluate(SMALL_TEXTS) == [], "run view"
    screen_browser.click("input[name=view][value=window]")
    screen_browser.wait_for("document.body.dataset.drawnView === 'window'")
    assert screen_browser.evaluate(SMALL_TEXTS) == [], "window view"
    assert screen_browser.evaluate(CUT_CAPTIONS) == []
    assert screen_browser.evaluate(WRAPPED_CAPTIONS) == [], "window view"
    screen_browser.press("b")
    screen_browser.wait_until("document.querySelectorAll('#canvas-QXT_range svg [objtype=TPaveStats]').length",
                              lambda n: n >= 1)
    assert screen_browser.evaluate(SMALL_TEXTS) == [], "entries boxes"
    screen_browser.press("b")
    screen_browser.click("#figure-QXT_chi2_density figcaption .open")
    # Opened large, the map has its reference and the ratio beside it: a third of the width each.
    screen_browser.wait_until("document.querySelector('#ratio-QXT_chi2_density svg')?.getBoundingClientRect().width",
                              lambda width: width and width > 0.28 * screen_browser.evaluate("innerWidth"))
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
            screen_browser.press("b")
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


# How the drawings look in the page's theme: any CSS filter on them (which would turn a colour
# map upside down), the paper of a canvas and of its frame, the colours of the beam profile's
# colour map, the colours the trends are drawn in and those their keys show.
THEME_LOOK = """(() => {
  const probe = document.createElement('span');
  document.body.append(probe);
  const rgb = value => { probe.style.color = ''; probe.style.color = value; return getComputedStyle(probe).color; };
  const drawn = (svg, property) => [...svg.querySelectorAll('[objtype^=TGraph] path, [objtype=TMultiGraph] path')]
    .map(path => path.style[property]).filter(value => value && value !== 'none').map(rgb);
  const profile = document.querySelector('#canvas-QXT_profile_xy svg');
  const look = {
    filters: [...new Set([...document.querySelectorAll('.canvas svg, .trend-plot svg')].map(svg => getComputedStyle(svg).filter))],
    paper: rgb(profile.querySelector('.canvas_fillrect').style.fill),
    frame: rgb(profile.querySelector('.root_frame > path').style.fill),
    colourMap: [...profile.querySelectorAll('[objtype=TPaletteAxis] path')].map(p => p.style.fill).filter(f => f && f !== 'none').map(rgb),
    trends: {},
  };
  for (const panel of document.querySelectorAll('#trend .trend-panel')) {
    const svg = panel.querySelector('.trend-plot svg');
    if (!svg) continue;
    const key = selector => { const e = panel.querySelector(selector); return e && e.offsetParent ? getComputedStyle(e) : null; };
    look.trends[svg.parentElement.id] = {
      strokes: [...new Set(drawn(svg, 'stroke'))], fills: [...new Set(drawn(svg, 'fill'))],
      keyLines: ['.key-line', '.key-ref', '.key-good', '.key-window'].map(key).filter(Boolean).map(style => style.borderTopColor),
      keyBand: key('.key-band')?.backgroundColor,
    };
  }
  probe.remove();
  return look;
})()"""


def lightness(rgb):
    return lab(as_seen(tuple(int(c) for c in rgb[4:-1].split(",")), "normal"))[0]


def test_dark_mode_draws_dark_canvases_with_their_colour_maps_and_trend_keys_unchanged(screen, screen_browser,
                                                                                      faulty_served_run):
    screen_browser.goto(faulty_served_run.url)
    screen_browser.wait_for("document.body.dataset.drawnCanvases === '8'")
    looks = {}
    for theme in ("light", "dark"):
        if screen_browser.evaluate("document.body.dataset.drawnTheme") != theme:
            screen_browser.press("d")
            screen_browser.wait_for(f"document.body.dataset.drawnTheme === '{theme}'")
        looks[theme] = look = screen_browser.evaluate(THEME_LOOK)
        assert look["filters"] == ["none"], "a filter turns colour maps upside down"
        assert len(look["colourMap"]) > 10
        assert set(look["trends"]) == {"trend-match", "trend-mother"}
        for trend, drawn in look["trends"].items():
            assert len(drawn["keyLines"]) == 4, trend
            for colour in drawn["keyLines"]:
                assert colour in drawn["strokes"], (theme, trend, colour, drawn["strokes"])
            assert drawn["keyBand"] in drawn["fills"], (theme, trend)
        screen_browser.screenshot(screenshot_folder() / f"shift-page-{'x'.join(map(str, screen.size))}-{theme}.png")
    assert lightness(looks["light"]["paper"]) > 90 and lightness(looks["light"]["frame"]) > 90
    assert lightness(looks["dark"]["paper"]) < 20 and lightness(looks["dark"]["frame"]) < 20
    assert looks["dark"]["colourMap"] == looks["light"]["colourMap"], "the colour map is the same in both"


def comparison_cells(run_folder, identifier, view="run"):
    """The ratio map's cells as the compare command draws them, capped at its top."""
    run = load_canvas(run_folder / ("window" if view == "window" else "") / f"{identifier}.json")
    references = CanvasSet.load([run_folder / "reference" / f"{identifier}.json"]).by_name()
    least = read_status(run_folder)["reference"]["least_entries"]
    compared = comparison_document(run, references, least)
    cells = next(obj for obj, _ in primitives(compared) if str(obj.get("_typename")).startswith("TH2"))["fArray"]
    return [min(cell, 2.0) for cell in cells]


COMPANIONS = """(() => {
  const figure = document.getElementById('figure-ID');
  const box = element => { const b = element.getBoundingClientRect(); return [b.left, b.top, b.width, b.height]; };
  const histogram = id => JSROOT.getElementCanvPainter(document.getElementById(id))?.getMainPainter()?.getHisto();
  const drawn = [...figure.querySelectorAll('.canvas, .companion')].filter(e => e.offsetParent).map(box);
  const ratio = histogram('ratio-ID'), reference = histogram('reference-ID'), run = histogram('canvas-ID');
  return { drawn, withReference: figure.classList.contains('with-reference'),
           ratio: ratio && { cells: [...ratio.fArray], min: ratio.fMinimum, max: ratio.fMaximum },
           reference: reference && { total: reference.fArray.reduce((a, b) => a + b, 0), max: reference.fMaximum },
           run: run && { total: run.fArray.reduce((a, b) => a + b, 0),
                         largest: Math.max(...run.fArray.filter((_, i) => { const nx = run.fXaxis.fNbins + 2;
                           return i % nx > 0 && i % nx < nx - 1 && i >= nx && i < run.fArray.length - nx; })) },
           captions: [...figure.querySelectorAll('.companion-caption')].map(e => e.textContent) };
})()"""


def test_a_map_opened_large_has_its_reference_and_the_ratio_beside_it(screen, screen_browser, faulty_served_run):
    screen_browser.goto(faulty_served_run.url)
    screen_browser.wait_for("document.body.dataset.drawnCanvases === '8'")
    identifier = "QXT_occupancy_xz"
    screen_browser.click(f"#figure-{identifier} figcaption .open")
    screen_browser.wait_for(f"document.querySelector('#ratio-{identifier} svg')")
    shown = screen_browser.evaluate(COMPANIONS.replace("ID", identifier))
    assert shown["withReference"]
    (run_box, reference_box, ratio_box) = shown["drawn"]
    assert run_box[0] < reference_box[0] < ratio_box[0], "side by side: the run, the reference, the ratio"
    width, height = screen.size
    for box in shown["drawn"]:
        assert box[2] > 0.28 * width and box[3] > 0.6 * height, box
    # The ratio is the compare command's; the reference is scaled to the run's entries, on its scale.
    assert shown["ratio"]["cells"] == pytest.approx(comparison_cells(faulty_served_run.out, identifier))
    assert (shown["ratio"]["min"], shown["ratio"]["max"]) == (0, 2)
    assert shown["reference"]["total"] == pytest.approx(shown["run"]["total"])
    assert shown["reference"]["max"] == shown["run"]["largest"]
    assert "fewer than 10 entries" in shown["captions"][1]
    # Drawn in the grid without its title where it did not fit, the map gets it back at its larger size.
    assert "Occupancy in the xz plane" in screen_browser.evaluate(f"document.querySelector('#canvas-{identifier} svg').textContent")
    assert screen_browser.evaluate(SMALL_TEXTS) == [], "opened large beside its reference"
    shots = screenshot_folder()
    screen_browser.screenshot(shots / f"map-beside-reference-{'x'.join(map(str, screen.size))}-light.png")
    screen_browser.press("d")
    screen_browser.wait_for("document.body.dataset.drawnTheme === 'dark'")
    screen_browser.screenshot(shots / f"map-beside-reference-{'x'.join(map(str, screen.size))}-dark.png")
    screen_browser.press("d")
    screen_browser.wait_for("document.body.dataset.drawnTheme === 'light'")

    # The window's map is compared in the window view; a 1-D canvas has its overlay and no panels.
    screen_browser.press("v")
    screen_browser.wait_for("document.body.dataset.drawnView === 'window'")
    windowed = screen_browser.evaluate(COMPANIONS.replace("ID", identifier))
    assert windowed["ratio"]["cells"] == pytest.approx(comparison_cells(faulty_served_run.out, identifier, "window"))
    assert windowed["reference"]["total"] == pytest.approx(windowed["run"]["total"])
    screen_browser.press("j")
    screen_browser.press("j")
    screen_browser.press("j")
    screen_browser.wait_until("document.body.dataset.large", lambda large: large == "QXT_profile_z")
    screen_browser.wait_until(COMPANIONS.replace("ID", "QXT_profile_z"), lambda found: len(found["drawn"]) == 1)
    screen_browser.press("Escape")
    screen_browser.wait_until(COMPANIONS.replace("ID", identifier), lambda found: not found["withReference"])


ALARMS_SHOWN = """Object.fromEntries([...document.querySelectorAll('main figure')].map(figure =>
  [figure.id.replace('figure-', ''), [figure.dataset.alarm, figure.querySelector('.flag-badge').textContent]]))"""


def flag_of(status, identifier):
    flags = status["quality"]["canvas_flags"]
    order = ["good", "unknown", "warning", "bad"]
    return max((flags[view].get(identifier, "good") for view in ("run", "window")), key=order.index)


def feed_until(browser_page, run, condition):
    """Feeds a refresh's spills at a time until condition(status) holds; returns the version drawn.

    Each step waits for the status of the refresh its lines make and judges that one: a status
    read later may already be of the next refresh on a busy machine, and the flag of the
    refresh in between would never be seen."""
    for _ in range(QUALITY_RUN_SPILLS // LINES_PER_REFRESH):
        status = read_status(run.out)
        refreshes = status["refresh"]["count"] if status else 0
        run.feed(LINES_PER_REFRESH)
        status = wait_until(lambda: (lambda s: s if s and s["refresh"]["count"] > refreshes else None)(
            read_status(run.out)), "the refresh of the lines fed")
        assert status["refresh"]["count"] == refreshes + 1, "one refresh for each step"
        if condition(status):
            return draw_published(browser_page, run, status["version"] - 1)
    raise AssertionError("the run never got there")


def acknowledge_selected(browser_page, identifier, comment, shelve_for=None):
    """What a shifter does: select the canvas, press a, give a name and a comment, send."""
    browser_page.click(f"#figure-{identifier} .history")
    browser_page.press("a")
    browser_page.wait_for("!document.getElementById('acknowledge').hidden")
    if not browser_page.evaluate("document.querySelector('#acknowledge [name=name]').value"):
        browser_page.type("#acknowledge [name=name]", "A. Shifter")
    browser_page.type("#acknowledge [name=comment]", comment)
    if shelve_for:
        browser_page.select("#acknowledge [name=seconds]", str(shelve_for))
    what = browser_page.evaluate("document.getElementById('acknowledge-what').textContent")
    form_box = browser_page.evaluate("document.getElementById('acknowledge').getBoundingClientRect().toJSON()")
    form_box["below"] = browser_page.evaluate("document.getElementById('header').getBoundingClientRect().bottom")
    browser_page.click("#acknowledge button[type=submit]")
    browser_page.wait_for("document.getElementById('acknowledge').hidden")
    return what, form_box


def test_alarms_are_acknowledged_shelved_and_raised_again_when_the_flag_gets_worse(screen, screen_browser, live_run,
                                                                                  quality_reference, tmp_path):
    # Planes 20-23 die at spill 20: the depth profile turns bad first, the xz occupancy a warning
    # a little later and bad after that.
    spills = generated_spills(tmp_path, "dying", QUALITY_RUN_SPILLS, 7, "from:20", "dead-planes:20-23")
    run = live_run("--reference", quality_reference, lines=spills.read_text().splitlines())
    screen_browser.goto(run.url)
    feed_until(screen_browser, run, lambda s: flag_of(s, "QXT_occupancy_xz") == "warning")
    assert flag_of(run.status(), "QXT_profile_z") == "bad"
    shown = screen_browser.wait_until(ALARMS_SHOWN, lambda a: a["QXT_occupancy_xz"][0] == "open")
    assert shown["QXT_profile_z"][0] == "open" and shown["QXT_profile_xy"][0] == "none"
    opened = screen_browser.evaluate("document.body.dataset.openAlarms")

    what, form = acknowledge_selected(screen_browser, "QXT_occupancy_xz", "planes 20-23 low, expert called")
    assert what == "QXT xz occupancy (warning)", "the selected canvas's alarm alone"
    width, height = screen.size
    assert 0 <= form["left"] and form["right"] <= width and form["bottom"] <= height, "the form fits the screen"
    assert form["top"] >= form["below"], "below the header, whose alarm button it leaves in sight"
    shown = screen_browser.wait_until(ALARMS_SHOWN, lambda a: a["QXT_occupancy_xz"][0] == "acknowledged")
    assert "acknowledged by A. Shifter" in shown["QXT_occupancy_xz"][1]
    assert screen_browser.evaluate("document.body.dataset.openAlarms") == str(int(opened) - 1)
    (record,) = json.loads((run.out / "acknowledgements.json").read_text())
    assert {key: record[key] for key in ("canvas", "flag", "action", "name", "comment")} == {
        "canvas": "QXT_occupancy_xz", "flag": "warning", "action": "acknowledge", "name": "A. Shifter",
        "comment": "planes 20-23 low, expert called"}
    assert record["spill_number"] <= run.status()["spill_number"]
    screen_browser.wait_until("0", lambda _: run.status()["acknowledgements"] == [record], timeout=30)

    # Shelved for 15 minutes, the depth profile stops alarming; the name was kept for the next form.
    acknowledge_selected(screen_browser, "QXT_profile_z", "beam tuning until 10:30", shelve_for=900)
    shown = screen_browser.wait_until(ALARMS_SHOWN, lambda a: a["QXT_profile_z"][0] == "acknowledged")
    assert "shelved by A. Shifter until" in shown["QXT_profile_z"][1]
    assert screen_browser.evaluate(WRAPPED_CAPTIONS) == [] and screen_browser.evaluate(CUT_CAPTIONS) == []
    screen_browser.screenshot(screenshot_folder() / f"acknowledged-grid-{'x'.join(map(str, screen.size))}.png")
    screen_browser.click("#figure-QXT_profile_z figcaption .open")
    assert "beam tuning until 10:30" in screen_browser.evaluate(
        "document.querySelector('#figure-QXT_profile_z .reasons').textContent")
    screen_browser.screenshot(screenshot_folder() / f"acknowledged-{'x'.join(map(str, screen.size))}.png")
    screen_browser.press("Escape")

    # The xz occupancy turns bad: worse than what was acknowledged, it alarms again.
    feed_until(screen_browser, run, lambda s: flag_of(s, "QXT_occupancy_xz") == "bad")
    shown = screen_browser.wait_until(ALARMS_SHOWN, lambda a: a["QXT_occupancy_xz"][0] == "open")
    assert shown["QXT_profile_z"][0] == "acknowledged", "still shelved"
    assert "acknowledged" not in shown["QXT_occupancy_xz"][1]

    # A shelf that runs out alarms again (one of a few seconds, as the server writes it; long
    # enough that a busy machine's page sees it shelved first).
    until = time.time() + 20
    append_acknowledgement(run.out, record_from(
        {"canvas": "QXT_occupancy_yz", "flag": "bad", "action": "shelve", "name": "B. Shifter", "seconds": 3600},
        until - 3600, run.status()["spill_number"]))
    screen_browser.wait_until(ALARMS_SHOWN, lambda a: a["QXT_occupancy_yz"][0] == "acknowledged")
    assert time.time() < until
    screen_browser.wait_until(ALARMS_SHOWN, lambda a: a["QXT_occupancy_yz"][0] == "open", timeout=40)


# The lines the header's items take: their vertical middles, told apart when 8 px or more apart.
HEADER_LINES = """(() => {
  const middles = [...document.getElementById('header').children]
    .filter(e => e.getClientRects().length && e.getBoundingClientRect().width)
    .map(e => { const b = e.getBoundingClientRect(); return (b.top + b.bottom) / 2; }).sort((a, b) => a - b);
  return middles.filter((middle, i) => i === 0 || middle - middles[i - 1] >= 8).length;
})()"""


@pytest.mark.parametrize("state", ["running", "finished"])
def test_the_header_keeps_one_line_on_a_full_hd_screen(screen, screen_browser, flagged_folder, other_server, state):
    # Three canvases named behind the flag, alarms, a failed spill, the registry's links and, while
    # running, the liveness.
    registry = {"url": "http://127.0.0.1:8000/", "run": 1234, "versions": [1, 2],
                "reference": {"run": 1233, "version": 1}}
    if state == "running":
        beat = utc_timestamp(datetime.now(timezone.utc) + timedelta(seconds=5))
        rewrite_status(flagged_folder, state="running", updated_at=beat, last_spill_at=beat, registry=registry)
    else:
        rewrite_status(flagged_folder, registry=registry)
    open_flagged(screen_browser, other_server(flagged_folder))
    screen_browser.wait_for("document.body.dataset.openAlarms === '4'")
    header = screen_browser.evaluate("document.getElementById('header').innerText")
    assert "z depth profile total charge charge ratio" in header and "failed 1" in header, header
    assert ("last spill" in header) == (state == "running"), header
    assert "registry ▾" in header, header
    screen_browser.screenshot(screenshot_folder() / f"header-{'x'.join(map(str, screen.size))}-{state}.png", "#header")
    lines = screen_browser.evaluate(HEADER_LINES)
    width = screen.size[0]
    assert lines == 1 if width >= 1920 else lines <= 2, header
    # The registry's links and the page's settings wait in menus.
    screen_browser.click("#registry-links summary")
    assert screen_browser.evaluate("document.getElementById('registry-list').innerText") == (
        "earlier versions of run 1234: v1 v2\nreference: 1233/v1")
    assert screen_browser.evaluate(HEADER_LINES) == lines
    if state == "running":
        screen_browser.screenshot(screenshot_folder() / f"registry-menu-{'x'.join(map(str, screen.size))}.png")
    screen_browser.click("#page-menu summary")
    screen_browser.click("#entries-boxes")
    screen_browser.wait_until("document.querySelectorAll('#canvas-QXT_range svg [objtype=TPaveStats]').length",
                              lambda boxes: boxes >= 1)
