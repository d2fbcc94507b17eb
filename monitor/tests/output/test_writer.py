"""Writing the output folder's files at once and by the writing process: order, appends, failures."""

import json
import os
import signal

import pytest

from monitor_runs import EXAMPLE_CANVAS
from qxt_monitor.canvas.document import parse_canvas
from qxt_monitor.canvas.histograms import histogram_objects
from qxt_monitor.output.writer import (PublishError, RunWriter, Writer, WriterProcess, without_superseded,
                                      write_atomically)
from qxt_monitor.quality.windows import Window, WindowFiles


@pytest.fixture
def process_writer():
    writer = WriterProcess()
    yield writer
    writer.close()


@pytest.fixture(params=["at once", "by the writing process"])
def writer(request):
    made = Writer() if request.param == "at once" else WriterProcess()
    yield made
    made.close()


def test_files_are_replaced_and_appended_in_the_order_asked(writer, tmp_path):
    table = tmp_path / "summary.csv"
    writer.replace(table, "spill\n")
    for row in range(1, 4):
        writer.append(table, f"{row}\n")
    writer.replace(tmp_path / "status.json", b'{"version": 1}\n')
    writer.replace(tmp_path / "status.json", '{"version": 2}\n')
    writer.flush()
    assert table.read_text() == "spill\n1\n2\n3\n"
    assert (tmp_path / "status.json").read_text() == '{"version": 2}\n'
    assert sorted(path.name for path in tmp_path.iterdir()) == ["status.json", "summary.csv"]


def test_a_failed_write_is_raised_with_the_file_and_the_later_ones_are_still_made(process_writer, tmp_path):
    missing = tmp_path / "gone" / "QXT_range.json"
    process_writer.replace(missing, "{}")
    process_writer.replace(tmp_path / "status.json", "{}")
    with pytest.raises(PublishError, match=f"^cannot write {missing}: No such file or directory$"):
        process_writer.flush()
    assert (tmp_path / "status.json").read_text() == "{}"
    with pytest.raises(PublishError, match="cannot write"):
        process_writer.check()      # it stays raised: the run has failed


def test_a_writing_process_that_is_gone_is_a_failure_not_a_hang(process_writer, tmp_path):
    process_writer.replace(tmp_path / "a.json", "{}")
    process_writer.flush()
    os.kill(process_writer._process.pid, signal.SIGKILL)  # pylint: disable=protected-access
    process_writer._process.wait()  # pylint: disable=protected-access
    with pytest.raises(PublishError, match="writing process ended"):
        process_writer.replace(tmp_path / "b.json", "{}")
        process_writer.flush()


def test_a_run_writes_at_once_until_its_files_go_to_the_background(tmp_path):
    writer = RunWriter()
    try:
        writer.replace(tmp_path / "status.json", "{}")
        assert (tmp_path / "status.json").exists(), "written before the call returned"
        with pytest.raises(PublishError, match="cannot write"):
            writer.replace(tmp_path / "gone" / "x.json", "{}")
        writer.in_background()
        writer.replace(tmp_path / "gone" / "x.json", "{}")   # reported later, not raised here
        writer.replace(tmp_path / "QXT_range.json", "[]")
        with pytest.raises(PublishError, match="cannot write"):
            writer.flush()
        assert (tmp_path / "QXT_range.json").read_text() == "[]"
    finally:
        writer.close()


def test_the_files_a_writer_makes_are_the_recent_windows_canvases(writer, tmp_path):
    """Either writer (at once, or the writing processes) makes the window's canvases from the
    texts: each histogram holds what was filled since the window's start and the first is
    titled with its span; texts that make no window are a failure and change no file."""
    now = EXAMPLE_CANVAS.read_text()
    earlier = json.loads(now)
    for item in histogram_objects(earlier):
        item["fArray"] = [value // 2 for value in item["fArray"]]
    made = WindowFiles(Window(2, 4, 5), [["c", now]], [["c", json.dumps(earlier)]])
    writer.publish_made(tmp_path / "window", made)
    writer.flush()
    written = (tmp_path / "window" / "c.json").read_text()
    shown = histogram_objects(parse_canvas(written))
    assert [item["fArray"] for item in shown] == [[value - value // 2 for value in item["fArray"]]
                                                  for item in histogram_objects(json.loads(now))]
    assert shown[0]["fTitle"].endswith(" (last 2 physics spills: 4-5)")
    with pytest.raises(PublishError, match=f"^cannot write {tmp_path / 'window'}: Expecting"):
        writer.publish_made(tmp_path / "window", WindowFiles(made.window, [["c", "{not json"]], made.base_texts))
        writer.flush()
    assert (tmp_path / "window" / "c.json").read_text() == written


class _OutsideMaker:
    """Files to make whose maker is not this package's."""

    @staticmethod
    def as_bytes():
        return b"{}"


def test_the_writing_process_makes_files_only_with_the_packages_makers(process_writer, tmp_path):
    process_writer.publish_made(tmp_path, _OutsideMaker())
    with pytest.raises(PublishError, match=f"^cannot write {tmp_path}: test_writer is not a maker of this package$"):
        process_writer.flush()


def test_atomic_write_leaves_no_temporary_file(tmp_path):
    write_atomically(tmp_path / "status.json", "{}\n")
    write_atomically(tmp_path / "status.json", b"{\"v\": 2}\n")
    assert [p.name for p in tmp_path.iterdir()] == ["status.json"]
    assert json.loads((tmp_path / "status.json").read_text()) == {"v": 2}


@pytest.mark.parametrize("batch, kept", [
    # Canvases of two refreshes, each followed by its status: only the last of each is written.
    ("R:c:1 A:t:1 C:s:1 R:c:2 A:t:2 C:s:2", "A:t:1 R:c:2 A:t:2 C:s:2"),
    # A canvas after the last status stays, and so does the one that status names.
    ("R:c:1 C:s:1 R:c:2", "R:c:1 C:s:1 R:c:2"),
    # Without a status nothing is left out.
    ("R:c:1 R:c:2", "R:c:1 R:c:2"),
    # Nothing moves across a flush.
    ("R:c:1 C:s:1 F:-: R:c:2 C:s:2", "R:c:1 C:s:1 F:-: R:c:2 C:s:2"),
    # A replacement after an append to the same file still wins, as it would have.
    ("R:q:h A:q:1 R:q:h2 C:s:1", "A:q:1 R:q:h2 C:s:1"),
], ids=["two refreshes", "after the last status", "no status", "flush", "replaced after an append"])
def test_a_writer_that_fell_behind_leaves_out_only_what_a_later_write_overwrites(batch, kept):
    def requests(text):
        return [tuple(part.encode() for part in item.split(":")) for item in text.split()]
    assert without_superseded(requests(batch)) == requests(kept)
