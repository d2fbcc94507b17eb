"""`qxt-monitor runs ...` on a registry of real runs: what a person and a script see."""

import json

import pytest

from monitor_runs import run_monitor
from qxt_monitor.registry import open_registry
from qxt_monitor.registry.location import default_location, registry_location


@pytest.fixture
def registry(tmp_path, run_outputs):
    folder = tmp_path / "registry"
    with open_registry(folder, writable=True) as writable:
        for name in ("clean", "checked", "faulty"):
            writable.record(run_outputs[name].recording())
    return folder


def runs(registry_folder, *args):
    result = run_monitor("runs", *args, "--registry", registry_folder)
    return result.returncode, result.stdout.decode(), result.stderr.decode()


def test_list_shows_the_current_runs_newest_first(registry):
    status, out, err = runs(registry, "list")
    assert status == 0, err
    lines = out.splitlines()
    assert lines[0].split()[:3] == ["run", "version", "state"]
    assert [line.split()[0] for line in lines[1:4]] == ["1002", "1001", "1000"]
    assert "bad" in lines[1] and "open" in lines[1]
    assert lines[-1] == f"3 runs (current versions) in {registry}"
    status, out, _ = runs(registry, "list", "--flag", "bad", "--json")
    document = json.loads(out)
    assert (document["total"], [run["run_number"] for run in document["runs"]]) == (1, [1002])


def test_certify_show_and_history_tell_the_same_story(registry):
    status, out, err = runs(registry, "certify", "1002", "--as", "good", "--by", "alice")
    assert (status, err) == (0, "")
    assert out.startswith("run 1002/v1: open -> good by alice, spills ")
    status, out, err = runs(registry, "certify", "1002", "--as", "bad", "--by", "bob")
    assert status == 2 and out == ""
    assert err.count("\n") == 1 and "a change needs a comment" in err
    status, _, err = runs(registry, "certify", "1002/v1", "--as", "bad", "--by", "bob", "--comment",
                          "dead planes", "--spills", "1-20")
    assert status == 0, err
    document = json.loads(runs(registry, "show", "1002", "--json")[1])
    assert document["certification"] == "bad"
    assert document["certifications"]["overall"]["spill_ranges"] == [[1, 20]]
    assert document["canvas_flags"]["run"]["QXT_profile_z"] == "bad"
    assert document["spill_losses"] and document["versions"] == [1]
    text = runs(registry, "show", "1002")[1]
    assert "overall: bad by bob" in text and "dead planes" in text and "lost:" in text
    history = json.loads(runs(registry, "history", "1002", "--json")[1])["history"]
    assert [event["event"] for event in history] == ["recorded", "certified", "certified"]
    assert [event.get("status") for event in history[1:]] == ["good", "bad"]
    lines = runs(registry, "history", "1002")[1].splitlines()
    assert "v1 recorded by" in lines[0] and "open -> good by alice" in lines[1]
    assert lines[2].endswith("good -> bad by bob, spills 1-20: dead planes")


def test_export_writes_the_good_runs_for_analysis(registry, tmp_path):
    runs(registry, "certify", "1000", "--as", "good")
    runs(registry, "certify", "1001", "--as", "good", "--spills", "1-10,20-30")
    status, out, err = runs(registry, "export", "--good")
    assert status == 0, err
    exported = json.loads(out)["runs"]
    assert [(run["run"], run["spills"]) for run in exported] == [(1000, [[1, 30]]), (1001, [[1, 10], [20, 30]])]
    status, out, _ = runs(registry, "export", "--good", "--runs", "1001-1001", "--out", tmp_path / "good.json")
    assert status == 0 and out == "1 good run written to " + str(tmp_path / "good.json") + "\n"
    assert [run["run"] for run in json.loads((tmp_path / "good.json").read_text())["runs"]] == [1001]


@pytest.mark.parametrize("args, words", [
    (["show", "999"], "run 999 is not in the registry"),
    (["show", "1000/v9"], "has no version 9"),
    (["show", "abc"], "not a run"),
    (["certify", "1000", "--as", "good", "--spills", "9-3"], "ends before it starts"),
    (["certify", "1000", "--as", "maybe"], "invalid choice"),
    (["list", "--sort", "nonsense"], "invalid choice"),
], ids=["unknown-run", "unknown-version", "not-a-run", "backwards-range", "unknown-status", "unknown-sort"])
def test_bad_requests_are_refused_with_exit_status_2(registry, args, words):
    status, out, err = runs(registry, *args)
    assert status == 2 and out == ""
    assert words in err


def test_a_folder_without_a_registry_is_refused_and_left_alone(tmp_path):
    status, _, err = runs(tmp_path / "none", "list")
    assert status == 2 and "holds no registry" in err
    assert not (tmp_path / "none").exists()


LOCATIONS = [
    ({"option": "/from/option", "QXT_REGISTRY": "/from/env"}, "/from/option"),
    ({"QXT_REGISTRY": "/from/env", "XDG_DATA_HOME": "/xdg"}, "/from/env"),
    ({"XDG_DATA_HOME": "/xdg"}, "/xdg/qxt-monitor/registry"),
    ({"XDG_DATA_HOME": "relative/ignored", "HOME": "/home/someone"}, "/home/someone/.local/share/qxt-monitor/registry"),
    ({"HOME": "/home/someone"}, "/home/someone/.local/share/qxt-monitor/registry"),
]


@pytest.mark.parametrize("settings, location", LOCATIONS,
                         ids=["option-first", "then-environment", "xdg-data-home", "relative-xdg-ignored", "home"])
def test_the_registry_is_where_a_user_expects_it(settings, location, monkeypatch):
    environ = {key: value for key, value in settings.items() if key != "option"}
    if "HOME" in environ:
        monkeypatch.setenv("HOME", environ["HOME"])
    assert registry_location(settings.get("option"), environ) == location
    if "option" not in settings and "QXT_REGISTRY" not in settings:
        assert default_location(environ) == location
