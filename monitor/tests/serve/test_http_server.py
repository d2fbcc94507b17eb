"""The `--serve` web server: what it serves, whom it answers, and how it bounds its clients."""

import contextlib
import os
import re
import signal
import socket
import time
from pathlib import Path

import pytest
from aiohttp import web

import qxt_monitor
from monitor_runs import spill_lines, start_monitor, wait_until
from raw_http import exchange
from qxt_monitor.serve.folder_access import HostCheck, host_name_of
from qxt_monitor.serve.http_server import check_aiohttp
from qxt_monitor.serve.listener import FolderServing, open_listener


@pytest.fixture
def folder(tmp_path):
    """An output folder with a page, a canvas, a subfolder and links inside and out."""
    served = tmp_path / "out"
    (served / "jsroot").mkdir(parents=True)
    (served / "index.html").write_text("<html>the page</html>")
    (served / "QXT_range.json").write_text('{"_typename": "TCanvas"}')
    (served / "jsroot" / "jsroot.min.js").write_text("// jsroot")
    (served / "jsroot" / "hist.min.js").write_bytes(LARGE_FILE)
    (served / "QXT_large.json").write_bytes(MID_SIZE_FILE)
    outside = tmp_path / "private"
    outside.mkdir()
    (outside / "secret.txt").write_text("not for the page")
    (served / "link-out.txt").symlink_to(outside / "secret.txt")
    (served / "linked-folder").symlink_to(outside)
    (served / "link-in.json").symlink_to(served / "QXT_range.json")
    return served


def serving(folder, *options):
    return FolderServing(open_listener("127.0.0.1", 0), folder, "127.0.0.1", options)


@pytest.fixture
def server(folder):
    running = serving(folder)
    yield running
    running.stop()


def get(port, target, host="127.0.0.1", method="GET"):
    request = f"{method} {target} HTTP/1.1\r\nHost: {host}\r\nConnection: close\r\n\r\n"
    return exchange(port, request.encode("latin-1"))


LARGE_FILE = bytes(range(256)) * 4096 + b"end"      # sent in several pieces
MID_SIZE_FILE = b"[" + b"0," * 100_000 + b"0]"       # a large canvas, answered from memory at once


def responses_in(raw):
    """The (status, headers, body) of each response in the bytes a connection received."""
    found, start = [], 0
    while start < len(raw):
        end = raw.find(b"\r\n\r\n", start)
        assert end >= 0, f"an unfinished response head: {raw[start:start + 80]!r}"
        lines = raw[start:end].decode("latin-1").split("\r\n")
        headers = dict(line.split(": ", 1) for line in lines[1:])
        body_start = end + 4
        start = body_start + int(headers.get("Content-Length", len(raw) - body_start))
        found.append((int(lines[0].split()[1]), headers, raw[body_start:start]))
    return found


def received_until_closed(port, request, timeout=10):
    """Sends raw request bytes; returns all the server sent until it closed the connection."""
    with socket.create_connection(("127.0.0.1", port), timeout=timeout) as connection:
        try:
            connection.sendall(request)
        except (BrokenPipeError, ConnectionResetError):
            pass                  # the server stopped reading and closed; its answer may still be there
        received = bytearray()
        try:
            while chunk := connection.recv(1 << 20):
                received += chunk
        except ConnectionResetError:
            pass
    return bytes(received)

REQUESTS = [
    ("the page at the root", "/", 200, b"<html>the page</html>"),
    ("a canvas with a version query", "/QXT_range.json?v=12", 200, b'{"_typename": "TCanvas"}'),
    ("a file of a subfolder", "/jsroot/jsroot.min.js", 200, b"// jsroot"),
    ("a large file", "/jsroot/hist.min.js", 200, LARGE_FILE),
    ("a link that stays inside", "/link-in.json", 200, b'{"_typename": "TCanvas"}'),
    ("a subfolder is not listed", "/jsroot/", 404, None),
    ("a subfolder without slash", "/jsroot", 404, None),
    ("a link to a file outside", "/link-out.txt", 404, None),
    ("a file through a linked folder outside", "/linked-folder/secret.txt", 404, None),
    ("a parent folder", "/../private/secret.txt", 404, None),
    ("an encoded parent folder", "/%2e%2e/private/secret.txt", 404, None),
    ("a missing file", "/QXT_missing.json", 404, None),
    ("an encoded parent folder with encoded slashes", "/%2E%2E%2fprivate%2fsecret.txt", 404, None),
    ("a parent folder under a subfolder", "/jsroot/%2e%2e/%2e%2e/private/secret.txt", 404, None),
    ("an encoded NUL", "/QXT_range.json%00.png", 404, None),
    ("an overlong UTF-8 dot", "/%c0%ae%c0%ae/private/secret.txt", 404, None),
    ("an absolute URL", "http://127.0.0.1/QXT_range.json", 404, None),
]


