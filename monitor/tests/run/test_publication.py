"""Publishing a run at most every so often: what is recorded per refresh does not depend on it."""

import io
import json

import pytest

from monitor_runs import spill_lines
from qxt_monitor.console import QUIET, Console
from qxt_monitor.output.folder import OutputFolder
from qxt_monitor.quality.checks import CheckSettings
from qxt_monitor.quality.reference import FinishedRun
from qxt_monitor.quality.run_quality import RunQuality
from qxt_monitor.run.decoding import DecodingPipeline, decoding_pool
from qxt_monitor.run.monitor_run import MonitorRun
from qxt_monitor.run.reducer import DEFAULT_DATACARDS, Reducer

# The fields of status.json that tell when, not what.
TIME_FIELDS = ("started_at", "updated_at", "last_spill_at", "written")
LINES = spill_lines(60, seed=11, events_per_spill=10)
NEVER = 3600.0


def published(folder):
    """{file: bytes} of an output folder's canvases, window and tables; status.json without its times."""
    files = {}
    for path in sorted(folder.rglob("*")):
        if path.is_file() and path.suffix in (".json", ".csv"):
            data = path.read_bytes()
            if path.name == "status.json":
                status = json.loads(data)
                for field in TIME_FIELDS:
                    status.pop(field, None)
                status["refresh"].pop("time", None)
                data = json.dumps(status, sort_keys=True).encode()
            files[str(path.relative_to(folder))] = data
    return files


class Run:
    """A monitoring run in this process, on the real reducer and output folder."""

    def __init__(self, folder, interval, reference=None):
        self.output = OutputFolder(folder)
        self.output.prepare()
        quality = RunQuality(reference, CheckSettings(), window_size=10)
        self.run = MonitorRun(Reducer(DEFAULT_DATACARDS), self.output, Console(QUIET, io.StringIO(), io.StringIO()),
                              quality=quality, publish_interval=interval)
        self.run.start()

    def feed(self, lines, first_number=1):
        with DecodingPipeline(decoding_pool(1), 1) as pipeline:
            for number, line in enumerate(lines, start=first_number):
                pipeline.add(number, line.encode())
                self.run.feed(*pipeline.take())

    def on_disk(self):
        self.output.flush()
        return published(self.output.path)

    def close(self):
        try:
            self.run.finish()
        finally:
            self.output.close()


def whole_run(folder, interval, reference=None):
    run = Run(folder, interval, reference)
    try:
        run.feed(LINES)
    finally:
        run.close()
    return published(folder)


@pytest.fixture(scope="module")
def reference(reducer_module, tmp_path_factory):
    folder = tmp_path_factory.mktemp("reference")
    whole_run(folder, 0)
    return FinishedRun.load(folder)


@pytest.mark.parametrize("with_reference", [False, True], ids=["alone", "with a reference"])
def test_what_a_run_publishes_is_the_same_however_often_it_publishes(reference, tmp_path, with_reference):
    shown = reference if with_reference else None
    every_refresh = whole_run(tmp_path / "every", 0, shown)
    assert whole_run(tmp_path / "once", NEVER, shown) == every_refresh
    assert "window/QXT_range.json" in every_refresh
    assert len(every_refresh["summary.csv"].splitlines()) == 1 + 50 // 5, "a row for each refresh"


def test_a_run_publishes_at_the_start_and_then_only_when_it_is_due(reducer_module, tmp_path):
    run = Run(tmp_path, NEVER)
    try:
        start = run.on_disk()
        run.feed(LINES[:30])
        held = run.on_disk()
        assert held == start, "the refreshes are recorded, not published"
        assert json.loads(held["status.json"])["refresh"]["count"] == 0
        run.run.publish_pending()
        shown = run.on_disk()
        status = json.loads(shown["status.json"])
        assert status["refresh"]["count"] == len(shown["summary.csv"].splitlines()) - 1 > 3
        assert status["version"] == 1 + status["refresh"]["count"]
        assert status["counts"]["read"] == 30 and "window/QXT_range.json" in shown
        run.run.publish_pending()
        assert run.on_disk() == shown, "nothing new: nothing published"
    finally:
        run.close()


def test_a_failed_line_is_reported_after_what_was_recorded_before_it_is_published(reducer_module, tmp_path):
    run = Run(tmp_path, NEVER)
    try:
        run.feed(LINES[:12])
        run.feed(["{broken"], first_number=13)
        status = json.loads(published(tmp_path)["status.json"])
        assert (status["refresh"]["count"], status["counts"]["failed"]) == (2, 1)
    finally:
        run.close()
