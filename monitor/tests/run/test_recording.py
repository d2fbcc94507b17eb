"""`qxt-monitor run` and the registry: recorded at the end in every final state, references
read from it, a registry that cannot be written said in one line, a live run not certifiable."""

import gzip
import hashlib
import json
import os
import signal
import subprocess
import sys

import pytest

from monitor_runs import (monitor_environment, read_status, run_monitor, spill_lines, start_monitor,
                          wait_until)
from qxt_monitor.registry import open_registry
from qxt_monitor.registry import bundle as bundles

LINES = spill_lines(30, seed=8)          # run 1234: 25 physics spills


@pytest.fixture
def spills(tmp_path):
    path = tmp_path / "run.jsonl"
    path.write_text("\n".join(LINES) + "\n")
    return path


def run_with(env_changes, *args):
    """run_monitor with changes to the environment (None removes a variable)."""
    env = monitor_environment()
    for key, value in env_changes.items():
        if value is None:
            env.pop(key, None)
        else:
            env[key] = str(value)
    return subprocess.run([sys.executable, "-m", "qxt_monitor", *map(str, args)], capture_output=True,
                          env=env, check=False, timeout=300)


def the_run(registry, run_number=1234, version=None):
    with open_registry(registry) as reader:
        return reader.run(run_number, version)


@pytest.mark.parametrize("where", ["option", "environment", "xdg-data-home"])
def test_a_finished_run_is_recorded_where_the_user_said(reducer_module, spills, tmp_path, where):
    registry = {"option": tmp_path / "option", "environment": tmp_path / "environment",
                "xdg-data-home": tmp_path / "data" / "qxt-monitor" / "registry"}[where]
    env = {"QXT_REGISTRY": registry if where == "environment" else None, "XDG_DATA_HOME": tmp_path / "data"}
    extra = ["--registry", registry] if where == "option" else []
    result = run_with(env, "run", spills, "--out", tmp_path / "out", "--no-png", *extra)
    assert result.returncode == 0, result.stderr.decode()
    assert f"recorded: run 1234/v1 in the registry {registry}" in result.stdout.decode().splitlines()
    row = the_run(registry)
    assert (row.state, row.physics_spills) == ("finished", 25)
    assert row.input_sha256 == hashlib.sha256(spills.read_bytes()).hexdigest()
    assert bundles.verify(registry / "bundles" / row.bundle_path) == []


def test_no_registry_records_nothing_and_creates_no_registry(reducer_module, spills, tmp_path):
    result = run_with({"QXT_REGISTRY": tmp_path / "registry"}, "run", spills, "--out", tmp_path / "out",
                      "--no-png", "--no-registry")
    assert result.returncode == 0, result.stderr.decode()
    assert "recorded" not in result.stdout.decode()
    assert not (tmp_path / "registry").exists()


def test_the_same_input_from_a_file_a_gzip_file_stdin_and_the_sample(reducer_module, tmp_path):
    registry = tmp_path / "registry"
    generated = run_monitor("generate", 20)
    plain = tmp_path / "sample.jsonl"
    plain.write_bytes(generated.stdout)
    packed = tmp_path / "sample.jsonl.gz"
    packed.write_bytes(gzip.compress(generated.stdout))
    outputs = []
    for source, stdin in (([], None), ([plain], None), (["-"], generated.stdout), ([packed], None)):
        out = tmp_path / f"out-{len(outputs)}"
        result = run_monitor("run", *source, "--sample-spills", 20, "--out", out, "--no-png", "--registry",
                             registry, stdin=stdin)
        assert result.returncode == 0, result.stderr.decode()
        outputs.append(result.stdout.decode().splitlines()[-1])
    assert outputs[0] == f"recorded: run 1234/v1 in the registry {registry}"
    assert outputs[1].startswith("recorded before: run 1234/v1"), "the sample is the generated file"
    assert outputs[2].startswith("recorded before: run 1234/v1"), "standard input is hashed as read"
    assert outputs[3] == f"recorded: run 1234/v2 in the registry {registry}", "a gzip file is other bytes"
    assert the_run(registry, version=2).input_sha256 == hashlib.sha256(packed.read_bytes()).hexdigest()


def test_an_interrupted_run_is_recorded_as_interrupted(reducer_module, tmp_path):
    registry = tmp_path / "registry"
    out = tmp_path / "out"
    process = start_monitor("run", "-", "--out", out, "--no-png", "--registry", registry)
    process.stdin.write(("\n".join(LINES[:12]) + "\n").encode())
    process.stdin.flush()
    wait_until(lambda: (read_status(out) or {}).get("refresh", {}).get("count") == 2, "two refreshes")
    with open_registry(registry) as reader:
        assert [live.run_number for live in reader.running(1234)] == [1234], "noted as running"
    process.send_signal(signal.SIGINT)
    stdout, stderr = process.communicate(timeout=120)
    assert process.returncode == 130, stderr.decode()
    assert "recorded: run 1234/v1" in stdout.decode()
    row = the_run(registry)
    assert (row.state, row.spills_read) == ("interrupted", 12)
    with open_registry(registry) as reader:
        assert reader.live_runs() == []


def test_a_run_that_failed_on_bad_input_is_recorded_with_its_error(reducer_module, tmp_path):
    text = ("\n".join(LINES) + "\n").encode()
    broken = tmp_path / "run.jsonl.gz"
    broken.write_bytes(gzip.compress(text)[:-200])
    registry = tmp_path / "registry"
    result = run_monitor("run", broken, "--out", tmp_path / "out", "--no-png", "--registry", registry)
    assert result.returncode == 2
    row = the_run(registry)
    assert row.state == "failed" and "ends early" in row.error
    assert row.input_sha256 == hashlib.sha256(broken.read_bytes()).hexdigest()