@pytest.mark.parametrize("target, status, body", [c[1:] for c in REQUESTS], ids=[c[0] for c in REQUESTS])
def test_only_files_inside_the_folder_are_served(server, target, status, body):
    got_status, headers, got_body = get(server.port, target)
    assert got_status == status
    if body is not None:
        assert got_body == body
    assert headers["Cache-Control"] == "no-store"


HOSTS = [
    ("loopback address with port", "127.0.0.1:8765", 200),
    ("localhost", "localhost:8765", 200),
    ("localhost in capitals with a dot", "LOCALHOST.", 200),
    ("IPv6 loopback", "[::1]:8765", 200),
    ("another site's name", "monitor.attacker.example:8765", 403),
    ("a name ending in localhost", "evil-localhost:8765", 403),
]


@pytest.mark.parametrize("host, status", [c[1:] for c in HOSTS], ids=[c[0] for c in HOSTS])
def test_requests_for_another_host_are_refused(server, host, status):
    assert get(server.port, "/QXT_range.json", host=host)[0] == status


@pytest.mark.parametrize("header, name", [("Example.org:80", "example.org"), ("[::1]:8765", "::1"),
                                          ("10.0.0.1", "10.0.0.1"), ("host.", "host")])
def test_host_name_of_a_header(header, name):
    assert host_name_of(header) == name


def test_machine_names_pass_only_when_listed():
    check = HostCheck(["localhost", "daq-pc.example"])
    assert check.allows("daq-pc.example:8765") and check.allows("192.168.1.20:8765")
    assert not check.allows("daq-pc.example.attacker.example")


METHODS = [
    ("HEAD", 200, b""),
    ("POST", 405, None),
    ("DELETE", 405, None),
]


@pytest.mark.parametrize("method, status, body", METHODS, ids=[m[0] for m in METHODS])
def test_only_get_and_head_are_answered(server, method, status, body):
    got_status, headers, got_body = get(server.port, "/QXT_range.json", method=method)
    assert got_status == status
    if body is not None:
        assert got_body == body and headers["Content-Length"] == str(len('{"_typename": "TCanvas"}'))


@pytest.mark.parametrize("request_bytes, status", [
    (b"GET /\r\n\r\n", 400),
    (b"GET / HTTP/2.0\r\nHost: localhost\r\n\r\n", 505),
    (b"GET / HTTP/1.1\r\nHost: localhost\r\nX-Big: " + b"x" * 20000 + b"\r\n\r\n", 431),
    (b"GET QXT_range.json HTTP/1.1\r\nHost: localhost\r\n\r\n", 400),
    (b"GET /" + b"x" * 9000 + b" HTTP/1.1\r\nHost: localhost\r\n\r\n", 431),
    (b"GET /QXT_range.json\x00 HTTP/1.1\r\nHost: localhost\r\n\r\n", 400),
], ids=["no version", "unsupported version", "head too large", "a target that is not a path", "a URL too long",
        "a NUL in the path"])
def test_malformed_requests_get_an_error(server, request_bytes, status):
    got_status, headers, body = exchange(server.port, request_bytes)
    assert got_status == status
    assert headers["Cache-Control"] == "no-store" and b"x" * 100 not in body


def status_line(port, request):
    """The first line of the answer to raw request bytes, and whether the connection then ended."""
    with socket.create_connection(("127.0.0.1", port), timeout=10) as connection:
        connection.sendall(request)
        received = b""
        while b"\r\n\r\n" not in received:
            received += connection.recv(65536)
        head, _, body = received.partition(b"\r\n\r\n")
        length = int(re.search(rb"Content-Length: (\d+)", head).group(1))
        while len(body) < length:
            body += connection.recv(65536)
        ended = connection_closed_within(connection, 5)
    return head.split(b"\r\n")[0].decode(), ended


