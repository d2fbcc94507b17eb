"""A run's bundle: an immutable copy of what the run published at its end, with a manifest.

Layout of a bundle folder:
  manifest.json     the run number and state, the input's identity, the digests of the
                    datacards and checks, the reference, and the sha256 and size of every
                    other file of the bundle; the bundle's digest is the manifest's sha256
  datacards.json    the datacards the run used (all of them, defaults included)
  checks.json       the check settings the run used (all of them)
  reference.json    what the run was checked against, or null
  output/           the output folder's files: canvases (JSON, PNG, SVG; the window's and
                    the reducer's own too), status.json, summary.csv, quality.csv, and any
                    other data file a run publishes; not the page, JSROOT or temporary files
  reference/        for a reference folder that is not in the registry: its status.json
                    and the reducer's canvases, so that the run can be checked again

Every file is written, synced and made read-only in a staging folder; the registry moves the
folder to its place and commits the run's row only then (store.py).
"""

import hashlib
import json
import os
import re
import stat
from concurrent.futures import ThreadPoolExecutor
from dataclasses import dataclass
from pathlib import Path

MANIFEST = "manifest.json"
DATACARDS = "datacards.json"
CHECKS = "checks.json"
REFERENCE = "reference.json"
OUTPUT = "output"
REFERENCE_COPY = "reference"
FORMAT = 1

# The page and its scripts are the monitor's, not the run's; jsroot/ is a copy of a library.
_PAGE_SUFFIXES = (".html", ".js", ".mjs", ".css", ".map")
_SKIPPED_FOLDERS = ("jsroot", "node_modules")
_PICTURE_SUFFIXES = (".png", ".svg")
_TEMPORARY = re.compile(r"\.tmp\.?\d*$")
_BLOCK_BYTES = 1024 * 1024
READ_ONLY = stat.S_IRUSR | stat.S_IRGRP | stat.S_IROTH
_SYNCED_TOGETHER = 64           # files written before they are synced, at most
_SYNC_THREADS = 8


def canonical_json(value):
    """The one text of a JSON value whose digest identifies it (keys sorted, no spaces)."""
    return json.dumps(value, sort_keys=True, separators=(",", ":"), allow_nan=False)


def value_digest(value):
    return hashlib.sha256(canonical_json(value).encode()).hexdigest()


def published_files(folder):
    """The files of an output folder that go into a bundle, as sorted relative POSIX paths.

    Everything the run published is taken, whatever its name, so that a file a newer monitor
    adds is kept too; left out are the page and its library, temporary files of writers, and
    links (a bundle holds copies of the run's own files only).
    """
    folder = Path(folder)
    chosen = []
    for directory, subfolders, names in os.walk(folder):
        here = Path(directory)
        subfolders[:] = sorted(name for name in subfolders
                               if name not in _SKIPPED_FOLDERS and not (here / name).is_symlink())
        for name in names:
            path = here / name
            relative = path.relative_to(folder)
            if _TEMPORARY.search(name) or (len(relative.parts) == 1 and name.endswith(_PAGE_SUFFIXES)):
                continue
            if path.is_symlink() or not path.is_file():
                continue
            chosen.append(relative.as_posix())
    return sorted(chosen)


def reference_files(folder):
    """The files of a reference folder that a bundle keeps, to check the run against it again:
    every data file it published (the canvases, the reducer's own among them, status.json,
    and whatever else the checks may read of a reference), but its pictures."""
    return [name for name in published_files(folder) if not name.endswith(_PICTURE_SUFFIXES)]


def folder_digest(folder, names):
    """The sha256 of named files of a folder, with their names: what identifies a reference folder."""
    digest = hashlib.sha256()
    for name in sorted(names):
        digest.update(name.encode() + b"\0")
        digest.update(_file_sha256(Path(folder) / name).encode() + b"\n")
    return digest.hexdigest()


def _file_sha256(path):
    digest = hashlib.sha256()
    with open(path, "rb", buffering=0) as stream:
        while True:
            block = stream.read(_BLOCK_BYTES)
            if not block:
                return digest.hexdigest()
            digest.update(block)


@dataclass
class StagedBundle:
    folder: Path
    manifest: dict
    sha256: str