def test_a_run_that_cannot_be_certified_while_it_goes_on(reducer_module, tmp_path, spills):
    registry = tmp_path / "registry"
    assert run_monitor("run", spills, "--out", tmp_path / "first", "--no-png", "--registry", registry).returncode == 0
    out = tmp_path / "out"
    process = start_monitor("run", "-", "--out", out, "--no-png", "--registry", registry)
    try:
        process.stdin.write(("\n".join(LINES[:8]) + "\n").encode())
        process.stdin.flush()
        wait_until(lambda: (read_status(out) or {}).get("refresh", {}).get("count") == 1, "a refresh")
        refused = run_monitor("runs", "certify", "1234", "--as", "good", "--registry", registry)
        assert refused.returncode == 2 and "still running" in refused.stderr.decode()
        named = run_monitor("runs", "certify", "1234/v1", "--as", "good", "--registry", registry)
        assert named.returncode == 0, named.stderr.decode()
    finally:
        process.communicate(timeout=120)
    assert run_monitor("runs", "certify", "1234", "--as", "bad", "--comment", "v2 is short",
                       "--registry", registry).returncode == 0
    assert the_run(registry).version == 2 and the_run(registry).certification == "bad"


def test_references_from_the_registry_are_read_from_bundles_and_recorded_by_id(reducer_module, tmp_path, spills):
    registry = tmp_path / "registry"

    def refused(words):
        result = run_monitor("run", spills, "--out", tmp_path / "refused", "--no-png", "--registry", registry,
                             "--reference", "latest-good")
        assert result.returncode == 2 and words in result.stderr.decode()
        assert not (tmp_path / "refused").exists(), "refused before anything was written"

    refused("holds no registry")
    reference = tmp_path / "reference.jsonl"
    reference.write_text("\n".join(spill_lines(60, seed=9)) + "\n")
    assert run_monitor("run", reference, "--out", tmp_path / "ref", "--no-png", "--registry", registry).returncode == 0
    refused("no latest-good reference")
    assert run_monitor("runs", "certify", "1234", "--as", "good", "--registry", registry).returncode == 0
    for reference_option, out in (("latest-good", "by-latest-good"), ("run:1234/v1", "by-number")):
        result = run_monitor("run", spills, "--out", tmp_path / out, "--no-png", "--registry", registry,
                             "--reference", reference_option)
        assert result.returncode == 0, result.stderr.decode()
        status = read_status(tmp_path / out)
        assert status["quality"]["checks"], "checked against the bundle's canvases"
        # The reference's 60 spills make too few spill blocks for a spread, but they were read.
        reasons = [check["reason"] for check in status["quality"]["checks"]]
        assert any("spill blocks are too few" in reason for reason in reasons), "the bundle keeps the spill blocks"
        assert "records no datacards" not in result.stdout.decode() + result.stderr.decode()
        recorded = result.stdout.decode().splitlines()[-1]
    assert recorded.startswith("recorded before: run 1234/v2"), "the same input, checks and reference again"
    first = the_run(registry)
    assert first.version == 2
    with open_registry(registry) as reader:
        recorded_reference = bundles.read_json(reader.bundle_folder(first) / "reference.json")
        reference_row = reader.run(1234, 1)
    assert recorded_reference == {"kind": "run", "run_id": reference_row.id, "run_number": 1234, "version": 1,
                                  "label": "1234/v1", "sha256": reference_row.bundle_sha256}
    assert first.reference_run_id == reference_row.id
    with open_registry(registry) as reader:
        assert bundles.read_json(reader.bundle_folder(first) / "datacards.json") == status["datacards"]


def test_a_registry_that_cannot_be_written_is_one_line_and_the_run_goes_on(reducer_module, tmp_path, spills):
    blocker = tmp_path / "a-file"
    blocker.write_text("not a folder")
    out = tmp_path / "out"
    result = run_monitor("run", spills, "--out", out, "--no-png", "--registry", blocker / "registry")
    assert result.returncode == 3
    errors = result.stderr.decode().splitlines()
    assert len(errors) == 2 and all("registry" in line and "Traceback" not in line for line in errors), errors
    assert errors[0].endswith("the run goes on, and is recorded at its end if the registry can be written then")
    assert errors[1].startswith("qxt-monitor: not recorded: cannot create the registry")
    assert read_status(out)["state"] == "finished"
    assert len(list(out.glob("QXT_*.json"))) == 8


def test_a_run_without_a_physics_spill_is_not_recorded(reducer_module, tmp_path):
    framing = tmp_path / "framing.jsonl"
    framing.write_text(LINES[0] + "\n")
    result = run_monitor("run", framing, "--out", tmp_path / "out", "--no-png", "--registry", tmp_path / "registry")
    assert result.returncode == 0, result.stderr.decode()
    assert "not recorded: nothing to record" in result.stdout.decode()
    with open_registry(tmp_path / "registry") as reader:
        assert reader.list_runs().total == 0 and reader.live_runs() == []


def test_the_default_registry_follows_xdg_and_home(reducer_module, tmp_path, spills):
    home = tmp_path / "home"
    home.mkdir()
    result = run_with({"QXT_REGISTRY": None, "XDG_DATA_HOME": None, "HOME": home}, "run", spills, "--out",
                      tmp_path / "out", "--no-png")
    assert result.returncode == 0, result.stderr.decode()
    assert (home / ".local" / "share" / "qxt-monitor" / "registry" / "registry.sqlite").is_file()
    assert os.path.isdir(home / ".local" / "share" / "qxt-monitor" / "registry" / "bundles" / "1234" / "v1")
    assert json.loads((tmp_path / "out" / "status.json").read_text())["state"] == "finished"
