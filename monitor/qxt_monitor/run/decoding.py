"""Spill lines decoded ahead of the reducer in a pool of threads, handed over in input order.

The decoder releases the interpreter lock while it works, so the next spills are decoded
while the main thread processes and publishes the one in hand. The reducer still sees the
spills one at a time, in input order, from the main thread: what it fills, and so everything
published, is the same whatever the number of threads.

What is read ahead is bounded in spills and in bytes of text, so memory stays within a few
spills: after a line that brings the text in hand to the byte bound, nothing more is read
until the spills before it are processed, so one very long line is held once, not once per
thread. With one job nothing runs ahead: each line is decoded in the main thread when its
turn comes.
"""

import os
from collections import deque
from concurrent.futures import ThreadPoolExecutor

from qxt_monitor.run.sources import OverlongLine

MAX_DEFAULT_JOBS = 8
# Spills read ahead per decoding thread: enough that a thread always has the next one.
LOOKAHEAD_PER_JOB = 2
LOOKAHEAD_BYTES = 64 * 1024 * 1024


def default_jobs():
    """The cores this process may run on, up to MAX_DEFAULT_JOBS."""
    try:
        cores = len(os.sched_getaffinity(0))
    except (AttributeError, OSError):
        cores = os.cpu_count() or 1
    return max(1, min(cores, MAX_DEFAULT_JOBS))


class _DecodeWhenAsked:
    """A line decoded in the calling thread when its result is asked for (one job)."""

    __slots__ = ("_decode", "_line")

    def __init__(self, decode, line):
        self._decode = decode
        self._line = line

    def result(self):
        line, self._line = self._line, None     # the text goes as soon as it is decoded
        return self._decode(line)


class PythonThreads:
    """Threads that call decode(line), for a decoder with no threads of its own."""

    def __init__(self, decode, jobs):
        self._decode = decode
        self._executor = ThreadPoolExecutor(jobs, thread_name_prefix="qxt-decode")

    def submit(self, line):
        """A pending decode of the line: its result() gives what decode(line) returns or raises."""
        return self._executor.submit(self._decode, line)

    def close(self):
        """Waits for the decodes under way; drops those not started."""
        self._executor.shutdown(wait=True, cancel_futures=True)


class DecodingPipeline:
    """Numbered lines in; (number, spill) out in the same order, spill being an OverlongLine
    or a pending decode whose result() gives what decode(line) returns or raises.

    threads(jobs), for more than one job: what decodes ahead, with submit(line) giving a
    pending decode and close(); by default PythonThreads calling decode. Pending decodes are
    taken, and their result() asked for, in input order.

    Use it as a context manager: leaving it stops the threads, dropping what was not taken.
    """

    def __init__(self, decode, jobs=1, lookahead_bytes=LOOKAHEAD_BYTES, threads=None):
        if jobs < 1:
            raise ValueError(f"decoding needs at least 1 job, not {jobs}")
        self._decode = decode
        if jobs == 1:
            self._pool = None
        else:
            self._pool = threads(jobs) if threads else PythonThreads(decode, jobs)
        self._max_spills = LOOKAHEAD_PER_JOB * jobs if self._pool else 1
        self._max_bytes = lookahead_bytes
        self._pending = deque()      # (number, spill, bytes of text)
        self._bytes = 0

    def add(self, number, line):
        """Starts decoding a line (bytes or an OverlongLine, which needs none)."""
        if isinstance(line, OverlongLine):
            spill, size = line, 0
        elif self._pool is not None:
            spill, size = self._pool.submit(line), len(line)
        else:
            spill, size = _DecodeWhenAsked(self._decode, line), len(line)
        self._pending.append((number, spill, size))
        self._bytes += size

    def full(self):
        """True when no more should be read before the next spill is taken."""
        return len(self._pending) >= self._max_spills or self._bytes >= self._max_bytes

    def __len__(self):
        return len(self._pending)

    def take(self):
        """(number, spill) of the oldest line added; its text no longer counts against the bound."""
        number, spill, size = self._pending.popleft()
        self._bytes -= size
        return number, spill

    def close(self):
        """Drops what was not taken and waits for the threads (at most a decode each)."""
        for _number, spill, _size in self._pending:
            if hasattr(spill, "cancel"):
                spill.cancel()
        self._pending.clear()
        self._bytes = 0
        if self._pool is not None:
            self._pool.close()
            self._pool = None

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
