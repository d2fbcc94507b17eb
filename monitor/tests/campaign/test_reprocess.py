"""qxt-monitor reprocess: a campaign of runs on Dask clusters, each run recorded as `run` makes it.

The campaign: clean and faulty runs, one truncated gzip file and one that is not gzip at all,
checked against a reference folder. Each run the campaign records must hold, file for file,
what `qxt-monitor run` of the same file publishes (status.json but its clock times).
"""

import json
import re
import signal
import subprocess
import sys
from pathlib import Path

import psutil
import pytest

from monitor_runs import monitor_environment, run_monitor, wait_until
from qxt_monitor.quality.checks import CheckSettings
from qxt_monitor.registry import open_registry
from qxt_monitor.registry.backend import BUNDLES_VARIABLE
from qxt_monitor.registry.bundle import OUTPUT, published_files, value_digest, verify
from qxt_monitor.registry.inputs import file_identity
from qxt_monitor.run.reducer import DEFAULT_DATACARDS

SPILLS = 30
EVENTS_PER_SPILL = 30
_CLOCK_FIELDS = ("time", "started_at", "last_spill_at", "written", "updated_at")


def campaign_environment():
    """The environment of the processes a campaign test starts. In the sanitizer build, Dask's
    processes (its client, scheduler and workers: threads still running as the interpreter
    exits) leave the interpreter's own objects unfreed, which the leak checker would report as
    leaks of every one of them; the leak checker is off for them, and for the runs they start,
    whose leaks the run's own tests check."""
    environment = monitor_environment()
    if environment.get("QXT_SANITIZED"):
        options = [option for option in environment.get("ASAN_OPTIONS", "").split(":")
                   if option and not option.startswith("detect_leaks=")]
        environment["ASAN_OPTIONS"] = ":".join([*options, "detect_leaks=0"])
    return environment


def generate(path, run_number, seed, *faults):
    fault_args = [arg for fault in faults for arg in ("--fault", fault)]
    generated = run_monitor("generate", SPILLS, "--seed", seed, "--events-per-spill", EVENTS_PER_SPILL,
                            "--run-number", run_number, *fault_args)
    assert generated.returncode == 0, generated.stderr
    path.write_bytes(generated.stdout)
    return path


def renumbered(source, target, run_number):
    """A copy of a generated run under another run number: a new input, made in no time."""
    text = re.sub(rb'"run_number":\d+', b'"run_number":%d' % run_number, source.read_bytes())
    target.write_bytes(text)
    return target