@pytest.mark.parametrize("version, line, ends", [
    ("HTTP/1.1", "HTTP/1.1 200 OK", False),
    ("HTTP/1.0", "HTTP/1.1 200 OK", True),
    ("HTTP/1.2", "HTTP/1.1 200 OK", False),
    ("HTTP/2.0", "HTTP/1.1 505 HTTP Version Not Supported", True),
    ("HTTP/9.9", "HTTP/1.1 505 HTTP Version Not Supported", True),
    ("HTTP/0.9", "HTTP/1.1 400 Bad Request", True),
], ids=["1.1", "1.0, then closed", "a later 1.x as 1.1", "2.0", "9.9", "0.9"])
def test_every_answer_is_in_the_version_the_server_speaks(server, version, line, ends):
    request = f"GET /QXT_range.json {version}\r\nHost: localhost\r\n\r\n".encode()
    assert status_line(server.port, request) == (line, ends)


@pytest.mark.parametrize("header, status", [
    (b"X-Foo : bar", 400),
    (b"X-Foo\t: bar", 400),
    (b"X-Foo: bar\r\n baz", 400),
    (b"X-Foo: bar\r\n\tbaz", 400),
    (b"X-Foo:\r\n baz", 400),
    (b"X-Foo:bar", 200),
    (b"X-Foo: bar baz ", 200),
], ids=["a space before the colon", "a tab before the colon", "folded with a space", "folded with a tab",
        "an empty value folded", "no space after the colon", "spaces inside and after a value"])
def test_headers_the_parser_lets_through_are_refused(server, header, status):
    request = b"GET /QXT_range.json HTTP/1.1\r\nHost: localhost\r\n" + header + b"\r\n" + CLOSE
    assert status_line(server.port, request) == (f"HTTP/1.1 {status} {'OK' if status == 200 else 'Bad Request'}", True)


def test_a_malformed_head_among_pipelined_requests_is_answered_in_its_turn(server):
    good = b"GET /QXT_range.json HTTP/1.1\r\nHost: localhost\r\n\r\n"
    folded = b"GET /index.html HTTP/1.1\r\nHost: localhost\r\nX-Foo: a\r\n b\r\n\r\n"
    answers = responses_in(received_until_closed(server.port, good + good + folded + good))
    assert [(status, body) for status, _, body in answers] == [(200, CANVAS), (200, CANVAS),
                                                                (400, b"400 Bad Request\n")]


HOST = b"Host: 127.0.0.1\r\n"
CANVAS = b'{"_typename": "TCanvas"}'
HIDDEN = b"GET /index.html HTTP/1.1\r\n" + HOST + b"\r\n"
CLOSE = b"Connection: close\r\n\r\n"
# The headers of a GET of the canvas that try to make the server read another request than
# the one a proxy in front of it would see, or to slip past the Host check. Each is answered
# as shown and the connection then ends: no request hidden in a body or behind a framing
# trick is answered.
AMBIGUOUS_REQUESTS = [
    ("a length and chunked together",
     HOST + b"Content-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n" + HIDDEN, [400]),
    ("two lengths that differ", HOST + b"Content-Length: 0\r\nContent-Length: 44\r\n\r\n" + HIDDEN, [400]),
    ("a request hidden in a chunked body", HOST + b"Transfer-Encoding: chunked\r\n\r\n0\r\n\r\n" + HIDDEN, [200]),
    ("a request hidden in a counted body", HOST + b"Content-Length: %d\r\n\r\n" % len(HIDDEN) + HIDDEN, [200]),
    ("a length no body will ever fill", HOST + b"Content-Length: 1000000000000\r\n\r\n", [200]),
    ("a length beyond 64 bits", HOST + b"Content-Length: 99999999999999999999999\r\n\r\n", [400]),
    ("a head of many long lines", HOST + (b"X-Filler: " + b"y" * 8000 + b"\r\n") * 20 + b"\r\n", []),
    ("a Host folded onto the next line", b"Host: rebound.attacker.example\r\n 127.0.0.1\r\n" + CLOSE, [400]),
    ("a space before the colon of Host", b"Host : rebound.attacker.example\r\n" + CLOSE, [400]),
    ("no Host in HTTP/1.1", CLOSE, [400]),
]


