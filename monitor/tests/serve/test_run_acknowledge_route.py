"""`run --serve`: the run's own server takes the page's acknowledgements of alarms, from the
page's origin alone, and the run carries them in status.json."""

import json
import re

import pytest

from monitor_runs import read_status, spill_lines, start_monitor, wait_until
from raw_http import exchange

SERVING = re.compile(r"serving .* at http://127\.0\.0\.1:(\d+)/")
ACKNOWLEDGEMENT = {"canvas": "QXT_profile_z", "flag": "bad", "action": "acknowledge",
                   "name": "A. Shifter", "comment": "planes 20-23 off, expert called"}


@pytest.fixture(scope="module")
def served_run(reducer_module, tmp_path_factory):
    """A live run reading stdin, served on a free port: (process, port, output folder)."""
    out = tmp_path_factory.mktemp("served") / "out"
    process = start_monitor("run", "-", "--out", out, "--no-png", "--serve", "0")
    try:
        port = int(wait_until(lambda: SERVING.search(process.stdout.readline().decode()), "serving").group(1))
        process.stdin.write(("\n".join(spill_lines(12)) + "\n").encode())
        process.stdin.flush()
        wait_until(lambda: (read_status(out) or {}).get("counts", {}).get("read") == 12, "the spills to be read")
        yield process, port, out
    finally:
        process.kill()
        process.wait()
        for stream in (process.stdin, process.stdout, process.stderr):
            stream.close()


def post(port, body, host=None, origin=None, content_type="application/json"):
    host = host or f"127.0.0.1:{port}"
    head = ["POST /acknowledge HTTP/1.1", f"Host: {host}", f"Content-Type: {content_type}",
            f"Content-Length: {len(body)}", "Connection: close"]
    if origin is not False:
        head.append(f"Origin: {origin or 'http://' + host}")
    status, headers, answer = exchange(port, ("\r\n".join(head) + "\r\n\r\n").encode("latin-1") + body)
    return status, json.loads(answer) if headers.get("Content-Type", "").startswith("application/json") else {}


def kept(out):
    path = out / "acknowledgements.json"
    return json.loads(path.read_text()) if path.exists() else []


def test_an_acknowledgement_posted_from_the_page_is_kept_with_the_run_and_in_status_json(served_run):
    _, port, out = served_run
    status, reply = post(port, json.dumps(ACKNOWLEDGEMENT).encode())
    assert status == 200, reply
    record = reply["acknowledged"]
    assert {key: record[key] for key in ACKNOWLEDGEMENT} == ACKNOWLEDGEMENT
    assert record["spill_number"] == read_status(out)["spill_number"]
    assert kept(out)[-1] == record
    # The monitor's next heartbeat carries the server's file.
    assert wait_until(lambda: record in (read_status(out).get("acknowledgements") or []), "status.json to carry it", 20)


REFUSED = [
    ("another host", {"host": "attacker.example:80"}, 403),
    ("a page of another site", {"origin": "http://attacker.example"}, 403),
    ("no origin", {"origin": False}, 403),
    ("a form's content type", {"content_type": "application/x-www-form-urlencoded"}, 415),
]


@pytest.mark.parametrize("headers, expected", [c[1:] for c in REFUSED], ids=[c[0] for c in REFUSED])
def test_a_post_not_from_the_served_page_is_refused_and_nothing_kept(served_run, headers, expected):
    _, port, out = served_run
    before = kept(out)
    status, reply = post(port, json.dumps(ACKNOWLEDGEMENT).encode(), **headers)
    assert status == expected, reply
    assert kept(out) == before


def test_a_large_body_or_an_unusable_request_is_refused_and_nothing_kept(served_run):
    _, port, out = served_run
    before = kept(out)
    status, reply = post(port, json.dumps(dict(ACKNOWLEDGEMENT, comment="x" * 5000)).encode())
    assert status == 413 and "4096 bytes" in reply["error"], reply
    status, reply = post(port, json.dumps(dict(ACKNOWLEDGEMENT, flag="good")).encode())
    assert status == 400 and "flag must be one of" in reply["error"], reply
    assert kept(out) == before
