"""The registry on each back end: recording, versions, certification, history, export, references."""

import json
import os
import stat
import subprocess
import sys

import pytest

from qxt_monitor.registry import NothingToRecord, RegistryError, RunQuery, SchemaTooNew, open_registry
from qxt_monitor.registry import bundle as bundles
from qxt_monitor.registry import schema
from qxt_monitor.registry.inputs import InputIdentity
from qxt_monitor.registry.references import LATEST_GOOD, registry_reference


def other_input(tag):
    return InputIdentity(f"input-{tag}", f"{tag:0>64}"[:64], 1)


def test_a_new_registry_has_the_latest_schema_and_a_second_open_changes_nothing(registry_location):
    with open_registry(registry_location, writable=True) as registry:
        assert schema.stored_version(registry.backend, registry.connection) == schema.LATEST
    with open_registry(registry_location, writable=True) as registry:
        assert schema.stored_version(registry.backend, registry.connection) == schema.LATEST
        versions = registry.connection.execute("SELECT version FROM schema_version").fetchall()
    assert versions == [(version,) for version in range(1, schema.LATEST + 1)]
    with open_registry(registry_location) as registry:
        assert registry.list_runs().total == 0


def test_a_registry_of_a_newer_schema_is_refused_for_reading_and_writing(registry_location):
    with open_registry(registry_location, writable=True) as registry:
        registry.connection.execute("INSERT INTO schema_version (version) VALUES (?)", (schema.LATEST + 1,))
    for writable in (False, True):
        with pytest.raises(SchemaTooNew, match=f"schema version {schema.LATEST + 1}, newer than"):
            open_registry(registry_location, writable=writable)


def test_sqlite_registry_is_in_wal_mode_with_foreign_keys(tmp_path):
    with open_registry(tmp_path / "registry", writable=True) as registry:
        assert registry.connection.execute("PRAGMA journal_mode").fetchone()[0] == "wal"
        assert registry.connection.execute("PRAGMA foreign_keys").fetchone()[0] == 1
        with pytest.raises(Exception, match="FOREIGN KEY"):
            registry.connection.execute("INSERT INTO canvas_flags VALUES (99, 'run', 'QXT_range', 'good')")


def test_a_file_that_is_not_a_database_is_refused_for_reading(tmp_path):
    (tmp_path / "registry").mkdir()
    (tmp_path / "registry" / "registry.sqlite").write_bytes(b"not a database at all" * 100)
    with pytest.raises(RegistryError, match="is not a registry database"):
        open_registry(tmp_path / "registry")


def test_a_database_a_killed_writer_left_without_tables_reads_as_an_empty_registry(tmp_path):
    # What a writer killed while it made the registry's schema leaves: an empty database file.
    (tmp_path / "registry").mkdir()
    (tmp_path / "registry" / "registry.sqlite").write_bytes(b"")
    with open_registry(tmp_path / "registry") as registry:
        assert registry.list_runs().total == 0
        assert schema.stored_version(registry.backend, registry.connection) == schema.LATEST


def test_a_folder_without_a_registry_is_not_created_by_reading(tmp_path):
    with pytest.raises(RegistryError, match="holds no registry"):
        open_registry(tmp_path / "nothing-here")
    assert not (tmp_path / "nothing-here").exists()


