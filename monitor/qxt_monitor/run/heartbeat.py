"""The heartbeat of a running monitor.

While a run goes on, status.json is rewritten every half period with a fresh "updated_at",
whether spills arrive or not (a blocked stdin releases the interpreter, so the thread runs).
The page compares "updated_at" with the time it is served at: a run whose process is gone
stops beating, which a state that still says "running" cannot tell.
"""

import threading

HEARTBEAT_SECONDS = 2


class Heartbeat:
    """Calls beat() from a daemon thread every `interval` seconds until stop()."""

    def __init__(self, beat, interval=HEARTBEAT_SECONDS / 2):
        self._beat = beat
        self._interval = interval
        self._stopped = threading.Event()
        self._thread = None

    def start(self):
        self._thread = threading.Thread(target=self._run, name="qxt-monitor-heartbeat", daemon=True)
        self._thread.start()

    def stop(self):
        """Stops the beats; no beat runs once this returns."""
        self._stopped.set()
        if self._thread is not None and self._thread is not threading.current_thread():
            self._thread.join()
        self._thread = None

    def _run(self):
        while not self._stopped.wait(self._interval):
            self._beat()
