"""What the command tells its user: results on stdout, reports and progress on stderr.

Verbosity: QUIET keeps the summary and the errors, NORMAL adds the progress bar and one
line per failed spill, VERBOSE adds a line per refresh and the steps of the run. A closed
pipe or terminal (`| head`, a hang-up) silences the stream instead of raising.
"""

import os
import sys

QUIET, NORMAL, VERBOSE = 0, 1, 2


class Console:
    def __init__(self, verbosity=NORMAL, out=None, err=None):
        self.verbosity = verbosity
        self._out = out or sys.stdout
        self._err = err or sys.stderr
        self._dead = set()
        self._bar = None

    def result(self, text):
        """Summary and results: always shown, on stdout."""
        self._write(self._out, text)

    def error(self, text):
        """A problem that ends or spoils the run: always shown."""
        self._write(self._err, f"qxt-monitor: {text}")

    def warn(self, text):
        """Something the user should know about; hidden by -q."""
        if self.verbosity >= NORMAL:
            self._write(self._err, f"qxt-monitor: {text}")

    def report(self, text):
        """Per-spill reports (failed spills); hidden by -q."""
        if self.verbosity >= NORMAL:
            self._write(self._err, text)

    def detail(self, text):
        """Steps and refreshes, shown with -v."""
        if self.verbosity >= VERBOSE:
            self._write(self._err, text)

    def progress(self, total, unit, description):
        """A progress bar on a terminal (tqdm), else a bar that shows nothing."""
        self.close_progress()
        if self.verbosity >= NORMAL and _is_terminal(self._err):
            try:
                from tqdm import tqdm  # pylint: disable=import-outside-toplevel
            except ImportError:
                tqdm = None
            if tqdm is not None:
                byte_units = unit == "B"
                self._bar = tqdm(total=total, unit=unit, unit_scale=byte_units,
                                 unit_divisor=1024 if byte_units else 1000, desc=description,
                                 file=self._err, dynamic_ncols=True, mininterval=0.25, leave=False)
                return _Bar(self._bar)
        return _Bar(None)

    def close_progress(self):
        if self._bar is not None:
            bar, self._bar = self._bar, None
            try:
                bar.close()
            except OSError:
                self._dead.add(id(self._err))
                silence(self._err)

    def _write(self, stream, text):
        if id(stream) in self._dead:
            return
        try:
            if self._bar is not None and stream is self._err:
                self._bar.write(text, file=stream)
            else:
                print(text, file=stream, flush=True)
        except OSError:
            self._dead.add(id(stream))
            silence(stream)


class _Bar:
    """Moves a tqdm bar to an absolute position; does nothing without one."""

    def __init__(self, bar):
        self._bar = bar

    def move_to(self, position, spills=None):
        if self._bar is None:
            return
        try:
            if position is not None and position > self._bar.n:
                self._bar.update(position - self._bar.n)
            if spills is not None:
                self._bar.set_postfix_str(f"{spills} spills", refresh=False)
        except OSError:
            self._bar = None

    def note(self, text):
        """A few words after the bar (a rate that the bar's own unit does not give)."""
        if self._bar is None:
            return
        try:
            self._bar.set_postfix_str(text, refresh=False)
        except OSError:
            self._bar = None


def silence(stream):
    """Points a stream whose reader went away (a closed pipe, a hung-up terminal) at
    /dev/null, so that what is still buffered cannot fail again when the process exits."""
    try:
        devnull = os.open(os.devnull, os.O_WRONLY)
        try:
            os.dup2(devnull, stream.fileno())
        finally:
            os.close(devnull)
    except (OSError, ValueError, AttributeError):
        pass


def _is_terminal(stream):
    try:
        return stream.isatty()
    except (AttributeError, ValueError):
        return False