def test_a_recorded_run_has_its_row_and_a_whole_read_only_bundle(writable_registry, run_outputs):
    run = run_outputs["faulty"]
    status = json.loads((run.folder / "status.json").read_text())
    recorded = writable_registry.record(run.recording())
    assert (recorded.run_number, recorded.version, recorded.new) == (1002, 1, True)
    row = writable_registry.run(1002)
    assert (row.state, row.physics_spills, row.final_spill, row.overall_flag) == (
        "finished", status["counts"]["processed"], status["final_spill_number"], "bad")
    assert row.match_efficiency == status["summary_figures"]["match_efficiency"]["value"]
    assert row.mother_fraction_low == status["summary_figures"]["mother_fraction"]["low"]
    reference_figures = status["summary_figures"]["reference"]
    assert row.reference_match_efficiency_high == reference_figures["match_efficiency"]["high"]
    assert row.reference_mother_fraction == reference_figures["mother_fraction"]["value"]
    assert writable_registry.canvas_flags(row.id) == status["quality"]["canvas_flags"]
    assert row.reference_label == str(run.reference) and row.reference_sha256
    folder = writable_registry.bundle_folder(row)
    assert bundles.verify(folder) == []
    assert bundles.bundle_digest(folder) == row.bundle_sha256 == recorded.bundle_sha256
    manifest = bundles.read_manifest(folder)
    assert manifest["input"]["sha256"] == row.input_sha256
    files = set(manifest["files"])
    assert {"output/status.json", "output/quality.csv", "output/summary.csv", "output/QXT_range.json",
            "output/window/QXT_range.json", "output/.reducer/QXT_range.json", "datacards.json", "checks.json",
            "reference.json", "reference/status.json", "reference/QXT_range.json"} <= files
    assert not [name for name in files if name.endswith((".html", ".js")) or "/jsroot/" in name]
    assert all(not os.stat(folder / name).st_mode & (stat.S_IWUSR | stat.S_IWGRP | stat.S_IWOTH) for name in files)
    assert bundles.read_json(folder / "datacards.json")["QXTnumberOfBars"] == 60


def test_every_data_file_of_the_output_goes_into_the_bundle_but_links_and_temporaries(writable_registry,
                                                                                         run_outputs, tmp_path):
    run = run_outputs["clean"].copy(tmp_path / "out")
    (run.folder / "acknowledgements.json").write_text("[]\n")
    (run.folder / "blocks").mkdir()
    (run.folder / "blocks" / "arrays.npz").write_bytes(b"\x93NUMPY")
    (run.folder / "QXT_range.json.tmp.4242").write_text("half")
    (run.folder / "outside").symlink_to(tmp_path)
    (run.folder / "linked.json").symlink_to(run.folder / "status.json")
    recorded = writable_registry.record(run.recording())
    files = set(bundles.read_manifest(recorded.bundle)["files"])
    assert {"output/acknowledgements.json", "output/blocks/arrays.npz"} <= files
    assert not {"output/QXT_range.json.tmp.4242", "output/linked.json"} & files
    assert not [name for name in files if name.startswith("output/outside")]


def test_a_tampered_bundle_fails_verification(writable_registry, run_outputs):
    recorded = writable_registry.record(run_outputs["clean"].recording())
    target = recorded.bundle / "output" / "summary.csv"
    target.chmod(0o644)
    target.write_text(target.read_text() + "1,2,3\n")
    assert bundles.verify(recorded.bundle) == ["output/summary.csv: its sha256 is not the manifest's"]


# What is recorded the second time, and whether it is a new version.
RECORDED_AGAIN = {
    "same-input-datacards-checks": ({}, False),
    "other-input": ({"input": other_input("b")}, True),
    "other-datacards": ({"datacards": {"QXTnumberOfBars": 30}}, True),
    "other-checks": ({"checks": {"consecutive": 2}}, True),
    "other-state": ({"state": "interrupted"}, True),
}


@pytest.mark.parametrize("changes, new", RECORDED_AGAIN.values(), ids=RECORDED_AGAIN.keys())
def test_recording_again_makes_a_new_version_unless_it_is_the_very_same(writable_registry, run_outputs,
                                                                        changes, new):
    run = run_outputs["clean"]
    first = writable_registry.record(run.recording())
    bundle_files = sorted(writable_registry.bundles.rglob("*"))
    again = writable_registry.record(run.recording(**changes))
    assert again.new is new
    versions = writable_registry.versions(1000)
    if not new:
        assert (again.version, again.run_id, again.bundle) == (first.version, first.run_id, first.bundle)
        assert len(versions) == 1 and sorted(writable_registry.bundles.rglob("*")) == bundle_files
        return
    assert [(v.version, bool(v.is_current)) for v in versions] == [(1, False), (2, True)]
    assert writable_registry.run(1000).version == 2
    assert writable_registry.run(1000, 1).id == first.run_id
    assert writable_registry.list_runs().total == 1
    assert writable_registry.list_runs(RunQuery(all_versions=True)).total == 2


