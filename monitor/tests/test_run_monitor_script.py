"""scripts/run-monitor.sh: it says that it builds, a failing build shows the compiler's errors,
and what it builds is all the monitor needs."""

import ast
import json
import os
import subprocess
from pathlib import Path

import pytest

from monitor_runs import SOURCE_DIR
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


def monitor_module_list(build_dir):
    """The extension modules the build says the monitor imports."""
    return (Path(build_dir) / "python" / "qxt-monitor-modules.txt").read_text().split()


def imported_top_level_names(package_dir):
    """Every top-level module name imported anywhere in the package, also inside functions."""
    names = set()
    for source in package_dir.rglob("*.py"):
        for node in ast.walk(ast.parse(source.read_text(), str(source))):
            if isinstance(node, ast.Import):
                names.update(alias.name.split(".")[0] for alias in node.names)
            elif isinstance(node, ast.ImportFrom) and node.level == 0 and node.module:
                names.add(node.module.split(".")[0])
    return names


def test_every_extension_module_the_monitor_imports_is_in_the_build_list():
    build_dir = Path(os.environ["QXT_BUILD_DIR"])
    built = {path.name.split(".")[0] for path in (build_dir / "python").glob("*.so")}
    imported_extensions = imported_top_level_names(SOURCE_DIR / "monitor" / "qxt_monitor") & built
    assert imported_extensions, "the scan found none of the built modules: it is broken"
    assert imported_extensions <= set(monitor_module_list(build_dir))


@pytest.mark.skipif(os.environ.get("QXT_SANITIZED") == "1",
                    reason="builds an optimised tree of its own; once, in the optimised suite, is enough")
def test_the_main_command_works_from_an_empty_build_folder(tmp_path):
    build_dir, out_dir = tmp_path / "build", tmp_path / "out"
    env = dict(tool_environment(), QXT_BUILD_DIR=str(build_dir), TMPDIR=str(tmp_path))
    env.pop("PYTHONPATH", None)
    result = subprocess.run([str(SOURCE_DIR / "scripts" / "run-monitor.sh"), "--sample-spills", "10",
                             "--no-png", "--out", str(out_dir)],
                            capture_output=True, text=True, env=env, cwd=tmp_path, timeout=1800, check=False)
    assert result.returncode == 0, result.stderr
    assert json.loads((out_dir / "status.json").read_text())["state"] == "finished"
    assert len(list(out_dir.glob("QXT_*.json"))) == 8
    # What the script built alone is enough for every module of the package to import.
    package = SOURCE_DIR / "monitor" / "qxt_monitor"
    modules = sorted(".".join(("qxt_monitor", *p.relative_to(package).with_suffix("").parts[:-1],
                               *([p.stem] if p.stem != "__init__" else [])))
                     for p in package.rglob("*.py") if p.name != "__main__.py")
    importer = "import importlib, sys\nfor name in sys.argv[1:]: importlib.import_module(name)"
    check = subprocess.run(["/usr/bin/python3", "-c", importer, *monitor_module_list(build_dir), *modules],
                           capture_output=True, text=True, check=False, timeout=120,
                           env=dict(env, PYTHONPATH=f"{build_dir / 'python'}:{SOURCE_DIR / 'monitor'}"))
    assert check.returncode == 0, check.stderr
