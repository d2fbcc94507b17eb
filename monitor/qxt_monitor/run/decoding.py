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

What is read ahead is bounded in spills and in bytes of text, so memory stays within a few
spills: after a line that brings the text in hand to the byte bound, nothing more is read
until the spills before it are processed, so one very long line is held once, not once per
thread.
"""

import os

from qxt_monitor.run.sources import OverlongLine

MAX_DEFAULT_JOBS = 8
# Decoding threads beyond the cores only wait; each costs a stack of address space.
MAX_JOBS = 64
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


class DecodingPipeline:
    """Numbered lines in; (number, spill) out in the same order, spill being an OverlongLine
    or a function that gives what the pool's take gives for the line (or raises what it
    raises), to be called before the next spill is taken.

    The pool keeps the order of the lines it decodes; the pipeline knows of each ticket only
    its line's number and size. An OverlongLine, which needs no decoding, waits behind the
    lines given before it: nothing more is added until it is taken.

    Use it as a context manager: leaving it closes the pool, dropping what was not taken.
    """

    def __init__(self, pool, jobs=1, lookahead_bytes=LOOKAHEAD_BYTES):
        if jobs < 1:
            raise ValueError(f"decoding needs at least 1 job, not {jobs}")
        self._pool = pool
        self._max_spills = LOOKAHEAD_PER_JOB * jobs if jobs > 1 else 1
        self._max_bytes = lookahead_bytes
        self._in_hand = {}           # ticket: (line number, bytes of text)
        self._next_ticket = 0        # the oldest ticket not taken
        self._overlong = None        # (line number, OverlongLine) behind the tickets in hand
        self._bytes = 0

    def add(self, number, line):
        """Starts decoding a line (bytes, or an OverlongLine, which needs none)."""
        if self._overlong is not None:
            raise RuntimeError("a line was added while an over-long line waits to be taken")
        if isinstance(line, OverlongLine):
            self._overlong = (number, line)
            return
        self._in_hand[self._pool.submit(line)] = (number, len(line))
        self._bytes += len(line)

    def full(self):
        """True when no more should be read before the next spill is taken."""
        return (self._overlong is not None or len(self._in_hand) >= self._max_spills
                or self._bytes >= self._max_bytes)

    def __len__(self):
        return len(self._in_hand) + (self._overlong is not None)

    def take(self):
        """(number, spill) of the oldest line added; its text no longer counts against the bound."""
        if not self._in_hand:
            taken, self._overlong = self._overlong, None
            return taken
        ticket = self._next_ticket
        self._next_ticket += 1
        number, size = self._in_hand.pop(ticket)
        self._bytes -= size
        return number, lambda: self._pool.take(ticket)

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
