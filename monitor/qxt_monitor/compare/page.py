"""The page of a comparison: for each canvas the run and its reference side by side, the
overlay with its ratio panel, and the checks with their flags.

A static page of pictures, so it opens from the file system without a server.
"""

from html import escape
from pathlib import Path

# The page's colours, apart under deuteranopia and protanopia, each flag with a mark of its own.
FLAG_COLOURS = {"good": "#1f78b4", "unknown": "#8c8c8c", "warning": "#f1a340", "bad": "#b2182b"}
FLAG_MARKS = {"good": "\u2714", "unknown": "?", "warning": "\u25b2", "bad": "\u2716"}
FLAG_ORDER = ("good", "unknown", "warning", "bad")

_STYLE = """
body { font-family: "Liberation Sans", Arial, sans-serif; margin: 1em; background: #f4f4f4; }
h1 { font-size: 1.3em; margin: 0.2em 0; } h2 { font-size: 1.1em; margin: 0.4em 0; }
section { background: white; border: 1px solid #ccc; padding: 0.5em; margin: 1em 0; }
.row { display: grid; grid-template-columns: 1fr 1fr 1fr; gap: 0.5em; }
figure { margin: 0; } figcaption { font-size: 0.9em; color: #333; }
img { width: 100%; border: 1px solid #ddd; background: white; }
.flag { color: white; padding: 0.1em 0.5em; border-radius: 0.3em; font-weight: 600; }
h2 small { color: #546e7a; font-weight: 400; font-size: 0.8em; }
table.summary a { font-weight: 700; }
table { border-collapse: collapse; font-size: 0.9em; margin-top: 0.4em; width: 100%; }
td, th { border-bottom: 1px solid #ddd; padding: 0.2em 0.5em; text-align: left; vertical-align: top; }
"""


def _flag(flag):
    colour = FLAG_COLOURS.get(flag, "#8c8c8c")
    ink = "#1d1d1d" if flag == "warning" else "white"
    return (f'<span class="flag" style="background:{colour};color:{ink}">'
            f'{FLAG_MARKS.get(flag, "")} {escape(flag)}</span>')


def _number(value, digits=3):
    return "-" if value is None else f"{value:.{digits}f}"


def _p_value(value):
    return "-" if value is None else f"{value:.2g}"


def _figure(src, caption):
    picture = src[:-len(".json")] + ".png"
    return (f'<figure><a href="{escape(src)}"><img src="{escape(picture)}" alt="{escape(caption)}"></a>'
            f"<figcaption>{escape(caption)}</figcaption></figure>")


def _figures_table(figures):
    rows = []
    reference = figures.get("reference") or {}
    for name in ("match_efficiency", "mother_fraction"):
        mine, theirs = figures[name], reference.get(name, {})
        rows.append(f"<tr><td>{escape(name.replace('_', ' '))}</td>"
                    f"<td>{_number(mine['value'])} [{_number(mine['low'])}, {_number(mine['high'])}] "
                    f"({mine['k']} of {mine['n']})</td>"
                    f"<td>{_number(theirs.get('value'))} [{_number(theirs.get('low'))}, "
                    f"{_number(theirs.get('high'))}] ({theirs.get('k')} of {theirs.get('n')})</td></tr>")
    return ("<table><tr><th>summary figure</th><th>run (68% interval)</th><th>reference</th></tr>"
            + "".join(rows) + "</table>")


def _checks_table(checks):
    rows = "".join(
        f"<tr><td>{escape(c['histogram'])}</td><td>{escape(c['test'])}</td>"
        f"<td>{_number(c['statistic'], 2)}</td><td>{_p_value(c['p_value'])}</td>"
        f"<td>{_flag(c['flag'])}</td><td>{escape(c['reason'])}</td></tr>" for c in checks)
    return ("<table><tr><th>histogram</th><th>test</th><th>statistic</th><th>p-value</th><th>flag</th>"
            "<th>reason</th></tr>" + rows + "</table>")


