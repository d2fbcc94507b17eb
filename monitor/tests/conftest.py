"""The fixtures of the monitor's tests (monitor_runs.py defines them, with the helpers)."""

from monitor_runs import node_tools, quality_reference, reducer_module, spill_file  # noqa: F401  pylint: disable=unused-import
