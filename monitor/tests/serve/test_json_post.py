"""POST routes of the web server: what reaches a handler, and what is refused before it does."""

import asyncio
import json
import socket
import threading

import pytest

from raw_http import exchange
from qxt_monitor.serve.folder_access import HostCheck, StaticFolder
from qxt_monitor.serve.http_server import FolderServer
from qxt_monitor.serve.json_post import MAX_POST_BYTES, PostRefused
from qxt_monitor.serve.listener import FolderServing, ServeError, open_listener

ROUTE = "/acknowledge"


class ServerInThisProcess:
    """The server's own FolderServer on a real socket, its loop in a thread of this process,
    so that a route's handler can be a function of the test."""

    def __init__(self, folder, post_routes, request_timeout=1.0):
        listener = open_listener("127.0.0.1", 0)
        self.port = listener.getsockname()[1]
        self._loop = asyncio.new_event_loop()
        started = threading.Event()

        async def start():
            server = FolderServer(StaticFolder(folder), HostCheck(["localhost"]), 100,
                                  request_timeout=request_timeout, post_routes=post_routes)
            await self._loop.create_server(server, sock=listener)

        def run():
            self._loop.run_until_complete(start())
            started.set()
            self._loop.run_forever()

        self._thread = threading.Thread(target=run, daemon=True)
        self._thread.start()
        assert started.wait(10), "the server did not start"

    def stop(self):
        self._loop.call_soon_threadsafe(self._loop.stop)
        self._thread.join(10)


@pytest.fixture
def kept():
    """What the route's handler was given: (document, folder) pairs."""
    return []


@pytest.fixture
def post_server(tmp_path, kept):
    def keep(document, folder):
        if document.get("refuse"):
            raise PostRefused(409, "refused as asked")
        kept.append((document, folder))
        return {"kept": len(kept)}

    (tmp_path / "index.html").write_text("<html></html>")
    running = ServerInThisProcess(tmp_path, {ROUTE: keep}, request_timeout=0.5)
    yield running
    running.stop()


def post(port, body, headers=None, path=ROUTE, method="POST", send_length=True):
    """Sends one request; returns (status, headers, the answer's JSON or None)."""
    fields = {"Host": f"localhost:{port}", "Origin": f"http://localhost:{port}",
              "Content-Type": "application/json", **(headers or {})}
    if send_length:
        fields["Content-Length"] = str(len(body))
    head = f"{method} {path} HTTP/1.1\r\n" + "".join(f"{key}: {value}\r\n" for key, value in fields.items()
                                                       if value is not None)
    status, answer_headers, answer_body = exchange(port, head.encode() + b"\r\n" + body)
    is_json = answer_headers.get("Content-Type", "").startswith("application/json")
    return status, answer_headers, json.loads(answer_body) if is_json else None


def test_a_json_object_from_the_served_origin_reaches_the_handler(post_server, kept, tmp_path):
    status, headers, reply = post(post_server.port, b'{"canvas": "QXT_range", "by": "shifter"}')
    assert (status, reply) == (200, {"kept": 1})
    assert kept == [({"canvas": "QXT_range", "by": "shifter"}, tmp_path)]
    assert headers["Connection"] == "close" and headers["Cache-Control"] == "no-store"


REFUSED = [
    ("no origin", b"{}", {"Origin": None}, 403),
    ("another site's origin", b"{}", {"Origin": "http://attacker.example"}, 403),
    ("an opaque origin", b"{}", {"Origin": "null"}, 403),
    ("another port of this host", b"{}", {"Origin": "http://localhost:1"}, 403),
    ("another host", b"{}", {"Host": "attacker.example"}, 403),
    ("a form's type", b"a=1", {"Content-Type": "application/x-www-form-urlencoded"}, 415),
    ("plain text", b"{}", {"Content-Type": "text/plain"}, 415),
    ("too long", b'{"a": "' + b"x" * MAX_POST_BYTES + b'"}', {}, 413),
    ("not JSON", b"{nope", {}, 400),
    ("an array", b"[1, 2]", {}, 400),
    ("NaN", b'{"a": NaN}', {}, 400),
    ("Infinity", b'{"a": -Infinity}', {}, 400),
    ("nested too deep", b'{"a": ' + b"[" * 2000 + b"]" * 2000 + b"}", {}, 400),
    ("not UTF-8", b'{"a": "\xff"}', {}, 400),
    ("refused by the handler", b'{"refuse": true}', {}, 409),
]


@pytest.mark.parametrize("body, headers, status", [case[1:] for case in REFUSED], ids=[case[0] for case in REFUSED])
def test_what_the_route_refuses_never_reaches_the_handler(post_server, kept, body, headers, status):
    got_status, got_headers, reply = post(post_server.port, body, headers)
    assert got_status == status
    # Another Host is refused as for a GET, before the route; the route says why in JSON.
    assert reply is None if "Host" in headers else reply["error"]
    assert got_headers["Connection"] == "close"
    assert kept == []


def test_a_body_without_a_length_is_refused(post_server, kept):
    status, _, reply = post(post_server.port, b"2\r\n{}\r\n0\r\n\r\n", {"Transfer-Encoding": "chunked"},
                            send_length=False)
    assert (status, reply) == (411, {"error": "a Content-Length is needed"}) and kept == []


def test_a_body_that_does_not_come_is_given_up_after_the_request_timeout(post_server, kept):
    with socket.create_connection(("127.0.0.1", post_server.port), timeout=10) as connection:
        port = post_server.port
        connection.sendall(f"POST {ROUTE} HTTP/1.1\r\nHost: localhost:{port}\r\nOrigin: http://localhost:{port}\r\n"
                           "Content-Type: application/json\r\nContent-Length: 10\r\n\r\n{".encode())
        received = b""
        while chunk := connection.recv(65536):
            received += chunk
    assert received.startswith(b"HTTP/1.1 408 ") and kept == []


@pytest.mark.parametrize("method, path, status, allow", [
    ("GET", ROUTE, 405, "POST"),
    ("HEAD", ROUTE, 405, "POST"),
    ("POST", "/index.html", 405, "GET, HEAD"),
], ids=["GET of a route", "HEAD of a route", "POST elsewhere"])
def test_a_route_takes_posts_only_and_nothing_else_does(post_server, kept, method, path, status, allow):
    got_status, headers, _ = post(post_server.port, b"", path=path, method=method, send_length=False)
    assert (got_status, headers["Allow"]) == (status, allow) and kept == []


@pytest.mark.parametrize("handler", ["os:getcwd", "qxt_monitor.serve.nothing:here", "qxt_monitor.clock:absent"],
                         ids=["outside the package", "no such module", "no such function"])
def test_a_route_whose_handler_cannot_be_found_stops_the_server_from_starting(tmp_path, handler):
    with pytest.raises(ServeError, match="did not start"):
        FolderServing(open_listener("127.0.0.1", 0), tmp_path, "127.0.0.1", post_routes={ROUTE: handler})
