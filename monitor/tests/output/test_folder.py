"""The output folder: problems with it, what a refused run leaves alone, what an earlier run left."""

import os
import shutil
import socket

import pytest

from monitor_runs import canvas_files, run_into_trouble, run_monitor, spill_lines, written
from qxt_monitor.output.folder import remove_stale_temporary_files

N_SPILLS = 30


def a_file(tmp_path):
    return written(tmp_path / "taken", "not a folder")


FOLDER_PROBLEMS = [
    ("is a file", a_file, "is a file, not a folder"),
    ("is under a file", lambda tmp: a_file(tmp) / "out", "is a file, not a folder"),
    ("cannot be created", lambda tmp: "/proc/qxt-monitor-out", "cannot prepare the output folder"),
]


@pytest.mark.parametrize("make, message", [c[1:] for c in FOLDER_PROBLEMS], ids=[c[0] for c in FOLDER_PROBLEMS])
def test_unusable_output_folder_is_one_line_and_exit_3(reducer_module, spill_file, tmp_path, make, message):
    result = run_monitor("run", spill_file, "--out", make(tmp_path), "--no-png")
    stderr = result.stderr.decode()
    assert result.returncode == 3, stderr
    assert message in stderr
    assert stderr.count("\n") == 1, stderr


@pytest.mark.skipif(os.geteuid() == 0, reason="permissions do not bind root")
def test_unwritable_output_folder_is_refused_before_the_run(reducer_module, spill_file, tmp_path):
    out = tmp_path / "out"
    out.mkdir()
    out.chmod(0o500)
    try:
        result = run_monitor("run", spill_file, "--out", out, "--no-png")
    finally:
        out.chmod(0o700)
    assert result.returncode == 3
    assert "is not writable" in result.stderr.decode()


def test_folder_that_becomes_unusable_mid_run_stops_the_run_with_exit_3(reducer_module, tmp_path):
    lines = spill_lines(N_SPILLS)
    out = tmp_path / "out"

    def replace_the_folder_by_a_file():
        # The folder goes away and a file takes its place: no write can succeed any more.
        shutil.rmtree(out)
        out.write_text("in the way")

    process, stdout, stderr = run_into_trouble(out, lines, replace_the_folder_by_a_file)
    assert process.returncode == 3, stderr.decode()
    messages = stderr.decode().splitlines()
    assert len(messages) == 2 and messages[0].startswith("qxt-monitor: cannot write"), messages
    # Nor can status.json be written, to say the run failed: the page is left to notice.
    assert messages[1] == (f"qxt-monitor: cannot write {out / 'status.json'}: Not a directory: "
                           "the page will show the run as not responding, not as failed")
    assert b"spills read:" in stdout


@pytest.fixture
def earlier_run(reducer_module, spill_file, tmp_path):
    """An output folder with a finished run in it, and a copy of every file's bytes."""
    out = tmp_path / "out"
    result = run_monitor("run", spill_file, "--out", out, "--no-png")
    assert result.returncode == 0, result.stderr.decode()
    return out, {path: path.read_bytes() for path in out.rglob("*") if path.is_file()}


def taken_port():
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(1)
    return listener


def cards(tmp_path, text):
    return written(tmp_path / "cards.json", text)


# Each makes the arguments of a run that must refuse to start: (tmp_path, spills, port taken).
REFUSALS = [
    ("port taken", lambda tmp, spills, port: [spills, "--serve", port]),
    ("unreadable datacards", lambda tmp, spills, port: [spills, "--datacards", cards(tmp, "[1, 2]")]),
    ("datacards the reducer refuses",
     lambda tmp, spills, port: [spills, "--datacards", cards(tmp, '{"QXTnumberOfBars": 0}')]),
    ("missing input", lambda tmp, spills, port: [tmp / "missing.jsonl"]),
    ("input not gzip", lambda tmp, spills, port: [written(tmp / "run.jsonl.gz", "plain text")]),
    ("serve on an unknown address", lambda tmp, spills, port: [spills, "--bind", "no-such-host.invalid"]),
]


@pytest.mark.parametrize("make", [c[1] for c in REFUSALS], ids=[c[0] for c in REFUSALS])
def test_run_that_never_starts_leaves_the_previous_output_untouched(earlier_run, spill_file, tmp_path, make):
    out, before = earlier_run
    listener = taken_port()
    try:
        result = run_monitor("run", *make(tmp_path, spill_file, listener.getsockname()[1]), "--out", out, "--no-png")
    finally:
        listener.close()
    assert result.returncode == 2, result.stderr.decode()
    assert "Traceback" not in result.stderr.decode()
    after = {path: path.read_bytes() for path in out.rglob("*") if path.is_file()}
    assert after == before


def test_stale_temporary_files_of_a_killed_run_are_removed_by_the_next(earlier_run, spill_file):
    out, _ = earlier_run
    dead = 2 ** 22 + 12345           # above the kernel's largest process id: no such process
    stale = [out / f"status.json.tmp{dead}", out / f"QXT_range.json.tmp.{dead}",
             out / "jsroot" / f"jsroot.min.js.tmp{dead}", out / f"QXT_range.png.tmp{dead}"]
    live = out / f"summary.csv.tmp{os.getppid()}"      # a writer that still runs keeps its file
    for path in stale + [live]:
        path.parent.mkdir(exist_ok=True)
        path.write_text("half")
    result = run_monitor("run", spill_file, "--out", out, "--no-png")
    assert result.returncode == 0, result.stderr.decode()
    assert [path for path in stale if path.exists()] == []
    assert live.exists()
    assert remove_stale_temporary_files(out) == []


def test_run_without_pictures_removes_the_pictures_of_an_earlier_run(earlier_run, spill_file):
    out, _ = earlier_run
    pictures = [json_file.with_suffix(suffix) for json_file in canvas_files(out) for suffix in (".png", ".svg")]
    for picture in pictures:
        picture.write_bytes(b"an older picture")
    unrelated = out / "notes.png"
    unrelated.write_bytes(b"the shifter's own")
    result = run_monitor("run", spill_file, "--out", out, "--no-png")
    assert result.returncode == 0, result.stderr.decode()
    assert [picture.name for picture in pictures if picture.exists()] == []
    assert unrelated.exists()
