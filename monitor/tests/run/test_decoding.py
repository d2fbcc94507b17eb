"""Decoding ahead: spills come out in input order, within bounds, and live ones are not held back."""

import os
import resource
import subprocess
import sys
import threading

import pytest

from monitor_runs import monitor_environment, read_status, spill_lines, start_monitor, wait_until, written
from qxt_monitor.run.decoding import (MAX_JOBS, READ_AHEAD_SPILLS, DecodingPipeline, InlineDecoding, decoding_pool,
                                      default_jobs)
from qxt_monitor.run.sources import OverlongLine


class FakePool:
    """A decoding pool's face over decode(line): b"n" gives n, b"bad" raises RuntimeError. It
    refuses a take out of turn, as the pools do, and notes what it was asked."""

    def __init__(self, decode=None):
        self._decode = decode or self.number
        self.lines = {}
        self.taken = []
        self.closed = False

    @staticmethod
    def number(line):
        if line == b"bad":
            raise RuntimeError("line did not convert")
        return int(line)

    def submit(self, line):
        ticket = len(self.taken) + len(self.lines)
        self.lines[ticket] = line
        return ticket

    def take(self, ticket):
        assert ticket == len(self.taken), f"ticket {ticket} taken out of turn"
        self.taken.append(ticket)
        return self._decode(self.lines.pop(ticket))

    def close(self):
        self.closed = True
        self.lines.clear()


def drain(pipeline, lines):
    """Feeds the lines as the run does; returns [(number, result or error text)] in take order."""
    taken = []

    def take():
        number, spill = pipeline.take()
        if isinstance(spill, OverlongLine):
            taken.append((number, "over-long"))
            return
        try:
            taken.append((number, spill()))
        except RuntimeError as error:
            taken.append((number, str(error)))

    for number, line in lines:
        pipeline.add(number, line)
        while pipeline.full():
            take()
    while pipeline:
        take()
    return taken


@pytest.mark.parametrize("jobs", [1, 4])
def test_spills_come_out_in_input_order_with_their_own_errors(jobs):
    lines = [(n, b"bad" if n % 7 == 0 else (OverlongLine(10) if n % 11 == 0 else str(n).encode()))
             for n in range(1, 80)]
    pool = FakePool()
    with DecodingPipeline(pool, jobs) as pipeline:
        taken = drain(pipeline, lines)
    assert taken == [(n, "line did not convert" if n % 7 == 0 else ("over-long" if n % 11 == 0 else n))
                     for n, _ in lines]
    assert pool.closed


def test_short_lines_are_decoded_in_turn_and_long_ones_ahead_all_in_input_order():
    decoded_in_turn = []

    def decode(line):
        decoded_in_turn.append(line)
        return int(line)

    # Squares of 1 to 9 are shorter than the bound of 3 bytes, the others are not.
    lines = [(n, str(n * n).encode()) for n in range(1, 60)]
    pool = FakePool()
    with DecodingPipeline(pool, 4, decode=decode, inline_below=3) as pipeline:
        taken = drain(pipeline, lines)
    assert taken == [(n, n * n) for n in range(1, 60)]
    assert decoded_in_turn == [str(n * n).encode() for n in range(1, 10)]
    assert len(pool.taken) == 59 - 9


def test_one_job_reads_nothing_ahead():
    with DecodingPipeline(FakePool(), 1) as pipeline:
        pipeline.add(1, b"1")
        assert pipeline.full()


@pytest.mark.parametrize("jobs", [2, 8])
def test_read_ahead_is_bounded_in_spills_whatever_the_threads(jobs):
    with DecodingPipeline(FakePool(), jobs) as pipeline:
        for number in range(1, READ_AHEAD_SPILLS):
            pipeline.add(number, b"7")
            assert not pipeline.full()
        pipeline.add(READ_AHEAD_SPILLS, b"7")
        assert pipeline.full()


def test_a_large_line_is_read_ahead_of_only_the_one_in_hand():
    # Beyond 1000 bytes in hand, a second line is read, and no third.
    with DecodingPipeline(FakePool(len), 8, read_ahead_bytes=1000, long_line_bytes=5000) as pipeline:
        pipeline.add(1, b"a" * 1500)
        assert not pipeline.full(), "the next one is decoded while this one is processed"
        pipeline.add(2, b"b" * 1500)
        assert pipeline.full()
        assert pipeline.take()[0] == 1
        assert not pipeline.full()


def test_an_over_long_line_waits_behind_the_lines_before_it_and_holds_back_the_next():
    with DecodingPipeline(FakePool(), 4) as pipeline:
        pipeline.add(1, b"1")
        pipeline.add(2, OverlongLine(10))
        assert pipeline.full() and len(pipeline) == 2
        with pytest.raises(RuntimeError, match="over-long line waits"):
            pipeline.add(3, b"3")
        number, spill = pipeline.take()
        assert (number, spill()) == (1, 1)
        number, spill = pipeline.take()
        assert number == 2 and isinstance(spill, OverlongLine)
        assert not pipeline.full() and len(pipeline) == 0


