"""Decoding ahead: spills come out in input order, within bounds, and live ones are not held back."""

import random
import threading
import time

import pytest

from monitor_runs import read_status, spill_lines, start_monitor, wait_until, written
from qxt_monitor.run.decoding import LOOKAHEAD_PER_JOB, DecodingPipeline, default_jobs
from qxt_monitor.run.sources import OverlongLine


class SlowDecoder:
    """Decodes b"n" to n after a random pause, b"bad" to a RuntimeError; notes its threads."""

    def __init__(self):
        self.threads = set()
        self._lock = threading.Lock()

    def decode(self, line):
        with self._lock:
            self.threads.add(threading.get_ident())
        time.sleep(random.uniform(0, 0.003))
        if line == b"bad":
            raise RuntimeError("line did not convert")
        return int(line)


def drain(pipeline, lines):
    """Feeds the lines as the run does; returns [(number, result or error text)] in take order."""
    taken = []

    def take():
        number, spill = pipeline.take()
        if isinstance(spill, OverlongLine):
            taken.append((number, "over-long"))
            return
        try:
            taken.append((number, spill.result()))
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
    decoder = SlowDecoder()
    with DecodingPipeline(decoder.decode, jobs) as pipeline:
        taken = drain(pipeline, lines)
    assert taken == [(n, "line did not convert" if n % 7 == 0 else ("over-long" if n % 11 == 0 else n))
                     for n, _ in lines]
    # One job decodes in the thread that asks for the spill, when it asks.
    assert (decoder.threads == {threading.get_ident()}) == (jobs == 1)


def test_one_job_reads_nothing_ahead():
    with DecodingPipeline(int, 1) as pipeline:
        pipeline.add(1, b"1")
        assert pipeline.full()


def test_read_ahead_is_bounded_in_spills_per_job():
    with DecodingPipeline(int, 3) as pipeline:
        for number in range(1, LOOKAHEAD_PER_JOB * 3):
            pipeline.add(number, b"7")
            assert not pipeline.full()
        pipeline.add(LOOKAHEAD_PER_JOB * 3, b"7")
        assert pipeline.full()


def test_a_long_line_is_held_once_not_once_per_thread():
    # With a bound of 1000 bytes, a line of 2000 fills the read-ahead at once: it is the only
    # text in hand until it is taken, whatever the number of threads.
    with DecodingPipeline(len, 8, lookahead_bytes=1000) as pipeline:
        pipeline.add(1, b"a" * 400)
        assert not pipeline.full()
        pipeline.add(2, b"b" * 2000)
        assert pipeline.full()
        assert pipeline.take()[0] == 1
        assert pipeline.full(), "the long line still fills it"
        number, spill = pipeline.take()
        assert (number, spill.result(), pipeline.full()) == (2, 2000, False)


def test_closing_drops_what_was_not_taken_and_stops_the_threads():
    release = threading.Event()
    before = threading.active_count()

    def blocked(line):
        release.wait(5)
        return line

    pipeline = DecodingPipeline(blocked, 4)
    for number in range(1, 9):
        pipeline.add(number, b"x")
    release.set()
    pipeline.close()
    assert len(pipeline) == 0
    assert threading.active_count() == before


def test_default_jobs_are_the_cores_up_to_eight():
    assert 1 <= default_jobs() <= 8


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
