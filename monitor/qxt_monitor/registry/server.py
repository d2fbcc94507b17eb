"""The registry's server processes: the monitor's web server answering from a registry.

The server is serve/http_server.py's, with its bounds on clients and its Host check: the
registry's server answers GETs from RegistryRoutes (the pages, the bundles' files and the
JSON the pages read) instead of from one folder, and takes sign-offs on the POST route
/api/certify (serve/json_post.py: Host and Origin checked, a small JSON object). A sign-off
also carries the key that `registry serve` printed in the pages' address, so that only
someone given that address can sign runs off.

Started by serving.RegistryServing as `python -m qxt_monitor.registry.server`, with the
listening socket inherited and the key in the environment (QXT_SIGN_OFF_KEY: not on the
command line, which every user of the machine can read); it ends when its standard input
closes.
"""

import argparse
import asyncio
import os
import signal
import socket
import sys

from aiohttp import web

from qxt_monitor.registry.routes import RegistryRoutes
from qxt_monitor.registry.serving import KEY_VARIABLE, web_folder
from qxt_monitor.serve import http_server
from qxt_monitor.serve.folder_access import HostCheck, StaticFolder
from qxt_monitor.serve.json_post import PostRefused

CERTIFY_PATH = "/api/certify"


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
