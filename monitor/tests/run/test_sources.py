"""Reading spill lines: numbering, gzip, byte order marks, over-long lines and broken input."""

import gzip
import hashlib
import io
import os
import subprocess
import sys

import pytest

from monitor_runs import MONITOR_DIR, written
from qxt_monitor.run.sources import BlockReader, InputError, OverlongLine, SpillSource
from qxt_monitor.toolenv import tool_environment


def read_all(source, limit=1024):
    return list(source.lines(limit))


def source_of(data, name="run.jsonl"):
    return SpillSource(io.BytesIO(data), name)


PIECE = 1024 * 1024          # what a line is read in


@pytest.mark.parametrize("line", [
    b"a" * (PIECE - 1) + b"\r\n",                   # the line feed alone in the second piece
    b"a" * PIECE + b"\r\r\n",                      # the end of line wholly in the second piece
    b"b" * (3 * PIECE + 17) + b"\n",
], ids=["CR, then LF in the next piece", "end of line in the next piece", "four pieces"])
def test_a_line_of_several_pieces_comes_whole_without_its_end_of_line(line):
    assert read_all(source_of(line + b'{"next":1}\n'), 8 * PIECE) == [(1, line.rstrip(b"\r\n")), (2, b'{"next":1}')]


def test_blank_lines_are_skipped_and_numbers_are_file_lines():
    lines = read_all(source_of(b'{"a":1}\n\n   \r\n{"b":2}\r\n{"c":3}'))
    assert lines == [(1, b'{"a":1}'), (4, b'{"b":2}'), (5, b'{"c":3}')]


@pytest.mark.parametrize("name, write", [
    ("run.jsonl", lambda path, data: path.write_bytes(data)),
    ("run.jsonl.gz", lambda path, data: path.write_bytes(gzip.compress(data))),
], ids=["plain", "gzip"])
def test_files_are_read_as_bytes_plain_or_gzip_with_their_size_as_total(tmp_path, name, write):
    path = tmp_path / name
    write(path, b'{"x":1}\n{"y":"\xc3\xa9"}\n')
    with SpillSource.open(str(path)) as source:
        assert [line for _, line in source.lines()] == [b'{"x":1}', b'{"y":"\xc3\xa9"}']
        assert source.progress_total == path.stat().st_size
        assert source.position() == path.stat().st_size


BOM_CASES = [
    ("at the start", b'\xef\xbb\xbf{"a":1}\n{"b":2}\n', [b'{"a":1}', b'{"b":2}']),
    ("alone on the first line", b'\xef\xbb\xbf\n{"b":2}\n', [b'{"b":2}']),
    # Only the start of the input may carry one; elsewhere it is data for the reducer to judge.
    ("on a later line", b'{"a":1}\n\xef\xbb\xbf{"b":2}\n', [b'{"a":1}', b'\xef\xbb\xbf{"b":2}']),
]


@pytest.mark.parametrize("data, expected", [c[1:] for c in BOM_CASES], ids=[c[0] for c in BOM_CASES])
def test_utf8_byte_order_mark_is_skipped_at_the_start_only(data, expected):
    assert [line for _, line in read_all(source_of(data))] == expected


LIMIT = 10
OVERLONG_CASES = [
    ("exactly the limit", b"x" * LIMIT + b"\nok\n", [(1, b"x" * LIMIT), (2, b"ok")]),
    ("one byte over", b"x" * (LIMIT + 1) + b"\nok\n", [(1, OverlongLine(LIMIT)), (2, b"ok")]),
    ("far over, then more lines", b"y" * 5000 + b"\nok\n\nok2\n", [(1, OverlongLine(LIMIT)), (2, b"ok"), (4, b"ok2")]),
    ("over-long last line without end", b"ok\n" + b"z" * 50, [(1, b"ok"), (2, OverlongLine(LIMIT))]),
]


@pytest.mark.parametrize("data, expected", [c[1:] for c in OVERLONG_CASES], ids=[c[0] for c in OVERLONG_CASES])
def test_lines_longer_than_the_limit_are_reported_in_their_place(data, expected):
    assert read_all(source_of(data), LIMIT) == expected


ENDLESS_LINE = """
import io, tracemalloc
from qxt_monitor.run.sources import OverlongLine, SpillSource

class EndlessZeros(io.RawIOBase):   # /dev/zero: one line that never ends
    def readable(self):
        return True

    def readinto(self, buffer):
        buffer[:] = bytes(len(buffer))
        return len(buffer)

limit = 4 * 1024 * 1024
source = SpillSource(io.BufferedReader(EndlessZeros()), "/dev/zero")
tracemalloc.start()
first = next(source.lines(limit))
assert first == (1, OverlongLine(limit)), first
print(tracemalloc.get_traced_memory()[1] / limit)
"""


def test_endless_line_is_reported_at_the_limit_without_being_held():
    # In a clean interpreter of its own: tracemalloc keeps a few blocks that a leak checker
    # preloaded into this one would report.
    env = dict(tool_environment(), PYTHONPATH=str(MONITOR_DIR))
    result = subprocess.run([sys.executable, "-c", ENDLESS_LINE], capture_output=True, text=True, env=env,
                            timeout=120, check=False)
    assert result.returncode == 0, result.stderr
    # The limit's worth of pieces, not more (the whole line would be endless).
    assert float(result.stdout) < 2