@pytest.mark.parametrize("headers, statuses", [c[1:] for c in AMBIGUOUS_REQUESTS],
                         ids=[c[0] for c in AMBIGUOUS_REQUESTS])
def test_ambiguous_requests_get_one_answer_and_the_connection_ends(server, headers, statuses):
    answers = responses_in(received_until_closed(server.port, b"GET /QXT_range.json HTTP/1.1\r\n" + headers))
    assert [status for status, _, _ in answers] == statuses
    for status, response_headers, body in answers:
        assert response_headers["Cache-Control"] == "no-store"
        assert (body == CANVAS) == (status == 200)


def test_a_range_is_answered_with_the_whole_file(server):
    request = b"GET /QXT_range.json HTTP/1.1\r\n" + HOST + b"Range: bytes=2-5\r\nConnection: close\r\n\r\n"
    assert exchange(server.port, request)[::2] == (200, CANVAS)


PIPELINED = {"/QXT_range.json": CANVAS, "/jsroot/hist.min.js": LARGE_FILE, "/index.html": b"<html>the page</html>",
             "/QXT_large.json": MID_SIZE_FILE}


@pytest.mark.parametrize("count", [3, 200], ids=["a few", "many more than are read ahead"])
def test_keep_alive_answers_pipelined_requests_on_one_connection_in_order(server, count):
    paths = [list(PIPELINED)[i % len(PIPELINED)] for i in range(count)]
    requests = [f"GET {path} HTTP/1.1\r\nHost: localhost\r\n\r\n".encode() for path in paths]
    requests[-1] = requests[-1].replace(b"\r\n\r\n", b"\r\nConnection: close\r\n\r\n")
    answers = responses_in(received_until_closed(server.port, b"".join(requests), timeout=30))
    assert [body for _, _, body in answers] == [PIPELINED[path] for path in paths]


def resident_megabytes(pids):
    total = 0
    for pid in pids:
        status = Path(f"/proc/{pid}/status").read_text()
        total += int(re.search(r"VmRSS:\s+(\d+) kB", status).group(1))
    return total / 1024


