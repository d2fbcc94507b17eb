"""Recording under faults: writers killed at random moments, two at once, a full disk, a
read-only registry. Nothing half-recorded is ever visible, and nothing recorded is lost."""

import json
import random
import shutil
import signal
import subprocess
import sys
import textwrap
import time
from pathlib import Path

import pytest

from monitor_runs import MONITOR_DIR, monitor_environment
from qxt_monitor.registry import open_registry
from qxt_monitor.registry import bundle as bundles
from qxt_monitor.registry.store import MOVING_SUFFIX, STAGING

RECORDER = Path(__file__).resolve().parent / "recorder.py"
KILL_TRIALS = 40


def start_recorder(registry, run, count, tag):
    return subprocess.Popen([sys.executable, str(RECORDER), str(registry), str(run.folder), str(run.spills),
                             str(count), tag], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                            env=monitor_environment())


def visible_runs_are_whole(registry_folder):
    """Reads the registry as a reader would, before any writer clears up: every run it shows
    has its whole bundle. Returns the (run number, version) pairs it shows."""
    with open_registry(registry_folder) as registry:
        page = registry.list_runs(registry_query_all())
        for row in page.runs:
            assert bundles.verify(registry.bundle_folder(row)) == [], row.label
        return sorted((row.run_number, row.version) for row in page.runs)


def registry_query_all():
    from qxt_monitor.registry import RunQuery  # pylint: disable=import-outside-toplevel
    return RunQuery(all_versions=True, limit=10 ** 6)


def assert_consistent_after_clearing(registry_folder):
    """After a writer's open, nothing a killed writer left remains, and versions run 1..n."""
    with open_registry(registry_folder, writable=True) as registry:
        registry.clear_leftovers()
        rows = registry.list_runs(registry_query_all()).runs
        recorded = {row.bundle_path for row in rows}
    bundle_root = Path(registry_folder) / "bundles"
    on_disk = {f"{run.name}/{version.name}" for run in bundle_root.iterdir() if run.name != STAGING
               for version in run.iterdir()}
    assert on_disk == recorded
    assert list((bundle_root / STAGING).iterdir()) == []
    by_run = {}
    for row in rows:
        by_run.setdefault(row.run_number, []).append(row)
    for versions in by_run.values():
        versions.sort(key=lambda row: row.version)
        assert [row.version for row in versions] == list(range(1, len(versions) + 1))
        assert [bool(row.is_current) for row in versions] == [False] * (len(versions) - 1) + [True]
    return len(rows)


def leftovers(registry_folder):
    """What a killed writer left: ("staged" folders, "moved" markers) before clearing."""
    staging = Path(registry_folder) / "bundles" / STAGING
    entries = list(staging.iterdir()) if staging.is_dir() else []
    return ({entry.name for entry in entries if entry.is_dir()},
            {entry.name for entry in entries if entry.name.endswith(MOVING_SUFFIX)})


def test_a_writer_killed_at_any_moment_leaves_the_whole_run_or_nothing(run_outputs, tmp_path):
    run = run_outputs["faulty"]
    registry_folder = tmp_path / "registry"
    rng = random.Random(20)
    kinds = {"staged": 0, "moved": 0, "clean": 0}
    recorded_before = 0
    for trial in range(KILL_TRIALS):
        recorder = start_recorder(registry_folder, run, 1000, f"t{trial}")
        assert recorder.stdout.readline().strip() == "ready", recorder.stderr.read()
        time.sleep(rng.uniform(0.0, 0.25))
        recorder.send_signal(signal.SIGKILL)
        recorder.communicate()
        staged, moved = leftovers(registry_folder)
        kinds["moved" if moved else "staged" if staged else "clean"] += 1
        visible = visible_runs_are_whole(registry_folder) if (registry_folder / "registry.sqlite").exists() else []
        assert len(visible) >= recorded_before, "a kill lost a run that was recorded"
        recorded_before = assert_consistent_after_clearing(registry_folder)
    assert recorded_before > 0 and kinds["staged"] + kinds["moved"] > 0, kinds
    print(f"{KILL_TRIALS} kills: {kinds}, {recorded_before} runs recorded in all")


def test_two_recorders_at_once_both_succeed(run_outputs, tmp_path):
    registry_folder = tmp_path / "registry"
    with open_registry(registry_folder, writable=True):
        pass
    recorders = [start_recorder(registry_folder, run_outputs["faulty"], 6, tag) for tag in ("a", "b")]
    outputs = [recorder.communicate(timeout=300) for recorder in recorders]
    for recorder, (out, err) in zip(recorders, outputs):
        assert recorder.returncode == 0, err
        assert out.count("recorded 1002/v") == 6
    labels = sorted(line for out, _ in outputs for line in out.splitlines() if line.startswith("recorded"))
    assert len(set(labels)) == 12
    assert assert_consistent_after_clearing(registry_folder) == 12


FAILURES_AFTER_THE_MOVE = {
    # A row that cannot be inserted once the bundle is in its place.
    "insert": "CREATE TRIGGER refuse BEFORE INSERT ON runs BEGIN SELECT RAISE(ABORT, 'refused by the test'); END",
    # A constraint SQLite checks only at the commit: the commit itself fails.
    "commit": "CREATE TABLE audit (run_id INTEGER REFERENCES runs (id) DEFERRABLE INITIALLY DEFERRED); "
              "CREATE TRIGGER dangle AFTER INSERT ON runs BEGIN INSERT INTO audit VALUES (NEW.id + 1000); END",
}


