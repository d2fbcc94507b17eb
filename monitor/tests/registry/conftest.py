"""The registry's test fixtures: a registry of each back end, and real runs to record into it.

Every test that takes `registry_location` runs once for each back end in BACKENDS; a
back end is a location string that open_registry() takes.
"""

import json
import shutil
from dataclasses import dataclass
from pathlib import Path

import pytest

from monitor_runs import run_monitor
from qxt_monitor.quality.settings import CheckSettings
from qxt_monitor.run.reducer import DEFAULT_DATACARDS
from qxt_monitor.registry import Recording, open_registry
from qxt_monitor.registry.backend import BUNDLES_VARIABLE
from qxt_monitor.registry.inputs import file_identity

BACKENDS = ("sqlite", "postgresql")
RUN_WINDOW = 20


@pytest.fixture(params=BACKENDS)
def registry_location(request, tmp_path, monkeypatch):
    """Where a fresh registry of one back end is (it is created when first opened for writing):
    a folder, or a new database of the session's PostgreSQL server with its bundles in a folder."""
    if request.param == "sqlite":
        return str(tmp_path / "registry")
    if request.param == "postgresql":
        server = request.getfixturevalue("postgres_server")
        monkeypatch.setenv(BUNDLES_VARIABLE, str(tmp_path / "bundles"))
        return server.database()
    raise AssertionError(request.param)


@dataclass
class RunOutput:
    """A run made by `qxt-monitor run`: its input, output folder and what it was run with."""
    spills: Path
    folder: Path
    window: int
    reference: Path = None

    def recording(self, **changes):
        """The Recording the monitor would hand the registry for this run."""
        values = {"output_folder": self.folder, "state": json.loads((self.folder / "status.json").read_text())["state"],
                  "input": file_identity(self.spills), "datacards": dict(DEFAULT_DATACARDS),
                  "checks": CheckSettings().values, "window_spills": self.window}
        if self.reference is not None:
            from qxt_monitor.registry.references import folder_reference  # pylint: disable=import-outside-toplevel
            choice = folder_reference(self.reference)
            values.update(reference=choice.description, reference_folder=choice.copy_folder)
        values.update(changes)
        return Recording(**values)

    def copy(self, folder):
        """A copy of the output folder to change, beside the same input."""
        shutil.copytree(self.folder, folder)
        return RunOutput(self.spills, Path(folder), self.window, self.reference)


def monitored(folder, name, n_spills, seed, run_number, *faults, reference=None, window=RUN_WINDOW):
    """Generates a run of that run number and monitors it into folder/name."""
    fault_args = [arg for fault in faults for arg in ("--fault", fault)]
    generated = run_monitor("generate", n_spills, "--seed", seed, "--events-per-spill", 30,
                            "--run-number", run_number, *fault_args)
    assert generated.returncode == 0, generated.stderr.decode()
    spills = Path(folder) / f"{name}.jsonl"
    spills.write_bytes(generated.stdout)
    out = Path(folder) / name
    extra = ["--reference", reference] if reference is not None else []
    result = run_monitor("run", spills, "--out", out, "--no-png", "--window", window, *extra)
    assert result.returncode in (0, 4), result.stderr.decode()
    return RunOutput(spills, out, window, reference)


@pytest.fixture(scope="session")
def run_outputs(reducer_module, quality_reference, tmp_path_factory):  # pylint: disable=unused-argument
    """Real runs: a clean one without reference, and a clean and a faulty one checked against
    a reference (the faulty one has dead planes from spill 30: its later windows turn bad)."""
    folder = tmp_path_factory.mktemp("registry-runs")
    return {
        "clean": monitored(folder, "clean", 30, 5, 1000),
        "checked": monitored(folder, "checked", 60, 102, 1001, reference=quality_reference),
        "faulty": monitored(folder, "faulty", 60, 103, 1002, "from:30", "dead-planes:20-23",
                            reference=quality_reference),
    }


@pytest.fixture
def writable_registry(registry_location):
    with open_registry(registry_location, writable=True) as registry:
        yield registry
