"""The package's subpackages import one way: canvas <- output <- quality <- run / compare <- cli.

Every import of the package's own modules is read from the sources, those inside functions
included, and each must point at the importer's own part or at one below it.
"""

import ast
import sys
from pathlib import Path

import pytest

PACKAGE = Path(__file__).resolve().parents[1] / "qxt_monitor"

# The modules at the top of the package that every part may use (they import none of it).
BASE = {"qxt_monitor", "qxt_monitor.exit_codes", "qxt_monitor.console", "qxt_monitor.toolenv",
        "qxt_monitor.clock", "qxt_monitor.states", "qxt_monitor.input_files"}
# What each part may import besides itself and the base.
MAY_IMPORT = {
    "base": set(),
    "canvas": set(),
    "sample": set(),
    "serve": set(),
    "output": {"canvas"},
    "quality": {"canvas", "output"},
    # The registry keeps runs and serves them; the run records into it.
    "registry": {"canvas", "output", "quality", "serve"},
    "run": {"canvas", "output", "quality", "registry", "sample", "serve"},
    "compare": {"canvas", "output", "quality"},
    # A reprocessing runs `run` of each file and records the runs.
    "campaign": {"canvas", "output", "quality", "registry", "run"},
    "cli": {"canvas", "output", "quality", "registry", "run", "compare", "campaign", "sample", "serve"},
}


def part_of(module):
    """The part a module of the package belongs to: a subpackage, the base, or cli."""
    if module in BASE:
        return "base"
    if module in ("qxt_monitor.cli", "qxt_monitor.__main__"):
        return "cli"
    return module.split(".")[1]


def module_name(path):
    relative = path.relative_to(PACKAGE.parent).with_suffix("")
    parts = list(relative.parts)
    if parts[-1] == "__init__":
        parts.pop()
    return ".".join(parts)


def imported_modules(path):
    """(line, module) of every import of the package's modules in a source file."""
    found = []
    for node in ast.walk(ast.parse(path.read_text(), str(path))):
        if isinstance(node, ast.Import):
            found += [(node.lineno, alias.name) for alias in node.names]
        elif isinstance(node, ast.ImportFrom) and node.level == 0 and node.module:
            if node.module == "qxt_monitor":
                # `from qxt_monitor import exit_codes` names a module, `__version__` the package.
                found += [(node.lineno, f"qxt_monitor.{alias.name}" if (PACKAGE / f"{alias.name}.py").exists()
                           or (PACKAGE / alias.name).is_dir() else "qxt_monitor") for alias in node.names]
            else:
                found.append((node.lineno, node.module))
        elif isinstance(node, ast.ImportFrom) and node.level > 0:
            found.append((node.lineno, "relative import"))
    return [(line, module) for line, module in found
            if module == "qxt_monitor" or module.startswith("qxt_monitor.") or module == "relative import"]


def wrong_way(path):
    """The imports of a source file that point the wrong way, as readable lines."""
    importer = module_name(path)
    part = part_of(importer)
    problems = []
    for line, module in imported_modules(path):
        if module == "relative import":
            problems.append(f"{path.name}:{line}: a relative import (the package imports by full name)")
            continue
        target = part_of(module)
        if target not in (part, "base") and target not in MAY_IMPORT[part]:
            problems.append(f"{importer}:{line} ({part}) imports {module} ({target})")
    return problems


SOURCES = sorted(PACKAGE.rglob("*.py"))


def test_every_module_belongs_to_a_known_part():
    unknown = [module_name(path) for path in SOURCES if part_of(module_name(path)) not in MAY_IMPORT]
    assert unknown == []


def test_no_import_points_the_wrong_way():
    assert [problem for path in SOURCES for problem in wrong_way(path)] == []


@pytest.mark.parametrize("importer, source, allowed", [
    ("output/writer.py", "from qxt_monitor.quality.windows import window_texts\n", False),
    ("canvas/figures.py", "def late():\n    import qxt_monitor.output.folder\n", False),
    ("quality/windows.py", "from qxt_monitor.run import heartbeat\n", False),
    ("run/command.py", "from qxt_monitor.compare.command import compare_command\n", False),
    ("serve/listener.py", "from qxt_monitor.canvas.document import dump_canvas\n", False),
    ("compare/command.py", "from qxt_monitor.quality.checks import at_least\n", True),
    ("run/monitor_run.py", "from qxt_monitor.clock import utc_timestamp\n", True),
    ("cli.py", "from qxt_monitor import exit_codes, __version__\n", True),
], ids=["writer to windows", "lazy import into output", "quality to run", "run to compare",
        "serve to canvas", "compare to quality", "run to the base", "cli to the base"])
def test_the_walk_tells_a_wrong_way_import_from_a_right_one(tmp_path, monkeypatch, importer, source, allowed):
    package = tmp_path / "qxt_monitor"
    path = package / importer
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_text(source)
    for name in ("exit_codes.py", "clock.py"):
        (package / name).write_text("")
    monkeypatch.setattr(sys.modules[__name__], "PACKAGE", package)
    assert (wrong_way(path) == []) == allowed
