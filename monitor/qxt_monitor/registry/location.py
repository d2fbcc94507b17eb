"""Where the registry is: --registry, else QXT_REGISTRY, else the user's data folder."""

import os
from pathlib import Path

ENVIRONMENT_VARIABLE = "QXT_REGISTRY"


def default_location(environ=None):
    """$XDG_DATA_HOME/qxt-monitor/registry, with XDG's default ~/.local/share."""
    environ = os.environ if environ is None else environ
    data_home = environ.get("XDG_DATA_HOME", "")
    # XDG: a relative path in XDG_DATA_HOME is invalid and is to be ignored.
    base = Path(data_home) if data_home and Path(data_home).is_absolute() else Path.home() / ".local" / "share"
    return str(base / "qxt-monitor" / "registry")


def registry_location(option=None, environ=None):
    """The registry named by an option's value, the environment, or the default."""
    environ = os.environ if environ is None else environ
    if option:
        return option
    return environ.get(ENVIRONMENT_VARIABLE) or default_location(environ)
