"""Runs the monitor into an output folder on a small file system of its own, which fills up
or turns read-only after the run's second refresh (run_into_trouble), and prints what came
of it as JSON.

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

from monitor_runs import run_into_trouble, spill_lines

FILE_SYSTEM_SIZE = "16m"      # the page and its JSROOT take about 5 MB, a run's files 0.2 MB
N_SPILLS = 40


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
    process, stdout, stderr = run_into_trouble(out, spill_lines(N_SPILLS), lambda: TROUBLES[trouble](out),
                                               "--jobs", "1")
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