def test_a_run_that_processed_no_physics_spill_is_not_recorded(writable_registry, run_outputs, tmp_path):
    run = run_outputs["clean"].copy(tmp_path / "out")
    status = json.loads((run.folder / "status.json").read_text())
    status["counts"]["processed"] = 0
    (run.folder / "status.json").write_text(json.dumps(status))
    with pytest.raises(NothingToRecord, match="no physics spill"):
        writable_registry.record(run.recording())
    assert writable_registry.list_runs().total == 0


def test_the_window_flags_give_the_good_spills_and_the_reasons_of_the_lost_ones(writable_registry, run_outputs):
    writable_registry.record(run_outputs["checked"].recording())
    writable_registry.record(run_outputs["faulty"].recording())
    clean, faulty = writable_registry.run(1001), writable_registry.run(1002)
    assert clean.judged and clean.ranges() == [[1, clean.final_spill]]
    assert writable_registry.spill_losses(clean.id) == {}
    assert faulty.judged and faulty.ranges()[0][0] == 1
    last_good = faulty.ranges()[-1][1]
    assert 30 <= last_good < faulty.final_spill, "the dead planes start at spill 30"
    losses = writable_registry.spill_losses(faulty.id)
    assert losses and all(reason.startswith("window bad: ") and "QXT_profile_z" in reason
                          or reason.startswith("window warning: ") for reason in losses), losses


def certified(registry, run_number, status, comment="", **options):
    return registry.certify(run_number, options.pop("version", None), status, comment, **options)


def test_a_sign_off_is_a_new_row_of_the_history_and_a_change_needs_a_comment(writable_registry, run_outputs):
    writable_registry.record(run_outputs["faulty"].recording())
    first = certified(writable_registry, 1002, "good", by="alice")
    assert (first.previous_status, first.status, first.signed_by, first.comment) == ("open", "good", "alice", "")
    with pytest.raises(RegistryError, match="a change needs a comment"):
        certified(writable_registry, 1002, "bad", by="bob")
    with pytest.raises(RegistryError, match="a change needs a comment"):
        certified(writable_registry, 1002, "bad", "   ", by="bob")
    changed = certified(writable_registry, 1002, "bad", "planes 20-23 dead from spill 30", by="bob")
    assert (changed.previous_status, changed.status) == ("good", "bad")
    group = certified(writable_registry, 1002, "unusable", by="carol", group="profiles")
    assert group.previous_status == "open", "each canvas group has its own sign-off"
    assert writable_registry.run(1002).certification == "bad"
    versions, history = writable_registry.history(1002)
    assert [(c.scope, c.previous_status, c.status, c.signed_by) for c in history] == [
        ("overall", "open", "good", "alice"), ("overall", "good", "bad", "bob"),
        ("profiles", "open", "unusable", "carol")]
    assert [v.version for v in versions] == [1]
    current = writable_registry.current_certifications(writable_registry.run(1002).id)
    assert {scope: c.status for scope, c in current.items()} == {"overall": "bad", "profiles": "unusable"}


# (spills given, status) -> spill ranges kept, for the faulty run whose windows went bad.
def test_the_spill_ranges_of_a_sign_off_default_to_the_judged_good_ones(writable_registry, run_outputs):
    writable_registry.record(run_outputs["faulty"].recording())
    writable_registry.record(run_outputs["clean"].recording())
    faulty, clean = writable_registry.run(1002), writable_registry.run(1000)
    assert certified(writable_registry, 1002, "good").spill_ranges == faulty.ranges()
    assert certified(writable_registry, 1000, "good").spill_ranges == [[1, clean.final_spill]], "nothing judged"
    explicit = certified(writable_registry, 1002, "good", "only the first half", spill_ranges=[[20, 25], [1, 21]])
    assert explicit.spill_ranges == [[1, 25]]
    assert certified(writable_registry, 1000, "bad", "changed").spill_ranges == [[1, clean.final_spill]]


