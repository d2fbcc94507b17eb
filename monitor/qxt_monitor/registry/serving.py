"""`qxt-monitor registry serve DIR`: starts the registry's server processes and waits for Ctrl-C.

The server processes (server.py) run the monitor's web server; this process only opens the
listening socket, makes the sign-off key, prints the pages' addresses and ends the servers.
It imports no web server code itself: what it holds is a socket and a pipe.
"""

import os
import secrets
import signal
import sys
from pathlib import Path

from qxt_monitor.registry.backend import shown_location
from qxt_monitor.registry.location import registry_location
from qxt_monitor.serve.listener import DEFAULT_ADDRESS, FolderServing, ServeError, is_loopback, open_listener
from qxt_monitor.toolenv import package_environment

KEY_VARIABLE = "QXT_SIGN_OFF_KEY"


def web_folder():
    """The web/ folder of the source tree (QXT_WEB_DIR, as for the monitor's page)."""
    configured = os.environ.get("QXT_WEB_DIR")
    return Path(configured) if configured else Path(__file__).resolve().parents[3] / "web"


class RegistryServing(FolderServing):
    """The server processes of one registry; the sign-off key goes to them in their environment."""

    SERVER_MODULE = "qxt_monitor.registry.server"

    def __init__(self, listener, location, address, key, server_options=()):
        self._key = key
        super().__init__(listener, location, address, server_options)

    def environment(self):
        return dict(package_environment(), **{KEY_VARIABLE: self._key,
                                              "QXT_WEB_DIR": str(web_folder())})

    def signing_url(self):
        """The pages' address with the sign-off key (after "#": never sent to a server)."""
        return f"{self.url}#key={self._key}"


class _StopSignals:
    """Ctrl-C, SIGTERM and SIGHUP end the serving: noted here, and acted on by the loop."""

    SIGNALS = (signal.SIGINT, signal.SIGTERM, signal.SIGHUP)

    def __init__(self):
        self.received = None
        self._before = {signum: signal.signal(signum, self._note) for signum in self.SIGNALS}

    def _note(self, signum, _frame):
        self.received = self.received or signum

    def wait(self):
        while self.received is None:
            signal.pause()

    def restore(self):
        for signum, handler in self._before.items():
            signal.signal(signum, handler)


def serve_command(args):
    """`qxt-monitor registry serve DIR`; returns the exit status (128 + the signal that ended it)."""
    # pylint: disable=import-outside-toplevel
    from qxt_monitor import exit_codes
    from qxt_monitor.registry import RegistryError, open_registry
    location = registry_location(args.folder)
    try:
        with open_registry(location) as registry:
            runs = registry.run_range()[2]
    except RegistryError as error:
        print(f"qxt-monitor: {error}", file=sys.stderr)
        return exit_codes.USAGE
    address = args.bind if args.bind is not None else DEFAULT_ADDRESS
    stops = _StopSignals()
    try:
        try:
            listener = open_listener(address, args.port)
            server = RegistryServing(listener, location, address, secrets.token_urlsafe(18))
        except ServeError as error:
            print(f"qxt-monitor: {error}", file=sys.stderr)
            return exit_codes.USAGE
        try:
            print(f"serving the registry {shown_location(location)} ({runs} runs) at {server.url}", flush=True)
            print(f"to sign runs off, open {server.signing_url()} (Ctrl-C to stop)", flush=True)
            if not is_loopback(server.address):
                print(f"qxt-monitor: warning: serving on {server.address} port {server.port}: anyone who can "
                      "reach this address can read the registry", file=sys.stderr, flush=True)
            stops.wait()
        finally:
            server.stop()
    finally:
        stops.restore()
    return 128 + stops.received