@pytest.fixture(scope="module")
def campaign_files(reducer_module, tmp_path_factory):  # pylint: disable=unused-argument
    folder = tmp_path_factory.mktemp("campaign")
    clean = generate(folder / "clean.jsonl", 3001, 11)
    faulty = generate(folder / "faulty.jsonl", 3002, 12, "from:10", "dead-planes:20-23")
    truncated = folder / "truncated.jsonl.gz"
    compressed = subprocess.run(["gzip", "-c", str(renumbered(clean, folder / "whole.jsonl", 3004))],
                                capture_output=True, check=True).stdout
    truncated.write_bytes(compressed[: len(compressed) // 2])
    not_gzip = folder / "not-gzip.jsonl.gz"
    not_gzip.write_bytes(b"these bytes were never compressed\n" * 50)
    return {"clean": clean, "faulty": faulty, "other": renumbered(clean, folder / "other.jsonl", 3003),
            "truncated": truncated, "not gzip": not_gzip}


@pytest.fixture(scope="module")
def reference(quality_reference):
    return quality_reference.resolve()


@pytest.fixture(scope="module")
def runs_of_each_file(campaign_files, reference, tmp_path_factory):
    """`qxt-monitor run` of every file, as a worker runs it: {name: (exit status, output folder)}."""
    folder = tmp_path_factory.mktemp("runs")
    made = {}
    for name, path in campaign_files.items():
        out = folder / name.replace(" ", "-")
        result = run_monitor("run", path, "--out", out, "--no-png", "--no-registry", "--jobs", 1,
                             "--reference", reference)
        made[name] = (result.returncode, out)
    return made


def reprocess(*args, timeout=300):
    """`qxt-monitor reprocess ARGS` to its end; the CompletedProcess, its output as text."""
    return subprocess.run([sys.executable, "-m", "qxt_monitor", "reprocess", *map(str, args)],
                          capture_output=True, text=True, env=campaign_environment(), check=False,
                          timeout=timeout)


def without_clock(status_bytes):
    status = json.loads(status_bytes)

    def scrub(value):
        if isinstance(value, dict):
            return {key: "clock" if key in _CLOCK_FIELDS else scrub(item) for key, item in value.items()}
        if isinstance(value, list):
            return [scrub(item) for item in value]
        return value
    return scrub(status)


def assert_same_output(bundle_output, run_output):
    """The bundle's output/ holds what the run published, byte for byte (status.json but its clock)."""
    files = published_files(run_output)
    assert published_files(bundle_output) == files
    for name in files:
        recorded, made = (bundle_output / name).read_bytes(), (run_output / name).read_bytes()
        if name == "status.json":
            assert without_clock(recorded) == without_clock(made)
        else:
            assert recorded == made, name


def recorded_run(registry, path):
    return registry.find_recorded(file_identity(path).sha256, value_digest(dict(DEFAULT_DATACARDS)),
                                  value_digest(CheckSettings().values))


def check_campaign(location, campaign_files, runs_of_each_file):
    """Every file recorded as `run` makes it: the runs as their bundles, the file that is not
    gzip as a failed input with its reason."""
    with open_registry(location) as registry:
        for name in ("clean", "faulty", "other", "truncated"):
            row = recorded_run(registry, campaign_files[name])
            assert row is not None, name
            status, out = runs_of_each_file[name]
            assert row.state == ("failed" if name == "truncated" else "finished"), name
            assert (status == 2) == (name == "truncated")
            assert_same_output(registry.bundle_folder(row) / OUTPUT, out)
        assert registry.run(3002).overall_flag == "bad"
        assert "ends early" in registry.run(3004).error
        failure = registry.find_final_failure(file_identity(campaign_files["not gzip"]).sha256,
                                              value_digest(dict(DEFAULT_DATACARDS)), value_digest(CheckSettings().values))
        assert failure is not None and "not a gzip file" in failure[1]


def test_a_campaign_on_a_local_cluster_records_what_run_makes_and_a_second_one_skips_it(
        campaign_files, reference, runs_of_each_file, tmp_path):
    registry = tmp_path / "registry"
    files = list(campaign_files.values())
    first = reprocess(*files, "--registry", registry, "--reference", reference, "--workers", 3)
    assert first.returncode == 1, first.stderr           # runs failed: the truncated and the not gzip one
    assert "5 runs in" in first.stdout and "3 finished, 2 failed, 0 skipped" in first.stdout, first.stdout
    assert "not a gzip file" in first.stderr and "ends early" in first.stderr
    check_campaign(registry, campaign_files, runs_of_each_file)
    again = reprocess(*files, "--registry", registry, "--reference", reference, "--workers", 3)
    assert again.returncode == 0, again.stderr
    assert "0 finished, 0 failed, 5 skipped" in again.stdout
    with open_registry(registry) as reader:
        assert [len(reader.versions(run)) for run in (3001, 3002, 3003, 3004)] == [1, 1, 1, 1]


@pytest.fixture(scope="module")
def running_cluster(reducer_module, tmp_path_factory):  # pylint: disable=unused-argument
    """A Dask scheduler and three workers, each a process of its own as Dask's users start them:
    yields the scheduler's address."""
    folder = tmp_path_factory.mktemp("dask")
    scheduler_file = folder / "scheduler.json"
    environment = campaign_environment()
    log = open(folder / "cluster.log", "wb")  # pylint: disable=consider-using-with
    processes = [subprocess.Popen(["dask", "scheduler", "--host", "127.0.0.1", "--port", "0", "--no-dashboard",
                                   "--scheduler-file", str(scheduler_file)],
                                  env=environment, stdout=log, stderr=log, cwd=folder)]
    try:
        wait_until(scheduler_file.exists, "the scheduler's address", timeout=60)
        address = json.loads(scheduler_file.read_text())["address"]
        processes += [subprocess.Popen(["dask", "worker", address, "--nthreads", "1", "--no-dashboard",
                                        "--local-directory", str(folder)],
                                       env=environment, stdout=log, stderr=log, cwd=folder)
                      for _ in range(3)]
        # In a process of its own: Dask's threads in this one would outlive the tests.
        subprocess.run([sys.executable, "-W", "ignore::DeprecationWarning", "-c",
                        "import sys; from distributed import Client\n"
                        "with Client(sys.argv[1], timeout=60) as client: client.wait_for_workers(3, timeout=60)",
                        address], env=environment, check=True, timeout=120)
        yield address
    finally:
        for process in reversed(processes):
            process.terminate()
        for process in reversed(processes):
            try:
                process.wait(timeout=30)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()
        log.close()


def test_the_same_campaign_on_a_scheduler_and_workers_started_apart_into_a_postgresql_registry(
        campaign_files, reference, runs_of_each_file, running_cluster, postgres_server, tmp_path, monkeypatch):
    registry = postgres_server.database("campaign")
    result = reprocess(*campaign_files.values(), "--registry", registry, "--bundles", tmp_path / "bundles",
                       "--reference", reference, "--scheduler", running_cluster)
    assert result.returncode == 1, result.stderr
    assert "3 finished, 2 failed, 0 skipped" in result.stdout, result.stdout
    monkeypatch.setenv(BUNDLES_VARIABLE, str(tmp_path / "bundles"))
    check_campaign(registry, campaign_files, runs_of_each_file)


@pytest.fixture(scope="module")
def longer_run(reducer_module, tmp_path_factory):  # pylint: disable=unused-argument
    """A run long enough (about a second) to be caught while it runs."""
    folder = tmp_path_factory.mktemp("longer")
    generated = run_monitor("generate", 150, "--seed", 21, "--events-per-spill", EVENTS_PER_SPILL)
    assert generated.returncode == 0
    path = folder / "longer.jsonl"
    path.write_bytes(generated.stdout)
    return path


def copies(run, folder, first_run_number, count):
    folder.mkdir()
    return [renumbered(run, folder / f"run-{first_run_number + i}.jsonl", first_run_number + i)
            for i in range(count)]


def runs_under(folder):
    """The processes whose command line names a file in folder (the runs of its campaign)."""
    found = []
    for process in psutil.process_iter(["cmdline"]):
        if any(str(folder) in part for part in process.info["cmdline"] or ()):
            found.append(process)
    return found


def registry_runs(registry):
    try:
        with open_registry(registry) as reader:
            return reader.list_runs().runs
    except Exception:  # pylint: disable=broad-except
        return []       # not made yet, or being made


def test_a_worker_killed_mid_campaign_costs_one_retry_and_no_run(longer_run, tmp_path):
    files = copies(longer_run, tmp_path / "runs", 3101, 6)
    registry = tmp_path / "registry"
    campaign = subprocess.Popen([sys.executable, "-m", "qxt_monitor", "reprocess", *map(str, files),
                                 "--registry", str(registry), "--workers", "3"],
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, env=campaign_environment())
    try:
        def a_worker_running_a_run():
            for run in runs_under(tmp_path / "runs"):
                worker = run.parent()
                if worker is not None and worker.ppid() == campaign.pid and "run" in run.cmdline():
                    return worker
            return None
        worker = wait_until(a_worker_running_a_run, "a worker running a run", timeout=120)
        worker.kill()
        stdout, stderr = campaign.communicate(timeout=300)
    finally:
        campaign.kill()
        campaign.wait()
    assert campaign.returncode == 0, stderr
    assert "6 finished, 0 failed, 0 skipped, 1 retried after a lost worker" in stdout, stdout + stderr
    assert "the worker running it was lost: running it again" in stderr
    rows = registry_runs(registry)
    assert sorted((row.run_number, row.version, row.state) for row in rows) == [
        (3101 + i, 1, "finished") for i in range(6)]


def test_ctrl_c_keeps_what_finished_and_the_same_command_goes_on_with_the_rest(longer_run, tmp_path):
    files = copies(longer_run, tmp_path / "runs", 3201, 12)
    registry = tmp_path / "registry"
    command = [sys.executable, "-m", "qxt_monitor", "reprocess", *map(str, files), "--registry", str(registry),
               "--workers", "3"]
    campaign = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                                env=campaign_environment())
    try:
        wait_until(lambda: len(registry_runs(registry)) >= 2, "two runs recorded", timeout=120)
        campaign.send_signal(signal.SIGINT)
        stdout, stderr = campaign.communicate(timeout=120)
    finally:
        campaign.kill()
        campaign.wait()
    assert campaign.returncode == 128 + signal.SIGINT, stderr
    assert "stopped: the runs that finished are recorded" in stderr
    kept = registry_runs(registry)
    assert 2 <= len(kept) < 12 and {row.state for row in kept} == {"finished"}
    assert re.search(rf"{len(kept)} finished, 0 failed, 0 skipped, {12 - len(kept)} not run \(stopped\)", stdout), stdout
    with open_registry(registry) as reader:
        for row in kept:
            verify(reader.bundle_folder(row))
    # The runs it stopped went with it, and left nothing running.
    wait_until(lambda: not runs_under(tmp_path / "runs"), "the stopped runs to end", timeout=30)
    resumed = reprocess(*files, "--registry", registry, "--workers", 3)
    assert resumed.returncode == 0, resumed.stderr
    assert f"{12 - len(kept)} finished, 0 failed, {len(kept)} skipped" in resumed.stdout
    assert sorted((row.run_number, row.version) for row in registry_runs(registry)) == [
        (3201 + i, 1) for i in range(12)]


_PLAIN_CLIENT_OF_A_LOCAL_CLUSTER = """
from distributed import Client
from qxt_monitor.campaign.cluster import cluster_client
with cluster_client(workers=1) as client:
    address = client.scheduler.address
    assert client.submit(sum, [1, 2]).result() == 3
    try:
        Client(address.replace("tls://", "tcp://"), timeout=3).close()
        print("plain client taken at", address)
    except OSError:
        print("plain client refused at", address)
"""


def test_the_local_cluster_takes_no_client_without_its_certificate():
    """Another user of the machine who finds the scheduler's port must not get our workers to run
    code: the local cluster speaks TLS with credentials made for it alone."""
    checked = subprocess.run([sys.executable, "-c", _PLAIN_CLIENT_OF_A_LOCAL_CLUSTER], env=campaign_environment(),
                             capture_output=True, text=True, timeout=120, check=False)
    assert checked.returncode == 0, checked.stderr
    assert checked.stdout.startswith("plain client refused at tls://127.0.0.1:"), checked.stdout