@pytest.mark.parametrize("jobs", [2, 8])
def test_a_long_line_is_held_once_not_once_per_thread(jobs):
    # A line that brings the text in hand to 5000 bytes fills the read-ahead at once: it is the
    # only long text in hand until it is taken, whatever the number of threads.
    with DecodingPipeline(FakePool(len), jobs, read_ahead_bytes=1000, long_line_bytes=5000) as pipeline:
        pipeline.add(1, b"a" * 400)
        assert not pipeline.full()
        pipeline.add(2, b"b" * 6000)
        assert pipeline.full()
        number, spill = pipeline.take()
        assert (number, spill()) == (1, 400)
        assert pipeline.full(), "the long line still fills it"
        number, spill = pipeline.take()
        assert (number, spill(), pipeline.full()) == (2, 6000, False)


def test_closing_drops_what_was_not_taken_and_closes_the_pool():
    pool = FakePool()
    pipeline = DecodingPipeline(pool, 4)
    for number in range(1, 6):
        pipeline.add(number, b"1")
    pipeline.close()
    assert (len(pipeline), pipeline.full(), pool.closed, pool.lines) == (0, False, True, {})


def test_one_job_decodes_each_line_in_the_thread_that_takes_it_when_it_takes_it():
    decoded = []

    def decode(line):
        decoded.append((line, threading.get_ident()))
        return line.upper()

    pool = InlineDecoding(decode)
    first, second = pool.submit(b"a"), pool.submit(b"b")
    assert (first, second, decoded) == (0, 1, [])
    result = []
    taker = threading.Thread(target=lambda: result.append(pool.take(first)))
    taker.start()
    taker.join()
    assert (result, decoded) == ([b"A"], [(b"a", taker.ident)])
    pool.close()
    with pytest.raises(KeyError):
        pool.take(second)


def test_more_than_one_job_decodes_in_the_threads_of_qxt_decode(reducer_module):
    import qxt_decode  # pylint: disable=import-outside-toplevel
    pool = decoding_pool(3)
    try:
        assert type(pool) is qxt_decode.DecodingPool
        assert pool.take(pool.submit(spill_lines(1)[0])).GetSpill().GetSpillNumber() == 1
    finally:
        pool.close()
    assert type(decoding_pool(1)) is InlineDecoding


def test_default_jobs_are_the_cores_up_to_four():
    assert 1 <= default_jobs() <= 4 < MAX_JOBS


def limit_threads_by_address_space():
    """Each thread's stack takes a gigabyte of address space, of which there are eight."""
    resource.setrlimit(resource.RLIMIT_STACK, (1 << 30, resource.RLIM_INFINITY))
    resource.setrlimit(resource.RLIMIT_AS, (8 << 30, resource.RLIM_INFINITY))


# Decoding threads that could not all start ended the monitor ("terminate called without an
# active exception", exit 134) and left status.json "running".
@pytest.mark.skipif(bool(os.environ.get("QXT_SANITIZED")),
                    reason="AddressSanitizer needs address space beyond any limit on it")
def test_decoding_threads_that_cannot_start_refuse_the_run_before_it_starts(reducer_module, tmp_path):
    out = tmp_path / "out"
    done = subprocess.run([sys.executable, "-m", "qxt_monitor", "run", "--jobs", str(MAX_JOBS), "--out", str(out),
                           "--no-png"], capture_output=True, text=True, env=monitor_environment(), timeout=120,
                          preexec_fn=limit_threads_by_address_space, check=False)
    assert done.returncode == 2, done.stderr
    assert f"--jobs {MAX_JOBS}: cannot start {MAX_JOBS} decoding threads: " in done.stderr
    assert "Traceback" not in done.stderr
    assert read_status(out) is None


def test_a_spill_that_arrives_live_is_processed_before_the_next_one_comes(reducer_module, tmp_path):
    """With threads decoding ahead, a spill must not wait in the read-ahead for more input."""
    cards = written(tmp_path / "cards.json", '{"reduce_plot_refresh_rate": 1}')
    out = tmp_path / "out"
    process = start_monitor("run", "-", "--out", out, "--no-png", "--jobs", "4", "--datacards", cards)
    try:
        first = next(line for line in spill_lines(10) if '"physics_event"' in line)
        process.stdin.write((first + "\n").encode())
        process.stdin.flush()
        # Refreshed at once: the status of that refresh counts the spill.
        wait_until(lambda: ((read_status(out) or {}).get("refresh") or {}).get("count") == 1, "the first refresh", 60)
        assert read_status(out)["counts"]["processed"] == 1
    finally:
        process.stdin.close()
        process.wait(60)
