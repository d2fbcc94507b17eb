"""The static file server of `--serve`: one asyncio event loop in a process of its own.

It serves the files of one folder and nothing else: GET and HEAD only, no directory
listings, no file reached through a link that leads out of the folder, and no request
whose Host header names a host other than the one served (a page of another site that
rebinds its own name to this address cannot read the monitor). Idle connections and
clients that are slow to send a request or to take a response are closed after a timeout,
and the number of open connections is bounded: when it is reached, the connection that
has been idle longest makes room for the new one.

Run by serve.py as `python -m qxt_monitor.http_server`, with the listening socket
inherited; it ends when its standard input (a pipe from the monitor) closes.
"""

import argparse
import asyncio
import ipaddress
import os
import resource
import signal
import socket
import stat
import sys
import time
import urllib.parse

REQUEST_TIMEOUT = 10.0       # seconds to send a whole request head; also the keep-alive idle time
RESPONSE_TIMEOUT = 60.0      # seconds for a client to take a whole response
MAX_HEAD_BYTES = 16 * 1024
SMALL_FILE_BYTES = 256 * 1024  # larger files go by sendfile rather than through memory
FD_RESERVE = 64              # descriptors kept free for files and the loop itself
MAX_OPEN_FILES = 65536

CONTENT_TYPES = {
    ".html": "text/html; charset=utf-8",
    ".js": "text/javascript; charset=utf-8",
    ".mjs": "text/javascript; charset=utf-8",
    ".json": "application/json",
    ".csv": "text/csv; charset=utf-8",
    ".css": "text/css; charset=utf-8",
    ".png": "image/png",
    ".svg": "image/svg+xml",
    ".txt": "text/plain; charset=utf-8",
}
REASONS = {200: "OK", 400: "Bad Request", 403: "Forbidden", 404: "Not Found",
           405: "Method Not Allowed", 431: "Request Header Fields Too Large",
           505: "HTTP Version Not Supported"}


def host_name_of(header):
    """The host part of a Host header value, lower case, without port or trailing dot."""
    value = header.strip().lower()
    if value.startswith("["):
        end = value.find("]")
        return value[1:end] if end > 0 else value
    name, _, port = value.rpartition(":")
    if name and port.isdigit():
        value = name
    return value.rstrip(".")


def is_ip_literal(name):
    try:
        ipaddress.ip_address(name)
    except ValueError:
        return False
    return True


class HostCheck:
    """Accepts the Host headers that name the served address.

    An IP literal is always accepted: a page can only send one when its own origin is that
    address, so DNS rebinding cannot produce it. Names are accepted only from the list
    (localhost, and the machine's own names when serving beyond the loopback interface).
    """

    def __init__(self, names):
        self.names = {name.lower().rstrip(".") for name in names}

    def allows(self, header):
        if header is None:
            return True      # HTTP/1.0 clients; browsers always send one
        name = host_name_of(header)
        return is_ip_literal(name) or name in self.names


class Request:
    def __init__(self, method, target, version, headers):
        self.method = method
        self.target = target
        self.version = version
        self.headers = headers

    @property
    def keep_alive(self):
        connection = self.headers.get("connection", "").lower()
        if self.version == "HTTP/1.0":
            return connection == "keep-alive"
        return connection != "close"

    @property
    def has_body(self):
        return self.headers.get("content-length", "0").strip() not in ("", "0") \
            or "transfer-encoding" in self.headers


class BadRequest(Exception):
    def __init__(self, status):
        super().__init__(status)
        self.status = status


def parse_request_head(head):
    """A Request from the bytes up to and including the blank line; raises BadRequest."""
    lines = head.decode("latin-1").split("\r\n")
    parts = lines[0].split(" ")
    if len(parts) != 3:
        raise BadRequest(400)
    method, target, version = parts
    if not version.startswith("HTTP/1."):
        raise BadRequest(505 if version.startswith("HTTP/") else 400)
    headers = {}
    for line in lines[1:]:
        if not line:
            continue
        name, colon, value = line.partition(":")
        if not colon or not name or name != name.strip():
            raise BadRequest(400)
        name = name.lower()
        if name == "host" and name in headers:
            raise BadRequest(400)
        headers[name] = value.strip()
    return Request(method, target, version, headers)


