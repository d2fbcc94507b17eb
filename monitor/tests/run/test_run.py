"""`qxt-monitor run` end to end, with the built reducer."""

import csv
import gzip
import io
import json
import math
import re
import struct
import subprocess
import sys
import zlib

import pytest

from monitor_runs import canvas_files, check_canvases, monitor_environment, node_tools_missing, run_monitor, spill_lines
from qxt_monitor.canvas.canvas_set import CanvasSet
from qxt_monitor.canvas.names import HISTOGRAMS
from qxt_monitor.sample.generator import generate_run

N_SPILLS = 30            # 25 physics spills and 5 burst framing records
PHYSICS_SPILLS = 25
REFRESH_RATE = 5
IDENTIFIERS = {"QXT_occupancy_xz", "QXT_occupancy_yz", "QXT_profile_xy", "QXT_profile_z",
               "QXT_range", "QXT_total_charge", "QXT_charge_ratio", "QXT_chi2_density"}


@pytest.fixture(scope="module")
def datacards(tmp_path_factory):
    path = tmp_path_factory.mktemp("cards") / "datacards.json"
    path.write_text(json.dumps({"reduce_plot_refresh_rate": REFRESH_RATE, "QXTdensityCut": 0.5,
                                "QXTchi2Cut": 9}))
    return path


@pytest.fixture(scope="module")
def finished_run(reducer_module, datacards, tmp_path_factory):
    """One run over the 30 generated spills, pictures included when node can make them."""
    folder = tmp_path_factory.mktemp("finished")
    spills = folder / "run.jsonl"
    spills.write_text("\n".join(spill_lines(N_SPILLS)) + "\n")
    out = folder / "out"
    result = run_monitor("run", spills, "--datacards", datacards, "--out", out)
    return {"result": result, "out": out, "spills": spills}


def read_trend(out):
    with open(out / "summary.csv", newline="") as stream:
        return list(csv.DictReader(stream))


def test_run_publishes_eight_canvases_page_trend_and_status(finished_run):
    result, out = finished_run["result"], finished_run["out"]
    assert result.returncode == 0, result.stderr.decode()
    status = json.loads((out / "status.json").read_text())
    assert {c["identifier"] for c in status["canvases"]} == IDENTIFIERS
    assert status["state"] == "finished"
    assert status["counts"] == {"read": N_SPILLS, "processed": PHYSICS_SPILLS,
                                "skipped": N_SPILLS - PHYSICS_SPILLS, "failed": 0}
    assert (status["run_number"], status["spill_number"]) == (1234, N_SPILLS)  # the last spill is a physics one
    assert status["refresh"]["count"] == PHYSICS_SPILLS // REFRESH_RATE
    for name in ("index.html", "monitor.js", "jsroot/jsroot.min.js"):
        assert (out / name).is_file(), name
    trend = read_trend(out)
    assert len(trend) == PHYSICS_SPILLS // REFRESH_RATE
    assert trend[-1]["spill_number"] == str(status["refresh"]["spill_number"])


def test_published_canvases_load_and_draw_in_jsroot(finished_run):
    if node_tools_missing():
        pytest.skip(node_tools_missing())
    result = check_canvases(canvas_files(finished_run["out"]))
    assert result.returncode == 0, result.stdout + result.stderr


def test_pictures_are_made_at_the_end_of_the_run(finished_run):
    if node_tools_missing():
        pytest.skip(node_tools_missing())
    for json_file in canvas_files(finished_run["out"]):
        assert json_file.with_suffix(".png").read_bytes().startswith(b"\x89PNG"), json_file.name
        assert json_file.with_suffix(".svg").is_file()


def expected_summary(spill_file):
    """Match efficiency and mother fraction as the reducer defines them, from the input itself."""
    primary = secondary = chi2_entries = mothers = 0
    for line in spill_file.read_text().splitlines():
        spill = json.loads(line)
        if spill["daq_event_type"] != "physics_event":
            continue
        for event in spill["recon_events"]:
            qxt = event.get("qxt_event")
            if not qxt or not qxt["mother"]["space_points"]:
                continue
            primary += 1
            secondary += "daughter" in qxt
            chi2_entries += 1
            density, y = qxt["mother"]["plane_density"], math.log10(1 + qxt["mother"]["track"]["chi2"])
            ix, iy = int(density / (1.0001 / 20)), int(y / 0.1)
            in_range = 0 <= ix < 20 and 0 <= iy < 30
            # Counted by bin centres: at or above the density cut, at or below log10(1 + 9) = 1.
            if in_range and (ix + 0.5) * 1.0001 / 20 >= 0.5 and (iy + 0.5) * 0.1 <= 1:
                mothers += 1
    return f"{secondary / primary:.3f}", f"{mothers / chi2_entries:.3f}"


