"""A finished run's output folder, read back as the reference of another run.

The folder's status.json says whether the run finished, lists its canvas files and gives the
datacards it was made with; the canvas files hold the histograms, and spill_blocks.json.gz
what each stretch of its spills added to them (spill_blocks.py). A folder written with a
reference of its own carries overlays in its canvases; they are not histograms of that run
and are left out. A folder of an older monitor has neither datacards nor spill blocks: it
still serves, with the checks that need them saying so.
"""

from dataclasses import dataclass
from pathlib import Path

from qxt_monitor.canvas.canvas_set import CanvasSet
from qxt_monitor.input_files import parse_json, read_regular_file
from qxt_monitor.quality.spill_blocks import SPILL_BLOCKS_FILE, SpillBlocks, SpillBlocksError
from qxt_monitor.states import FINISHED

# Where a run with a reference keeps the reducer's own canvases: those it publishes carry the
# reference drawn over them, and a later run that takes it as its reference reads these.
REDUCER_FOLDER = ".reducer"


class UnusableRun(ValueError):
    """An output folder that cannot serve as a reference or as one side of a comparison."""


NO_SPILL_BLOCKS = ("the reference has no spill blocks to measure its spill-to-spill spread from "
                   "(it was made by an older monitor: run it again to have them)")


@dataclass
class FinishedRun:
    path: Path
    status: dict
    canvases: CanvasSet
    spill_blocks: SpillBlocks = None
    spill_blocks_note: str = NO_SPILL_BLOCKS    # why there are no spill blocks, when there are none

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
        try:
            blocks = SpillBlocks.load(folder / SPILL_BLOCKS_FILE)
        except SpillBlocksError as error:
            return cls(folder, status, canvases, None, f"the reference's spill blocks cannot be used: {error}")
        return cls(folder, status, canvases, blocks)

    @property
    def run_number(self):
        return self.status.get("run_number")

    def figures(self):
        return self.canvases.figures()

    @property
    def datacards(self):
        """The datacards the run was made with; None for a run that did not record them."""
        datacards = self.status.get("datacards")
        return datacards if isinstance(datacards, dict) else None

    @property
    def physics_spills(self):
        counts = self.status.get("counts")
        processed = counts.get("processed") if isinstance(counts, dict) else None
        return processed if isinstance(processed, int) and not isinstance(processed, bool) else None

    def spreads(self, names):
        """({histogram name: SpreadNull}, why some are missing or None) for the histograms named.

        A histogram whose blocks do not add up to its canvas (a file of another run) gets none.
        """
        if self.spill_blocks is None:
            return {}, self.spill_blocks_note
        # Imported here: only a run with a reference whose histograms need it comes this far.
        from qxt_monitor.quality.spread import SpreadNull  # pylint: disable=import-outside-toplevel
        histograms = self.canvases.by_name()
        spreads, unmatched = {}, []
        for name in names:
            if name in histograms and self.spill_blocks.matches(histograms[name]):
                spreads[name] = SpreadNull(self.spill_blocks.blocks(name))
            elif name in histograms:
                unmatched.append(name)
        note = (f"the reference's spill blocks do not add up to its canvases of {', '.join(unmatched)}"
                if unmatched else None)
        return spreads, note

    def description(self):
        counts = self.status.get("counts") or {}
        return {"path": str(self.path), "run_number": self.run_number,
                "final_spill_number": self.status.get("final_spill_number"),
                "physics_spills": counts.get("processed"), "datacards": self.datacards}


def _reducer_file(folder, name):
    """The reducer's own canvas file: the published one carries overlays when it had a reference."""
    own = folder / REDUCER_FOLDER / name
    return own if own.is_file() else folder / name


def _read_status(folder):
    path = folder / "status.json"
    try:
        status = parse_json(read_regular_file(path))
    except FileNotFoundError as error:
        raise UnusableRun(f"{folder} has no status.json: it is not a qxt-monitor output folder") from error
    except (OSError, ValueError) as error:
        raise UnusableRun(f"cannot read {path}: {getattr(error, 'strerror', None) or error}") from error
    if not isinstance(status, dict):
        raise UnusableRun(f"{path} is not a status object")
    return status
