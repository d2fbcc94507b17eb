"""The environment the benchmarks run `python -m qxt_monitor` in: the package of this checkout
(or of another monitor's, for comparisons) ahead of PYTHONPATH, which names the build's
extension modules, and the page's files of this checkout."""
import os
from pathlib import Path

HERE = Path(__file__).resolve().parent
MONITOR = HERE.parent / "monitor"


def monitor_environment(monitor=MONITOR, without=(), cache_bytecode=False, pycache=None):
    """os.environ less the variables named in `without`, for the monitor package at `monitor`.

    cache_bytecode: as in any installation, so that no run compiles the monitor's modules
    afresh; pycache: the folder the bytecode then goes to (else beside the sources)."""
    env = {name: value for name, value in os.environ.items() if name not in without}
    if cache_bytecode:
        env.pop("PYTHONDONTWRITEBYTECODE", None)
        if pycache is not None:
            env["PYTHONPYCACHEPREFIX"] = str(pycache)
    env["PYTHONPATH"] = os.pathsep.join(filter(None, [str(monitor), env.get("PYTHONPATH")]))
    env.setdefault("QXT_WEB_DIR", str(HERE.parent / "web"))
    return env
