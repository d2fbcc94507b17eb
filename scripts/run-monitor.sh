#!/usr/bin/env bash
# Sets everything up on a fresh Debian 12 machine, builds the module, and monitors a
# run. Without arguments it monitors the built-in sample run into ./qxt-monitor-out and
# records it into the registry qxt-registry/ in the project folder;
# any arguments are passed to `qxt-monitor run` (see `monitor/qxt-monitor run --help`).
# It builds the target qxt_monitor_modules: every extension module the monitor imports.
# QXT_BUILD_DIR chooses another build folder than ./build.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build_dir=${QXT_BUILD_DIR:-$here/build}

"$here/scripts/bootstrap.sh"

# The build's own output is kept out of the way unless it fails: then it is what the
# user needs to see.
build_log=$(mktemp "${TMPDIR:-/tmp}/qxt-monitor-build.XXXXXX")
trap 'rm -f "$build_log"' EXIT
echo "run-monitor: building the reducer in $build_dir (a first build takes a minute or two) ..."
if ! { cmake -S "$here" -B "$build_dir" -G Ninja -DPython3_EXECUTABLE=/usr/bin/python3 &&
       cmake --build "$build_dir" -j "${QXT_JOBS:-$(nproc)}" --target qxt_monitor_modules; } \
     >"$build_log" 2>&1; then
  cat "$build_log" >&2
  echo "run-monitor: the build failed (its output is above)" >&2
  exit 1
fi

rm -f "$build_log"

if [ $# -eq 0 ]; then
  set -- --out qxt-monitor-out
fi
# The run is recorded at its end into the registry in the project folder (the monitor says
# so), unless QXT_REGISTRY, --registry or --no-registry says otherwise.
export QXT_REGISTRY=${QXT_REGISTRY:-$here/qxt-registry}
QXT_BUILD_DIR=$build_dir exec "$here/monitor/qxt-monitor" run "$@"
