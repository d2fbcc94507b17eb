#!/usr/bin/env bash
# Runs the benchmarks (not part of the tests) on a fresh Debian 12 machine: installs what is
# missing, builds the extension modules in build-bench/ (Release), then times every spill
# representation against json and a pure-Python reducer, measures the memory one large spill
# takes, soaks the module, times whole monitoring runs against the Python floor and what a
# refresh costs, loads the monitor's web server during a run, records 10 000 runs into a
# run registry and lists them, and reprocesses 64 runs on local Dask clusters.
#   scripts/run-bench.sh                  # all of them, with the 100 000-spill soak
#   QXT_SOAK_SPILLS=10000 scripts/run-bench.sh
#   QXT_BENCH_ARGS=--quick scripts/run-bench.sh
#   QXT_BENCH_QUALITY=1 scripts/run-bench.sh     # also the quality checks' calibration
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
jobs=${QXT_JOBS:-$(nproc)}
build_dir="$here/build-bench"

"$here/scripts/bootstrap.sh"

echo "== configuring $build_dir (Release)"
cmake -S "$here" -B "$build_dir" -G Ninja -DPython3_EXECUTABLE=/usr/bin/python3 \
  -DCMAKE_BUILD_TYPE=Release >/dev/null
echo "== building the extension modules"
cmake --build "$build_dir" -j "$jobs" --target qxt_monitor_modules

export PYTHONPATH="$build_dir/python"
export QXT_BUILD_DIR="$build_dir"
# The benchmarks run on the allocator the monitor's processes run on (the records' cost
# depends on it); bench_main_job.py starts its floor without it, as a user's script runs.
build=$build_dir
# shellcheck source=allocator-env.sh
. "$here/scripts/allocator-env.sh"
echo "== representations"
# shellcheck disable=SC2086
/usr/bin/python3 "$here/bench/bench_representations.py" ${QXT_BENCH_ARGS:-}
echo "== memory"
/usr/bin/python3 "$here/bench/memory.py"
echo "== soak"
/usr/bin/python3 "$here/bench/soak.py" --spills "${QXT_SOAK_SPILLS:-100000}"
echo "== the main job: whole monitoring runs"
/usr/bin/python3 "$here/bench/bench_main_job.py"
echo "== a refresh"
/usr/bin/python3 "$here/bench/bench_refresh.py"
echo "== web server under load during a run"
/usr/bin/python3 "$here/bench/serve_load.py"
echo "== the run registry: recording, 10 000 runs, listing (about 2 GB of bundles in a temporary folder)"
/usr/bin/python3 "$here/bench/bench_registry.py" --runs "${QXT_BENCH_REGISTRY_RUNS:-10000}"
echo "== reprocessing a campaign on 1 to 14 local Dask workers (3 GB of runs in a temporary folder)"
/usr/bin/python3 "$here/bench/bench_campaign.py"
# The calibration of the quality checks takes 20 to 40 minutes on 4 to 6 cores: on request only.
if [ -n "${QXT_BENCH_QUALITY:-}" ]; then
  echo "== quality checks: calibration on clean and faulty runs"
  # shellcheck disable=SC2086
  /usr/bin/python3 "$here/bench/quality_thresholds.py" ${QXT_BENCH_QUALITY_ARGS:-}
  echo "== quality checks: how right each candidate null distribution is"
  /usr/bin/python3 "$here/bench/quality_nulls.py"
fi
