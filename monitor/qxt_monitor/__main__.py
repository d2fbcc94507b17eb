# The first thing, before any import: a stop signal that comes while the command's modules
# are imported is held until the command takes it (as it takes any other), instead of
# ending it with a traceback of an import. `_signal` is the module under `signal`, there
# from the interpreter's start: importing `signal` itself takes milliseconds.
import _signal

_signal.pthread_sigmask(_signal.SIG_BLOCK, {_signal.SIGINT, _signal.SIGTERM, _signal.SIGHUP})

import sys  # noqa: E402  pylint: disable=wrong-import-position

from qxt_monitor.cli import main  # noqa: E402  pylint: disable=wrong-import-position

sys.exit(main())
