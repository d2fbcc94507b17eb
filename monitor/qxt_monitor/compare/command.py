"""qxt-monitor compare: the checks of one finished run against another, offline.

The output folder holds:
  status.json           the two runs, the "quality" and "summary_figures" objects, the files
  quality.csv           the flags, in the columns of a run's quality.csv
  <identifier>.json     the comparison canvas: overlay over a ratio panel (comparison_canvas.py)
  run/, reference/      the two runs' own canvases, for the side-by-side view
  index.html            the page: run and reference side by side, the comparison, the checks
  *.png, *.svg          the pictures of all three (unless --no-png)
"""

import json
import sys
from pathlib import Path

from qxt_monitor import exit_codes
from qxt_monitor.canvas.document import dump_canvas
from qxt_monitor.canvas.figures import figures_status, summary_figures
from qxt_monitor.compare.comparison_canvas import comparison_document
from qxt_monitor.compare.page import comparison_page
from qxt_monitor.console import Console
from qxt_monitor.output.folder import csv_rows
from qxt_monitor.output.pictures import draw_pictures
from qxt_monitor.output.writer import write_atomically
from qxt_monitor.quality.assessment import assess
from qxt_monitor.quality.checks import QualityReport, at_least
from qxt_monitor.quality.settings import CheckSettings
from qxt_monitor.quality.reference import FinishedRun
from qxt_monitor.quality.run_quality import quality_table_header, quality_table_row, reference_evidence
from qxt_monitor.states import FINISHED

SIDES = ("run", "reference")


class Comparison:
    """One run's canvases checked against a reference run's."""

    def __init__(self, run, reference, settings):
        self.run = run
        self.reference = reference
        self.figures = run.figures()
        self.references = reference.canvases.by_name()
        # Its chi2-density histogram does not depend on the cuts: its fraction is counted with the run's.
        cuts = run.canvases.cuts()
        self.reference_figures = summary_figures(self.references, cuts) if cuts else reference.figures()
        self.settings = settings
        evidence, self.notes = reference_evidence(reference, settings, run.datacards)
        evidence.spills = run.physics_spills
        self.report = QualityReport(assess(run.canvases.histograms, self.figures, self.references,
                                           self.reference_figures, settings, "run", evidence))

    def canvas_entries(self):
        descriptions = {entry.get("identifier"): entry.get("description")
                        for entry in self.run.status.get("canvases") or [] if isinstance(entry, dict)}
        return [{"identifier": identifier, "description": descriptions.get(identifier) or identifier,
                 "file": f"{identifier}.json",
                 "run_file": f"run/{identifier}.json", "reference_file": f"reference/{identifier}.json",
                 "flag": self.report.canvas_flags("run").get(identifier, "unknown")}
                for identifier in self.run.canvases.identifiers]

    def status(self):
        return {"state": FINISHED, "kind": "comparison",
                "run": self.run.description(), "reference": self.reference.description(),
                "quality": self.report.as_status(),
                "summary_figures": figures_status(self.figures, self.reference_figures),
                "window": None,
                "canvases": self.canvas_entries()}

    def quality_table(self):
        """quality.csv as a run writes it, with the one evaluation of the comparison."""
        identifiers = self.run.canvases.identifiers
        run = self.run.description()
        return csv_rows([quality_table_header(identifiers),
                         quality_table_row(run["final_spill_number"], run["physics_spills"], self.report,
                                           identifiers)])

    def write(self, folder):
        """Writes every file but the pictures; returns the canvas files to draw. Raises OSError."""
        folder = Path(folder)
        folder.mkdir(parents=True, exist_ok=True)
        _remove_pictures(folder)
        drawn = []
        for side, finished in zip(SIDES, (self.run, self.reference)):
            (folder / side).mkdir(exist_ok=True)
            for identifier, document in finished.canvases.documents.items():
                path = folder / side / f"{identifier}.json"
                write_atomically(path, dump_canvas(document))
                drawn.append(path)
        for identifier, document in self.run.canvases.documents.items():
            path = folder / f"{identifier}.json"
            least = self.settings.values["pool_below"]
            write_atomically(path, dump_canvas(comparison_document(document, self.references, least)))
            drawn.append(path)
        status = self.status()
        write_atomically(folder / "quality.csv", self.quality_table())
        write_atomically(folder / "status.json", json.dumps(status, indent=1) + "\n")
        write_atomically(folder / "index.html", comparison_page(status))
        return drawn

    def summary_lines(self):
        lines = [f"{self.run.path} against {self.reference.path}: {self.report.overall}"]
        lines += [f"  {note}" for note in self.notes]
        for identifier, flag in self.report.canvas_flags("run").items():
            worst = [c for c in self.report.checks if c.identifier == identifier and c.flag == flag]
            lines.append(f"  {identifier}: {flag}" + (f" ({worst[0].histogram} {worst[0].test}: "
                                                       f"{worst[0].reason})" if flag in ("bad", "warning") else ""))
        return lines


def _prepare(args):
    settings = CheckSettings.load_or_defaults(args.checks)
    run = FinishedRun.load(args.run_dir, "DIR_A")
    reference = FinishedRun.load(args.reference_dir, "DIR_B")
    out = Path(args.out).resolve()
    if out in (run.path.resolve(), reference.path.resolve()):
        raise ValueError(f"--out {args.out} is one of the two runs' folders: their files would be overwritten")
    return Comparison(run, reference, settings)


def _remove_pictures(folder):
    """Drops the pictures of an earlier comparison in the folder: they would pass for this one's."""
    for side in ("", *SIDES):
        for pattern in ("*.png", "*.svg"):
            for path in (folder / side).glob(pattern):
                path.unlink()


def compare_command(args):
    """`qxt-monitor compare`; returns the exit status."""
    try:
        comparison = _prepare(args)
    except (OSError, ValueError) as error:
        print(f"qxt-monitor: {error}", file=sys.stderr)
        return exit_codes.USAGE
    try:
        files = comparison.write(args.out)
    except OSError as error:
        print(f"qxt-monitor: cannot write the comparison in {args.out}: {error}", file=sys.stderr)
        return exit_codes.OUTPUT_FAILED
    pictures_ok = True
    if args.png is not False:
        pictures_ok = draw_pictures(files, args.out, args.png is True, Console())
    for line in comparison.summary_lines():
        print(line)
    print(f"output: {args.out}")
    if args.fail_on and at_least(comparison.report.overall, args.fail_on):
        return exit_codes.QUALITY
    return 0 if pictures_ok else exit_codes.OUTPUT_FAILED
