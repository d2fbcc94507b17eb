"""The output folder: canvas JSON files, the trend table, the status file and the web page.

Layout of the folder:
  <identifier>.json   one canvas per file, written by the canvas itself (atomically)
  <identifier>.png/.svg   the pictures drawn at the end of a run
  summary.csv         one row per refresh, appended: the trend of the summary numbers
  status.json         what the page polls: state, run, spill, refresh time, counts, file list,
                      and while running a heartbeat ("updated_at") rewritten even when no spill comes
  index.html, *.js, jsroot/   the page (the files of web/page/) and its local copy of JSROOT

Every file is written under a temporary name (`*.tmp<pid>`) and renamed over the old one
(the tables are appended to); the temporary files a killed run left behind are removed by
the next run into the folder. From a run's start on, the files are written by a process of
their own, in the order they are published (writer.RunWriter).

The folder also takes the files of others (the data quality's tables and subfolders, the
reducer's own canvases when the published ones are drawn over): their names are theirs. A
subfolder is made once, when it is first written into.
"""

import csv
import errno
import io
import json
import os
import re
import shutil
import threading
from pathlib import Path

from qxt_monitor.clock import utc_timestamp
from qxt_monitor.output.writer import PublishError, RunWriter, failure_reason, rewrite_in_place, write_atomically
from qxt_monitor.states import RUNNING

SUMMARY_COLUMNS = ("spill_number", "match_efficiency", "mother_fraction",
                   "range_primary_entries", "chi2_density_entries")
# The 68% Wilson intervals of the two figures, after the columns above.
INTERVAL_COLUMNS = ("match_efficiency_low", "match_efficiency_high",
                    "mother_fraction_low", "mother_fraction_high")
JSROOT_BUNDLE = ("jsroot.min.js", "hist.min.js", "hist2d.min.js")
PICTURE_SUFFIXES = (".png", ".svg")

# A write that fails for want of room (a full disk, a full quota).
_NO_ROOM = (errno.ENOSPC, errno.EDQUOT)
# Temporary names of the monitor (name.tmpPID), of the canvas writer (name.tmp.PID) and of
# the picture renderer (name.tmpPID).
_TEMPORARY_NAME = re.compile(r"\.tmp\.?(\d*)$")


def web_directory():
    """The folder with the page sources and node_modules (QXT_WEB_DIR, else the source tree's web/)."""
    configured = os.environ.get("QXT_WEB_DIR")
    if configured:
        return Path(configured)
    return Path(__file__).resolve().parents[3] / "web"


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


def trend_row(spill_number, summary, intervals=(None,) * len(INTERVAL_COLUMNS)):
    """The row of summary.csv of a refresh: its spill, its summary (a CanvasSummary) and the
    intervals of its figures."""
    return (spill_number, summary.match_efficiency, summary.mother_fraction,
            summary.primary_entries, summary.chi2_density_entries, *intervals)


def _file_bytes(text):
    """A canvas file as the reducer's SaveAs writes it: the JSON text and an end of line."""
    return (text + "\n").encode()


def csv_rows(rows):
    """CSV text of rows, an empty cell for None."""
    text = io.StringIO()
    writer = csv.writer(text, lineterminator="\n")
    writer.writerows(["" if value is None else value for value in row] for row in rows)
    return text.getvalue()


def check_output_folder(path):
    """Raises PublishError when path cannot become a writable output folder. Touches nothing."""
    path = Path(path)
    if path.is_symlink() and not path.exists():
        raise PublishError(f"the output folder {path} is a broken link")
    if path.exists():
        if not path.is_dir():
            raise PublishError(f"the output folder {path} is a file, not a folder")
        _check_writable(path, f"the output folder {path} is not writable")
        return
    ancestor = path.parent
    while not ancestor.exists():
        if ancestor.is_symlink():
            raise PublishError(f"cannot create the output folder {path}: {ancestor} is a broken link")
        ancestor = ancestor.parent
    if not ancestor.is_dir():
        raise PublishError(f"cannot create the output folder {path}: {ancestor} is a file, not a folder")
    _check_writable(ancestor, f"cannot create the output folder {path}: {ancestor} is not writable")


