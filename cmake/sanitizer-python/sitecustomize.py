"""Started by every interpreter of the sanitizer build's Python tests (first on PYTHONPATH).

numpy's, scipy's and aiohttp's extension modules leak a few objects while they initialise, and the
leak checker cannot tell those reports from ours: its stacks end at the first interpreter
frame. They are imported here once, with the leak checker paused for this thread, so that
what it reports at exit is ours. (This shadows Debian's sitecustomize, which only installs
Ubuntu's apport hook when that is present.)
"""

import ctypes
import os

if os.environ.get("QXT_SANITIZED"):
    _runtime = ctypes.CDLL(None)
    _runtime.__lsan_disable()
    try:
        import numpy  # noqa: F401  pylint: disable=unused-import
        import scipy.special  # noqa: F401  pylint: disable=unused-import
        # aiohttp's compiled parser and helpers make code objects as they initialise that they
        # keep to the end; the tests that run the web server in their own process import it.
        import aiohttp.web  # noqa: F401  pylint: disable=unused-import
    finally:
        _runtime.__lsan_enable()
