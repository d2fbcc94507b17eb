"""Ctrl-C, SIGTERM and SIGHUP: stop reading, publish what was filled, end with 128 + signal.

A signal interrupts the run only while it waits for input (and the checks before the run,
when nothing is written yet). While a spill is processed or published, and from the moment
the run ends, a signal is only recorded: it takes effect after that step, so that no step is
left half done and a second Ctrl-C during the final write changes nothing.
"""

import contextlib
import signal

STOP_SIGNALS = (signal.SIGINT, signal.SIGTERM, signal.SIGHUP)
# What the process was started with: a stop signal it ignores (`nohup`, a shell's `&`) stays
# ignored, as for any program.
_IGNORED = frozenset(signum for signum in STOP_SIGNALS if signal.getsignal(signum) == signal.SIG_IGN)


def release_stop_signals():
    """Unblocks the stop signals, which `python -m qxt_monitor` holds while it starts; one
    held pending meanwhile is taken at once."""
    signal.pthread_sigmask(signal.SIG_UNBLOCK, STOP_SIGNALS)


class StopRequested(KeyboardInterrupt):
    """A stop signal arrived. A KeyboardInterrupt, so that code which lets an interrupt
    pass through (the reducer's process path among it) passes this one through too."""

    def __init__(self, signum):
        super().__init__(signal.Signals(signum).name)
        self.signum = signum


def exit_status(signum):
    return 128 + signum


class SignalGuard:
    """Installs handlers for the stop signals; the first signal received is kept."""

    def __init__(self):
        self.received = None
        self._raising = False

    def install(self):
        """Takes over the stop signals for the rest of the process: a signal that comes
        after the run has ended is recorded like any other, so it cannot raise anywhere.
        Those the process was started ignoring stay ignored. A signal held while the
        command started is taken now."""
        for signum in STOP_SIGNALS:
            if signum not in _IGNORED:
                signal.signal(signum, self._handle)
        release_stop_signals()
        return self

    @staticmethod
    def ignore_from_now():
        """For the last steps of the process: the interpreter's shutdown puts back the
        default action of a handled signal, which a late Ctrl-C would still meet."""
        for signum in STOP_SIGNALS:
            signal.signal(signum, signal.SIG_IGN)

    def _handle(self, signum, _frame):
        if self.received is None:
            self.received = signum
        if self._raising:
            self._raising = False
            raise StopRequested(self.received)

    @contextlib.contextmanager
    def interruptible(self):
        """A block that a stop signal interrupts at once (waiting for input)."""
        self.raise_if_received()
        self._raising = True
        try:
            yield
        finally:
            self._raising = False

    def raise_if_received(self):
        if self.received is not None:
            raise StopRequested(self.received)

    def interruptible_iteration(self, iterable):
        """Yields the items of iterable; only fetching the next item can be interrupted."""
        iterator = iter(iterable)
        while True:
            with self.interruptible():
                try:
                    item = next(iterator)
                except StopIteration:
                    return
            yield item
