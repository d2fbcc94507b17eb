"""monitor/qxt-monitor starts the monitor on the allocator its build names for the records, and
leaves the process alone where the build names none, the caller preloads something of its own,
or QXT_ALLOCATOR=system asks for glibc's."""

import ctypes.util
import json
import os
import subprocess
import sysconfig
from pathlib import Path

import pytest

from monitor_runs import SOURCE_DIR

JEMALLOC = Path("/usr/lib") / sysconfig.get_config_var("MULTIARCH") / "libjemalloc.so.2"
# Started by the interpreter before the monitor: what the process runs on.
RECORDER = """
import json, os
with open("/proc/self/maps") as maps:
    mapped = "libjemalloc" in maps.read()
with open(os.environ["QXT_TEST_RECORD"], "w") as record:
    json.dump({"jemalloc mapped": mapped, "LD_PRELOAD": os.environ.get("LD_PRELOAD"),
               "MALLOC_CONF": os.environ.get("MALLOC_CONF")}, record)
"""


def launch(tmp_path, allocator_file, **variables):
    """What the monitor's process ran on, started by the launcher with a build whose
    python/qxt-allocator.txt holds allocator_file (None: there is no such file)."""
    build = tmp_path / "build"
    (build / "python").mkdir(parents=True)
    if allocator_file is not None:
        (build / "python" / "qxt-allocator.txt").write_text(f"{allocator_file}\n")
    recorder = tmp_path / "recorder"
    recorder.mkdir()
    (recorder / "sitecustomize.py").write_text(RECORDER)
    env = {name: value for name, value in os.environ.items()
           if name not in ("LD_PRELOAD", "MALLOC_CONF", "QXT_ALLOCATOR", "PYTHONPATH")}
    env.update(QXT_BUILD_DIR=str(build), PYTHONPATH=str(recorder), QXT_TEST_RECORD=str(tmp_path / "record"))
    env.update(variables)
    done = subprocess.run([str(SOURCE_DIR / "monitor" / "qxt-monitor"), "--version"], env=env,
                          capture_output=True, text=True, timeout=60, check=False)
    assert done.returncode == 0, done.stderr
    return json.loads((tmp_path / "record").read_text())


PRELOADED = {"jemalloc mapped": True, "LD_PRELOAD": str(JEMALLOC), "MALLOC_CONF": "dirty_decay_ms:-1"}
GLIBC = {"jemalloc mapped": False, "LD_PRELOAD": None, "MALLOC_CONF": None}
LIBM = ctypes.util.find_library("m")
CASES = {
    "the build names jemalloc": (str(JEMALLOC), {}, PRELOADED),
    "the caller's own MALLOC_CONF is kept": (str(JEMALLOC), {"MALLOC_CONF": "narenas:2"},
                                             dict(PRELOADED, MALLOC_CONF="narenas:2")),
    "QXT_ALLOCATOR=system": (str(JEMALLOC), {"QXT_ALLOCATOR": "system"}, GLIBC),
    "the caller preloads a library": (str(JEMALLOC), {"LD_PRELOAD": LIBM},
                                      {"jemalloc mapped": False, "LD_PRELOAD": LIBM, "MALLOC_CONF": None}),
    "the build names none (the sanitizer build)": (None, {}, GLIBC),
    "the build names a library that is not there": ("/nonexistent/libjemalloc.so.2", {}, GLIBC),
}


@pytest.mark.skipif(not JEMALLOC.exists(), reason="scripts/bootstrap.sh installs libjemalloc2")
@pytest.mark.parametrize("case", list(CASES))
def test_the_launcher_preloads_the_allocator_the_build_names(tmp_path, case):
    allocator_file, variables, expected = CASES[case]
    assert launch(tmp_path, allocator_file, **variables) == expected
