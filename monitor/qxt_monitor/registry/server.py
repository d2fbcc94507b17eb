"""`qxt-monitor registry serve DIR`: the registry's pages on the monitor's web server.

The server is serve/http_server.py's, with its bounds on clients and its Host check: the
registry's server answers GETs from RegistryRoutes (the pages, the bundles' files and the
JSON the pages read) instead of from one folder, and takes sign-offs on the POST route
/api/certify (serve/json_post.py: Host and Origin checked, a small JSON object). A sign-off
also carries the key that `registry serve` printed in the pages' address, so that only
someone given that address can sign runs off.

Run by RegistryServing as `python -m qxt_monitor.registry.server`, with the listening socket
inherited and the key in the environment (QXT_SIGN_OFF_KEY: not on the command line, which
every user of the machine can read); it ends when its standard input closes.
"""

import argparse
import asyncio
import os
import secrets
import signal
import socket
import sys
from pathlib import Path

from aiohttp import web

from qxt_monitor.registry.location import registry_location
from qxt_monitor.registry.routes import RegistryRoutes
from qxt_monitor.serve import http_server
from qxt_monitor.serve.folder_access import HostCheck, StaticFolder
from qxt_monitor.serve.json_post import PostRefused
from qxt_monitor.serve.listener import DEFAULT_ADDRESS, FolderServing, ServeError, is_loopback, open_listener
from qxt_monitor.toolenv import package_environment

KEY_VARIABLE = "QXT_SIGN_OFF_KEY"
CERTIFY_PATH = "/api/certify"


def web_folder():
    """The web/ folder of the source tree (QXT_WEB_DIR, as for the monitor's page)."""
    configured = os.environ.get("QXT_WEB_DIR")
    return Path(configured) if configured else Path(__file__).resolve().parents[3] / "web"


class RegistryServer(http_server.FolderServer):
    """The monitor's web server answering from a registry instead of a folder."""

    def __init__(self, routes, host_check, max_connections, request_timeout=http_server.REQUEST_TIMEOUT,
                 response_timeout=http_server.RESPONSE_TIMEOUT):
        super().__init__(StaticFolder(routes.location), host_check, max_connections, request_timeout,
                         response_timeout, post_routes={CERTIFY_PATH: self.certify})
        self.routes = routes

    def certify(self, document, _folder):
        """The POST route's handler: a sign-off, with the key of the server's address."""
        answer = self.routes.post(CERTIFY_PATH, document)
        if answer.status != 200:
            raise PostRefused(answer.status, answer.error)
        return answer.document

    async def answer_get(self, request):
        answer = self.routes.get(request.raw_path)
        if answer.file is None:
            response = web.Response(status=answer.status, body=answer.body, content_type=answer.content_type,
                                    headers=http_server.COMMON_HEADERS)
            return self._closing_if_body(request, response)
        try:
            stream = open(answer.file, "rb", buffering=0)  # pylint: disable=consider-using-with
        except OSError:
            return self._closing_if_body(request, http_server.error_response(404))
        with stream:
            return await self._send_file(request, stream, answer.file)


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
            print(f"serving the registry {location} ({runs} runs) at {server.url}", flush=True)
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


def main(argv=None):
    parser = argparse.ArgumentParser(prog="qxt_monitor.registry.server")
    parser.add_argument("--fd", type=int, required=True, help="the inherited listening socket")
    parser.add_argument("--folder", required=True, help="the registry")
    parser.add_argument("--host", action="append", default=[], help="a host name to accept")
    parser.add_argument("--request-timeout", type=float, default=http_server.REQUEST_TIMEOUT)
    parser.add_argument("--response-timeout", type=float, default=http_server.RESPONSE_TIMEOUT)
    parser.add_argument("--max-connections", type=int, default=None)
    parser.add_argument("--workers", type=int, default=http_server.WORKERS)
    args = parser.parse_args(argv)
    web_dir = web_folder()
    jsroot = web_dir / "node_modules" / "jsroot" / "build"
    try:
        http_server.check_aiohttp()
    except RuntimeError as error:
        print(f"qxt-monitor: the web server cannot start: {error}", file=sys.stderr)
        return 2
    for signum in (signal.SIGINT, signal.SIGHUP):
        signal.signal(signum, signal.SIG_IGN)
    children = http_server.fork_workers(max(0, args.workers - 1))
    listener = socket.socket(fileno=args.fd)
    listener.setblocking(False)
    routes = RegistryRoutes(args.folder, web_dir / "registry", web_dir / "page" / "drawing.js",
                            jsroot if jsroot.is_dir() else None, os.environ.get(KEY_VARIABLE, ""))

    async def run():
        server = RegistryServer(routes, HostCheck(args.host), http_server.connection_limit(args.max_connections),
                                args.request_timeout, args.response_timeout)
        await http_server.serve(listener, server, sys.stdin.fileno(), announce=children is not None)

    try:
        asyncio.run(run())
    finally:
        routes.close()
    for pid in children or ():
        os.waitpid(pid, 0)
    return 0


if __name__ == "__main__":
    sys.exit(main())