class BundleWriter:
    """Writes one bundle into a staging folder, each file synced and made read-only.

    The files are synced together, from a few threads, before the manifest is written: a
    bundle is some thirty files, and syncing them one after another took most of a
    recording (3 ms each on a loaded machine); syncs issued together share the file
    system's journal commits.
    """

    def __init__(self, folder):
        self.folder = Path(folder)
        self.files = {}
        self._folders = set()
        self._unsynced = []         # descriptors of files written and not yet synced

    def _open_new(self, relative):
        target = self.folder / relative
        parent = target.parent
        if parent not in self._folders:
            parent.mkdir(parents=True, exist_ok=True)
            self._folders.add(parent)
        return target, os.open(target, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o644)

    def write_bytes(self, relative, data):
        target, fd = self._open_new(relative)
        try:
            view = memoryview(data)
            while view:
                written = os.write(fd, view)
                view = view[written:]
            os.fchmod(fd, READ_ONLY)
        except BaseException:
            os.close(fd)
            raise
        self._unsynced.append(fd)
        self.files[relative] = {"sha256": hashlib.sha256(data).hexdigest(), "bytes": len(data)}
        if len(self._unsynced) >= _SYNCED_TOGETHER:
            self._sync_files()

    def _sync_files(self):
        """Syncs and closes the files written so far; raises the first OSError of a sync."""
        unsynced, self._unsynced = self._unsynced, []
        with ThreadPoolExecutor(min(_SYNC_THREADS, len(unsynced) or 1)) as pool:
            failures = [error for error in pool.map(_sync_and_close, unsynced) if error is not None]
        if failures:
            raise failures[0]

    def discard(self):
        """Closes what is still open (after a failure); the folder is the caller's to remove."""
        for fd in self._unsynced:
            os.close(fd)
        self._unsynced = []

    def copy_file(self, relative, source):
        with open(source, "rb", buffering=0) as stream:
            data = stream.read()
        self.write_bytes(relative, data)

    def write_json(self, relative, value):
        self.write_bytes(relative, (json.dumps(value, indent=1, sort_keys=True) + "\n").encode())

    def finish(self, manifest):
        """Syncs every file written so far, then writes the manifest (naming them) and syncs
        it and the folders: a manifest on disk names only files that are on disk."""
        self._sync_files()
        manifest = dict(manifest, format=FORMAT, files=dict(sorted(self.files.items())))
        data = (json.dumps(manifest, indent=1, sort_keys=True) + "\n").encode()
        _, fd = self._open_new(MANIFEST)
        try:
            os.write(fd, data)
            os.fchmod(fd, READ_ONLY)
            os.fsync(fd)
        finally:
            os.close(fd)
        for folder in sorted(self._folders, key=lambda path: len(path.parts), reverse=True):
            sync_folder(folder)
        return StagedBundle(self.folder, manifest, hashlib.sha256(data).hexdigest())


def _sync_and_close(fd):
    try:
        os.fsync(fd)
        return None
    except OSError as error:
        return error
    finally:
        os.close(fd)


def sync_folder(folder):
    fd = os.open(folder, os.O_RDONLY | os.O_DIRECTORY)
    try:
        os.fsync(fd)
    finally:
        os.close(fd)


def read_json(path):
    """A JSON file of a bundle; raises OSError or ValueError."""
    return json.loads(Path(path).read_text())


def read_manifest(bundle_folder):
    """The manifest of a bundle; raises OSError or ValueError."""
    return read_json(Path(bundle_folder) / MANIFEST)


def bundle_digest(bundle_folder):
    return _file_sha256(Path(bundle_folder) / MANIFEST)


def verify(bundle_folder):
    """The problems of a bundle on disk against its manifest (empty when it is whole)."""
    folder = Path(bundle_folder)
    try:
        manifest = read_manifest(folder)
    except (OSError, ValueError) as error:
        return [f"{folder / MANIFEST}: {error}"]
    problems = []
    for relative, expected in manifest.get("files", {}).items():
        try:
            actual = _file_sha256(folder / relative)
        except OSError as error:
            problems.append(f"{relative}: {error.strerror or error}")
            continue
        if actual != expected.get("sha256"):
            problems.append(f"{relative}: its sha256 is not the manifest's")
    return problems
