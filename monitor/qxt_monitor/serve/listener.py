"""Serving the output folder while the run goes on (`--serve`, `--bind`).

The socket is bound first, before the output folder is touched, so that a taken port
refuses the run without harm. The files are then served by http_server.py in processes
of their own (the one started here and the workers it forks): the reducer holds the
interpreter lock for a whole spill, which must not delay a page's fetches. They end when
the monitor closes the pipe to them, or when the monitor dies.
"""

import ipaddress
import os
import select
import signal
import socket
import subprocess
import sys
from pathlib import Path

from qxt_monitor.toolenv import package_environment

DEFAULT_ADDRESS = "127.0.0.1"
DEFAULT_PORT = 8765
_READY_SECONDS = 30
_STOP_SECONDS = 5


class ServeError(RuntimeError):
    """The address cannot be served (unknown address, port taken, no permission)."""


def is_loopback(address):
    if address == "localhost":
        return True
    try:
        return ipaddress.ip_address(address).is_loopback
    except ValueError:
        return False


def is_wildcard(address):
    try:
        return ipaddress.ip_address(address).is_unspecified
    except ValueError:
        return False


def accepted_host_names(address):
    """The host names a request may carry in its Host header (IP literals always pass)."""
    names = {"localhost"}
    if not is_loopback(address):
        names.update({socket.gethostname(), socket.getfqdn()})
        if not is_wildcard(address):
            names.add(address)
    return sorted(name for name in names if name)


def open_listener(address, port):
    """A socket listening on address:port; raises ServeError."""
    try:
        infos = socket.getaddrinfo(address, port, type=socket.SOCK_STREAM, flags=socket.AI_PASSIVE)
    except socket.gaierror as error:
        raise ServeError(f"cannot serve on {address}: {error.strerror}") from error
    family, kind, proto, _, sockaddr = infos[0]
    listener = socket.socket(family, kind, proto)
    try:
        listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        listener.bind(sockaddr)
        listener.listen(socket.SOMAXCONN)
    except OSError as error:
        listener.close()
        raise ServeError(f"cannot serve on {_url_host(address)} port {port}: {error.strerror or error}") from error
    return listener


def _url_host(address):
    return f"[{address}]" if ":" in address else address


def _kill_group(process):
    """Kills the server process and the workers it forked (its own session and group)."""
    try:
        os.killpg(process.pid, signal.SIGKILL)
    except ProcessLookupError:
        pass
    process.wait()


class FolderServing:
    """The server processes of one output folder (pid: the first, which forks the others).

    server_options: extra arguments of http_server.py (its timeouts, bounds and workers);
    post_routes: {path: "MODULE:FUNCTION"}, the POST routes and their handlers (json_post.py).
    """

    def __init__(self, listener, folder, address, server_options=(), post_routes=None):
        self.address = address
        self.port = listener.getsockname()[1]
        options = list(server_options)
        for path, handler in (post_routes or {}).items():
            options += ["--post", f"{path}={handler}"]
        self._process = self._start(listener, Path(folder), address, options)
        listener.close()      # the server process holds its own copy

    @property
    def url(self):
        host = socket.gethostname() if is_wildcard(self.address) else self.address
        return f"http://{_url_host(host)}:{self.port}/"

    # The module the server processes run; a server of another kind (the registry's) names its own.
    SERVER_MODULE = "qxt_monitor.serve.http_server"

    def environment(self):
        """The server processes' environment."""
        return package_environment()

    def _start(self, listener, folder, address, server_options):
        command = [sys.executable, "-m", self.SERVER_MODULE, "--fd", str(listener.fileno()),
                   "--folder", str(folder), *server_options]
        for name in accepted_host_names(address):
            command += ["--host", name]
        process = subprocess.Popen(command, stdin=subprocess.PIPE, stdout=subprocess.PIPE,  # pylint: disable=consider-using-with
                                   pass_fds=(listener.fileno(),), env=self.environment(), start_new_session=True)
        ready, _, _ = select.select([process.stdout], [], [], _READY_SECONDS)
        if not ready or process.stdout.readline().strip() != b"ready":
            _kill_group(process)
            raise ServeError("the web server did not start")
        return process

    def stop(self):
        process = self._process
        if process.poll() is None:
            process.stdin.close()
            try:
                process.wait(_STOP_SECONDS)
            except subprocess.TimeoutExpired:
                _kill_group(process)
        process.stdout.close()

    @property
    def pid(self):
        return self._process.pid