def test_the_histograms_a_checks_file_may_name_are_those_the_reducer_draws(finished_run):
    drawn = CanvasSet.load(canvas_files(finished_run["out"])).histograms.values()
    assert tuple(histogram.name for histograms in drawn for histogram in histograms) == HISTOGRAMS


def test_summary_numbers_match_the_input(finished_run):
    # The last refresh comes with the last physics spill, so it has seen every event.
    match, mother = expected_summary(finished_run["spills"])
    trend = read_trend(finished_run["out"])[-1]
    assert (f"{float(trend['match_efficiency']):.3f}", f"{float(trend['mother_fraction']):.3f}") == (match, mother)
    stdout = finished_run["result"].stdout.decode()
    assert f"match efficiency: {match}, mother fraction: {mother}" in stdout


@pytest.fixture
def input_variants(tmp_path):
    text = ("\n".join(spill_lines(N_SPILLS)) + "\n").encode()
    plain = tmp_path / "again.jsonl"
    plain.write_bytes(text)
    packed = tmp_path / "run.jsonl.gz"
    packed.write_bytes(gzip.compress(text))
    return {"plain replay": ([plain], None), "gzip": ([packed], None), "stdin": (["-"], text)}


@pytest.mark.parametrize("variant", ["plain replay", "gzip", "stdin"])
def test_same_spills_publish_byte_identical_canvases(finished_run, datacards, input_variants, tmp_path, variant):
    source, stdin = input_variants[variant]
    out = tmp_path / "out"
    result = run_monitor("run", *source, "--datacards", datacards, "--out", out, "--no-png", stdin=stdin)
    assert result.returncode == 0, result.stderr.decode()
    for reference in canvas_files(finished_run["out"]):
        assert (out / reference.name).read_bytes() == reference.read_bytes(), reference.name


def bad_spill_lines():
    """The generated run with a broken line at 3, a blank line at 6 and a wrong-type member at 9."""
    lines = spill_lines(N_SPILLS)
    wrong_type = json.loads(lines[4])
    wrong_type["run_number"] = "twelve"
    lines.insert(2, '{"daq_event_type": "physics_event", "recon_events": [')
    lines.insert(5, "")
    lines.insert(8, json.dumps(wrong_type))
    return lines


def test_failed_spills_are_reported_counted_and_do_not_stop_the_run(reducer_module, datacards, tmp_path):
    spills = tmp_path / "bad.jsonl"
    spills.write_text("\n".join(bad_spill_lines()) + "\n")
    result = run_monitor("run", spills, "--datacards", datacards, "--out", tmp_path / "out", "--no-png")
    assert result.returncode == 1
    stderr = result.stderr.decode()
    assert "line 3:" in stderr and "line 9:" in stderr, stderr
    assert "line 6:" not in stderr, "a blank line is no spill"
    stdout = result.stdout.decode()
    assert (f"spills read: {N_SPILLS + 2}, physics spills processed: {PHYSICS_SPILLS}, "
            f"skipped (not physics): {N_SPILLS - PHYSICS_SPILLS}, failed: 2") in stdout
    status = json.loads((tmp_path / "out" / "status.json").read_text())
    assert status["counts"]["failed"] == 2 and status["state"] == "finished"


# What the run imports (the sanitizer build's interpreters have numpy and scipy from the start).
IMPORTED_NUMERICS = """
import sys
before = set(sys.modules)
from qxt_monitor.cli import main
status = main(sys.argv[1:])
print(sorted({name.split(".")[0] for name in set(sys.modules) - before} & {"numpy", "scipy"}))
sys.exit(status)
"""


def test_a_run_without_a_reference_never_imports_numpy_or_scipy(finished_run, tmp_path):
    # Importing them, and tearing them down at the exit, costs a run a fifth of a second.
    result = subprocess.run([sys.executable, "-c", IMPORTED_NUMERICS, "run", finished_run["spills"],
                             "--out", tmp_path / "out", "--no-png", "-q", "--window", "10"],
                            capture_output=True, env=monitor_environment(), check=False, timeout=300)
    assert result.returncode == 0, result.stderr.decode()
    assert result.stdout.decode().splitlines()[-1] == "[]"


