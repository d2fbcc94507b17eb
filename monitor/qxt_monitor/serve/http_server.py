"""The web server of `--serve`, on aiohttp's low-level web server.

It serves the files of one folder and nothing else: GET and HEAD only, no directory
listings, no file reached through a link that leads out of the folder, and no request
whose Host header names a host other than the one served (a page of another site that
rebinds its own name to this address cannot read the monitor); and the POST routes it is
given, each a small JSON object from the served origin (json_post.py). aiohttp parses the
requests (its C parser) within its own bounds on lines, headers and keep-alive; what it
leaves open is closed here: a deadline for the first request head, a bound on the bytes of
an unfinished head and on requests read ahead of their answers, a deadline for a client that
does not take its response, a bound on open connections (when it is reached, the connection
idle longest makes room), headers that its parser lets through (a space before the colon, a
line folded onto the next: 400), and answers in the version it speaks, HTTP/1.1.

Run by listener.py as `python -m qxt_monitor.serve.http_server`, with the listening socket
inherited; it ends when its standard input (a pipe from the monitor) closes. With
`--workers N` it forks N - 1 more processes that accept from the same socket.
"""

import argparse
import asyncio
import inspect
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
from qxt_monitor.serve.json_post import JsonPostRoute, load_post_routes

REQUEST_TIMEOUT = 10.0       # seconds to send a whole request head; also the keep-alive idle time
RESPONSE_TIMEOUT = 60.0      # seconds a client may take nothing of what it is sent
MAX_HEAD_BYTES = 64 * 1024   # an unfinished request head longer than this ends the connection
MAX_LINE_BYTES = 8190        # the request line, and each header line (aiohttp's own default)
MAX_HEADERS = 64
READ_AHEAD = 16              # pipelined requests handed to the parser ahead of their answers
READ_BYTES = 16 * 1024       # taken from a client's socket at most at once
MAX_BODY_BYTES = 64 * 1024   # of a request body, read at most (no GET or HEAD has one)
CHUNK_BYTES = 256 * 1024     # files are sent in pieces of this size
# Processes accepting from the listening socket. aiohttp takes about 0.3 ms of CPU per
# request; one process missed the p95 target of 100 ms for 200 parallel fetches during a
# run in three of eight rounds on a loaded machine, two met it in every round, and four
# spread more on a quiet machine for twice the memory (bench/serve_load.py, docs/performance.md).
WORKERS = 2
FD_RESERVE = 64              # descriptors kept free for files and the loop itself
MAX_OPEN_FILES = 65536
SPOKEN_VERSION = aiohttp.HttpVersion11   # what every answer says, whatever the request's

REASONS = {400: "Bad Request", 403: "Forbidden", 404: "Not Found", 405: "Method Not Allowed",
           408: "Request Timeout", 411: "Length Required", 413: "Content Too Large",
           415: "Unsupported Media Type", 431: "Request Header Fields Too Large",
           500: "Internal Server Error", 505: "HTTP Version Not Supported"}
COMMON_HEADERS = {
    "Cache-Control": "no-store",             # the page polls; nothing may come from a cache
    "X-Content-Type-Options": "nosniff",
    "Server": "qxt-monitor",
}
# A request's own data kept on it (aiohttp's requests are mappings for this).
CLIENT_VERSION = "qxt_monitor.client_version"

log = logging.getLogger("qxt_monitor.serve.http_server")


def check_aiohttp():
    """Refuses to serve with an aiohttp whose faces the server relies on are not as it expects.

    All are public but one: RequestHandler.handle_error, which aiohttp calls for a request
    its parser refused (with request, status, exc and message) and for a handler that failed.
    Overriding it is the only way to answer those with the server's own bounded, closing
    error; its parameters are not documented, so they are checked here.
    """
    wanted = ["self", "request", "status", "exc", "message"]
    found = list(inspect.signature(web.RequestHandler.handle_error).parameters)
    if found != wanted:
        raise RuntimeError(f"aiohttp {aiohttp.__version__}: RequestHandler.handle_error takes "
                           f"({', '.join(found)}), not ({', '.join(wanted)}): the server's answers "
                           "to malformed requests cannot be kept")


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


