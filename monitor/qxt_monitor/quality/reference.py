"""A finished run's output folder, read back as the reference of another run.

The folder's status.json says whether the run finished and lists its canvas files; the canvas
files hold the histograms. A folder written with a reference of its own carries overlays in
its canvases; they are not histograms of that run and are left out.
"""

import json
from dataclasses import dataclass
from pathlib import Path

from qxt_monitor.canvas.canvas_set import CanvasSet

FINISHED = "finished"
# Where a run with a reference keeps the reducer's own canvases: those it publishes carry the
# reference drawn over them, and a later run that takes it as its reference reads these.
REDUCER_FOLDER = ".reducer"


class UnusableRun(ValueError):
    """An output folder that cannot serve as a reference or as one side of a comparison."""


@dataclass
class FinishedRun:
    path: Path
    status: dict
    canvases: CanvasSet

    @classmethod
    def load(cls, folder, label=None):
        """Reads a finished run's output folder; raises UnusableRun saying what is wrong.

        label: what the folder is to the user (an option's name), put before the message.
        """
        try:
            return cls._load(Path(folder))
        except UnusableRun as error:
            if label is None:
                raise
            raise UnusableRun(f"{label}: {error}") from None

    @classmethod
    def _load(cls, folder):
        if not folder.is_dir():
            raise UnusableRun(f"{folder} is not a folder")
        status = _read_status(folder)
        state = status.get("state")
        if state != FINISHED:
            raise UnusableRun(f"the run in {folder} is {state!r}, not finished: "
                              "only a finished run's canvases are complete")
        files = [_reducer_file(folder, str(entry.get("file", ""))) for entry in status.get("canvases", [])
                 if isinstance(entry, dict)]
        if not files:
            raise UnusableRun(f"{folder / 'status.json'} lists no canvases")
        try:
            canvases = CanvasSet.load(files)
        except (OSError, ValueError) as error:
            raise UnusableRun(f"cannot read the canvases of {folder}: {error}") from error
        if not canvases.by_name():
            raise UnusableRun(f"the canvases of {folder} hold no histograms")
        return cls(folder, status, canvases)

    @property
    def run_number(self):
        return self.status.get("run_number")

    def figures(self):
        return self.canvases.figures()

    def description(self):
        counts = self.status.get("counts") or {}
        return {"path": str(self.path), "run_number": self.run_number,
                "final_spill_number": self.status.get("final_spill_number"),
                "physics_spills": counts.get("processed")}


def _reducer_file(folder, name):
    """The reducer's own canvas file: the published one carries overlays when it had a reference."""
    own = folder / REDUCER_FOLDER / name
    return own if own.is_file() else folder / name


def _read_status(folder):
    path = folder / "status.json"
    try:
        status = json.loads(path.read_text())
    except FileNotFoundError as error:
        raise UnusableRun(f"{folder} has no status.json: it is not a qxt-monitor output folder") from error
    except (OSError, ValueError) as error:
        raise UnusableRun(f"cannot read {path}: {error}") from error
    if not isinstance(status, dict):
        raise UnusableRun(f"{path} is not a status object")
    return status
