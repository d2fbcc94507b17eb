"""The environment for the external tools the monitor starts (node, chromium)."""

import os

# A sanitizer build preloads its runtimes into the interpreter; tools that are not
# ours must not inherit them.
_SANITIZER_VARIABLES = ("LD_PRELOAD", "ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS",
                        "PYTHONMALLOC", "QXT_SANITIZED")


def tool_environment():
    """A copy of the environment without the sanitizer settings of this process."""
    return {key: value for key, value in os.environ.items() if key not in _SANITIZER_VARIABLES}