class HeadTooLong(ValueError):
    """An unfinished request head beyond MAX_HEAD_BYTES."""


class RequestHeads:
    """Where the request heads end in the bytes a connection receives, and which of them carry
    what aiohttp's parser lets through: whitespace between a header's name and its colon,
    and a header line folded onto the next (both 400, RFC 9112 section 5).

    Only heads are read, never parsed into requests: that is aiohttp's. The bytes of a body
    (at most MAX_BODY_BYTES) are passed over; the connection ends after the answer to a
    request with a body, so nothing after one is read.
    """

    def __init__(self):
        self._head = bytearray()
        self._body_left = 0
        self.ended = False          # a body came: nothing more is to be read

    def next_piece(self, data):
        """(bytes of data up to the end of the next head or body, or all of it; whether a head
        ended there; whether that head is malformed). Raises HeadTooLong."""
        if self.ended:
            return 0, False, False
        if self._body_left:
            size = min(len(data), self._body_left)
            self._body_left -= size
            self.ended = not self._body_left
            return size, False, False
        if not self._head:
            # Empty lines before a request line belong to no request (RFC 9112 section 2.2).
            leading = 0
            while leading < len(data) and data[leading] in b"\r\n":
                leading += 1
            if leading:
                return leading, False, False
        room = MAX_HEAD_BYTES - len(self._head)
        end = self._end_in(data, room)
        if end is None:
            if len(data) > room:
                raise HeadTooLong(f"a request head longer than {MAX_HEAD_BYTES} bytes")
            self._head += data
            return len(data), False, False
        head = bytes(self._head) + bytes(data[:end])
        self._head = bytearray()
        malformed, body = _read_head(head)
        if body:
            self._body_left = min(body, MAX_BODY_BYTES)
        return end, True, malformed

    def _end_in(self, data, room):
        """The offset in data just after the empty line that ends the head (lines end in CRLF
        or LF), looking no further than room bytes; None when it is not there."""
        tail = bytes(self._head[-2:])
        joint = tail + bytes(data[:2])
        ends = []
        for mark in (b"\n\r\n", b"\n\n"):
            found = joint.find(mark)
            if 0 <= found < len(tail):
                ends.append(found + len(mark) - len(tail))
            found = data.find(mark, 0, room + len(mark))
            if found >= 0:
                ends.append(found + len(mark))
        return min(ends) if ends else None


def _read_head(head):
    """(malformed, bytes of body announced) of a whole head: a body of unknown length counts
    as MAX_BODY_BYTES; a Content-Length the parser refuses is its to answer."""
    malformed = False
    body = 0
    for line in head.split(b"\n")[1:]:
        line = line.rstrip(b"\r")
        if not line:
            continue
        if line[:1] in (b" ", b"\t"):
            malformed = True          # obs-fold
            continue
        name, colon, value = line.partition(b":")
        if colon and name != name.rstrip(b" \t"):
            malformed = True
        name = name.strip().lower()
        if name == b"transfer-encoding":
            body = MAX_BODY_BYTES
        elif name == b"content-length":
            value = value.strip()
            body = max(body, int(value) if value.isdigit() else MAX_BODY_BYTES)
    return malformed, body


def error_response(status, extra_headers=None):
    """A plain-text error; a request that could not be understood also ends its connection."""
    response = web.Response(status=status, text=f"{status} {REASONS[status]}\n",
                            headers={**COMMON_HEADERS, **(extra_headers or {})})
    if status in (400, 408, 411, 413, 415, 431, 500, 505):
        response.force_close()
    return response


