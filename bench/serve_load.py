#!/usr/bin/env python3
"""Load on `qxt-monitor run --serve` while a run goes on (bounded: it ends by itself).

Starts the monitor on spills fed through its stdin as fast as it takes them, and then
  1. fetches a canvas JSON with N parallel clients (default 200), a few rounds;
  2. holds M idle connections open (default 2000) and times new requests meanwhile;
and prints the latencies, the spills the run processed meanwhile, the server's CPU time per
fetch, and the threads and resident memory the server holds beside the idle connections.

  PYTHONPATH=build/python bench/serve_load.py [--fetches 200] [--rounds 5] [--idle 2000]
  PYTHONPATH=build/python bench/serve_load.py --monitor-dir OTHER/monitor   # another version
"""

import argparse
import asyncio
import datetime
import json
import math
import multiprocessing
import os
import re
import resource
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path

REPO = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(REPO / "monitor"))

from qxt_monitor.sample.generator import generate_run, spill_line  # noqa: E402  pylint: disable=wrong-import-position

SERVING = re.compile(r"serving .* at http://127\.0\.0\.1:(\d+)/")
TARGET_MS = 100.0
FETCH_TIMEOUT = 20.0


def raise_open_file_limit(wanted):
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    if soft < wanted:
        resource.setrlimit(resource.RLIMIT_NOFILE, (min(wanted, hard), hard))
    return resource.getrlimit(resource.RLIMIT_NOFILE)[0]


class Feeder(threading.Thread):
    """Writes the spill lines to the monitor's stdin, round after round, until stopped."""

    def __init__(self, stdin, lines):
        super().__init__(daemon=True)
        self.stdin = stdin
        self.block = ("\n".join(lines) + "\n").encode()
        self.stopped = threading.Event()

    def run(self):
        try:
            while not self.stopped.is_set():
                self.stdin.write(self.block)
                self.stdin.flush()
        except (BrokenPipeError, ValueError):
            pass


async def fetch(port, path):
    """Milliseconds for one whole GET on a new connection."""
    started = time.perf_counter()
    reader, writer = await asyncio.open_connection("127.0.0.1", port)
    writer.write(f"GET {path} HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nConnection: close\r\n\r\n".encode())
    response = await reader.read()
    writer.close()
    elapsed = (time.perf_counter() - started) * 1000
    if not response.startswith(b"HTTP/1.1 200") and not response.startswith(b"HTTP/1.0 200"):
        raise RuntimeError(f"unexpected answer: {response[:80]!r}")
    return elapsed


async def bounded_fetch(port, path):
    """The milliseconds of a fetch, or inf when it failed or took longer than FETCH_TIMEOUT."""
    try:
        return await asyncio.wait_for(fetch(port, path), FETCH_TIMEOUT)
    except (asyncio.TimeoutError, OSError, RuntimeError):
        return math.inf


async def parallel_fetches(port, path, count):
    return await asyncio.gather(*(bounded_fetch(port, path) for _ in range(count)))


def _client_share(port, path, count, start_at):
    time.sleep(max(0.0, start_at - time.time()))
    return asyncio.run(parallel_fetches(port, path, count))


def parallel_fetches_from_processes(pool, processes, port, path, count):
    """count fetches started at once, spread over client processes so that the clients
    themselves are not what is measured."""
    start_at = time.time() + 0.3
    shares = [count // processes + (1 if i < count % processes else 0) for i in range(processes)]
    results = [pool.apply_async(_client_share, (port, path, share, start_at)) for share in shares if share]
    return [latency for result in results for latency in result.get(120)]


def percentile(values, share):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(round(share * (len(ordered) - 1))))]


def describe(latencies):
    over = sum(1 for value in latencies if value > TARGET_MS) / len(latencies)
    failed = sum(1 for value in latencies if math.isinf(value))
    text = (f"p50 {statistics.median(latencies):7.1f} ms, p95 {percentile(latencies, 0.95):7.1f} ms, "
            f"max {max(latencies):7.1f} ms, over {TARGET_MS:.0f} ms: {100 * over:4.1f}%")
    return text + (f", failed or over {FETCH_TIMEOUT:.0f} s: {failed}" if failed else "")


def read_counts(out):
    try:
        return json.loads((out / "status.json").read_text())["counts"]["read"]
    except (OSError, ValueError, KeyError):
        return 0


def threads_of(pid):
    try:
        return len(os.listdir(f"/proc/{pid}/task"))
    except FileNotFoundError:
        return 0


def children_of(pid):
    path = Path(f"/proc/{pid}/task/{pid}/children")
    return [int(child) for child in path.read_text().split()] if path.exists() else []


def cpu_seconds_of(pids):
    """User and system CPU time the processes have used so far."""
    total = 0
    for pid in pids:
        try:
            fields = Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()
        except FileNotFoundError:
            continue
        total += int(fields[11]) + int(fields[12])      # utime and stime, in clock ticks
    return total / os.sysconf("SC_CLK_TCK")


def resident_megabytes_of(pids):
    total_kb = 0
    for pid in pids:
        try:
            status = Path(f"/proc/{pid}/status").read_text()
        except FileNotFoundError:
            continue
        total_kb += int(re.search(r"VmRSS:\s+(\d+) kB", status).group(1))
    return total_kb / 1024