def _check_writable(folder, message):
    if not os.access(folder, os.W_OK | os.X_OK):
        raise PublishError(message)
    try:
        read_only = os.statvfs(folder).f_flag & os.ST_RDONLY
    except OSError:
        read_only = False
    if read_only:
        raise PublishError(f"{message} (read-only file system)")


def _process_alive(pid):
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return False
    except PermissionError:
        return True
    return True


def remove_stale_temporary_files(folder):
    """Removes the temporary files that killed writers left in folder and its subfolders.

    A file whose name carries the id of a process still running is left alone.
    """
    removed = []
    for directory, _subdirs, names in os.walk(folder):
        for name in names:
            match = _TEMPORARY_NAME.search(name)
            if match is None:
                continue
            pid = int(match.group(1)) if match.group(1) else None
            if pid is not None and pid != os.getpid() and _process_alive(pid):
                continue
            stale = Path(directory) / name
            stale.unlink(missing_ok=True)
            removed.append(stale)
    return removed


class OutputFolder:
    """Publishes the reducer's canvases and the run's progress into one folder.

    Every failure to write raises PublishError. The files of a run are written by `writer`,
    a RunWriter unless another is given; close() ends it.
    """

    def __init__(self, path, writer=None):
        self.path = Path(path)
        self.writer = writer or RunWriter()
        self.version = 0                # of the canvases written: status.json names it
        self.canvas_files = []
        self._subfolders = set()
        # The main thread and the heartbeat both write status.json (through one temporary name).
        self._status_lock = threading.Lock()
        self._status = None

    def prepare(self, identifiers=(), earlier_folders=()):
        """Creates the folder with the page, clears what an earlier run left that would mislead
        (temporary files, the trend, pictures of the canvases about to be rewritten, and the
        subfolders named in earlier_folders).

        Returns False when no local JSROOT could be copied.
        """
        try:
            self.path.mkdir(parents=True, exist_ok=True)
            remove_stale_temporary_files(self.path)
            self.remove_pictures(identifiers)
            # A trend from an earlier run in the same folder would be mixed with this one.
            write_atomically(self._trend_file(), csv_rows([SUMMARY_COLUMNS + INTERVAL_COLUMNS]))
            for folder in earlier_folders:
                self.remove_folder(folder)
            return self._copy_page()
        except OSError as error:
            raise PublishError(f"cannot prepare the output folder {self.path}: {failure_reason(error)}") from error

    def _copy_page(self):
        web = web_directory()
        for source in sorted((web / "page").iterdir()):
            if source.is_file():
                _copy_if_changed(source, self.path / source.name)
        build = jsroot_build_directory(web)
        if build is None:
            return False
        (self.path / "jsroot").mkdir(exist_ok=True)
        for name in JSROOT_BUNDLE:
            if (build / name).is_file():
                _copy_if_changed(build / name, self.path / "jsroot" / name)
        return True

    def remove_pictures(self, identifiers):
        """Removes the pictures of these canvases: their JSON is about to be newer."""
        for identifier in identifiers:
            for suffix in PICTURE_SUFFIXES:
                (self.path / f"{identifier}{suffix}").unlink(missing_ok=True)

    def canvas_file(self, identifier):
        return self.path / f"{identifier}.json"

    def write_canvases(self, canvas_texts, shown=None, reducer_folder=None):
        """Publishes the reducer's canvases, (identifier, JSON text) pairs.

        shown: {identifier: JSON text} published in place of the reducer's texts, which then go
        into the subfolder reducer_folder. Raises PublishError first when an earlier write has
        failed.
        """
        self.writer.check()
        files = []
        own = self.subfolder(reducer_folder) if shown is not None else self.path
        for identifier, text in canvas_texts:
            target = self.canvas_file(identifier)
            self.writer.replace(own / f"{identifier}.json", _file_bytes(text))
            if shown is not None:
                self.writer.replace(target, shown[identifier])
            files.append(target)
        self.canvas_files = files

    def write_texts(self, folder, texts):
        """Writes canvases, {identifier: JSON text}, as <identifier>.json into a subfolder."""
        target = self.subfolder(folder)
        for identifier, text in texts.items():
            self.writer.replace(target / f"{identifier}.json", text)

    def subfolder(self, name):
        """The subfolder `name`, created when missing (once: the run's own are not removed)."""
        folder = self.path / name
        if name not in self._subfolders:
            try:
                folder.mkdir(exist_ok=True)
            except OSError as error:
                raise PublishError(f"cannot create {folder}: {failure_reason(error)}") from error
            self._subfolders.add(name)
        return folder

    def remove_folder(self, name):
        """Removes a subfolder and what it holds, if it is there."""
        shutil.rmtree(self.path / name, ignore_errors=True)
        self._subfolders.discard(name)

    def write_file(self, name, data):
        """Replaces the file `name` of the folder with data (bytes or text)."""
        self.writer.replace(self.path / name, data)

    def remove_file(self, name):
        """Removes the file `name` of the folder, if it is there."""
        try:
            (self.path / name).unlink(missing_ok=True)
        except OSError as error:
            raise PublishError(f"cannot remove {self.path / name}: {_reason(error)}") from error

    def start_table(self, name, header):
        """Writes a CSV table afresh with its header row (a list)."""
        self.writer.replace(self.path / name, csv_rows([header]))

    def append_rows(self, name, rows):
        """Appends rows to a CSV table (an empty cell for None)."""
        self.writer.append(self.path / name, csv_rows(rows))

    def _trend_file(self):
        return self.path / "summary.csv"

    def add_trend_rows(self, rows):
        """Appends rows (trend_row) to summary.csv, whose header prepare() wrote."""
        self.writer.append(self._trend_file(), csv_rows(rows))

    def write_status(self, status):
        """Writes status.json (the page redraws when its "version" changes)."""
        with self._status_lock:
            self._status = dict(status, version=self.version, written=utc_timestamp())
            self._write_status_file()

    def beat_status(self, live_fields):
        """Rewrites the last status with fresher live fields and "updated_at", while it says running.

        A run that has ended keeps the status of its end: a late beat cannot turn it back.
        Raises PublishError when a file could not be written.
        """
        with self._status_lock:
            if self._status is None or self._status.get("state") != RUNNING:
                return
            self._status.update(live_fields)
            self._write_status_file()

    def write_last_status(self, status):
        """Writes the status.json that ends a run, at once: after settle(), so that it comes
        after every other file and whether it is on disk is known. On a full disk, where no
        new file finds room, the old one is written over in its own room, compact.

        Raises PublishError when it could not be written.
        """
        with self._status_lock:
            self._status = dict(status, version=self.version, written=utc_timestamp())
            document = dict(self._status, updated_at=utc_timestamp())
            path = self._status_file()
            try:
                write_atomically(path, json.dumps(document, indent=1) + "\n")
            except OSError as error:
                if error.errno not in _NO_ROOM:
                    raise PublishError(f"cannot write {path}: {failure_reason(error)}") from error
                try:
                    rewrite_in_place(path, json.dumps(document, separators=(",", ":")) + "\n")
                except OSError as second:
                    raise PublishError(f"cannot write {path}: {failure_reason(second)}") from second

    def _status_file(self):
        return self.path / "status.json"

    def _write_status_file(self):
        document = dict(self._status, updated_at=utc_timestamp())
        self.writer.replace(self._status_file(), json.dumps(document, indent=1) + "\n")

    def flush(self):
        """Waits until every file asked for is written; raises PublishError if one was not."""
        self.writer.flush()

    def settle(self):
        """Waits until every file asked for is written, and writes each later one at once;
        raises PublishError for the first that was not written."""
        self.writer.settle()

    def close(self):
        self.writer.close()
