"""The `--serve` web server: what it serves, whom it answers, and how it bounds its clients."""

import os
import re
import signal
import socket
import time
from pathlib import Path

import pytest

from conftest import spill_lines, start_monitor, wait_until
from qxt_monitor.http_server import HostCheck, host_name_of
from qxt_monitor.serve import FolderServing, open_listener


@pytest.fixture
def folder(tmp_path):
    """An output folder with a page, a canvas, a subfolder and links inside and out."""
    served = tmp_path / "out"
    (served / "jsroot").mkdir(parents=True)
    (served / "index.html").write_text("<html>the page</html>")
    (served / "QXT_range.json").write_text('{"_typename": "TCanvas"}')
    (served / "jsroot" / "jsroot.min.js").write_text("// jsroot")
    (served / "jsroot" / "hist.min.js").write_bytes(LARGE_FILE)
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


def exchange(port, request, timeout=10):
    """Sends raw request bytes, returns (status, headers, body) of the response."""
    with socket.create_connection(("127.0.0.1", port), timeout=timeout) as connection:
        connection.sendall(request)
        response = b""
        while chunk := connection.recv(65536):
            response += chunk
    head, _, body = response.partition(b"\r\n\r\n")
    lines = head.decode("latin-1").split("\r\n")
    headers = dict(line.split(": ", 1) for line in lines[1:])
    return int(lines[0].split()[1]), headers, body


def get(port, target, host="127.0.0.1", method="GET"):
    request = f"{method} {target} HTTP/1.1\r\nHost: {host}\r\nConnection: close\r\n\r\n"
    return exchange(port, request.encode("latin-1"))


LARGE_FILE = bytes(range(256)) * 4096 + b"end"      # sent by sendfile rather than from memory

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
    ("a target that is not a path", "QXT_range.json", 404, None),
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
], ids=["no version", "unsupported version", "head too large"])
def test_malformed_requests_get_an_error(server, request_bytes, status):
    assert exchange(server.port, request_bytes)[0] == status


def test_keep_alive_serves_several_requests_on_one_connection_in_order(server):
    with socket.create_connection(("127.0.0.1", server.port), timeout=10) as connection:
        requests = [f"GET {path} HTTP/1.1\r\nHost: localhost\r\n\r\n".encode()
                    for path in ("/QXT_range.json", "/jsroot/hist.min.js", "/index.html")]
        connection.sendall(b"".join(requests))
        received = b""
        while not received.endswith(b"<html>the page</html>"):
            chunk = connection.recv(65536)
            assert chunk, "the connection closed early"
            received += chunk
    bodies = [part.split(b"\r\n\r\n", 1)[1] for part in received.split(b"HTTP/1.1 200 OK")[1:]]
    assert bodies == [b'{"_typename": "TCanvas"}', LARGE_FILE, b"<html>the page</html>"]


def connection_closed_within(connection, seconds):
    connection.settimeout(seconds)
    try:
        return connection.recv(1) == b""
    except socket.timeout:
        return False
    except ConnectionResetError:
        return True


def test_idle_and_slow_clients_are_dropped_after_the_timeout(folder):
    running = serving(folder, "--request-timeout", "0.5")
    try:
        idle = socket.create_connection(("127.0.0.1", running.port))
        slow = socket.create_connection(("127.0.0.1", running.port))
        started = time.monotonic()
        try:
            for byte in b"GET / HTTP/1.1\r\nHost: localhost\r\nUser-Agent: slow":    # a byte every 50 ms
                slow.sendall(bytes([byte]))
                time.sleep(0.05)
        except (BrokenPipeError, ConnectionResetError):
            pass                                   # dropped while it was still sending
        assert connection_closed_within(idle, 5)
        assert connection_closed_within(slow, 5)
        assert time.monotonic() - started < 5
        assert get(running.port, "/")[0] == 200, "the server itself goes on"
    finally:
        idle.close()
        slow.close()
        running.stop()


def test_full_connection_table_closes_the_longest_idle_one_for_a_new_client(folder):
    running = serving(folder, "--max-connections", "4")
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


def test_many_open_connections_hold_no_extra_threads(server):
    connections = [socket.create_connection(("127.0.0.1", server.port)) for _ in range(300)]
    try:
        assert get(server.port, "/QXT_range.json")[0] == 200
        assert thread_count(server.pid) == 1
    finally:
        for connection in connections:
            connection.close()


SERVING = re.compile(r"serving .* at (http://\S+)/")


def child_pids(pid):
    path = Path(f"/proc/{pid}/task/{pid}/children")
    return [int(child) for child in path.read_text().split()] if path.exists() else []


def test_server_process_ends_when_the_monitor_is_killed(reducer_module, tmp_path):
    process = start_monitor("run", "-", "--out", tmp_path / "out", "--no-png", "--serve", "0")
    try:
        assert SERVING.search(process.stdout.readline().decode())
        servers = child_pids(process.pid)
        assert len(servers) == 1
        process.kill()
        process.wait()
        wait_until(lambda: not Path(f"/proc/{servers[0]}").exists()
                   or "Z" in Path(f"/proc/{servers[0]}/stat").read_text().split()[2], "the server to end", 30)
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