def test_without_spills_the_built_in_sample_run_is_monitored(reducer_module, tmp_path):
    result = run_monitor("run", "--sample-spills", 24, "--no-png", cwd=tmp_path)
    assert result.returncode == 0, result.stderr.decode()
    assert "spills read: 24, physics spills processed: 20, skipped (not physics): 4, failed: 0" in result.stdout.decode()
    assert len(list((tmp_path / "qxt-monitor-out").glob("QXT_*.json"))) == len(IDENTIFIERS)


def test_unreadable_datacards_stop_before_any_spill(tmp_path):
    cards = tmp_path / "cards.json"
    cards.write_text("[1, 2]")
    result = run_monitor("run", "--datacards", cards, "--out", tmp_path / "out")
    assert result.returncode == 2
    assert "datacards must be a JSON object" in result.stderr.decode()
    assert not (tmp_path / "out").exists()


def test_status_lists_the_last_twenty_failed_spills(reducer_module, tmp_path):
    lines = spill_lines(12) + [f'{{"broken": {n}' for n in range(25)]
    spills = tmp_path / "bad.jsonl"
    spills.write_text("\n".join(lines) + "\n")
    result = run_monitor("run", spills, "--out", tmp_path / "out", "--no-png")
    assert result.returncode == 1
    status = json.loads((tmp_path / "out" / "status.json").read_text())
    assert status["counts"]["failed"] == 25
    failures = status["recent_failures"]
    assert [f["line"] for f in failures] == list(range(18, 38))
    assert all("Failed to parse" in f["message"] and "\n" not in f["message"] for f in failures)


@pytest.mark.parametrize("value", ["0", "-5", "nan", "inf", "soon"])
def test_stale_after_must_be_a_positive_number_of_seconds(tmp_path, value):
    result = run_monitor("run", "--stale-after", value, "--out", tmp_path / "out")
    assert result.returncode == 2
    assert "--stale-after" in result.stderr.decode()
    assert not (tmp_path / "out").exists()


def physics_spill_with_one_counted_event():
    """A generated physics spill cut to one event whose mother fills the primary range."""
    spill = next(s for s in generate_run(12, seed=2, events_per_spill=6) if s["daq_event_type"] == "physics_event")
    spill["recon_events"] = [e for e in spill["recon_events"]
                             if e.get("qxt_event") and e["qxt_event"]["mother"]["space_points"]][:1]
    return json.dumps(spill)


def with_type_key(text, replacement):
    return text.replace('"daq_event_type": "physics_event"', replacement, 1)


EVENT_TYPE_CASES = [
    ("escaped key", lambda t: with_type_key(t, '"daq\\u005fevent_type": "physics_event"'), True),
    ("duplicated key, the last one physics",
     lambda t: with_type_key(t, '"daq_event_type": "end_of_burst", "daq_event_type": "physics_event"'), True),
    ("duplicated key, the last one not physics",
     lambda t: with_type_key(t, '"daq_event_type": "physics_event", "daq_event_type": "end_of_burst"'), False),
    ("only a nested key", lambda t: with_type_key(t, '"note": {"daq_event_type": "physics_event"}'), False),
]


@pytest.mark.parametrize("edit, physics", [c[1:] for c in EVENT_TYPE_CASES], ids=[c[0] for c in EVENT_TYPE_CASES])
def test_counts_agree_with_what_the_reducer_processed(reducer_module, tmp_path, edit, physics):
    spills = tmp_path / "run.jsonl"
    spills.write_text(edit(physics_spill_with_one_counted_event()) + "\n")
    out = tmp_path / "out"
    result = run_monitor("run", spills, "--out", out, "--no-png")
    assert result.returncode == 0, result.stderr.decode()
    filled = CanvasSet.load(canvas_files(out)).summary().primary_entries
    assert filled == (1 if physics else 0), "the reducer's own verdict"
    counts = json.loads((out / "status.json").read_text())["counts"]
    assert (counts["processed"], counts["skipped"]) == ((1, 0) if physics else (0, 1))


