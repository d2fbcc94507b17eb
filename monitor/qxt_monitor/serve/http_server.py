"""The static file server of `--serve`, on aiohttp's low-level web server.

It serves the files of one folder and nothing else: GET and HEAD only, no directory
listings, no file reached through a link that leads out of the folder, and no request
whose Host header names a host other than the one served (a page of another site that
rebinds its own name to this address cannot read the monitor). aiohttp parses the
requests (its C parser); what it leaves open is closed here: a deadline for the first
request head, a bound on the bytes of an unfinished head and on requests read ahead of
their answers, a deadline for a client that does not take its response, and a bound on
open connections (when it is reached, the connection idle longest makes room).

Run by listener.py as `python -m qxt_monitor.serve.http_server`, with the listening socket
inherited; it ends when its standard input (a pipe from the monitor) closes. With
`--workers N` it forks N - 1 more processes that accept from the same socket.
"""

import argparse
import asyncio
import logging
import os
import resource
import signal
import socket
import struct
import sys
import time

import aiohttp
from aiohttp import http_exceptions, web

from qxt_monitor.serve.folder_access import CONTENT_TYPES, HostCheck, StaticFolder

REQUEST_TIMEOUT = 10.0       # seconds to send a whole request head; also the keep-alive idle time
RESPONSE_TIMEOUT = 60.0      # seconds a client may take nothing of what it is sent
MAX_HEAD_BYTES = 64 * 1024   # an unfinished request head longer than this ends the connection
MAX_LINE_BYTES = 8190        # the request line, and each header line (aiohttp's own default)
MAX_HEADERS = 64
READ_AHEAD = 16              # pipelined requests parsed ahead of their answers
CHUNK_BYTES = 256 * 1024     # files are sent in pieces of this size
WORKERS = 2                  # processes accepting from the listening socket
FD_RESERVE = 64              # descriptors kept free for files and the loop itself
MAX_OPEN_FILES = 65536

REASONS = {400: "Bad Request", 403: "Forbidden", 404: "Not Found", 405: "Method Not Allowed",
           431: "Request Header Fields Too Large", 500: "Internal Server Error",
           505: "HTTP Version Not Supported"}
COMMON_HEADERS = {
    "Cache-Control": "no-store",             # the page polls; nothing may come from a cache
    "X-Content-Type-Options": "nosniff",
    "Server": "qxt-monitor",
}

log = logging.getLogger("qxt_monitor.serve.http_server")


class ConnectionTable:
    """The open connections and since when each has been idle (None while it is busy)."""

    def __init__(self, limit):
        self.limit = limit
        self._idle_since = {}

    def __len__(self):
        return len(self._idle_since)

    def admit(self, connection):
        """Registers a new connection; makes room by closing the longest idle one.

        Returns False when every open connection is busy (the new one is then refused).
        """
        if len(self._idle_since) >= self.limit:
            idle = [(since, other) for other, since in self._idle_since.items() if since is not None]
            if not idle:
                return False
            _, oldest = min(idle, key=lambda pair: pair[0])
            oldest.abort()
        self._idle_since[connection] = time.monotonic()
        return True

    def busy(self, connection):
        if connection in self._idle_since:
            self._idle_since[connection] = None

    def idle(self, connection):
        if connection in self._idle_since:
            self._idle_since[connection] = time.monotonic()

    def remove(self, connection):
        self._idle_since.pop(connection, None)


def error_response(status, extra_headers=None):
    """A plain-text error; a request that could not be understood also ends its connection."""
    response = web.Response(status=status, text=f"{status} {REASONS[status]}\n",
                            headers={**COMMON_HEADERS, **(extra_headers or {})})
    if status in (400, 431, 500, 505):
        response.force_close()
    return response


