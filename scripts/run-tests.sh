#!/usr/bin/env bash
# Runs every test on a fresh Debian 12 machine: installs what is missing, builds the
# project twice (optimised, and with AddressSanitizer + UndefinedBehaviorSanitizer)
# and runs the whole CTest suite (GoogleTest and pytest) in both builds.
#   scripts/run-tests.sh            # both builds
#   QXT_SKIP_SANITIZERS=1 scripts/run-tests.sh   # the optimised build only
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
jobs=${QXT_JOBS:-$(nproc)}

"$here/scripts/bootstrap.sh"

run_suite() {
  local build_dir=$1; shift
  echo "== configuring $build_dir"
  cmake -S "$here" -B "$build_dir" -G Ninja -DPython3_EXECUTABLE=/usr/bin/python3 "$@" >/dev/null
  echo "== building $build_dir"
  cmake --build "$build_dir" -j "$jobs"
  echo "== testing $build_dir"
  ctest --test-dir "$build_dir" --output-on-failure -j "$jobs"
}

run_suite "$here/build"
if [ -z "${QXT_SKIP_SANITIZERS:-}" ]; then
  run_suite "$here/build-asan" -DQXT_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug
fi
echo "== all tests passed"
