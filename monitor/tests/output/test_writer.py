"""Writing the output folder's files at once and by the writing process: order, appends, failures."""

import json
import os
import signal

import pytest

from qxt_monitor.output.writer import PublishError, RunWriter, Writer, WriterProcess, write_atomically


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


def test_atomic_write_leaves_no_temporary_file(tmp_path):
    write_atomically(tmp_path / "status.json", "{}\n")
    write_atomically(tmp_path / "status.json", b"{\"v\": 2}\n")
    assert [p.name for p in tmp_path.iterdir()] == ["status.json"]
    assert json.loads((tmp_path / "status.json").read_text()) == {"v": 2}
