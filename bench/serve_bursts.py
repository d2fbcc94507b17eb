#!/usr/bin/env python3
"""Memory of the `--serve` web server under clients that pipeline requests and read nothing.

Starts the server processes of a folder with one small canvas (as `run --serve` does), and
in each round opens N connections that each send a burst of 256 KiB of pipelined GETs and
read none of the answers, holds them a second, and closes them. Prints, per round, how much
the server's processes (resident memory, all workers) grew while the clients were there and
what was left once the server had closed their connections, against the memory of the
server before the first round.

  bench/serve_bursts.py [--clients 20 100] [--rounds 5]
  bench/serve_bursts.py --monitor-dir OTHER/monitor      # another version of the server
"""

import argparse
import datetime
import os
import re
import socket
import subprocess
import sys
import tempfile
import time
from pathlib import Path

REPO = Path(__file__).resolve().parents[1]
BURST_BYTES = 256 * 1024
HOLD_SECONDS = 1.0
REQUEST = b"GET /QXT_range.json HTTP/1.1\r\nHost: localhost\r\n\r\n"


def processes_of(pid):
    children = Path(f"/proc/{pid}/task/{pid}/children")
    return [pid, *(int(child) for child in children.read_text().split())]


def resident_megabytes(pids):
    return sum(int(re.search(r"VmRSS:\s+(\d+) kB", Path(f"/proc/{pid}/status").read_text()).group(1))
               for pid in pids) / 1024


def descriptors(pids):
    return sum(len(os.listdir(f"/proc/{pid}/fd")) for pid in pids)


def start_server(monitor_dir, folder):
    """The server processes (python -m qxt_monitor.serve.http_server) on a free port."""
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(socket.SOMAXCONN)
    env = dict(os.environ, PYTHONPATH=str(monitor_dir))
    process = subprocess.Popen([sys.executable, "-m", "qxt_monitor.serve.http_server", "--fd", str(listener.fileno()),
                                "--folder", str(folder), "--host", "localhost"], stdin=subprocess.PIPE,
                               stdout=subprocess.PIPE, pass_fds=(listener.fileno(),), env=env)
    assert process.stdout.readline().strip() == b"ready"
    port = listener.getsockname()[1]
    listener.close()
    return process, port


def one_round(port, clients, pids):
    """(MB grown while the clients were there, MB left after they were gone)."""
    burst = REQUEST * (BURST_BYTES // len(REQUEST))
    before_descriptors = descriptors(pids)
    connections = [socket.create_connection(("127.0.0.1", port)) for _ in range(clients)]
    for connection in connections:
        connection.settimeout(3)
        try:
            connection.sendall(burst)
        except socket.timeout:
            pass
    time.sleep(HOLD_SECONDS)
    during = resident_megabytes(pids)
    for connection in connections:
        connection.close()
    deadline = time.monotonic() + 30
    while descriptors(pids) > before_descriptors and time.monotonic() < deadline:
        time.sleep(0.05)
    return during, resident_megabytes(pids)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--clients", type=int, nargs="+", default=[20, 100])
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--monitor-dir", type=Path, default=REPO / "monitor")
    args = parser.parse_args()
    commit = subprocess.run(["git", "-C", str(args.monitor_dir), "rev-parse", "--short", "HEAD"],
                            capture_output=True, text=True, check=False).stdout.strip()
    print(f"date: {datetime.datetime.now().isoformat(timespec='seconds')}, cores: {os.cpu_count()}, "
          f"load: {os.getloadavg()[0]:.1f}, server of {args.monitor_dir} ({commit or 'no git'})")
    with tempfile.TemporaryDirectory() as folder:
        (Path(folder) / "QXT_range.json").write_text('{"_typename": "TCanvas"}')
        for clients in args.clients:
            process, port = start_server(args.monitor_dir, folder)
            try:
                pids = processes_of(process.pid)
                start = resident_megabytes(pids)
                rounds = [one_round(port, clients, pids) for _ in range(args.rounds)]
            finally:
                process.stdin.close()
                process.wait()
            print(f"{clients} clients x {BURST_BYTES // 1024} KiB, server at {start:.1f} MB before; "
                  "grown while they were there / left after, per round:")
            print("  " + "  ".join(f"+{during - start:.1f}/+{after - start:.1f}" for during, after in rounds))


if __name__ == "__main__":
    main()
