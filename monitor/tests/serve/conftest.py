"""The server's tests run parts of the server in the test process, and so import aiohttp."""

from monitor_runs import import_without_leak_reports

import_without_leak_reports("aiohttp.web")