def gzip_run(n_lines=200):
    return gzip.compress(b"".join(b'{"spill_number":%d,"pad":"%s"}\n' % (i, b"p" * 50) for i in range(1, n_lines + 1)))


def truncated(data):
    return data[:len(data) // 2]


def corrupted(data):
    middle = len(data) // 2
    return data[:middle] + bytes(b ^ 0xFF for b in data[middle:middle + 64]) + data[middle + 64:]


BROKEN_GZIP = [
    ("truncated", truncated, "the gzip data ends early"),
    ("corrupt", corrupted, "corrupt gzip data"),
]


@pytest.mark.parametrize("damage, reason", [c[1:] for c in BROKEN_GZIP], ids=[c[0] for c in BROKEN_GZIP])
def test_broken_gzip_is_an_input_error_naming_file_and_line_after_the_lines_before(tmp_path, damage, reason):
    path = tmp_path / "run.jsonl.gz"
    path.write_bytes(damage(gzip_run()))
    read = []
    with SpillSource.open(str(path)) as source, pytest.raises(InputError) as raised:
        for number, line in source.lines():
            read.append(number)
    message = str(raised.value)
    assert str(path) in message and reason in message
    assert read, "the lines before the break were read"
    assert read == list(range(1, len(read) + 1))
    assert f"line {read[-1] + 1}" in message


OPEN_ERRORS = [
    ("missing file", lambda tmp: tmp / "missing.jsonl", "cannot open"),
    ("not a gzip file", lambda tmp: written(tmp / "plain.jsonl.gz", b'{"a":1}\n'), "not a gzip file"),
    ("a folder", lambda tmp: tmp, "cannot open"),
]


@pytest.mark.parametrize("make, reason", [c[1:] for c in OPEN_ERRORS], ids=[c[0] for c in OPEN_ERRORS])
def test_unusable_input_is_refused_when_opened(tmp_path, make, reason):
    path = make(tmp_path)
    with pytest.raises(InputError, match=reason) as raised:
        SpillSource.open(str(path))
    assert str(path) in str(raised.value)


STDIN_READS = """
import sys
from types import SimpleNamespace
from qxt_monitor.run.recording import RunRecorder
from qxt_monitor.run.sources import SpillSource

def reads():
    with open("/proc/self/io") as counters:
        return int(next(line for line in counters if line.startswith("syscr")).split()[1])

source = SpillSource.open("-")
recorder = None
if sys.argv[1] == "recorded":
    recorder = RunRecorder("unused-registry", console=None)
    source = recorder.watched(SimpleNamespace(spills="-"), source)
before = reads()
lines = sum(1 for _ in source.lines())
print(lines, reads() - before, recorder._identity().sha256 if recorder else "-")
"""


# Recorded into the registry, standard input was read through an 8 KiB buffer again, and
# hashed in the main thread.
@pytest.mark.skipif(not os.path.exists("/proc/self/io"), reason="needs the kernel's counts of read calls")
@pytest.mark.parametrize("how", ["plain", "recorded"])
def test_standard_input_is_read_in_blocks_as_large_as_a_files(tmp_path, how):
    spills = tmp_path / "run.jsonl"
    line = b'{"spill_number":1,"pad":"' + b"p" * 3000 + b'"}\n'
    spills.write_bytes(line * 2000)                 # 6 MB of 3 kB lines
    env = dict(tool_environment(), PYTHONPATH=str(MONITOR_DIR))
    with open(spills, "rb") as stdin:
        result = subprocess.run([sys.executable, "-c", STDIN_READS, how], stdin=stdin, capture_output=True,
                                text=True, env=env, timeout=120, check=False)
    assert result.returncode == 0, result.stderr
    lines, reads, digest = result.stdout.split()
    lines, reads = int(lines), int(reads)
    assert lines == 2000
    if how == "recorded":
        assert digest == hashlib.sha256(spills.read_bytes()).hexdigest()
    # Blocks of 1 MiB: a few reads, not one for every few kilobytes.
    assert reads < spills.stat().st_size // (256 * 1024), reads


def test_a_pipe_gives_whole_lines_as_they_come_and_says_when_it_would_wait():
    read_end, write_end = os.pipe()
    try:
        source = SpillSource(BlockReader(read_end), "a pipe", owned=False)
        lines = source.lines(LIMIT * 100)
        assert source.may_wait()
        os.write(write_end, b'{"a":1}\n{"b":')
        assert next(lines) == (1, b'{"a":1}')
        assert source.may_wait(), "the rest of a line is not a line"
        os.write(write_end, b'2}\n{"c":3}\n')
        assert next(lines) == (2, b'{"b":2}')
        assert not source.may_wait(), "a whole line is in hand"
        assert next(lines) == (3, b'{"c":3}')
        os.write(write_end, b"x" * (LIMIT * 100 + 1) + b'\n{"d":4}')
        os.close(write_end)
        write_end = None
        assert list(lines) == [(4, OverlongLine(LIMIT * 100)), (5, b'{"d":4}')]
    finally:
        os.close(read_end)
        if write_end is not None:
            os.close(write_end)
