"""The environment of the processes the monitor starts: external tools (node, chromium), and
processes of this package's own (the writing processes, the web server)."""

import os
from pathlib import Path

# The folder that holds this package.
PACKAGE_ROOT = Path(__file__).resolve().parents[1]

# A sanitizer build preloads its runtimes into the interpreter; tools that are not
# ours must not inherit them.
_SANITIZER_VARIABLES = ("LD_PRELOAD", "ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS",
                        "PYTHONMALLOC", "QXT_SANITIZED")


def tool_environment():
    """A copy of the environment without the sanitizer settings of this process."""
    return {key: value for key, value in os.environ.items() if key not in _SANITIZER_VARIABLES}


def package_environment():
    """The environment of a process of this package's own: the tools' environment with this
    package alone on the path, so that none of a build's modules, nor what a sanitizer
    build's interpreters start with, is loaded in it."""
    return dict(tool_environment(), PYTHONPATH=str(PACKAGE_ROOT))
