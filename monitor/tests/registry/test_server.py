"""`qxt-monitor registry serve`: what it answers, and what it refuses, over real HTTP."""

import http.client
import json
import re

import pytest

from monitor_runs import served_registry
from qxt_monitor.registry import open_registry


@pytest.fixture(scope="module")
def registry(run_outputs, tmp_path_factory):
    folder = tmp_path_factory.mktemp("served") / "registry"
    with open_registry(folder, writable=True) as writable:
        for name in ("clean", "faulty"):
            writable.record(run_outputs[name].recording())
    return folder


@pytest.fixture(scope="module")
def server(registry):
    """(port, sign-off key) of a `registry serve` process on a free port."""
    with served_registry(registry) as (address, signing):
        yield int(re.search(r":(\d+)/", address).group(1)), signing.rsplit("#key=", 1)[1]


def request(port, method, target, body=None, headers=None):
    connection = http.client.HTTPConnection("127.0.0.1", port, timeout=30)
    try:
        connection.request(method, target, body=body, headers={"Host": f"127.0.0.1:{port}", **(headers or {})})
        response = connection.getresponse()
        return response.status, response.getheader("Content-Type"), response.read()
    finally:
        connection.close()


GETS = {
    "the list page": ("/", 200, "text/html"),
    "a run page": ("/run.html?run=1002", 200, "text/html"),
    "the shared drawing code": ("/drawing.js", 200, "text/javascript"),
    "jsroot": ("/jsroot/jsroot.min.js", 200, "text/javascript"),
    "a bundle's canvas": ("/bundles/1002/v1/output/QXT_range.json", 200, "application/json"),
    "a bundle's manifest": ("/bundles/1002/v1/manifest.json", 200, "application/json"),
    "the staging folder": ("/bundles/.staging/", 404, "application/json"),
    "the database": ("/registry.sqlite", 404, "application/json"),
    "out of the bundles": ("/bundles/../registry.sqlite", 404, "application/json"),
    "encoded way out": ("/bundles/%2e%2e/registry.sqlite", 404, "application/json"),
    "the run list": ("/api/runs?flag=bad", 200, "application/json"),
    "a bad page size": ("/api/runs?size=0", 400, "application/json"),
    "an unknown sort": ("/api/runs?sort=run%3B%20DROP%20TABLE%20runs", 400, "application/json"),
    "a repeated filter": ("/api/runs?flag=bad&flag=good", 400, "application/json"),
    "an unknown run": ("/api/run?run=4242", 404, "application/json"),
    "a run without a number": ("/api/run", 400, "application/json"),
    "the history": ("/api/history?first=1000&last=1002", 200, "application/json"),
}


@pytest.mark.parametrize("target, status, content_type", GETS.values(), ids=GETS.keys())
def test_what_a_get_is_answered(server, target, status, content_type):
    port, _ = server
    answer_status, answer_type, body = request(port, "GET", target)
    assert (answer_status, answer_type.split(";")[0]) == (status, content_type), body[:200]
    if target.startswith("/api/") and status == 200:
        json.loads(body)
    if status >= 400 and target.startswith("/api/"):
        assert json.loads(body)["error"]


def test_the_api_documents_say_what_the_pages_show(server):
    port, _ = server
    listing = json.loads(request(port, "GET", "/api/runs?flag=bad")[2])
    assert (listing["total"], [run["run"] for run in listing["runs"]]) == (1, [1002])
    run = json.loads(request(port, "GET", "/api/run?run=1002")[2])
    assert run["label"] == "1002/v1" and run["canvas_flags"]["run"]["QXT_profile_z"] == "bad"
    assert all(entry["file"].startswith("/bundles/1002/v1/output/") for entry in run["canvases"])
    assert run["window"]["files"]["QXT_range"] == "/bundles/1002/v1/output/window/QXT_range.json"
    history = json.loads(request(port, "GET", "/api/history")[2])
    assert [entry["run"] for entry in history["runs"]] == [1000, 1002]


def sign_off(port, document, origin=True, content_type="application/json", host=None):
    headers = {"Content-Type": content_type}
    if origin:
        headers["Origin"] = f"http://127.0.0.1:{port}" if origin is True else origin
    if host:
        headers["Host"] = host
    status, content_type, body = request(port, "POST", "/api/certify", json.dumps(document).encode(), headers)
    return status, json.loads(body) if content_type.startswith("application/json") else {"error": body.decode()}


REFUSED_SIGN_OFFS = {
    "without the key": ({"run": 1000, "status": "good", "by": "a"}, {}, 403, "key"),
    "with a wrong key": ({"run": 1000, "status": "good", "by": "a", "key": "guess"}, {}, 403, "key"),
    "from another site": ({"run": 1000, "status": "good", "by": "a"}, {"origin": "http://evil.example"}, 403,
                          "only a page of this server"),
    "without an origin": ({"run": 1000, "status": "good", "by": "a"}, {"origin": False}, 403, "only a page"),
    "as a form": ({"run": 1000, "status": "good", "by": "a"}, {"content_type": "text/plain"}, 415, "application/json"),
    "to another host": ({"run": 1000, "status": "good", "by": "a"}, {"host": "evil.example"}, 403, None),
    "without a name": ({"run": 1000, "status": "good"}, {}, 400, "by is needed"),
    "an unknown status": ({"run": 1000, "status": "fine", "by": "a"}, {}, 400, "status must be one of"),
    "an unknown member": ({"run": 1000, "status": "good", "by": "a", "sql": "x"}, {}, 400, "unknown member"),
    "spills outside the run": ({"run": 1000, "status": "good", "by": "a", "spills": "1-99999"}, {}, 409,
                               "lies outside"),
    "an unknown run": ({"run": 4242, "status": "good", "by": "a"}, {}, 409, "not in the registry"),
}


@pytest.mark.parametrize("document, options, status, words", REFUSED_SIGN_OFFS.values(), ids=REFUSED_SIGN_OFFS.keys())
def test_a_refused_sign_off_writes_nothing(server, registry, document, options, status, words):
    port, key = server
    if "key" not in document and status != 403:
        document = dict(document, key=key)
    answer_status, answer = sign_off(port, document, **options)
    assert answer_status == status, answer
    if words:
        assert words in answer["error"]
    with open_registry(registry) as reader:
        assert reader.history(1000)[1] == [] and reader.history(1002)[1] == []


def test_a_sign_off_with_the_key_is_written_and_a_change_needs_a_comment(server, registry):
    port, key = server
    status, answer = sign_off(port, {"run": 1002, "version": 1, "status": "bad", "by": "expert", "key": key,
                                     "comment": "dead planes", "group": "profiles", "spills": "30-59"})
    assert status == 200, answer
    assert (answer["scope"], answer["status"], answer["spill_ranges"]) == ("profiles", "bad", [[30, 59]])
    status, answer = sign_off(port, {"run": 1002, "status": "good", "by": "expert", "key": key, "group": "profiles"})
    assert status == 409 and "a change needs a comment" in answer["error"]
    with open_registry(registry) as reader:
        history = reader.history(1002)[1]
    assert [(c.scope, c.status, c.signed_by) for c in history] == [("profiles", "bad", "expert")]