class FolderConnection(web.RequestHandler, asyncio.BufferedProtocol):
    """aiohttp's connection protocol with the bounds it lacks.

    aiohttp arms no deadline before the first request, parses every pipelined request it
    receives into a queue without limit (64 MB of them took 2.6 GB), buffers an unfinished
    head up to MAX_HEADERS lines of MAX_LINE_BYTES, and waits without limit for a client
    to take a response. Here what is received goes to aiohttp's parser only up to the end of
    the READ_AHEAD-th request not yet answered (RequestHeads finds the ends); the rest waits,
    with reading paused, until answers have gone out. A read takes at most READ_BYTES
    (asyncio's buffered protocol, into the server's one read buffer), so that what waits is
    that little, not a read of the transport's own 256 KiB: a hundred clients that send and
    do not read hold about 6 MB so (18 MB with the transport's reads), and what the
    allocator keeps of it once they left serves the next clients. The transport's write
    buffer has no slack, so the protocol is paused exactly while the client holds back what
    it was sent, and a deadline runs then. Between requests, aiohttp's keep-alive timeout
    bounds idle and slow clients.
    """

    def __init__(self, manager, **options):
        super().__init__(manager, **options)
        self.table = manager.table
        self.response_timeout = manager.response_timeout
        self._head_deadline = None       # until the first request head is complete
        self._response_deadline = None   # while the client takes nothing of its response
        self._heads = RequestHeads()
        self._read_buffer = manager.read_buffer
        self._waiting = bytearray()      # received, not yet handed to the parser
        self._received = 0               # request heads handed to the parser
        self._started = 0                # requests whose answer has begun
        self._malformed = set()          # the numbers of the heads that get a 400

    # -- the transport's side

    def connection_made(self, transport):
        super().connection_made(transport)
        transport.set_write_buffer_limits(high=0)
        if not self.table.admit(self):
            transport.abort()
            return
        self._head_deadline = asyncio.get_running_loop().call_later(self.keepalive_timeout, self.abort)

    def connection_lost(self, exc):
        self._cancel_deadlines()
        self.table.remove(self)
        super().connection_lost(exc)

    def get_buffer(self, sizehint):
        return self._read_buffer

    def buffer_updated(self, nbytes):
        # The read buffer is every connection's: what was read is copied out at once.
        self.data_received(self._read_buffer[:nbytes])

    def data_received(self, data):
        self._waiting += data
        self._hand_over()

    def _hand_over(self):
        """Hands the parser what it may parse now; pauses reading while anything waits."""
        while self._waiting and self._received - self._started < READ_AHEAD and self.transport is not None:
            try:
                size, head_ended, malformed = self._heads.next_piece(self._waiting)
            except HeadTooLong:
                # No answer can be given to a head not yet parsed: the answers to the
                # requests before it still go out, then the connection ends.
                self._waiting.clear()
                self.pause_reading()
                self.close()
                return
            if size == 0:
                break       # a body came: the connection ends after its answer
            piece = bytes(self._waiting[:size])
            del self._waiting[:size]
            if head_ended:
                self._received += 1
                if malformed:
                    self._malformed.add(self._received)
                if self._head_deadline is not None:
                    self._head_deadline.cancel()
                    self._head_deadline = None
            super().data_received(piece)
        if self._waiting or self._heads.ended:
            self.pause_reading()
        else:
            self.resume_reading()

    def pause_writing(self):
        super().pause_writing()
        self._response_deadline = asyncio.get_running_loop().call_later(self.response_timeout, self.abort)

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
        """Notes that a request's answer begins; returns whether its head was malformed."""
        self.table.busy(self)
        self._started += 1
        self._hand_over()
        return self._started in self._malformed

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
    """Answers every request from the folder, or from a POST route; what all connections of
    a process share."""

    def __init__(self, folder, host_check, max_connections, request_timeout=REQUEST_TIMEOUT,
                 response_timeout=RESPONSE_TIMEOUT, post_routes=None):
        check_aiohttp()
        # No lingering: a request body is never read but by a POST route, and the
        # connection ends after the answer.
        self._connection_options = dict(access_log=None, keepalive_timeout=request_timeout,
                                        lingering_time=0, max_line_size=MAX_LINE_BYTES,
                                        max_field_size=MAX_LINE_BYTES, max_headers=MAX_HEADERS)
        super().__init__(self.answer, request_factory=self.make_request, **self._connection_options)
        self.folder = folder
        self.host_check = host_check
        self.table = ConnectionTable(max_connections)
        # One event loop reads one connection at a time: they all read into this buffer.
        self.read_buffer = memoryview(bytearray(READ_BYTES))
        self.response_timeout = response_timeout
        self.request_timeout = request_timeout
        self.post_routes = {path: JsonPostRoute(path, handler, COMMON_HEADERS)
                            for path, handler in (post_routes or {}).items()}

    def __call__(self):
        return FolderConnection(self, loop=asyncio.get_running_loop(), **self._connection_options)

    @staticmethod
    def make_request(message, payload, protocol, writer, task):
        """The request aiohttp answers: in the version the server speaks, whatever the
        client's, which is kept on it (CLIENT_VERSION)."""
        request = web.BaseRequest(message._replace(version=SPOKEN_VERSION), payload, protocol, writer, task,
                                  asyncio.get_running_loop())
        request[CLIENT_VERSION] = message.version
        return request

    async def answer(self, request):
        connection = request.protocol
        malformed = connection.request_started()
        try:
            response = error_response(400) if malformed else await self._respond(request)
            if request[CLIENT_VERSION] < SPOKEN_VERSION:
                response.force_close()      # an HTTP/1.0 client is not kept alive
            return response
        finally:
            connection.request_done()

    async def _respond(self, request):
        refusal = self._refusal(request)
        if refusal is not None:
            return refusal
        route = self.post_routes.get(request.path)
        if route is not None:
            return await route.answer(request, self.folder.root, self.request_timeout)
        return await self.answer_get(request)

    async def answer_get(self, request):
        """The answer to a GET or HEAD that passed the checks: the folder's file, or 404.
        A server that answers from elsewhere (the registry's) gives its own."""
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
        """The error response for a request that is answered neither from the folder nor by a
        route, or None."""
        version = request[CLIENT_VERSION]
        if version.major != 1:
            return error_response(505 if version.major > 1 else 400)
        hosts = request.headers.getall("Host", [])
        if version.minor >= 1 and len(hosts) != 1:
            return error_response(400)
        allowed = ("POST",) if request.path in self.post_routes else ("GET", "HEAD")
        if request.method not in allowed:
            return self._closing_if_body(request, error_response(405, {"Allow": ", ".join(allowed)}))
        if not self.host_check.allows(hosts[0] if hosts else None):
            return self._closing_if_body(request, error_response(403))
        return None

    @staticmethod
    def _closing_if_body(request, response):
        # A body is never read here: the connection ends after the answer, so that its
        # bytes can never be taken for a next request.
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
    parser.add_argument("--post", metavar="PATH=MODULE:FUNCTION", action="append", default=[],
                        help="a POST route: the path, and the handler of its JSON objects (json_post.py)")
    args = parser.parse_args(argv)
    try:
        check_aiohttp()
        post_routes = load_post_routes(args.post)
    except (RuntimeError, ValueError) as error:
        print(f"qxt-monitor: the web server cannot start: {error}", file=sys.stderr)
        return 2
    # The monitor decides when serving ends: signals meant for the run are its to handle.
    for signum in (signal.SIGINT, signal.SIGHUP):
        signal.signal(signum, signal.SIG_IGN)
    children = fork_workers(max(0, args.workers - 1))
    listener = socket.socket(fileno=args.fd)
    listener.setblocking(False)

    async def run():
        folder_server = FolderServer(StaticFolder(args.folder), HostCheck(args.host),
                                     connection_limit(args.max_connections), args.request_timeout,
                                     args.response_timeout, post_routes)
        await serve(listener, folder_server, sys.stdin.fileno(), announce=children is not None)

    asyncio.run(run())
    for pid in children or ():
        os.waitpid(pid, 0)      # each worker ends on the same end of the pipe
    return 0


if __name__ == "__main__":
    sys.exit(main())
