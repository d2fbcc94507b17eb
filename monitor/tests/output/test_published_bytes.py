"""What a run publishes, byte for byte: the same whatever the number of decoding threads, and
the same as the monitor published before its spills were decoded ahead in threads.

Two runs, each with a broken line and an over-long one among its spills and a window of 10
spills: a plain one, and one with a detector fault checked against the plain one as its
reference (overlays, the reducer's own canvases in .reducer/, flags). Each runs with
`--jobs 1` and `--jobs 3`. data/published-digests.json holds the SHA-256 of every file the two
runs published with the monitor as it was before (status.json without its times); it is to
change only with an intended change of what is published.
"""

import hashlib
import json
from pathlib import Path

import pytest

from monitor_runs import run_monitor

DIGESTS = Path(__file__).resolve().parents[1] / "data" / "published-digests.json"
# The fields of status.json that say when, not what.
TIME_FIELDS = ("started_at", "updated_at", "last_spill_at", "written")
OVERLONG = 70_000
RUNS = {
    # name: (generator arguments, run arguments besides the input and the output folder)
    "plain": (["40", "--seed", "31", "--events-per-spill", "12"], []),
    "checked": (["30", "--seed", "32", "--events-per-spill", "12", "--fault", "hot-bar:11:45"],
                ["--reference", "{plain}"]),
}


def comparable_status(data):
    """status.json without its times; the statistics of the checks to 9 digits, since the last
    bits of scipy's tails may differ from one processor to another."""
    status = json.loads(data)
    for field in TIME_FIELDS:
        status.pop(field, None)
    status["refresh"].pop("time", None)
    for check in status["quality"]["checks"]:
        for key in ("statistic", "p_value"):
            if isinstance(check[key], float):
                check[key] = float(f"{check[key]:.9g}")
    return json.dumps(status, indent=1, sort_keys=True).encode()


def published(folder):
    """{path in the folder: bytes} of every file a run published (the page's files apart),
    status.json made comparable."""
    files = {}
    for path in sorted(Path(folder).rglob("*")):
        if path.is_file() and path.suffix in (".json", ".csv"):
            data = path.read_bytes()
            files[str(path.relative_to(folder))] = comparable_status(data) if path.name == "status.json" else data
    return files


def digests(folder):
    return {name: hashlib.sha256(data).hexdigest() for name, data in published(folder).items()}


def spills_with_bad_lines(path, generator_arguments):
    result = run_monitor("generate", *generator_arguments)
    assert result.returncode == 0, result.stderr.decode()
    lines = result.stdout.decode().splitlines()
    lines[20:20] = ["{broken", "x" * OVERLONG]
    path.write_text("\n".join(lines) + "\n")
    return path


@pytest.fixture(scope="module")
def runs(reducer_module, tmp_path_factory):
    """{(run, jobs): (output folder, stderr)} of both runs with 1 and 3 decoding threads."""
    folder = tmp_path_factory.mktemp("published")
    done = {}
    for name, (generator_arguments, run_arguments) in RUNS.items():
        spills = spills_with_bad_lines(folder / f"{name}.jsonl", generator_arguments)
        for jobs in (1, 3):
            out = folder / f"{name}-jobs-{jobs}"
            arguments = [a.format(plain=done.get(("plain", 1), (None,))[0]) for a in run_arguments]
            result = run_monitor("run", spills, "--out", out, "--no-png", "--window", "10",
                                 "--max-line-bytes", "64K", "--jobs", jobs, *arguments)
            assert result.returncode == 1, result.stderr.decode()       # the two bad lines
            done[(name, jobs)] = (out, result.stderr.decode())
    return done


@pytest.mark.parametrize("name", list(RUNS))
def test_decoding_threads_change_nothing_published(runs, name):
    one, three = runs[(name, 1)], runs[(name, 3)]
    assert published(three[0]) == published(one[0])
    # The failed lines are reported in the same words, at the same line numbers.
    assert three[1] == one[1]
    assert "line 21: RuntimeError: JsonWrapper::StringToJson" in one[1]
    assert f"line 22: the line is longer than {64 * 1024} bytes" in one[1]


@pytest.mark.parametrize("name", list(RUNS))
def test_published_files_are_those_the_monitor_published_before(runs, name):
    expected = json.loads(DIGESTS.read_text())[name]
    found = digests(runs[(name, 1)][0])
    assert sorted(found) == sorted(expected)
    assert [file for file in expected if found[file] != expected[file]] == []
