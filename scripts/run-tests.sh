#!/usr/bin/env bash
# Runs every test on a fresh Debian 12 machine: installs what is missing, builds the
# project twice (optimised, and with AddressSanitizer + UndefinedBehaviorSanitizer)
# and runs the whole CTest suite (GoogleTest and pytest) in both builds; then builds
# the fuzzers with clang (scripts/build-fuzzers.sh) and runs each for a few seconds on
# the regression corpus, so that the fuzz build cannot rot.
#   scripts/run-tests.sh            # both builds and the fuzz build
#   QXT_SKIP_SANITIZERS=1 scripts/run-tests.sh   # the optimised build only
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
jobs=${QXT_JOBS:-$(nproc)}

"$here/scripts/bootstrap.sh" --tests

run_suite() {
  local build_dir=$1; shift
  echo "== configuring $build_dir"
  cmake -S "$here" -B "$build_dir" -G Ninja -DPython3_EXECUTABLE=/usr/bin/python3 "$@" >/dev/null
  echo "== building $build_dir"
  cmake --build "$build_dir" -j "$jobs"
  echo "== testing $build_dir"
  ctest --test-dir "$build_dir" --output-on-failure -j "$jobs"
}

# Each fuzzer replays fuzz/regression, then fuzzes for the rest of a few seconds; what it
# adds to its corpus goes to a scratch folder, never into fuzz/regression.
check_fuzzers() {
  local build_dir="$here/build-fuzz" scratch fuzzer
  "$here/scripts/build-fuzzers.sh" "$build_dir"
  scratch=$(mktemp -d)
  for fuzzer in spill_text_fuzzer decoder_chain_fuzzer; do
    echo "== running $fuzzer on fuzz/regression"
    mkdir -p "$scratch/$fuzzer"
    ASAN_OPTIONS="detect_leaks=1:abort_on_error=1" \
    UBSAN_OPTIONS="halt_on_error=1:abort_on_error=1:print_stacktrace=1" \
    LSAN_OPTIONS="suppressions=$here/cmake/lsan.supp:print_suppressions=0" \
      "$build_dir/fuzz/$fuzzer" -dict="$here/fuzz/spill.dict" -max_len=16384 -timeout=10 \
        -rss_limit_mb=4096 -max_total_time=5 -artifact_prefix="$scratch/$fuzzer-" \
        "$scratch/$fuzzer" "$here/fuzz/regression" 2>"$scratch/$fuzzer.log" || {
      cat "$scratch/$fuzzer.log" >&2
      echo "== $fuzzer failed" >&2
      rm -rf "$scratch"
      return 1
    }
    grep -E '^Done' "$scratch/$fuzzer.log" || tail -1 "$scratch/$fuzzer.log"
  done
  rm -rf "$scratch"
}

run_suite "$here/build"
if [ -z "${QXT_SKIP_SANITIZERS:-}" ]; then
  run_suite "$here/build-asan" -DQXT_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug
  check_fuzzers
fi
echo "== all tests passed"
