"""An output folder that fails under a run (its disk full, its file system turned read-only):
the run stops with exit status 3 and valid files, and status.json ends "failed" with the
error and the counts of the summary; where status.json cannot be written either, the
monitor says that the page will show the run as not responding.

The folder is a small tmpfs of the run's own, in a mount namespace of its own
(folder_in_trouble.py runs there), which needs `unshare --user --map-root-user --mount`.
"""

import json
import re
import subprocess
import sys
from pathlib import Path

import pytest

from monitor_runs import monitor_environment

NAMESPACE = ["unshare", "--user", "--map-root-user", "--mount"]
HELPER = Path(__file__).resolve().parent / "folder_in_trouble.py"
TESTS_DIR = HELPER.parents[1]


def namespace_missing(tmp_path):
    """Why no tmpfs can be mounted in a namespace of its own here, or None."""
    try:
        result = subprocess.run([*NAMESPACE, "mount", "-t", "tmpfs", "-o", "size=1m", "tmpfs", str(tmp_path)],
                                capture_output=True, text=True, check=False, timeout=30)
    except OSError as error:
        return f"unshare cannot run: {error}"
    if result.returncode != 0:
        return f"this machine lets no test mount a tmpfs of its own ({result.stderr.strip()})"
    return None


@pytest.fixture
def run_in_trouble(reducer_module, tmp_path):
    reason = namespace_missing(tmp_path)
    if reason:
        pytest.skip(reason)

    def run(trouble):
        env = monitor_environment()
        env["PYTHONPATH"] = f"{TESTS_DIR}:{env['PYTHONPATH']}"
        result = subprocess.run([*NAMESPACE, sys.executable, str(HELPER), str(tmp_path / "out"), trouble],
                                capture_output=True, text=True, env=env, check=False, timeout=300)
        assert result.returncode == 0, result.stderr
        return json.loads(result.stdout)
    return run


def summary_counts(stdout):
    """The counts the summary printed."""
    found = re.search(r"spills read: (\d+), physics spills processed: (\d+), skipped \(not physics\): (\d+), "
                      r"failed: (\d+)", stdout)
    return dict(zip(("read", "processed", "skipped", "failed"), map(int, found.groups())))


def test_a_disk_that_fills_up_mid_run_ends_it_failed_with_the_counts_of_its_summary(run_in_trouble):
    outcome = run_in_trouble("full")
    messages = outcome["stderr"].splitlines()
    assert outcome["returncode"] == 3, messages
    assert len(messages) == 1 and messages[0].startswith("qxt-monitor: cannot write "), messages
    assert messages[0].endswith(": No space left on device")
    status = outcome["status"]
    assert status["state"] == "failed" and status["error"] == messages[0].removeprefix("qxt-monitor: ")
    assert status["counts"] == summary_counts(outcome["stdout"])
    assert outcome["unparsed"] == [] and outcome["temporary"] == []


def test_a_folder_turned_read_only_mid_run_is_said_to_show_as_not_responding(run_in_trouble):
    outcome = run_in_trouble("read-only")
    messages = outcome["stderr"].splitlines()
    assert outcome["returncode"] == 3, messages
    assert [message.split(": ")[-1] for message in messages[:1]] == ["Read-only file system"]
    assert len(messages) == 2 and re.fullmatch(
        r"qxt-monitor: cannot write \S+/status\.json: Read-only file system: the page will show the run "
        r"as not responding, not as failed", messages[1]), messages
    # What it said last stays whole: a running run, whose heartbeat the page sees stop.
    assert outcome["status"]["state"] == "running"
    assert outcome["unparsed"] == [] and outcome["temporary"] == []
