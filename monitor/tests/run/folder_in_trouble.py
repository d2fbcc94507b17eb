"""Runs the monitor into an output folder on a small file system of its own, which fills up
or turns read-only after the run's second refresh, and prints what came of it as JSON.

It must run in a mount namespace of its own (`unshare --mount`, or unprivileged
`unshare --user --map-root-user --mount`): it mounts a tmpfs on the folder, which goes with
the namespace, and reads the folder back before it ends.

  folder_in_trouble.py OUT full|read-only
"""

import errno
import json
import subprocess
import sys
from pathlib import Path

from monitor_runs import read_status, spill_lines, start_monitor, wait_until

FILE_SYSTEM_SIZE = "16m"      # the page and its JSROOT take about 5 MB, a run's files 0.2 MB
N_SPILLS = 40
BEFORE = 12                   # spills fed before the trouble: two refreshes


def fill(folder):
    """Writes a file until the file system has no room left, down to its last byte."""
    with open(folder / "filler", "wb", buffering=0) as filler:
        for size in (1 << 20, 1 << 12, 1):
            try:
                while True:
                    filler.write(bytes(size))
            except OSError as error:
                if error.errno != errno.ENOSPC:
                    raise


def make_read_only(folder):
    subprocess.run(["mount", "-o", "remount,ro", str(folder)], check=True)


TROUBLES = {"full": fill, "read-only": make_read_only}


def parses(path):
    try:
        json.loads(path.read_bytes())
        return True
    except ValueError:
        return False


def main(out, trouble):
    out = Path(out)
    out.mkdir(parents=True, exist_ok=True)
    subprocess.run(["mount", "-t", "tmpfs", "-o", f"size={FILE_SYSTEM_SIZE}", "tmpfs", str(out)], check=True)
    lines = spill_lines(N_SPILLS)
    process = start_monitor("run", "-", "--out", out, "--no-png", "--jobs", "1")
    try:
        process.stdin.write(("\n".join(lines[:BEFORE]) + "\n").encode())
        process.stdin.flush()
        wait_until(lambda: (read_status(out) or {}).get("refresh", {}).get("count") == 2, "two refreshes")
        TROUBLES[trouble](out)
        try:
            process.stdin.write(("\n".join(lines[BEFORE:]) + "\n").encode())
        except BrokenPipeError:
            pass        # it stopped at a refresh, before reading everything
        stdout, stderr = process.communicate(timeout=120)
    finally:
        if process.poll() is None:
            process.kill()
            process.wait()
    status = out / "status.json"
    print(json.dumps({
        "returncode": process.returncode,
        "stdout": stdout.decode(),
        "stderr": stderr.decode(),
        "status": json.loads(status.read_text()) if status.exists() else None,
        "unparsed": sorted(path.name for path in out.rglob("*.json") if not parses(path)),
        "temporary": sorted(path.name for path in out.rglob("*.tmp*")),
    }))


if __name__ == "__main__":
    main(*sys.argv[1:])
