"""What the PostgreSQL back end adds to the registry's own tests (which run against both back
ends): writers on several hosts taking turns, and a password that is never shown."""

import subprocess
import sys

import pytest

from qxt_monitor.registry import RegistryError, open_registry
from qxt_monitor.registry.backend import BUNDLES_VARIABLE, shown_location

WRITERS = 4


@pytest.mark.parametrize("location, shown", [
    ("reg", "reg"),
    ("postgresql://alice@db.example:5432/registry", "postgresql://alice@db.example:5432/registry"),
    ("postgresql://alice:s3cret@db.example:5432/registry", "postgresql://alice:***@db.example:5432/registry"),
    ("postgres://alice:s3cret@[::1]/registry?sslmode=require", "postgres://alice:***@[::1]/registry?sslmode=require"),
], ids=["folder", "no password", "password", "ipv6 host and options"])
def test_a_database_address_is_shown_without_its_password(location, shown):
    assert shown_location(location) == shown


def test_a_refused_login_says_so_without_the_password(postgres_server, tmp_path, monkeypatch):
    monkeypatch.setenv(BUNDLES_VARIABLE, str(tmp_path / "bundles"))
    address = postgres_server.address("postgres").replace("qxt@", "qxt:not-the-password@")
    with pytest.raises(RegistryError) as refused:
        open_registry(address, writable=True)
    message = str(refused.value)
    assert "not-the-password" not in message and "qxt:***@" in message
    assert "\n" not in message and "password authentication failed" in message


def test_a_database_registry_without_a_bundles_folder_is_refused(postgres_server, monkeypatch):
    monkeypatch.delenv(BUNDLES_VARIABLE, raising=False)
    with pytest.raises(RegistryError, match="--bundles DIR"):
        open_registry(postgres_server.database())


def test_writers_on_several_hosts_recording_one_run_at_once_take_turns(postgres_server, run_outputs, tmp_path,
                                                                        monkeypatch):
    """Each writer records the same run number with its own window: versions 1 to WRITERS, one current."""
    monkeypatch.setenv(BUNDLES_VARIABLE, str(tmp_path / "bundles"))
    registry_location = postgres_server.database()
    source = run_outputs["clean"]
    writer = f"""
import sys; sys.path[:0] = {sys.path!r}
from pathlib import Path
from qxt_monitor.quality.checks import CheckSettings
from qxt_monitor.registry import Recording, open_registry
from qxt_monitor.registry.inputs import file_identity
from qxt_monitor.run.reducer import DEFAULT_DATACARDS
window = int(sys.argv[1])
with open_registry({registry_location!r}, writable=True) as registry:
    registry.record(Recording(Path({str(source.folder)!r}), "finished", file_identity({str(source.spills)!r}),
                              dict(DEFAULT_DATACARDS), CheckSettings().values, window))
"""
    writers = [subprocess.Popen([sys.executable, "-c", writer, str(20 + index)], stderr=subprocess.PIPE)
               for index in range(WRITERS)]
    for process in writers:
        _, errors = process.communicate(timeout=120)
        assert process.returncode == 0, errors.decode()
    with open_registry(registry_location) as registry:
        versions = registry.versions(1000)
        assert [row.version for row in versions] == list(range(1, WRITERS + 1))
        assert [row.is_current for row in versions] == [0] * (WRITERS - 1) + [1]
        assert sorted(row.window_spills for row in versions) == [20 + index for index in range(WRITERS)]
