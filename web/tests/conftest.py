"""The fixtures of the page's tests: those of the monitor's tests, whose helpers they share, and
the runs, servers and browsers of page_runs.py."""

import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "monitor" / "tests"))

from monitor_runs import node_tools, quality_reference, reducer_module, spill_file  # noqa: F401,E402  pylint: disable=unused-import,wrong-import-position
from page_runs import (browser, faulty_served_run, finished_served_run, flagged_folder,  # noqa: F401,E402  pylint: disable=unused-import,wrong-import-position
                       flagged_original, full_hd_browser, live_run, module_runs, other_server)
