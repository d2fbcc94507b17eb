"""scripts/run-monitor.sh: it says that it builds, and a failing build shows the compiler's errors."""

import os
import subprocess

from conftest import SOURCE_DIR
from qxt_monitor.toolenv import tool_environment

COMPILER_ERROR = "reducer/ReduceCppQXTPlot.cc:42:7: error: expected ';' before '}' token"


def test_failing_build_says_so_and_shows_the_compiler_errors(tmp_path):
    # A cmake that fails as a broken source would: the script's handling is what is tested.
    fake = tmp_path / "bin" / "cmake"
    fake.parent.mkdir()
    fake.write_text(f"#!/bin/sh\necho \"{COMPILER_ERROR}\"\nexit 1\n")
    fake.chmod(0o755)
    env = dict(tool_environment(), PATH=f"{fake.parent}{os.pathsep}{os.environ['PATH']}", TMPDIR=str(tmp_path))
    result = subprocess.run([str(SOURCE_DIR / "scripts" / "run-monitor.sh")], capture_output=True, text=True,
                            env=env, cwd=tmp_path, timeout=600, check=False)
    assert result.returncode == 1
    assert "building the reducer" in result.stdout
    assert COMPILER_ERROR in result.stderr
    assert "the build failed" in result.stderr
    assert not (tmp_path / "qxt-monitor-out").exists()
    assert [p.name for p in tmp_path.glob("qxt-monitor-build.*")] == [], "the build log is not left behind"
