"""The files a user names beside the spills (datacards, checks, a reference run's folder):
only regular files of bounded size are read, as JSON without NaN or Infinity; anything else
refuses the command as bad input, at once and in one line."""

import json
import os
import shutil

import pytest

from monitor_runs import run_monitor

TOO_DEEP = "[" * 100_000 + "]" * 100_000


@pytest.fixture(scope="module")
def finished(reducer_module, tmp_path_factory):
    """The output folder of a short finished run."""
    folder = tmp_path_factory.mktemp("finished") / "out"
    result = run_monitor("run", "--sample-spills", 12, "--out", folder, "--no-png")
    assert result.returncode == 0, result.stderr.decode()
    return folder


def copy_with(finished, tmp_path, name, make):
    """A copy of the finished run's folder in which make(path) replaced the file `name`."""
    copy = tmp_path / "reference"
    shutil.copytree(finished, copy)
    (copy / name).unlink()
    make(copy / name)
    return copy


def text(content):
    return lambda path: path.write_text(content)


def link_to_dev_zero(path):
    path.symlink_to("/dev/zero")


def larger_than_the_bound(path):
    with open(path, "wb") as sparse:
        sparse.truncate(65 * 1024 * 1024)


def a_fifo(path):
    os.mkfifo(path)


def option_file(option, make):
    """An option naming a file that make(path) creates."""
    def arguments(_finished, tmp_path):
        path = tmp_path / f"{option.strip('-')}.json"
        make(path)
        return [option, path]
    return arguments


def reference_with(name, make):
    return lambda finished, tmp_path: ["--reference", copy_with(finished, tmp_path, name, make)]


REFUSED = [
    ("reference canvas null", reference_with("QXT_range.json", text("null")),
     "QXT_range.json: not a canvas: the file holds null, not a JSON object"),
    ("reference canvas an array", reference_with("QXT_range.json", text("[1, 2]")),
     "not a canvas: the file holds an array, not a JSON object"),
    ("reference canvas a link to /dev/zero", reference_with("QXT_range.json", link_to_dev_zero),
     "QXT_range.json: it is a character device, not a regular file"),
    ("reference canvas a FIFO", reference_with("QXT_range.json", a_fifo),
     "QXT_range.json: it is a FIFO (named pipe), not a regular file"),
    ("reference canvas too large", reference_with("QXT_range.json", larger_than_the_bound),
     "QXT_range.json: it is larger than 64 MiB"),
    ("reference canvas nested too deeply", reference_with("QXT_range.json", text(TOO_DEEP)),
     "QXT_range.json: it is nested too deeply to be read"),
    ("reference status a FIFO", reference_with("status.json", a_fifo),
     "status.json: it is a FIFO (named pipe), not a regular file"),
    ("checks /dev/zero", lambda *_: ["--checks", "/dev/zero"],
     "cannot read the checks /dev/zero: it is a character device, not a regular file"),
    ("checks a FIFO", option_file("--checks", a_fifo), "it is a FIFO (named pipe), not a regular file"),
    ("checks nested too deeply", option_file("--checks", text(TOO_DEEP)), "not JSON (it is nested too deeply"),
    ("checks with Infinity", option_file("--checks", text('{"chi2": {"dispersion": Infinity}}')),
     "not JSON (Infinity is not a JSON number)"),
    ("checks with a number too large for a float", option_file("--checks", text('{"ks": {"dispersion": 1e400}}')),
     "ks.dispersion: must be a finite number of at least 1"),
    ("checks naming an unknown histogram", option_file("--checks", text('{"histograms": {"bogus": {}}}')),
     "histograms: unknown histogram 'bogus' (known: occupancy_xz, "),
    ("datacards /dev/zero", lambda *_: ["--datacards", "/dev/zero"],
     "cannot read the datacards /dev/zero: it is a character device, not a regular file"),
    ("datacards a FIFO", option_file("--datacards", a_fifo), "it is a FIFO (named pipe), not a regular file"),
    ("datacards a folder", option_file("--datacards", os.mkdir), "it is a folder, not a regular file"),
    ("datacards nested too deeply", option_file("--datacards", text('{"a": ' + TOO_DEEP + "}")),
     "the datacards do not parse: it is nested too deeply to be read"),
    ("datacards with NaN", option_file("--datacards", text('{"QXTdensityCut": NaN}')),
     "the datacards do not parse: NaN is not a JSON number"),
]


@pytest.mark.parametrize("arguments, message", [c[1:] for c in REFUSED], ids=[c[0] for c in REFUSED])
def test_a_file_that_cannot_be_read_refuses_the_run_at_once_as_bad_input(finished, tmp_path, arguments, message):
    result = run_monitor("run", "--sample-spills", 3, "--no-png", "--out", tmp_path / "out",
                         *arguments(finished, tmp_path), timeout=60)
    stderr = result.stderr.decode()
    assert result.returncode == 2, stderr
    assert message in stderr and stderr.count("\n") == 1, stderr
    assert not (tmp_path / "out").exists()


COMPARED = [
    ("run canvas null", "DIR_A", text("null"), "not a canvas: the file holds null"),
    ("reference canvas a link to /dev/zero", "DIR_B", link_to_dev_zero, "it is a character device"),
    ("reference canvas a FIFO", "DIR_B", a_fifo, "it is a FIFO (named pipe)"),
]


@pytest.mark.parametrize("side, make, message", [c[1:] for c in COMPARED], ids=[c[0] for c in COMPARED])
def test_compare_refuses_a_folder_whose_canvas_cannot_be_read(finished, tmp_path, side, make, message):
    damaged = copy_with(finished, tmp_path, "QXT_range.json", make)
    folders = [damaged, finished] if side == "DIR_A" else [finished, damaged]
    result = run_monitor("compare", *folders, "--out", tmp_path / "out", "--no-png", timeout=60)
    stderr = result.stderr.decode()
    assert result.returncode == 2, stderr
    assert stderr.startswith(f"qxt-monitor: {side}: ") and message in stderr and "Traceback" not in stderr


def test_a_regular_file_within_the_bound_is_read_whatever_its_size(finished, tmp_path):
    # Datacards padded with whitespace to a few MiB: the bound is a size, not a shape.
    cards = tmp_path / "cards.json"
    cards.write_text(json.dumps({"reduce_plot_refresh_rate": 4}) + " " * (4 * 1024 * 1024))
    result = run_monitor("run", "--sample-spills", 12, "--no-png", "--out", tmp_path / "out",
                         "--datacards", cards, "--reference", finished)
    assert result.returncode == 0, result.stderr.decode()
