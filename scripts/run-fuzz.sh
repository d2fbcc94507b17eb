#!/usr/bin/env bash
# Fuzzes with libFuzzer, under AddressSanitizer and UndefinedBehaviorSanitizer:
#   spill_text_fuzzer     the text -> Data roads (JsonWrapper::StringToJson, the spill
#                         converter, the process path's StringDataConverter, the
#                         reducer's process and birth), which must agree on every text;
#   decoder_chain_fuzzer  qxt_decode's fast lane against the framework's chain: any
#                         difference in what they accept or produce aborts.
# Not part of the tests (scripts/run-tests.sh only builds both and runs them briefly).
#   scripts/run-fuzz.sh                          # each fuzzer 10 minutes, one after the other
#   scripts/run-fuzz.sh 1800                     # each 30 minutes
#   scripts/run-fuzz.sh 600 decoder_chain_fuzzer # one of them
#   QXT_FUZZ_WORKERS=2 scripts/run-fuzz.sh 600   # parallel workers (the machine is shared)
# The seed corpus is made from the sample-run generator into build-fuzz/seeds; each
# fuzzer's growing corpus is kept in build-fuzz/corpus/<fuzzer> between runs. Crash
# inputs land in build-fuzz/crashes (named after the fuzzer): copy each one that is a
# real fault into fuzz/regression/ (under a name that says what it broke), where the
# tests replay it through both targets in every build. With workers, libFuzzer writes each
# worker's log as fuzz-N.log into build-fuzz/logs/<fuzzer>.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
seconds=${1:-600}
fuzzers=("${@:2}")
[ ${#fuzzers[@]} -gt 0 ] || fuzzers=(spill_text_fuzzer decoder_chain_fuzzer)
workers=${QXT_FUZZ_WORKERS:-1}
build_dir="$here/build-fuzz"

"$here/scripts/bootstrap.sh"
"$here/scripts/build-fuzzers.sh" "$build_dir"

seeds="$build_dir/seeds"
if [ ! -d "$seeds" ]; then
  echo "== making the seed corpus from the sample-run generator"
  mkdir -p "$seeds.tmp"
  PYTHONPATH="$here/monitor" /usr/bin/python3 -m qxt_monitor generate 60 --seed 3 \
    --events-per-spill 2 | split -l 1 -a 3 - "$seeds.tmp/spill-"
  mv "$seeds.tmp" "$seeds"
fi
mkdir -p "$build_dir/crashes"

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:symbolize=1"
export UBSAN_OPTIONS="halt_on_error=1:abort_on_error=1:print_stacktrace=1"
export LSAN_OPTIONS="suppressions=$here/cmake/lsan.supp:print_suppressions=0"
status=0
for fuzzer in "${fuzzers[@]}"; do
  corpus="$build_dir/corpus/$fuzzer"
  mkdir -p "$corpus" "$build_dir/logs/$fuzzer"
  cd "$build_dir/logs/$fuzzer"  # so that two fuzzers run at once keep their logs apart
  echo "== fuzzing with $fuzzer for $seconds s with $workers worker(s)"
  args=(-dict="$here/fuzz/spill.dict" -max_len=16384 -timeout=10 -rss_limit_mb=4096
        -max_total_time="$seconds" -print_final_stats=1
        -artifact_prefix="$build_dir/crashes/$fuzzer-")
  if [ "$workers" -gt 1 ]; then
    args+=(-jobs="$workers" -workers="$workers")
  fi
  "$build_dir/fuzz/$fuzzer" "${args[@]}" "$corpus" "$seeds" "$here/fuzz/regression" || status=$?
done
exit "$status"