@pytest.mark.parametrize("failing", FAILURES_AFTER_THE_MOVE.values(), ids=FAILURES_AFTER_THE_MOVE.keys())
def test_a_recording_that_fails_after_its_bundle_is_in_place_leaves_nothing(run_outputs, tmp_path, failing):
    registry_folder = tmp_path / "registry"
    with open_registry(registry_folder, writable=True) as registry:
        registry.connection.executescript(failing)
        with pytest.raises(Exception, match="cannot record run 1000"):
            registry.record(run_outputs["clean"].recording())
        assert registry.list_runs().total == 0
        assert list((registry_folder / "bundles" / STAGING).iterdir()) == []
        assert list((registry_folder / "bundles" / "1000").iterdir()) == []
        registry.connection.executescript("DROP TRIGGER IF EXISTS refuse; DROP TRIGGER IF EXISTS dangle")
        assert registry.record(run_outputs["clean"].recording()).label == "1000/v1"


def namespace_script(body):
    """Runs Python code as root of a new user and mount namespace (where it may mount a
    tmpfs or make a folder read-only); returns its JSON result, or skips when this machine
    does not allow such namespaces."""
    unshare = shutil.which("unshare")
    if unshare is None:
        pytest.skip("unshare (util-linux) is not installed: no mount namespace for the test")
    probe = subprocess.run([unshare, "--user", "--map-root-user", "--mount", "true"], capture_output=True,
                           check=False)
    if probe.returncode != 0:
        pytest.skip(f"this machine allows no user and mount namespace: {probe.stderr.decode().strip()}")
    script = textwrap.dedent(body)
    result = subprocess.run([unshare, "--user", "--map-root-user", "--mount", sys.executable, "-c", script],
                            capture_output=True, text=True, env=monitor_environment(), check=False, timeout=300)
    assert result.returncode == 0, result.stderr
    return json.loads(result.stdout.strip().splitlines()[-1])


def test_a_full_disk_is_a_one_line_error_and_loses_nothing_recorded(run_outputs, tmp_path):
    run = run_outputs["faulty"]
    bundle_bytes = sum(f.stat().st_size for f in run.folder.rglob("*") if f.is_file())
    result = namespace_script(f"""
        import json, subprocess, sys
        sys.path.insert(0, {str(MONITOR_DIR / "tests" / "registry")!r})
        from pathlib import Path
        from qxt_monitor.registry import RegistryError, RunQuery, open_registry
        from qxt_monitor.registry import bundle as bundles
        disk = Path({str(tmp_path / "disk")!r}); disk.mkdir()
        subprocess.run(["mount", "-t", "tmpfs", "-o", "size={max(3 * bundle_bytes, 1 << 20)}", "tmpfs", str(disk)], check=True)
        recorder = subprocess.run([sys.executable, {str(RECORDER)!r}, str(disk / "registry"), {str(run.folder)!r},
                                   {str(run.spills)!r}, "50", "full"], capture_output=True, text=True)
        lines = recorder.stdout.strip().splitlines()
        with open_registry(disk / "registry", writable=False) as registry:
            rows = registry.list_runs(RunQuery(all_versions=True, limit=1000)).runs
            whole = all(bundles.verify(registry.bundle_folder(row)) == [] for row in rows)
        staging = disk / "registry" / "bundles" / ".staging"
        print(json.dumps({{"status": recorder.returncode, "last": lines[-1], "stderr": recorder.stderr,
                          "recorded": sum(line.startswith("recorded") for line in lines), "rows": len(rows),
                          "whole": whole, "staging": sorted(p.name for p in staging.iterdir())}}))
    """)
    assert result["status"] == 3, result
    assert result["stderr"] == "", "a one-line error, no traceback"
    assert "cannot record run 1002" in result["last"] and (
        "No space left on device" in result["last"] or "disk is full" in result["last"]), result["last"]
    assert "\n" not in result["last"]
    assert result["recorded"] >= 1 and result["rows"] == result["recorded"] and result["whole"], result
    assert result["staging"] == [], "the failed recording left nothing behind"


def test_a_read_only_registry_is_read_and_refuses_writes_in_one_line(run_outputs, tmp_path):
    registry_folder = tmp_path / "registry"
    with open_registry(registry_folder, writable=True) as registry:
        registry.record(run_outputs["clean"].recording())
    result = namespace_script(f"""
        import json, subprocess, sys
        from qxt_monitor.registry import RegistryError, open_registry
        folder = {str(registry_folder)!r}
        subprocess.run(["mount", "--bind", folder, folder], check=True)
        subprocess.run(["mount", "-o", "remount,bind,ro", folder], check=True)
        with open_registry(folder) as registry:
            listed = [row.label for row in registry.list_runs().runs]
        messages = []
        try:
            with open_registry(folder, writable=True) as registry:
                registry.certify(1000, None, "good")
        except RegistryError as error:
            messages.append(str(error))
        command = subprocess.run([sys.executable, "-m", "qxt_monitor", "runs", "certify", "1000", "--as", "good",
                                  "--registry", folder], capture_output=True, text=True)
        print(json.dumps({{"listed": listed, "messages": messages, "status": command.returncode,
                          "stderr": command.stderr}}))
    """)
    assert result["listed"] == ["1000/v1"]
    assert len(result["messages"]) == 1 and "is not writable" in result["messages"][0], result
    assert "read-only" in result["messages"][0]
    assert result["status"] == 3
    assert result["stderr"].count("\n") == 1 and "not writable" in result["stderr"]
    with open_registry(registry_folder) as registry:
        assert registry.run(1000).certification == "open"