def _problems_table(status):
    """Every check that is not good, worst first, each a link to its canvas's section."""
    descriptions = {entry["identifier"]: entry.get("description") or entry["identifier"] for entry in status["canvases"]}
    order = {identifier: index for index, identifier in enumerate(descriptions)}
    checks = sorted((c for c in status["quality"]["checks"] if c["flag"] != "good"),
                    key=lambda c: (-FLAG_ORDER.index(c["flag"]) if c["flag"] in FLAG_ORDER else 0,
                                   c["p_value"] if c["p_value"] is not None else 2, order.get(c["identifier"], 99)))
    if not checks:
        return '<p class="summary">Every check is good.</p>'
    rows = "".join(
        f'<tr><td>{_flag(c["flag"])}</td><td><a href="#{escape(c["identifier"])}">'
        f'{escape(descriptions.get(c["identifier"], c["identifier"]))}</a></td>'
        f'<td>{escape(c["histogram"])} {escape(c["test"])}</td><td>{_p_value(c["p_value"])}</td>'
        f'<td>{escape(c["reason"])}</td></tr>' for c in checks)
    return ('<table class="summary"><tr><th>flag</th><th>canvas</th><th>check</th><th>p-value</th><th>reason</th></tr>'
            + rows + "</table>")


def side_names(run_path, reference_path):
    """The shortest ends of the two folders' paths that differ ("faulty/out", "reference/out"):
    what tells two runs of one run number apart on the page."""
    run, reference = Path(run_path).parts, Path(reference_path).parts
    for count in range(1, max(len(run), len(reference)) + 1):
        ends = ("/".join(run[-count:]), "/".join(reference[-count:]))
        if ends[0] != ends[1]:
            return ends
    return str(run_path), str(reference_path)


def _runs_table(run, reference):
    names = side_names(run["path"], reference["path"])
    rows = "".join(
        f"<tr><th>{label}</th><td><b>{escape(name)}</b></td><td>{escape(str(side['run_number']))}</td>"
        f"<td>{escape(str(side['physics_spills']))}</td><td><code>{escape(side['path'])}</code></td></tr>"
        for label, side, name in (("run", run, names[0]), ("reference", reference, names[1])))
    note = ""
    if run["run_number"] == reference["run_number"]:
        note = (f'<p>Both runs carry run number {escape(str(run["run_number"]))}: they are told apart by their '
                f'folders, <b>{escape(names[0])}</b> and <b>{escape(names[1])}</b>.</p>')
    return ('<table class="runs"><tr><th></th><th>folder</th><th>run number</th><th>physics spills</th><th>path</th></tr>'
            + rows + "</table>" + note)


def _canvas_section(entry, checks, run, reference):
    identifier = entry["identifier"]
    description = entry.get("description") or identifier
    return (f'<section id="{escape(identifier)}"><h2>{escape(description)} <small>{escape(identifier)}</small> '
            f'{_flag(entry["flag"])}</h2>'
            '<div class="row">'
            + _figure(entry["run_file"], f"run: {side_names(run['path'], reference['path'])[0]}")
            + _figure(entry["reference_file"], f"reference: {side_names(run['path'], reference['path'])[1]}")
            + _figure(entry["file"], "run with the reference scaled to its entries, and run / reference "
                                     "(maps: cells with enough entries for the chi2 test on their own)")
            + "</div>" + _checks_table([c for c in checks if c["identifier"] == identifier]) + "</section>")


def comparison_page(status):
    """The HTML text of the comparison page from the comparison's status object."""
    run, reference = status["run"], status["reference"]
    quality = status["quality"]
    sections = "".join(_canvas_section(entry, quality["checks"], run, reference) for entry in status["canvases"])
    return ("<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
            "<title>QXT comparison</title>\n<link rel=\"icon\" href=\"data:,\">\n"
            f"<style>{_STYLE}</style>\n</head>\n<body>\n"
            f"<h1>QXT comparison of {escape(side_names(run['path'], reference['path'])[0])} against "
            f"{escape(side_names(run['path'], reference['path'])[1])}: "
            f"{_flag(quality['overall'])}</h1>\n"
            + _runs_table(run, reference) + "\n<h2>Checks that are not good, worst first</h2>\n"
            + _problems_table(status) + "\n" + _figures_table(status["summary_figures"]) + "\n" + sections
            + "\n</body>\n</html>\n")