@pytest.mark.parametrize("options, words", [
    ({"spill_ranges": [[1, 10_000]]}, "lies outside run 1002/v1"),
    ({"spill_ranges": [[0, 3]]}, "lies outside"),
    ({"group": "nonsense"}, "no canvas group"),
    ({"version": 7}, "has no version 7"),
], ids=["beyond-the-run", "spill-zero", "unknown-group", "unknown-version"])
def test_a_sign_off_that_does_not_fit_the_run_is_refused_and_nothing_is_written(writable_registry, run_outputs,
                                                                               options, words):
    writable_registry.record(run_outputs["faulty"].recording())
    with pytest.raises(RegistryError, match=words):
        certified(writable_registry, 1002, "good", **options)
    assert writable_registry.history(1002)[1] == []
    with pytest.raises(RegistryError, match="is not in the registry"):
        certified(writable_registry, 4321, "good")
    with pytest.raises(RegistryError, match="good, bad or unusable"):
        certified(writable_registry, 1002, "open")


def test_a_run_that_is_being_monitored_cannot_be_certified_until_it_ends(writable_registry, run_outputs, tmp_path):
    writable_registry.record(run_outputs["clean"].recording())
    live = writable_registry.note_live(tmp_path / "out")
    writable_registry.set_live_run_number(live, 1000)
    with pytest.raises(RegistryError, match="still running"):
        certified(writable_registry, 1000, "good")
    assert certified(writable_registry, 1000, "good", version=1).status == "good", "a named version may be"
    writable_registry.record(run_outputs["clean"].recording(input=other_input("c"), live_id=live))
    assert writable_registry.live_runs() == []
    assert certified(writable_registry, 1000, "bad", "v2 is wrong").version == 2


def test_a_live_run_whose_monitor_died_does_not_hold_certification(writable_registry, registry_location, run_outputs,
                                                                   tmp_path):
    writable_registry.record(run_outputs["clean"].recording())
    child = subprocess.run([sys.executable, "-c", f"""
import sys; sys.path[:0] = {sys.path!r}
from qxt_monitor.registry import open_registry
with open_registry({registry_location!r}, writable=True) as registry:
    registry.set_live_run_number(registry.note_live({str(tmp_path)!r}), 1000)
"""], check=True, capture_output=True)
    assert child.returncode == 0
    assert len(writable_registry.live_runs(1000)) == 1 and writable_registry.running(1000) == []
    assert certified(writable_registry, 1000, "good").status == "good"
    writable_registry.clear_leftovers()
    assert writable_registry.live_runs() == []


def test_export_gives_the_current_good_versions_with_their_spill_ranges(writable_registry, run_outputs):
    for name in ("clean", "checked", "faulty"):
        writable_registry.record(run_outputs[name].recording())
    certified(writable_registry, 1000, "good")
    certified(writable_registry, 1001, "good")
    certified(writable_registry, 1001, "bad", by="x", group="charge")
    certified(writable_registry, 1002, "bad", "dead planes")
    exported = writable_registry.export_good()
    assert [(run["run"], run["version"]) for run in exported] == [(1000, 1), (1001, 1)]
    assert exported[1]["groups"] == {"charge": "bad"}
    assert exported[0]["spills"] == [[1, writable_registry.run(1000).final_spill]]
    assert [run["run"] for run in writable_registry.export_good(group="charge")] == [1000]
    assert [run["run"] for run in writable_registry.export_good(first_run=1001)] == [1001]
    writable_registry.record(run_outputs["clean"].recording(input=other_input("d")))
    assert [run["run"] for run in writable_registry.export_good()] == [1001], "v2 of 1000 is open"