class FolderConnection(web.RequestHandler):
    """aiohttp's connection protocol with the bounds it lacks.

    aiohttp arms no deadline before the first request, parses every pipelined request it
    receives into a queue without limit (64 MB of them took 2.6 GB), buffers an unfinished
    head up to MAX_HEADERS lines of MAX_LINE_BYTES, and waits without limit for a client
    to take a response. Here the transport's write buffer has no slack, so the protocol is
    paused exactly while the client holds back what it was sent, and a deadline runs then.
    Between requests, aiohttp's keep-alive timeout bounds idle and slow clients.
    This relies on two attributes of aiohttp 3.8's RequestHandler, `_messages` (the parsed
    requests not yet answered) and `_request_count` (requests parsed so far): the server
    refuses to start without them (see FolderServer).
    """

    RELIES_ON = {"_messages", "_request_count"}

    def __init__(self, manager, **options):
        super().__init__(manager, **options)
        self.table = manager.table
        self.response_timeout = manager.response_timeout
        self._head_deadline = None       # until the first request head is complete
        self._response_deadline = None   # while the client takes nothing of its response
        self._unparsed_bytes = 0
        self._held_back = False          # reading paused because READ_AHEAD requests wait

    # -- the transport's side

    def connection_made(self, transport):
        super().connection_made(transport)
        transport.set_write_buffer_limits(high=0)
        if not self.table.admit(self):
            transport.abort()
            return
        self._head_deadline = self._loop.call_later(self.keepalive_timeout, self.abort)

    def connection_lost(self, exc):
        self._cancel_deadlines()
        self.table.remove(self)
        super().connection_lost(exc)

    def data_received(self, data):
        parsed_before = self._request_count
        super().data_received(data)
        if self._request_count > parsed_before:
            self._unparsed_bytes = 0
            if self._head_deadline is not None:
                self._head_deadline.cancel()
                self._head_deadline = None
        else:
            self._unparsed_bytes += len(data)
            if self._unparsed_bytes > MAX_HEAD_BYTES:
                # No answer can be given to a head not yet parsed: the answers to the
                # requests before it still go out, then the connection ends.
                self.pause_reading()
                self.close()
                return
        if len(self._messages) >= READ_AHEAD:
            self._held_back = True
            self.pause_reading()

    def pause_writing(self):
        super().pause_writing()
        self._response_deadline = self._loop.call_later(self.response_timeout, self.abort)

    def resume_writing(self):
        super().resume_writing()
        if self._response_deadline is not None:
            self._response_deadline.cancel()
            self._response_deadline = None

    def abort(self):
        """Drops the connection with a reset, so that what the kernel still holds for the
        client is freed too (a plain close would go on offering it to a client that takes
        nothing)."""
        self.table.remove(self)
        if self.transport is None:
            return
        sock = self.transport.get_extra_info("socket")
        if sock is not None:
            sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        self.transport.abort()

    def _cancel_deadlines(self):
        for deadline in (self._head_deadline, self._response_deadline):
            if deadline is not None:
                deadline.cancel()
        self._head_deadline = self._response_deadline = None

    # -- what the folder server calls for each request

    def request_started(self):
        self.table.busy(self)
        if self._held_back and len(self._messages) < READ_AHEAD // 2:
            self._held_back = False
            self.resume_reading()

    def request_done(self):
        self.table.idle(self)

    def handle_error(self, request, status=500, exc=None, message=None):
        """The answer to a request aiohttp could not parse, or to a failure in a handler."""
        if status == 500 and not isinstance(exc, ConnectionError):
            log.error("error while answering a request", exc_info=exc)
        if request.writer.output_size > 0:
            raise ConnectionError("a response was partly sent")
        if isinstance(exc, http_exceptions.LineTooLong):
            status = 431
        return error_response(status if status in REASONS else 500)


class FolderServer(web.Server):
    """Answers every request from the folder; what all connections of a process share."""

    def __init__(self, folder, host_check, max_connections, request_timeout=REQUEST_TIMEOUT,
                 response_timeout=RESPONSE_TIMEOUT):
        missing = FolderConnection.RELIES_ON - set(web.RequestHandler.__slots__)
        if missing:
            raise RuntimeError(f"aiohttp {aiohttp.__version__} has no {', '.join(sorted(missing))}: "
                               "the server's bounds cannot be kept")
        # No lingering: a request body is never read, and the connection ends after the answer.
        super().__init__(self.answer, access_log=None, keepalive_timeout=request_timeout,
                         lingering_time=0, max_line_size=MAX_LINE_BYTES,
                         max_field_size=MAX_LINE_BYTES, max_headers=MAX_HEADERS)
        self.folder = folder
        self.host_check = host_check
        self.table = ConnectionTable(max_connections)
        self.response_timeout = response_timeout

    def __call__(self):
        return FolderConnection(self, loop=self._loop, **self._kwargs)

    async def answer(self, request):
        connection = request.protocol
        connection.request_started()
        try:
            return await self._respond(request)
        finally:
            connection.request_done()

    async def _respond(self, request):
        refusal = self._refusal(request)
        if refusal is not None:
            return refusal
        path = self.folder.resolve(request.raw_path)
        try:
            stream = open(path, "rb", buffering=0) if path else None  # pylint: disable=consider-using-with
        except OSError:
            stream = None
        if stream is None:
            return self._closing_if_body(request, error_response(404))
        with stream:
            return await self._send_file(request, stream, path)

    def _refusal(self, request):
        """The error response for a request that is not answered from the folder, or None."""
        if request.version.major != 1:
            return error_response(505 if request.version.major > 1 else 400)
        hosts = request.headers.getall("Host", [])
        if request.version.minor >= 1 and len(hosts) != 1:
            return error_response(400)
        if request.method not in ("GET", "HEAD"):
            return self._closing_if_body(request, error_response(405, {"Allow": "GET, HEAD"}))
        if not self.host_check.allows(hosts[0] if hosts else None):
            return self._closing_if_body(request, error_response(403))
        return None

    @staticmethod
    def _closing_if_body(request, response):
        # A body is never read: the connection ends after the answer, so that its bytes can
        # never be taken for a next request.
        if request.content_length or "Transfer-Encoding" in request.headers:
            response.force_close()
        return response

    async def _send_file(self, request, stream, path):
        # The open file is the version sent, even if a newer one is renamed over it meanwhile.
        size = os.fstat(stream.fileno()).st_size
        content_type = CONTENT_TYPES.get(os.path.splitext(path)[1], "application/octet-stream")
        response = web.StreamResponse(headers={**COMMON_HEADERS, "Content-Type": content_type})
        response.content_length = size
        self._closing_if_body(request, response)
        await response.prepare(request)
        if request.method == "GET":
            left = size
            while left > 0:
                chunk = stream.read(min(CHUNK_BYTES, left))
                if not chunk:
                    break        # truncated meanwhile: the client sees a short body and the close
                await response.write(chunk)
                left -= len(chunk)
            if left > 0:
                request.protocol.force_close()
                return response
        await response.write_eof()
        return response


