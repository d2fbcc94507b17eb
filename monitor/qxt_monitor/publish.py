"""The output folder: canvas JSON files, the trend table, the status file and the web page.

Layout of the folder:
  <identifier>.json   one canvas per file, written by the canvas itself (atomically)
  summary.csv         one row per refresh: the trend of the summary numbers
  quality.csv, window/   the flags per refresh and the recent window (run_quality.py)
  .reducer/           the reducer's own canvas files, when the published ones are decorated
  status.json         what the page polls: run, spill, refresh time, counts, file list
  index.html, monitor.js, jsroot/   the page and its local copy of JSROOT
"""

import csv
import io
import json
import os
import shutil
import time
from pathlib import Path

from qxt_monitor.canvas_json import dump_canvas, load_canvas
from qxt_monitor.canvases import summarise_canvas_files, write_atomically

SUMMARY_COLUMNS = ("spill_number", "match_efficiency", "mother_fraction",
                   "range_primary_entries", "chi2_density_entries")
# The 68% Wilson intervals of the two figures, after the columns above.
INTERVAL_COLUMNS = ("match_efficiency_low", "match_efficiency_high",
                    "mother_fraction_low", "mother_fraction_high")
UNDECORATED_FOLDER = ".reducer"
PAGE_FILES = ("index.html", "monitor.js")
JSROOT_BUNDLE = ("jsroot.min.js", "hist.min.js", "hist2d.min.js")


def web_directory():
    """The folder with the page sources and node_modules (QXT_WEB_DIR, else the source tree's web/)."""
    configured = os.environ.get("QXT_WEB_DIR")
    if configured:
        return Path(configured)
    return Path(__file__).resolve().parents[2] / "web"


def jsroot_build_directory(web_dir=None):
    """The folder of the JSROOT single-file bundle, or None when jsroot is not installed."""
    build = Path(web_dir or web_directory()) / "node_modules" / "jsroot" / "build"
    return build if (build / JSROOT_BUNDLE[0]).is_file() else None


def _copy_if_changed(source, target):
    if target.is_file() and target.stat().st_size == source.stat().st_size \
            and target.read_bytes() == source.read_bytes():
        return
    tmp = target.with_name(target.name + f".tmp{os.getpid()}")
    shutil.copyfile(source, tmp)
    os.replace(tmp, target)


class PublishError(RuntimeError):
    """A canvas or status file could not be written."""


class OutputFolder:
    """Publishes the reducer's canvases and the run's progress into one folder."""

    def __init__(self, path):
        self.path = Path(path)
        self.version = 0
        self.trend = []
        self.canvas_files = []
        self.reducer_canvas_files = []   # as the reducer wrote them (the same files when undecorated)
        # (identifier, document) -> document: what is published instead of the reducer's file.
        self.canvas_decorator = None

    def prepare(self):
        """Creates the folder with the page; returns False when no local JSROOT could be copied."""
        self.path.mkdir(parents=True, exist_ok=True)
        # A trend from an earlier run in the same folder would be mixed with this one, and
        # its undecorated canvases would be taken for this run's.
        self._write_trend()
        shutil.rmtree(self.path / UNDECORATED_FOLDER, ignore_errors=True)
        web = web_directory()
        for name in PAGE_FILES:
            _copy_if_changed(web / "page" / name, self.path / name)
        build = jsroot_build_directory(web)
        if build is None:
            return False
        (self.path / "jsroot").mkdir(exist_ok=True)
        for name in JSROOT_BUNDLE:
            if (build / name).is_file():
                _copy_if_changed(build / name, self.path / "jsroot" / name)
        return True

    def canvas_file(self, identifier):
        return self.path / f"{identifier}.json"

    def write_canvases(self, canvases):
        """Saves (identifier, canvas) pairs; returns the summary read back from the written files.

        Raises PublishError when a canvas cannot be written.
        """
        files = []
        written = []
        for identifier, canvas in canvases:
            target = self.canvas_file(identifier)
            own = target if self.canvas_decorator is None else self._undecorated_file(identifier)
            try:
                canvas.SaveAs(str(own))
                if own != target:
                    self._publish_decorated(identifier, own, target)
            except (RuntimeError, OSError, ValueError) as error:
                raise PublishError(f"cannot write {target}: {error}") from error
            files.append(target)
            written.append(own)
        self.canvas_files = files
        self.reducer_canvas_files = written
        self.version += 1
        return summarise_canvas_files(written)

    def _undecorated_file(self, identifier):
        folder = self.path / UNDECORATED_FOLDER
        folder.mkdir(exist_ok=True)
        return folder / f"{identifier}.json"

    def _publish_decorated(self, identifier, own, target):
        document = self.canvas_decorator(identifier, load_canvas(own))
        write_atomically(target, dump_canvas(document))

    def add_trend_row(self, spill_number, summary, intervals=(None,) * len(INTERVAL_COLUMNS)):
        self.trend.append((spill_number, summary.match_efficiency, summary.mother_fraction,
                           summary.primary_entries, summary.chi2_density_entries, *intervals))
        self._write_trend()

    def _write_trend(self):
        text = io.StringIO()
        writer = csv.writer(text, lineterminator="\n")
        writer.writerow(SUMMARY_COLUMNS + INTERVAL_COLUMNS)
        for row in self.trend:
            writer.writerow("" if value is None else value for value in row)
        write_atomically(self.path / "summary.csv", text.getvalue())

    def write_status(self, status):
        """Writes status.json (the page redraws when its "version" changes)."""
        document = dict(status, version=self.version, written=time.strftime("%Y-%m-%d %H:%M:%S"))
        write_atomically(self.path / "status.json", json.dumps(document, indent=1) + "\n")