def test_references_come_from_a_named_version_or_the_latest_good_of_the_same_datacards(writable_registry,
                                                                                        run_outputs):
    for name in ("clean", "checked"):
        writable_registry.record(run_outputs[name].recording())
    writable_registry.record(run_outputs["checked"].recording(input=other_input("e"),
                                                              datacards={"QXTnumberOfBars": 30}))
    cards = bundles.value_digest(run_outputs["clean"].recording().datacards)
    with pytest.raises(RegistryError, match="no latest-good reference"):
        registry_reference(writable_registry, LATEST_GOOD, cards)
    certified(writable_registry, 1000, "good")
    certified(writable_registry, 1001, "good", version=2)
    choice = registry_reference(writable_registry, LATEST_GOOD, cards)
    assert choice.description["label"] == "1000/v1", "1001's current version has other datacards"
    assert choice.datacards["QXTnumberOfBars"] == 60
    assert (choice.folder / "status.json").is_file()
    other = registry_reference(writable_registry, LATEST_GOOD, bundles.value_digest({"QXTnumberOfBars": 30}))
    assert other.description["label"] == "1001/v2" and other.datacards == {"QXTnumberOfBars": 30}
    named = registry_reference(writable_registry, "run:1001/v1", cards)
    assert named.description == {"kind": "run", "run_id": writable_registry.run(1001, 1).id, "run_number": 1001,
                                 "version": 1, "label": "1001/v1",
                                 "sha256": writable_registry.run(1001, 1).bundle_sha256}
    assert registry_reference(writable_registry, "run:1001", cards).description["version"] == 2
    with pytest.raises(RegistryError, match="has no version 3"):
        registry_reference(writable_registry, "run:1001/v3", cards)


LIST_QUERIES = {
    "newest-first": (RunQuery(), [1002, 1001, 1000]),
    "ascending": (RunQuery(direction="ascending"), [1000, 1001, 1002]),
    "by-flag": (RunQuery(flag="bad"), [1002]),
    "by-certification": (RunQuery(certification="open"), [1001, 1000]),
    "run-range": (RunQuery(first_run=1001, last_run=1001), [1001]),
    "paged": (RunQuery(limit=1, offset=1), [1001]),
    "by-match-efficiency": (RunQuery(order="match_efficiency", direction="ascending", limit=3), None),
}


@pytest.mark.parametrize("query, runs", LIST_QUERIES.values(), ids=LIST_QUERIES.keys())
def test_the_run_list_filters_sorts_and_pages(writable_registry, run_outputs, query, runs):
    for name in ("clean", "checked", "faulty"):
        writable_registry.record(run_outputs[name].recording())
    certified(writable_registry, 1002, "bad")
    page = writable_registry.list_runs(query)
    listed = [run.run_number for run in page.runs]
    if runs is None:
        efficiencies = [run.match_efficiency for run in page.runs]
        assert efficiencies == sorted(efficiencies) and len(listed) == 3
        return
    assert listed == runs
    assert page.total == (3 if query.limit == 1 else len(runs))


def test_a_list_order_that_is_not_known_is_refused(writable_registry):
    with pytest.raises(RegistryError, match="no such order"):
        writable_registry.list_runs(RunQuery(order="run_number; DROP TABLE runs"))


def test_a_marker_its_writer_removed_while_the_next_one_cleared_up_is_no_failure(writable_registry, run_outputs):
    """A writer removes its marker after its commit, outside the lock: the next writer may list
    it and find it gone when it reads it (here a link to nowhere reads as such a marker)."""
    writable_registry.staging.mkdir(parents=True, exist_ok=True)
    (writable_registry.staging / "other-host-1-0123456789ab.moving").symlink_to("gone-already")
    recorded = writable_registry.record(run_outputs["clean"].recording())
    assert recorded.new and not bundles.verify(recorded.bundle)
