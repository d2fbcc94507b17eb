#!/usr/bin/env bash
# Configures and builds the libFuzzer executables (spill_text_fuzzer,
# decoder_chain_fuzzer) with Debian's clang, under AddressSanitizer and
# UndefinedBehaviorSanitizer, in the build folder given (default build-fuzz).
# Used by scripts/run-fuzz.sh and by scripts/run-tests.sh, whose check keeps
# the fuzz build from rotting; assumes scripts/bootstrap.sh has run.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build_dir=${1:-$here/build-fuzz}
jobs=${QXT_JOBS:-$(nproc)}

echo "== configuring $build_dir (clang, libFuzzer, ASan+UBSan)"
cmake -S "$here" -B "$build_dir" -G Ninja -DPython3_EXECUTABLE=/usr/bin/python3 \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DQXT_SANITIZE=ON -DQXT_FUZZ=ON >/dev/null
echo "== building the fuzzers"
cmake --build "$build_dir" -j "$jobs" --target qxt_fuzzers