def descendants_of(pid):
    found = []
    for child in children_of(pid):
        found += [child, *descendants_of(child)]
    return found


def server_processes_of(pid):
    """The web server's processes among the monitor's descendants (its writing processes are
    descendants too)."""
    def is_server(child):
        try:
            return b"qxt_monitor.serve.http_server" in Path(f"/proc/{child}/cmdline").read_bytes()
        except FileNotFoundError:
            return False
    return [child for child in descendants_of(pid) if is_server(child)]


async def hold_idle_connections(port, count):
    connections = []
    for _ in range(count):
        connections.append(await asyncio.open_connection("127.0.0.1", port))
    return connections


async def idle_phase(port, path, idle, probes):
    held = await hold_idle_connections(port, idle)
    await asyncio.sleep(0.5)
    sequential = [await bounded_fetch(port, path) for _ in range(probes)]
    parallel = await parallel_fetches(port, path, probes)
    still_open = sum(1 for reader, _ in held if not reader.at_eof())
    return held, sequential, parallel, still_open


def start_monitor(monitor_dir, out):
    env = dict(os.environ)
    env["PYTHONPATH"] = os.pathsep.join(filter(None, [str(monitor_dir), env.get("PYTHONPATH")]))
    env.setdefault("QXT_WEB_DIR", str(REPO / "web"))
    return subprocess.Popen([sys.executable, "-m", "qxt_monitor", "run", "-", "--out", str(out), "--no-png",
                             "--serve", "0"], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                            stderr=subprocess.DEVNULL, env=env)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--fetches", type=int, default=200, help="parallel fetches per round")
    parser.add_argument("--rounds", type=int, default=5, help="rounds of parallel fetches")
    parser.add_argument("--clients", type=int, default=8, help="client processes the parallel fetches come from")
    parser.add_argument("--idle", type=int, default=2000, help="idle connections held open")
    parser.add_argument("--probes", type=int, default=50, help="new requests timed while the idle ones are held")
    parser.add_argument("--events-per-spill", type=int, default=100, help="recon events per physics spill")
    parser.add_argument("--monitor-dir", type=Path, default=REPO / "monitor",
                        help="the folder holding the qxt_monitor package to measure")
    args = parser.parse_args()
    sys.stdout.reconfigure(line_buffering=True)
    raise_open_file_limit(args.idle + args.fetches + 256)

    lines = [spill_line(spill) for spill in generate_run(120, 3, args.events_per_spill)]
    path = "/QXT_range.json"
    with tempfile.TemporaryDirectory() as folder:
        out = Path(folder) / "out"
        monitor = start_monitor(args.monitor_dir, out)
        feeder = Feeder(monitor.stdin, lines)
        try:
            port = int(SERVING.search(monitor.stdout.readline().decode()).group(1))
            feeder.start()
            while read_counts(out) == 0:
                time.sleep(0.1)
            print(f"date: {datetime.datetime.now().isoformat(timespec='seconds')}, cores: {os.cpu_count()}, "
                  f"load average: {os.getloadavg()[0]:.1f}, "
                  f"python: {sys.version.split()[0]}, spills of {args.events_per_spill} events "
                  f"({len(lines[1]) / 1024:.0f} kB), canvas {path} "
                  f"({(out / path.lstrip('/')).stat().st_size / 1024:.1f} kB)")

            latencies = []
            servers = server_processes_of(monitor.pid)
            read_before, started, server_cpu = read_counts(out), time.monotonic(), cpu_seconds_of(servers)
            with multiprocessing.get_context("fork").Pool(args.clients) as pool:
                for _ in range(args.rounds):
                    latencies += parallel_fetches_from_processes(pool, args.clients, port, path, args.fetches)
            rate = (read_counts(out) - read_before) / (time.monotonic() - started)
            cpu_per_fetch = (cpu_seconds_of(servers) - server_cpu) / len(latencies) * 1000
            print(f"{args.rounds} x {args.fetches} parallel fetches from {args.clients} client processes during "
                  f"the run ({rate:.0f} spills/s processed meanwhile):\n  {describe(latencies)} "
                  f"(target p95 < {TARGET_MS:.0f} ms)\n  server CPU per fetch: {cpu_per_fetch:.2f} ms")

            async def idle_and_count():
                held, sequential, parallel, still_open = await idle_phase(port, path, args.idle, args.probes)
                servers = server_processes_of(monitor.pid)
                threads = threads_of(monitor.pid) + sum(threads_of(pid) for pid in servers)
                resident = resident_megabytes_of(servers)
                for _, writer in held:
                    writer.close()
                return sequential, parallel, still_open, threads, len(servers), resident

            sequential, parallel, still_open, threads, servers, resident = asyncio.run(idle_and_count())
            print(f"{args.idle} idle connections held ({still_open} still open when measured):")
            print(f"  {args.probes} new requests one after another: {describe(sequential)}")
            print(f"  {args.probes} new requests in parallel:       {describe(parallel)}")
            print(f"  threads: {threads} (monitor and {servers} server process{'es' if servers > 1 else ''}), "
                  f"resident memory of the server: {resident:.0f} MB")
        finally:
            feeder.stopped.set()
            monitor.send_signal(signal.SIGINT)
            try:
                monitor.wait(60)
            except subprocess.TimeoutExpired:
                monitor.kill()
                monitor.wait()


if __name__ == "__main__":
    main()
