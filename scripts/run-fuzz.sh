#!/usr/bin/env bash
# Fuzzes the text -> Data roads (JsonWrapper::StringToJson, the spill converter, the
# process path's StringDataConverter, the reducer's process and birth) with libFuzzer,
# under AddressSanitizer and UndefinedBehaviorSanitizer. Not part of the tests.
#   scripts/run-fuzz.sh            # 10 minutes
#   scripts/run-fuzz.sh 1800       # 30 minutes
#   QXT_FUZZ_WORKERS=2 scripts/run-fuzz.sh 600   # parallel workers (the machine is shared)
# The seed corpus is made from the sample-run generator into build-fuzz/seeds; the
# growing corpus is kept in build-fuzz/corpus between runs. Crash inputs land in
# build-fuzz/crashes: copy each one that is a real fault into fuzz/regression/ (under
# a name that says what it broke), where the tests replay it in every build.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
seconds=${1:-600}
workers=${QXT_FUZZ_WORKERS:-1}
jobs=${QXT_JOBS:-$(nproc)}
build_dir="$here/build-fuzz"

"$here/scripts/bootstrap.sh" --fuzz

echo "== configuring $build_dir (clang, libFuzzer, ASan+UBSan)"
cmake -S "$here" -B "$build_dir" -G Ninja -DPython3_EXECUTABLE=/usr/bin/python3 \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DQXT_SANITIZE=ON -DQXT_FUZZ=ON >/dev/null
echo "== building the fuzzer"
cmake --build "$build_dir" -j "$jobs" --target spill_text_fuzzer

seeds="$build_dir/seeds"
if [ ! -d "$seeds" ]; then
  echo "== making the seed corpus from the sample-run generator"
  mkdir -p "$seeds.tmp"
  PYTHONPATH="$here/monitor" /usr/bin/python3 -m qxt_monitor generate 60 --seed 3 \
    --events-per-spill 2 | split -l 1 -a 3 - "$seeds.tmp/spill-"
  mv "$seeds.tmp" "$seeds"
fi
mkdir -p "$build_dir/corpus" "$build_dir/crashes"

echo "== fuzzing for $seconds s with $workers worker(s)"
cd "$build_dir"
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:symbolize=1"
export UBSAN_OPTIONS="halt_on_error=1:abort_on_error=1:print_stacktrace=1"
export LSAN_OPTIONS="suppressions=$here/cmake/lsan.supp:print_suppressions=0"
args=(-dict="$here/fuzz/spill.dict" -max_len=16384 -timeout=10 -rss_limit_mb=4096
      -max_total_time="$seconds" -print_final_stats=1 -artifact_prefix="$build_dir/crashes/")
if [ "$workers" -gt 1 ]; then
  args+=(-jobs="$workers" -workers="$workers")
fi
exec "$build_dir/fuzz/spill_text_fuzzer" "${args[@]}" "$build_dir/corpus" "$seeds" "$here/fuzz/regression"