class StaticFolder:
    """Maps request targets to the regular files inside one folder."""

    def __init__(self, root):
        self.root = os.path.realpath(root)

    def resolve(self, target):
        """The file for a request target, or None when there is none to serve."""
        path, _, _ = target.partition("?")
        if not path.startswith("/"):
            return None
        try:
            relative = urllib.parse.unquote(path, errors="strict")
        except UnicodeDecodeError:
            return None
        parts = [part for part in relative.split("/") if part]
        if any(part in (".", "..") or "\0" in part for part in parts):
            return None
        if not parts:
            parts = ["index.html"]
        candidate = os.path.join(self.root, *parts)
        try:
            linked = any(stat.S_ISLNK(os.lstat(os.path.join(self.root, *parts[:depth])).st_mode)
                         for depth in range(1, len(parts) + 1))
        except (OSError, ValueError):
            return None
        if linked:
            # Links are followed only as far as the folder: nothing outside it is served.
            candidate = os.path.realpath(candidate)
            if os.path.commonpath([candidate, self.root]) != self.root:
                return None
        return candidate if os.path.isfile(candidate) else None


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


def _response_head(status, headers, keep_alive):
    lines = [f"HTTP/1.1 {status} {REASONS[status]}"]
    lines += [f"{name}: {value}" for name, value in headers]
    lines.append("Cache-Control: no-store")          # the page polls; nothing may come from a cache
    lines.append("X-Content-Type-Options: nosniff")
    lines.append(f"Connection: {'keep-alive' if keep_alive else 'close'}")
    return ("\r\n".join(lines) + "\r\n\r\n").encode("latin-1")


class FolderServer:
    """What all connections share: the folder, the host check, the table and the timeouts."""

    def __init__(self, folder, host_check, max_connections, request_timeout=REQUEST_TIMEOUT,
                 response_timeout=RESPONSE_TIMEOUT):
        self.folder = folder
        self.host_check = host_check
        self.connections = ConnectionTable(max_connections)
        self.request_timeout = request_timeout
        self.response_timeout = response_timeout

    def protocol(self):
        return HttpConnection(self)


