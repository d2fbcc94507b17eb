"""The fixtures of the monitor's tests (monitor_runs.py defines them, with the helpers)."""

import pytest

from monitor_runs import node_tools, quality_reference, reducer_module, spill_file  # noqa: F401  pylint: disable=unused-import
from postgres_server import postgres_server_fixture

postgres_server = pytest.fixture(scope="session", name="postgres_server")(postgres_server_fixture)