def raise_open_file_limit():
    """Raises the soft limit of open files as far as allowed; returns the new soft limit."""
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    wanted = MAX_OPEN_FILES if hard == resource.RLIM_INFINITY else min(hard, MAX_OPEN_FILES)
    if wanted > soft:
        try:
            resource.setrlimit(resource.RLIMIT_NOFILE, (wanted, hard))
            soft = wanted
        except (ValueError, OSError):
            pass
    return soft


def connection_limit(wanted=None):
    """The open connections allowed: what the descriptor limit leaves, or fewer if wanted."""
    available = max(16, raise_open_file_limit() - FD_RESERVE)
    return min(wanted, available) if wanted else available


async def serve(listener, folder_server, control_fd, announce):
    """Serves until control_fd (the monitor's pipe) reaches its end."""
    loop = asyncio.get_running_loop()
    server = await loop.create_server(folder_server, sock=listener, backlog=socket.SOMAXCONN)
    ended = loop.create_future()

    def on_control():
        try:
            data = os.read(control_fd, 4096)
        except OSError:
            data = b""
        if not data and not ended.done():
            ended.set_result(None)

    loop.add_reader(control_fd, on_control)
    if announce:
        print("ready", flush=True)
    async with server:
        await ended
    loop.remove_reader(control_fd)
    await folder_server.shutdown(1)


def fork_workers(count):
    """Forks count more processes; returns the children's pids (in a child: None)."""
    children = []
    for _ in range(count):
        pid = os.fork()
        if pid == 0:
            return None
        children.append(pid)
    return children


def main(argv=None):
    parser = argparse.ArgumentParser(prog="qxt_monitor.serve.http_server")
    parser.add_argument("--fd", type=int, required=True, help="the inherited listening socket")
    parser.add_argument("--folder", required=True)
    parser.add_argument("--host", action="append", default=[], help="a host name to accept")
    parser.add_argument("--request-timeout", type=float, default=REQUEST_TIMEOUT,
                        help="seconds to send a request head, and to stay idle between requests")
    parser.add_argument("--response-timeout", type=float, default=RESPONSE_TIMEOUT,
                        help="seconds a client may take nothing of its response")
    parser.add_argument("--max-connections", type=int, default=None,
                        help="open connections at most per process (default: as many as descriptors allow)")
    parser.add_argument("--workers", type=int, default=WORKERS, help="processes accepting connections")
    args = parser.parse_args(argv)
    # The monitor decides when serving ends: signals meant for the run are its to handle.
    for signum in (signal.SIGINT, signal.SIGHUP):
        signal.signal(signum, signal.SIG_IGN)
    children = fork_workers(max(0, args.workers - 1))
    listener = socket.socket(fileno=args.fd)
    listener.setblocking(False)

    async def run():
        folder_server = FolderServer(StaticFolder(args.folder), HostCheck(args.host),
                                     connection_limit(args.max_connections), args.request_timeout,
                                     args.response_timeout)
        await serve(listener, folder_server, sys.stdin.fileno(), announce=children is not None)

    asyncio.run(run())
    for pid in children or ():
        os.waitpid(pid, 0)      # each worker ends on the same end of the pipe
    return 0


if __name__ == "__main__":
    sys.exit(main())