class HttpConnection(asyncio.Protocol):
    """One client connection: requests are answered in order, one at a time.

    A deadline is always armed: the request timeout while a request head is awaited (idle
    or slow to send), the response timeout while the client does not take what was sent.
    Files up to SMALL_FILE_BYTES are written at once; larger ones go by sendfile.
    """

    def __init__(self, server):
        self.server = server
        self.transport = None
        self._buffer = bytearray()
        self._deadline = None
        self._sending = False       # a large file is on its way: later requests wait
        self._closing = False

    # -- the transport's side

    def connection_made(self, transport):
        self.transport = transport
        if not self.server.connections.admit(self):
            transport.abort()
            return
        self._arm(self.server.request_timeout)

    def data_received(self, data):
        self._buffer += data
        self._answer_buffered_requests()

    def eof_received(self):
        self._closing = True
        if not self._sending:
            self.transport.close()
        return True

    def pause_writing(self):
        # The client does not take what it asked for: it has the response timeout to do so.
        self.transport.pause_reading()
        self._arm(self.server.response_timeout)

    def resume_writing(self):
        if not self._closing:
            self.transport.resume_reading()
        self._arm(self.server.request_timeout)

    def connection_lost(self, exc):
        self._closing = True
        self._disarm()
        self.server.connections.remove(self)

    def abort(self):
        self._closing = True
        self.server.connections.remove(self)
        self.transport.abort()

    # -- deadlines

    def _arm(self, seconds):
        self._disarm()
        self._deadline = asyncio.get_running_loop().call_later(seconds, self.abort)

    def _disarm(self):
        if self._deadline is not None:
            self._deadline.cancel()
            self._deadline = None

    # -- requests

    def _answer_buffered_requests(self):
        while not self._sending and not self._closing:
            end = self._buffer.find(b"\r\n\r\n", 0, MAX_HEAD_BYTES)
            if end < 0:
                if len(self._buffer) >= MAX_HEAD_BYTES:
                    self._send_error(431, keep_alive=False)
                return
            head = bytes(self._buffer[:end + 4])
            del self._buffer[:end + 4]
            self.server.connections.busy(self)
            self._answer(head)
            if not self._sending and not self._closing:
                self._request_done()

    def _request_done(self):
        self.server.connections.idle(self)
        if self.transport.get_write_buffer_size() == 0:
            self._arm(self.server.request_timeout)

    def _answer(self, head):
        try:
            request = parse_request_head(head)
        except BadRequest as error:
            self._send_error(error.status, keep_alive=False)
            return
        keep_alive = request.keep_alive and not request.has_body
        if request.method not in ("GET", "HEAD"):
            self._send_error(405, keep_alive, [("Allow", "GET, HEAD")])
        elif not self.server.host_check.allows(request.headers.get("host")):
            self._send_error(403, keep_alive)
        else:
            self._send_file(request, keep_alive)

    def _send_error(self, status, keep_alive, extra=()):
        body = f"{status} {REASONS[status]}\n".encode()
        headers = [("Content-Type", "text/plain; charset=utf-8"), ("Content-Length", len(body)), *extra]
        self.transport.write(_response_head(status, headers, keep_alive) + body)
        if not keep_alive:
            self._finish()

    def _send_file(self, request, keep_alive):
        path = self.server.folder.resolve(request.target)
        try:
            stream = open(path, "rb", buffering=0) if path else None  # pylint: disable=consider-using-with
        except OSError:
            stream = None
        if stream is None:
            self._send_error(404, keep_alive)
            return
        # The open file is the version sent, even if a newer one is renamed over it meanwhile.
        size = os.fstat(stream.fileno()).st_size
        content_type = CONTENT_TYPES.get(os.path.splitext(path)[1], "application/octet-stream")
        head = _response_head(200, [("Content-Type", content_type), ("Content-Length", size)], keep_alive)
        if request.method == "HEAD" or size <= SMALL_FILE_BYTES:
            with stream:
                body = stream.readall() if request.method == "GET" else b""
            self.transport.write(head + body)
            if not keep_alive:
                self._finish()
            return
        self.transport.write(head)
        self._sending = True
        self.transport.pause_reading()
        asyncio.get_running_loop().create_task(self._send_large(stream, size, keep_alive))

    async def _send_large(self, stream, size, keep_alive):
        self._arm(self.server.response_timeout)
        try:
            with stream:
                await asyncio.get_running_loop().sendfile(self.transport, stream, 0, size)
        except (ConnectionError, OSError, RuntimeError):
            self.abort()
            return
        finally:
            self._sending = False
        if not keep_alive or self._closing:
            self._finish()
            return
        self.transport.resume_reading()
        self._request_done()
        self._answer_buffered_requests()

    def _finish(self):
        """Closes once what was written has gone out (under the response timeout)."""
        self._closing = True
        self.server.connections.remove(self)
        self._arm(self.server.response_timeout)
        self.transport.close()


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


async def serve(listener, folder_server, control_fd):
    """Serves until control_fd (the monitor's pipe) reaches its end."""
    loop = asyncio.get_running_loop()
    server = await loop.create_server(folder_server.protocol, sock=listener, backlog=socket.SOMAXCONN)
    ended = loop.create_future()

    def on_control():
        try:
            data = os.read(control_fd, 4096)
        except OSError:
            data = b""
        if not data and not ended.done():
            ended.set_result(None)

    loop.add_reader(control_fd, on_control)
    print("ready", flush=True)
    async with server:
        await ended
    loop.remove_reader(control_fd)


def main(argv=None):
    parser = argparse.ArgumentParser(prog="qxt_monitor.http_server")
    parser.add_argument("--fd", type=int, required=True, help="the inherited listening socket")
    parser.add_argument("--folder", required=True)
    parser.add_argument("--host", action="append", default=[], help="a host name to accept")
    parser.add_argument("--request-timeout", type=float, default=REQUEST_TIMEOUT,
                        help="seconds to send a request head, and to stay idle between requests")
    parser.add_argument("--max-connections", type=int, default=None,
                        help="open connections at most (default: as many as descriptors allow)")
    args = parser.parse_args(argv)
    # The monitor decides when serving ends: signals meant for the run are its to handle.
    for signum in (signal.SIGINT, signal.SIGHUP):
        signal.signal(signum, signal.SIG_IGN)
    listener = socket.socket(fileno=args.fd)
    listener.setblocking(False)
    folder_server = FolderServer(StaticFolder(args.folder), HostCheck(args.host),
                                 connection_limit(args.max_connections), args.request_timeout)
    asyncio.run(serve(listener, folder_server, sys.stdin.fileno()))
    return 0


if __name__ == "__main__":
    sys.exit(main())