def write_gzip_cut_after(path, lines, complete_lines):
    """A gzip file of the lines whose data breaks off inside the line after complete_lines."""
    text = ("\n".join(lines) + "\n").encode()
    cut = len(("\n".join(lines[:complete_lines]) + "\n").encode()) + 40
    # A stream flushed at the cut: what comes before it decompresses, what follows is missing.
    compressor = zlib.compressobj(6, zlib.DEFLATED, 31)
    path.write_bytes(compressor.compress(text[:cut]) + compressor.flush(zlib.Z_SYNC_FLUSH))


def test_truncated_gzip_is_bad_input_after_publishing_every_spill_before_the_break(finished_run, datacards, tmp_path):
    lines = spill_lines(N_SPILLS)
    broken = tmp_path / "run.jsonl.gz"
    write_gzip_cut_after(broken, lines, 17)
    out = tmp_path / "out"
    result = run_monitor("run", broken, "--datacards", datacards, "--out", out, "--no-png")
    stderr = result.stderr.decode()
    assert result.returncode == 2, stderr
    assert "Traceback" not in stderr
    assert f"{broken}: the gzip data ends early (a truncated file?) in line 18, after 17 complete lines" in stderr
    assert "spills read: 17," in result.stdout.decode()
    status = json.loads((out / "status.json").read_text())
    assert status["state"] == "failed" and "in line 18" in status["error"]
    assert status["final_spill_number"] == 17
    # The final write holds all 17 spills: the same canvases as a run over just those lines.
    first = tmp_path / "first.jsonl"
    first.write_text("\n".join(lines[:17]) + "\n")
    reference = tmp_path / "reference"
    assert run_monitor("run", first, "--datacards", datacards, "--out", reference, "--no-png").returncode == 0
    for canvas in canvas_files(reference):
        assert (out / canvas.name).read_bytes() == canvas.read_bytes(), canvas.name


def gzip_member(text, checked=None):
    """One gzip member of text whose check (CRC and length) is that of `checked` (the text
    itself by default)."""
    checked = text if checked is None else checked
    compressor = zlib.compressobj(6, zlib.DEFLATED, -15)
    return (b"\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03" + compressor.compress(text) + compressor.flush()
            + struct.pack("<II", zlib.crc32(checked), len(checked) & 0xFFFFFFFF))


def joined(lines):
    return ("\n".join(lines) + "\n").encode()


