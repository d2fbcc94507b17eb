#!/usr/bin/env bash
# Sets everything up on a fresh Debian 12 machine, builds the module, and monitors a
# run. Without arguments it monitors the built-in sample run into ./qxt-monitor-out;
# any arguments are passed to `qxt-monitor run` (see `monitor/qxt-monitor run --help`).
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

"$here/scripts/bootstrap.sh"
cmake -S "$here" -B "$here/build" -G Ninja -DPython3_EXECUTABLE=/usr/bin/python3 >/dev/null
cmake --build "$here/build" -j "${QXT_JOBS:-$(nproc)}" --target _ReduceCppQXTPlot ROOT >/dev/null

if [ $# -eq 0 ]; then
  set -- --out qxt-monitor-out
fi
exec "$here/monitor/qxt-monitor" run "$@"
