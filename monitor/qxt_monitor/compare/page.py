"""The page of a comparison: for each canvas the run and its reference side by side, the
overlay with its ratio panel, and the checks with their flags.

A static page of pictures, so it opens from the file system without a server.
"""

from html import escape

FLAG_COLOURS = {"good": "#2e7d32", "unknown": "#757575", "warning": "#e69100", "bad": "#c62828"}

_STYLE = """
body { font-family: "Liberation Sans", Arial, sans-serif; margin: 1em; background: #f4f4f4; }
h1 { font-size: 1.3em; margin: 0.2em 0; } h2 { font-size: 1.1em; margin: 0.4em 0; }
section { background: white; border: 1px solid #ccc; padding: 0.5em; margin: 1em 0; }
.row { display: grid; grid-template-columns: 1fr 1fr 1fr; gap: 0.5em; }
figure { margin: 0; } figcaption { font-size: 0.9em; color: #333; }
img { width: 100%; border: 1px solid #ddd; background: white; }
.flag { color: white; padding: 0.1em 0.5em; border-radius: 0.3em; font-weight: 600; }
table { border-collapse: collapse; font-size: 0.9em; margin-top: 0.4em; width: 100%; }
td, th { border-bottom: 1px solid #ddd; padding: 0.2em 0.5em; text-align: left; vertical-align: top; }
"""


def _flag(flag):
    return f'<span class="flag" style="background:{FLAG_COLOURS.get(flag, "#757575")}">{escape(flag)}</span>'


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


def _canvas_section(entry, checks):
    identifier = entry["identifier"]
    return (f'<section id="{escape(identifier)}"><h2>{escape(identifier)} {_flag(entry["flag"])}</h2>'
            '<div class="row">'
            + _figure(entry["run_file"], "run")
            + _figure(entry["reference_file"], "reference")
            + _figure(entry["file"], "run with the reference scaled to its entries, and run / reference "
                                     "(maps: cells with enough entries for the chi2 test on their own)")
            + "</div>" + _checks_table([c for c in checks if c["identifier"] == identifier]) + "</section>")


def comparison_page(status):
    """The HTML text of the comparison page from the comparison's status object."""
    run, reference = status["run"], status["reference"]
    quality = status["quality"]
    sections = "".join(_canvas_section(entry, quality["checks"]) for entry in status["canvases"])
    return ("<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
            "<title>QXT comparison</title>\n<link rel=\"icon\" href=\"data:,\">\n"
            f"<style>{_STYLE}</style>\n</head>\n<body>\n"
            f"<h1>QXT comparison: {_flag(quality['overall'])}</h1>\n"
            f"<p>run {escape(str(run['run_number']))} in <code>{escape(run['path'])}</code> "
            f"({escape(str(run['physics_spills']))} physics spills) against the reference run "
            f"{escape(str(reference['run_number']))} in <code>{escape(reference['path'])}</code> "
            f"({escape(str(reference['physics_spills']))} physics spills)</p>\n"
            + _figures_table(status["summary_figures"]) + "\n" + sections + "\n</body>\n</html>\n")