def garbled_after(lines, good):
    """What damaged gzip data decompresses to: the lines up to `good`, then text made of pieces
    of the text before, which no longer parses; its check is still that of the lines."""
    garbage = [line[:len(line) // 3] + line[len(line) // 2:] for line in lines[good:]]
    return gzip_member(joined(lines[:good] + garbage), checked=joined(lines)), good + 1


def damaged_in_the_middle(lines, _good):
    """The gzip data of the lines with 512 bytes zeroed in the middle, where that garbles a
    line (found by trying): the line that shows it first, as gzip reads it."""
    data = gzip.compress(joined(lines), mtime=0)
    for start in range(len(data) // 3, 2 * len(data) // 3, 997):
        damaged = data[:start] + bytes(512) + data[start + 512:]
        read = []
        try:
            with gzip.GzipFile(fileobj=io.BytesIO(damaged)) as stream:
                for line in stream:
                    read.append(line.rstrip(b"\n"))
        except (OSError, EOFError, zlib.error):
            pass
        first = next((i for i, line in enumerate(read) if i >= len(lines) or line != lines[i].encode()), None)
        if first is not None and first < len(read) and not is_json(read[first]):
            return damaged, first + 1
    raise AssertionError("no damage in the middle garbles a line")


def is_json(text):
    try:
        json.loads(text)
        return True
    except ValueError:
        return False


@pytest.mark.parametrize("damage", [garbled_after, damaged_in_the_middle], ids=["garbled text", "zeroed bytes"])
def test_gzip_damaged_in_the_middle_stops_at_the_first_garbled_line_instead_of_failing_spills(
        finished_run, datacards, tmp_path, damage):
    lines = spill_lines(N_SPILLS)
    data, garbled = damage(lines, 17)
    damaged = tmp_path / "run.jsonl.gz"
    damaged.write_bytes(data)
    out = tmp_path / "out"
    result = run_monitor("run", damaged, "--datacards", datacards, "--out", out, "--no-png")
    stderr = result.stderr.decode()
    assert result.returncode == 2, stderr
    messages = stderr.splitlines()
    assert len(messages) == 1, "no garbled line is a failed spill"
    assert re.fullmatch(f"qxt-monitor: {re.escape(str(damaged))}: corrupt gzip data from line {garbled} on: the "
                        r"line does not convert, and the file fails gzip's check \(.+\); "
                        f"the {garbled - 1} lines before it were read", messages[0]), messages
    assert f"spills read: {garbled - 1}, " in result.stdout.decode() and ", failed: 0" in result.stdout.decode()
    status = json.loads((out / "status.json").read_text())
    assert status["state"] == "failed" and f"from line {garbled} on" in status["error"]


def test_a_bad_line_in_intact_gzip_data_is_a_failed_spill_like_any_other(finished_run, datacards, tmp_path):
    lines = spill_lines(N_SPILLS)
    lines[16] = lines[16][:100]
    intact = tmp_path / "run.jsonl.gz"
    intact.write_bytes(gzip_member(joined(lines)))
    result = run_monitor("run", intact, "--datacards", datacards, "--out", tmp_path / "out", "--no-png")
    assert result.returncode == 1, result.stderr.decode()
    assert result.stderr.decode().startswith("line 17: RuntimeError: ")
    assert f"spills read: {N_SPILLS}, " in result.stdout.decode() and ", failed: 1" in result.stdout.decode()


def test_byte_order_mark_at_the_start_of_a_spill_file_is_skipped(finished_run, datacards, tmp_path):
    marked = tmp_path / "bom.jsonl"
    marked.write_bytes(b"\xef\xbb\xbf" + finished_run["spills"].read_bytes())
    out = tmp_path / "out"
    result = run_monitor("run", marked, "--datacards", datacards, "--out", out, "--no-png")
    assert result.returncode == 0, result.stderr.decode()
    for reference in canvas_files(finished_run["out"]):
        assert (out / reference.name).read_bytes() == reference.read_bytes(), reference.name


def test_over_long_line_is_a_failed_spill_and_the_run_goes_on(reducer_module, datacards, tmp_path):
    lines = spill_lines(N_SPILLS)
    limit = max(len(line) for line in lines)
    lines.insert(4, '{"daq_event_type": "physics_event", "pad": "' + "x" * limit + '"}')
    spills = tmp_path / "long.jsonl"
    spills.write_text("\n".join(lines) + "\n")
    result = run_monitor("run", spills, "--datacards", datacards, "--out", tmp_path / "out", "--no-png",
                         "--max-line-bytes", limit)
    assert result.returncode == 1
    assert f"line 5: the line is longer than {limit} bytes (--max-line-bytes); skipped" in result.stderr.decode()
    assert (f"spills read: {N_SPILLS + 1}, physics spills processed: {PHYSICS_SPILLS}, "
            f"skipped (not physics): {N_SPILLS - PHYSICS_SPILLS}, failed: 1") in result.stdout.decode()


DATACARD_ERRORS = [
    ("does not parse", b'{\n  "QXTchi2Cut": 9,\n  "QXTdensityCut": \n}\n', "cards.json, line 4, column 1: the datacards do not parse"),
    ("not UTF-8", b'{\n "QXTchi2Cut": 9,\n "x": "\xff"}\n', "cards.json, line 3: the datacards are not UTF-8"),
    ("missing", None, "cannot read the datacards"),
]


@pytest.mark.parametrize("content, message", [c[1:] for c in DATACARD_ERRORS], ids=[c[0] for c in DATACARD_ERRORS])
def test_datacards_that_cannot_be_read_name_the_file_and_line(tmp_path, content, message):
    cards = tmp_path / "cards.json"
    if content is not None:
        cards.write_bytes(content)
    result = run_monitor("run", "--datacards", cards, "--out", tmp_path / "out")
    stderr = result.stderr.decode()
    assert result.returncode == 2, stderr
    assert message in stderr and "Traceback" not in stderr
    assert not (tmp_path / "out").exists()


def test_datacards_with_a_byte_order_mark_are_read(reducer_module, tmp_path):
    cards = tmp_path / "cards.json"
    cards.write_bytes(b'\xef\xbb\xbf{"reduce_plot_refresh_rate": 4}')
    result = run_monitor("run", "--datacards", cards, "--sample-spills", 12, "--out", tmp_path / "out", "--no-png")
    assert result.returncode == 0, result.stderr.decode()
    assert json.loads((tmp_path / "out" / "status.json").read_text())["refresh"]["count"] == 10 // 4
