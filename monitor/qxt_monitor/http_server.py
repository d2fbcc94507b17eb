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
import sys
import time
import urllib.parse
from pathlib import Path

REQUEST_TIMEOUT = 10.0       # seconds to send a whole request head; also the keep-alive idle time
RESPONSE_TIMEOUT = 60.0      # seconds for a client to take a whole response
MAX_HEAD_BYTES = 16 * 1024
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
        self.root = Path(os.path.realpath(root))

    def resolve(self, target):
        """The file for a request target, or None when there is none to serve."""
        path = urllib.parse.urlsplit(target).path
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
        candidate = os.path.realpath(self.root.joinpath(*parts))
        # Links are followed only as far as the folder: nothing outside it is served.
        if os.path.commonpath([candidate, self.root]) != str(self.root):
            return None
        return candidate if os.path.isfile(candidate) else None


class ConnectionTable:
    """The open connections and since when each has been idle (None while it is busy)."""

    def __init__(self, limit):
        self.limit = limit
        self._idle_since = {}

    def __len__(self):
        return len(self._idle_since)

    def admit(self, writer):
        """Registers a new connection; makes room by closing the longest idle one.

        Returns False when every open connection is busy (the new one is then refused).
        """
        if len(self._idle_since) >= self.limit:
            idle = [(since, other) for other, since in self._idle_since.items() if since is not None]
            if not idle:
                return False
            _, oldest = min(idle, key=lambda pair: pair[0])
            self.remove(oldest)
            oldest.transport.abort()
        self._idle_since[writer] = time.monotonic()
        return True

    def busy(self, writer):
        if writer in self._idle_since:
            self._idle_since[writer] = None

    def idle(self, writer):
        if writer in self._idle_since:
            self._idle_since[writer] = time.monotonic()

    def remove(self, writer):
        self._idle_since.pop(writer, None)


def _close(writer):
    # What a client did not take by now is dropped with the connection.
    if writer.transport.get_write_buffer_size():
        writer.transport.abort()
    else:
        writer.close()


def _response_head(status, headers, keep_alive):
    lines = [f"HTTP/1.1 {status} {REASONS[status]}"]
    lines += [f"{name}: {value}" for name, value in headers]
    lines.append("Cache-Control: no-store")          # the page polls; nothing may come from a cache
    lines.append("X-Content-Type-Options: nosniff")
    lines.append(f"Connection: {'keep-alive' if keep_alive else 'close'}")
    return ("\r\n".join(lines) + "\r\n\r\n").encode("latin-1")


class FolderServer:
    def __init__(self, folder, host_check, max_connections, request_timeout=REQUEST_TIMEOUT):
        self.folder = folder
        self.host_check = host_check
        self.connections = ConnectionTable(max_connections)
        self.request_timeout = request_timeout

    async def handle(self, reader, writer):
        if not self.connections.admit(writer):
            writer.transport.abort()
            return
        try:
            await self._serve_connection(reader, writer)
        except (ConnectionError, asyncio.TimeoutError, asyncio.IncompleteReadError, OSError):
            pass
        finally:
            self.connections.remove(writer)
            _close(writer)

    async def _serve_connection(self, reader, writer):
        while True:
            try:
                head = await asyncio.wait_for(reader.readuntil(b"\r\n\r\n"), self.request_timeout)
            except asyncio.LimitOverrunError:
                await self._send_error(writer, 431)
                return
            self.connections.busy(writer)
            try:
                request = parse_request_head(head)
            except BadRequest as error:
                await self._send_error(writer, error.status)
                return
            keep_alive = request.keep_alive and not request.has_body
            await asyncio.wait_for(self._respond(request, writer, keep_alive), RESPONSE_TIMEOUT)
            if not keep_alive:
                return
            self.connections.idle(writer)

    async def _send_error(self, writer, status, keep_alive=False, extra=()):
        body = f"{status} {REASONS[status]}\n".encode()
        headers = [("Content-Type", "text/plain; charset=utf-8"), ("Content-Length", len(body)), *extra]
        writer.write(_response_head(status, headers, keep_alive) + body)
        await asyncio.wait_for(writer.drain(), RESPONSE_TIMEOUT)

    async def _respond(self, request, writer, keep_alive):
        if request.method not in ("GET", "HEAD"):
            await self._send_error(writer, 405, keep_alive, [("Allow", "GET, HEAD")])
            return
        if not self.host_check.allows(request.headers.get("host")):
            await self._send_error(writer, 403, keep_alive)
            return
        path = self.folder.resolve(request.target)
        if path is None:
            await self._send_error(writer, 404, keep_alive)
            return
        try:
            stream = open(path, "rb")  # pylint: disable=consider-using-with
        except OSError:
            await self._send_error(writer, 404, keep_alive)
            return
        with stream:
            # The open file is the version sent, even if a newer one is renamed over it meanwhile.
            size = os.fstat(stream.fileno()).st_size
            content_type = CONTENT_TYPES.get(os.path.splitext(path)[1], "application/octet-stream")
            writer.write(_response_head(200, [("Content-Type", content_type), ("Content-Length", size)],
                                        keep_alive))
            if request.method == "GET" and size:
                await asyncio.get_running_loop().sendfile(writer.transport, stream, 0, size)
            await writer.drain()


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
    server = await asyncio.start_server(folder_server.handle, sock=listener, limit=MAX_HEAD_BYTES,
                                        backlog=socket.SOMAXCONN)
    loop = asyncio.get_running_loop()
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
