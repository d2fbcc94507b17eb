"""Spill lines decoded ahead of the reducer in a pool of threads, handed over in input order.

The decoder releases the interpreter lock while it works, so the next spills are decoded
while the main thread processes and publishes the one in hand. The reducer still sees the
spills one at a time, in input order, from the main thread: what it fills, and so everything
published, is the same whatever the number of threads.

A decoding pool has one face: submit(line) gives a ticket, tickets count up from 0 in the
order the lines are given, take(ticket) gives what decoding the line gives (or raises what
it raises) and must be asked for the oldest ticket not taken; close() drops the rest. The
pool keeps the lines in their order: with more than one job it is qxt_decode.DecodingPool,
whose threads never take the interpreter lock; with one job, InlineDecoding, which decodes
each line in the thread that takes it, when it takes it, so that nothing runs ahead.

What is read ahead is bounded in spills (READ_AHEAD_SPILLS) and in bytes of text, whatever the
number of threads, so memory stays within a few spills: nothing more is read once the text in
hand reaches READ_AHEAD_BYTES in two spills or more, or LONG_LINE_BYTES in any. A large spill
is so decoded while the one before it is processed, and one very long line is held once, not
once per thread. Threads beyond what the bounds let decode at once only wait.

A line shorter than INLINE_BELOW is decoded in the main thread when its turn comes, as with
one job: handing it to a thread and taking it back costs the main thread more than decoding
it (a run of 10-event spills of 24 kB took 1.2 times as long through threads as decoded in
turn), while spills of 100 events or more are decoded meanwhile.
"""

import os
from collections import deque

from qxt_monitor.run.sources import OverlongLine

# Decoding threads by default: 100-event spills keep four busy; larger ones are decoded faster
# than the main thread processes them by two, and more only cost memory and time (see the
# performance document).
MAX_DEFAULT_JOBS = 4
# Decoding threads beyond the cores only wait; each costs a stack of address space.
MAX_JOBS = 64
# Spills read ahead at most, and bytes of text: a run of spills of a few megabytes has a few
# in hand; two spills larger than that are decoded and processed side by side.
READ_AHEAD_SPILLS = 16
READ_AHEAD_BYTES = 6 * 1024 * 1024
LONG_LINE_BYTES = 64 * 1024 * 1024
INLINE_BELOW = 128 * 1024


def default_jobs():
    """The cores this process may run on, up to MAX_DEFAULT_JOBS."""
    try:
        cores = len(os.sched_getaffinity(0))
    except (AttributeError, OSError):
        cores = os.cpu_count() or 1
    return max(1, min(cores, MAX_DEFAULT_JOBS))


def decoding_pool(jobs):
    """The pool the monitor decodes its lines with, each line to a ROOT.ZOLT.Data proxy (or
    the RuntimeError that processing the text would raise). Raises RuntimeError when the
    threads cannot be started."""
    import qxt_decode  # pylint: disable=import-outside-toplevel
    if jobs == 1:
        return InlineDecoding(qxt_decode.spill_from_json)
    return qxt_decode.DecodingPool(jobs)


class InlineDecoding:
    """A decoding pool without threads: take(ticket) decodes the line in the calling thread."""

    def __init__(self, decode):
        self._decode = decode
        self._lines = {}
        self._next_ticket = 0

    def submit(self, line):
        ticket, self._next_ticket = self._next_ticket, self._next_ticket + 1
        self._lines[ticket] = line
        return ticket

    def take(self, ticket):
        return self._decode(self._lines.pop(ticket))   # the text goes as soon as it is decoded

    def close(self):
        self._lines.clear()


def spill_decoder():
    """What decodes a line in the calling thread, as the pools do (qxt_decode.spill_from_json)."""
    import qxt_decode  # pylint: disable=import-outside-toplevel
    return qxt_decode.spill_from_json


class _DecodeWhenCalled:
    """A line decoded in the calling thread when the spill is asked for."""

    __slots__ = ("_decode", "_line")

    def __init__(self, decode, line):
        self._decode = decode
        self._line = line

    def __call__(self):
        line, self._line = self._line, None     # the text goes as soon as it is decoded
        return self._decode(line)


class DecodingPipeline:
    """Numbered lines in; (number, spill) out in the same order, spill being an OverlongLine
    or a function that gives what the pool's take gives for the line (or raises what it
    raises), to be called before the next spill is taken.

    The pool keeps the order of the lines it decodes; the pipeline knows of each ticket only
    its line's number and size. With decode (what decodes a line in the calling thread) and
    more than one job, a line shorter than inline_below is not given to the pool but decoded
    with it when its spill is asked for. An OverlongLine, which needs no decoding, waits
    behind the lines given before it: nothing more is added until it is taken.

    Use it as a context manager: leaving it closes the pool, dropping what was not taken.
    """

    def __init__(self, pool, jobs=1, read_ahead_bytes=READ_AHEAD_BYTES, decode=None, inline_below=INLINE_BELOW,
                 long_line_bytes=LONG_LINE_BYTES):
        if jobs < 1:
            raise ValueError(f"decoding needs at least 1 job, not {jobs}")
        self._pool = pool
        self._decode = decode if jobs > 1 else None
        self._inline_below = inline_below
        self._max_spills = READ_AHEAD_SPILLS if jobs > 1 else 1
        self._max_bytes = read_ahead_bytes
        self._long_line_bytes = long_line_bytes
        self._in_hand = deque()      # (line number, ticket or a _DecodeWhenCalled, bytes of text)
        self._overlong = None        # (line number, OverlongLine) behind the lines in hand
        self._bytes = 0

    def add(self, number, line):
        """Starts decoding a line (bytes, or an OverlongLine, which needs none)."""
        if self._overlong is not None:
            raise RuntimeError("a line was added while an over-long line waits to be taken")
        if isinstance(line, OverlongLine):
            self._overlong = (number, line)
            return
        if self._decode is not None and len(line) < self._inline_below:
            spill = _DecodeWhenCalled(self._decode, line)
        else:
            spill = self._pool.submit(line)
        self._in_hand.append((number, spill, len(line)))
        self._bytes += len(line)

    def full(self):
        """True when no more should be read before the next spill is taken."""
        if self._overlong is not None or len(self._in_hand) >= self._max_spills:
            return True
        if self._bytes >= self._long_line_bytes:
            return True
        # A large spill is decoded while the one before it is processed, but no third is read.
        return self._bytes >= self._max_bytes and len(self._in_hand) >= 2

    def __len__(self):
        return len(self._in_hand) + (self._overlong is not None)

    def take(self):
        """(number, spill) of the oldest line added; its text no longer counts against the bound."""
        if not self._in_hand:
            taken, self._overlong = self._overlong, None
            return taken
        number, spill, size = self._in_hand.popleft()
        self._bytes -= size
        if isinstance(spill, _DecodeWhenCalled):
            return number, spill
        return number, lambda: self._pool.take(spill)

    def close(self):
        """Drops what was not taken and closes the pool (waiting for at most a decode a thread)."""
        self._in_hand.clear()
        self._overlong = None
        self._bytes = 0
        self._pool.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