def test_pipelined_requests_that_are_not_read_hold_bounded_memory(server):
    """A client that sends requests for a large file and reads none of the answers."""
    processes = server_processes(server.pid)
    before = resident_megabytes(processes)
    request = b"GET /QXT_large.json HTTP/1.1\r\nHost: localhost\r\n\r\n"
    block, sent = request * (2**20 // len(request)), 0
    with socket.create_connection(("127.0.0.1", server.port)) as connection:
        connection.settimeout(3)
        try:
            while sent < 64 * 2**20:
                connection.sendall(block)
                sent += len(block)
        except socket.timeout:
            pass
        grown = resident_megabytes(processes) - before
    assert sent < 64 * 2**20, "the server went on reading requests it could not answer"
    assert grown < 64, f"the server grew by {grown:.0f} MB"
    assert get(server.port, "/QXT_range.json")[0] == 200


@contextlib.contextmanager
def bursts_read_by_nobody(port, count):
    """count clients that each send a burst of 256 KiB of requests for a small file and read
    none of the answers; open for the block (a second after their bursts), closed after."""
    request = b"GET /QXT_range.json HTTP/1.1\r\nHost: localhost\r\n\r\n"
    burst = request * (256 * 1024 // len(request))
    clients = [socket.create_connection(("127.0.0.1", port)) for _ in range(count)]
    try:
        for client in clients:
            client.settimeout(3)
            try:
                client.sendall(burst)
            except socket.timeout:
                pass
        time.sleep(1)
        yield
    finally:
        for client in clients:
            client.close()


def test_many_clients_that_pipeline_small_requests_and_read_nothing_hold_little(server):
    """Each sends a burst of 256 KiB of requests for a small file and reads none of the
    answers: the server parses a few ahead of what it answers, not every request it has read."""
    processes = server_processes(server.pid)
    before = resident_megabytes(processes)
    with bursts_read_by_nobody(server.port, 20):
        grown = resident_megabytes(processes) - before
    assert grown < 20, f"the server grew by {grown:.0f} MB"
    assert get(server.port, "/QXT_range.json")[0] == 200


def open_descriptors(pids):
    return sum(len(os.listdir(f"/proc/{pid}/fd")) for pid in pids)


def settled_descriptors(pids):
    """The descriptors the processes hold once the count has stayed the same for a second: a
    worker forked at the start may still be making its event loop after the first answered."""
    count, since = open_descriptors(pids), time.monotonic()
    while time.monotonic() - since < 1:
        time.sleep(0.05)
        if open_descriptors(pids) != count:
            count, since = open_descriptors(pids), time.monotonic()
    return count


def test_a_hundred_clients_that_pipeline_and_read_nothing_hold_a_few_megabytes_and_keep_none(server):
    """Each sends a burst of 256 KiB of requests and reads none of the answers: the server
    takes a little of each at a time, and what it held is not kept once they have gone."""
    processes = server_processes(server.pid)
    descriptors = settled_descriptors(processes)
    before = resident_megabytes(processes)
    with bursts_read_by_nobody(server.port, 100):
        held = resident_megabytes(processes) - before
    wait_until(lambda: open_descriptors(processes) <= descriptors, "the server to close the connections", 30)
    kept = resident_megabytes(processes) - before
    assert held < 12, f"the server grew by {held:.0f} MB"
    assert kept < 12, f"the server kept {kept:.0f} MB"
    assert get(server.port, "/QXT_range.json")[0] == 200


def connection_closed_within(connection, seconds):
    connection.settimeout(seconds)
    try:
        return connection.recv(1) == b""
    except socket.timeout:
        return False
    except ConnectionResetError:
        return True


def send_slowly(connection, data):
    """A byte every 50 ms, until the server drops the connection."""
    try:
        for byte in data:
            connection.sendall(bytes([byte]))
            time.sleep(0.05)
    except (BrokenPipeError, ConnectionResetError):
        pass


def test_idle_and_slow_clients_are_dropped_after_the_timeout(folder):
    running = serving(folder, "--request-timeout", "0.5")
    slow_head = b"GET / HTTP/1.1\r\nHost: localhost\r\nUser-Agent: slow"
    try:
        idle = socket.create_connection(("127.0.0.1", running.port))
        slow = socket.create_connection(("127.0.0.1", running.port))
        slow_second = socket.create_connection(("127.0.0.1", running.port))
        slow_second.sendall(b"GET /QXT_range.json HTTP/1.1\r\nHost: localhost\r\n\r\n")
        answer = b""
        while not answer.endswith(CANVAS):
            answer += slow_second.recv(65536)
        assert answer.startswith(b"HTTP/1.1 200")
        started = time.monotonic()
        send_slowly(slow, slow_head)
        send_slowly(slow_second, slow_head)
        assert connection_closed_within(idle, 5)
        assert connection_closed_within(slow, 5)
        assert connection_closed_within(slow_second, 5)
        assert time.monotonic() - started < 5
        assert get(running.port, "/")[0] == 200, "the server itself goes on"
    finally:
        idle.close()
        slow.close()
        slow_second.close()
        running.stop()


TCP_ESTABLISHED = 1


def test_a_client_that_takes_nothing_of_its_answer_is_dropped(folder):
    running = serving(folder, "--response-timeout", "0.5")
    try:
        with socket.socket() as stalled:
            stalled.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
            stalled.connect(("127.0.0.1", running.port))
            stalled.sendall(b"GET /jsroot/hist.min.js HTTP/1.1\r\nHost: localhost\r\n\r\n" * 16)
            wait_until(lambda: stalled.getsockopt(socket.IPPROTO_TCP, socket.TCP_INFO, 1)[0] != TCP_ESTABLISHED,
                       "the stalled connection to be dropped", 10)
        assert get(running.port, "/")[0] == 200, "the server itself goes on"
    finally:
        running.stop()


def test_full_connection_table_closes_the_longest_idle_one_for_a_new_client(folder):
    # Each process has a table of its own: one process makes the five connections meet.
    running = serving(folder, "--max-connections", "4", "--workers", "1")
    idle = []
    try:
        for _ in range(4):
            idle.append(socket.create_connection(("127.0.0.1", running.port)))
            time.sleep(0.05)
        assert get(running.port, "/QXT_range.json")[0] == 200
        assert connection_closed_within(idle[0], 5), "the oldest idle connection made room"
        assert not connection_closed_within(idle[-1], 0.3)
    finally:
        for connection in idle:
            connection.close()
        running.stop()


def thread_count(pid):
    return len(os.listdir(f"/proc/{pid}/task"))


def child_pids(pid):
    path = Path(f"/proc/{pid}/task/{pid}/children")
    return [int(child) for child in path.read_text().split()] if path.exists() else []


def server_processes(pid):
    """The server process and the workers it forked."""
    return [pid, *child_pids(pid)]


def has_ended(pid):
    return not Path(f"/proc/{pid}").exists() or "Z" in Path(f"/proc/{pid}/stat").read_text().split()[2]


def test_many_open_connections_hold_no_extra_threads(server):
    connections = [socket.create_connection(("127.0.0.1", server.port)) for _ in range(300)]
    try:
        assert get(server.port, "/QXT_range.json")[0] == 200
        threads = [thread_count(pid) for pid in server_processes(server.pid)]
        assert threads and set(threads) == {1}
    finally:
        for connection in connections:
            connection.close()


def test_the_server_refuses_to_start_on_an_aiohttp_whose_error_handler_changed(monkeypatch):
    check_aiohttp()         # the aiohttp installed here is the one the server is written for

    def handle_error(self, request, status=500, exc=None):  # pylint: disable=unused-argument
        return None

    monkeypatch.setattr(web.RequestHandler, "handle_error", handle_error)
    with pytest.raises(RuntimeError, match=r"handle_error takes \(self, request, status, exc\)"):
        check_aiohttp()


def python_path_of(pid):
    """The PYTHONPATH a process was started with."""
    variables = Path(f"/proc/{pid}/environ").read_bytes().split(b"\0")
    return next((v.split(b"=", 1)[1].decode() for v in variables if v.startswith(b"PYTHONPATH=")), None)


def test_server_processes_have_this_package_alone_on_their_path(server):
    # The tests run with the build's modules on the path: none of them is the server's.
    assert python_path_of(server.pid) == str(Path(qxt_monitor.__file__).resolve().parents[1])


SERVING = re.compile(r"serving .* at (http://\S+)/")




def test_server_process_ends_when_the_monitor_is_killed(reducer_module, tmp_path):
    process = start_monitor("run", "-", "--out", tmp_path / "out", "--no-png", "--serve", "0")
    try:
        assert SERVING.search(process.stdout.readline().decode())
        servers = child_pids(process.pid)
        assert len(servers) == 1
        processes = server_processes(servers[0])
        process.kill()
        process.wait()
        wait_until(lambda: all(has_ended(pid) for pid in processes), "the server and its workers to end", 30)
    finally:
        if process.poll() is None:
            process.kill()
            process.wait()


def test_bind_elsewhere_warns_and_answers_the_machine_name(reducer_module, tmp_path):
    spills = tmp_path / "run.jsonl"
    spills.write_text("\n".join(spill_lines(6)) + "\n")
    process = start_monitor("run", spills, "--out", tmp_path / "out", "--no-png", "--bind", "0.0.0.0", "--serve", "0")
    try:
        url = wait_until(lambda: SERVING.search(process.stdout.readline().decode()), "serving").group(1)
        port = int(url.rsplit(":", 1)[1])
        assert get(port, "/index.html", host=f"{socket.gethostname()}:{port}")[0] == 200
        assert get(port, "/index.html", host=f"rebound.attacker.example:{port}")[0] == 403
        wait_until(lambda: b"still serving at" in process.stdout.readline(), "the end of the run")
        process.send_signal(signal.SIGTERM)
        _, stderr = process.communicate(timeout=60)
    finally:
        if process.poll() is None:
            process.kill()
            process.wait()
    assert process.returncode == 0, "a signal after a finished run only ends the serving"
    assert (b"warning: serving on 0.0.0.0 port %d: anyone who can reach this address can read the run" % port
            in stderr)
